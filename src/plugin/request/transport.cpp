// SPDX-License-Identifier: MIT
/*
 * transport.cpp - picks the interface an operation sends through: the
 * korvane_http behind an HTTP-backed table, or an adapter in front of a bare
 * table, which lives in the operation's own holder. No state, no lock.
 */
#include <stdlib.h>
#include <string.h>

#include "lcjelly_request.h"

namespace {

constexpr char kNeedHeaders[] =
    "the transport must carry request headers: install a korvane_http-backed io "
    "(korvane_io_over_http) or call lcjelly_use_curl/lcjelly_use_fake; a bare korvane_io "
    "cannot authenticate to Jellyfin 12";
constexpr char kJsonType[] = "application/json";

int bare_request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err)
{
    const korvane_io *io = static_cast<const lcjelly_bare_ctx *>(ctx)->io;
    bool post = rq->body && rq->body_len;
    char *ans = nullptr;
    char *err = nullptr;
    int rc;
    if (post) {
        if (!io->http_post)
            return -1;
        rc = io->http_post(io->ctx, rq->url, static_cast<const char *>(rq->body), kJsonType,
                           &ans, http_code, &err);
    } else {
        if (!io->http_get)
            return -1;
        rc = io->http_get(io->ctx, rq->url, &ans, http_code, &err);
    }
    /* The sink's verdict is not needed: a too-large answer shows in the
     * collector. */
    if (rc == 0 && ans && rq->on_body)
        (void)rq->on_body(rq->user, ans, strlen(ans));
    if (ans) {
        if (io->free_buf)
            io->free_buf(io->ctx, ans);
        else
            free(ans);
    }
    if (err) {
        if (out_err)
            *out_err = err;
        else
            free(err);
    }
    return rc;
}

void bare_free_buf(void *, void *p) { free(p); }

} // namespace

int lcjelly_need_headers(char *msg, size_t mn)
{
    return lcjelly_fail(msg, mn, LCRCH_E_NOTSUPPORTED, kNeedHeaders);
}

int lcjelly_transport_get(const korvane_io *io, lcjelly_transport *t, char *msg, size_t mn)
{
    t->h = nullptr;
    if (!io) {
        lcjelly_fail(msg, mn, -1, kNeedHeaders);
        return -1;
    }
    if (const korvane_http *h = korvane_http_of(io)) {
        t->h = h;
        return 0;
    }
    if (!io->http_get && !io->http_post) {
        lcjelly_fail(msg, mn, -1, kNeedHeaders);
        return -1;
    }
    t->bare_ctx.io = io;
    t->bare.struct_size = sizeof(korvane_http);
    t->bare.abi = KORVANE_HTTP_ABI;
    t->bare.ctx = &t->bare_ctx;
    t->bare.request = bare_request;
    t->bare.free_buf = bare_free_buf;
    t->h = &t->bare;
    return 0;
}
