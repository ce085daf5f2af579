// SPDX-License-Identifier: MIT
/*
 * korvane_io_over_http.cpp - the adaptor that presents a korvane_http as an
 * HTTP-backed korvane_io. Holds the one process-wide context and table; their
 * fixed parts are constant-initialised, and g_set only pairs the interface
 * and user value that each installation stores. Exchanges take no lock.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "io_adaptor.h"
#include "korvane-http-exports.h"
#include "korvane-http-util.h"

namespace {

constexpr const char *kDefaultType = "application/x-www-form-urlencoded";
constexpr size_t kLineCap = 256;

struct strsink {
    korvane_buf b;
    int failed; /* a piece could not be stored: the body is incomplete */
};

int str_body(void *user, const void *data, size_t n)
{
    strsink *s = static_cast<strsink *>(user);
    if (s->failed || korvane_buf_add(&s->b, data, n) != 0) {
        s->failed = 1;
        return 1;
    }
    return 0;
}

int io_do(void *ctx, const char *method, const char *url, const char *body,
          const char *content_type, char **out_body, long *http_code, char **out_err)
{
    const korvane_http *h = korvane_http_from_ctx(ctx);
    if (!h) {
        *out_err = korvane_strdup("io_over_http: no transport installed");
        return -1;
    }
    strsink sink{};
    korvane_http_request rq;
    memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url;
    rq.on_body = str_body;
    rq.user = &sink;

    char line[kLineCap];
    const char *const lines[] = {line};
    if (body) {
        if (korvane_header_line("Content-Type", content_type ? content_type : kDefaultType,
                                line, sizeof line) != 0) {
            *out_err = korvane_strdup("bad content type");
            return -1;
        }
        rq.headers = lines;
        rq.header_count = 1;
        rq.body = body;
        rq.body_len = strlen(body);
    }

    *out_body = nullptr;
    int rc = h->request(h->ctx, &rq, http_code, out_err);
    if (rc != 0) {
        korvane_buf_free(&sink.b);
        return rc;
    }
    // An answer without body bytes still has to reach the caller as "";
    // one cut short for lack of memory must not reach it as the whole.
    if (sink.failed || korvane_buf_add(&sink.b, nullptr, 0) != 0) {
        korvane_buf_free(&sink.b);
        *out_err = korvane_strdup("oom");
        return -1;
    }
    *out_body = reinterpret_cast<char *>(sink.b.p);
    return 0;
}

} // namespace

// The callbacks serve every HTTP-backed table this layer makes: the
// process-wide one here and the per-source ones (korvane_io_per_source.cpp).
namespace korvane_adaptor {

int io_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err)
{
    return io_do(ctx, "GET", url, nullptr, nullptr, out_body, http_code, out_err);
}

int io_post(void *ctx, const char *url, const char *body, const char *content_type,
            char **out_body, long *http_code, char **out_err)
{
    return io_do(ctx, "POST", url, body ? body : "", content_type, out_body, http_code,
                 out_err);
}

void io_free_buf(void *, void *p) { free(p); }

} // namespace korvane_adaptor

namespace {

using korvane_adaptor::io_free_buf;
using korvane_adaptor::io_get;
using korvane_adaptor::io_post;

// Constant initialisation: the tag, the size and the table exist before any
// thread runs, so there is no first-call set-up to race on.
constinit korvane_io_http_ctx g_ctx = {KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx),
                                       nullptr, nullptr};
constinit const korvane_io g_io = {&g_ctx, io_get, io_post, io_free_buf};
constinit pthread_mutex_t g_set = PTHREAD_MUTEX_INITIALIZER;

} // namespace

extern "C" const korvane_io *korvane_io_over_http(const korvane_http *http, void *user)
{
    if (!http)
        return nullptr;
    // Two installers at once must leave one of their pairs, not a mix.
    pthread_mutex_lock(&g_set);
    g_ctx.http = http;
    g_ctx.user = user;
    pthread_mutex_unlock(&g_set);
    return &g_io;
}
