// SPDX-License-Identifier: MIT
// request(): checks the request, then runs hops until an answer comes,
// applying the redirect rules between them. The rules compare every target
// with the origin the caller named, never with the hop before it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "http_curl.h"

namespace kvcurl {

// Carries out one exchange, possibly of several hops, on a single borrowed handle. request
// validates the arguments and hands over to perform, whose loop sends each hop with run_hop,
// resolves a redirect's Location and lets next_hop adjust or refuse what is sent next. The hop_ask
// record lives across the loop, so a method, body or trust changed for one redirect stays changed
// for later ones. Failures return -1 with a text for the caller, and http_code is written only on
// success.
int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);

namespace {

int fail(char **out_err, const char *text)
{
    if (out_err)
        *out_err = korvane_strdup(text);
    return -1;
}

// A CR or LF inside an entry could end that header and begin another, so one such entry rejects
// the whole request. NULL entries are skipped.
bool lines_ok(const korvane_http_request &rq)
{
    for (size_t i = 0; rq.headers && i < rq.header_count; i++)
        if (rq.headers[i] && strpbrk(rq.headers[i], "\r\n"))
            return false;
    return true;
}

struct pooled_guard {
    instance &in;
    pooled e;
    ~pooled_guard() { release(in, e); }
};

struct url_guard {
    char *p = nullptr;
    ~url_guard() { curl_free(p); }
};

bool safe_method(const char *m) { return strcmp(m, "GET") == 0 || strcmp(m, "HEAD") == 0; }

// Decides the next hop after a redirect with status code to `next`; a NULL
// return means follow, else the one-line refusal.
const char *next_hop(const origin &named, const origin &from, const origin &to, long code,
                     hop_ask &a)
{
    // Every rule below reads the named origin or the hop's: without them
    // (a host too long to keep, say) none could be applied.
    if (!named.ok)
        return KORVANE_HTTP_CURL_ERR_REDIRECT_UNCHECKED;
    if (to.long_host)
        return KORVANE_HTTP_CURL_ERR_REDIRECT_LONG_HOST;
    if (!to.ok)
        return KORVANE_HTTP_CURL_ERR_REDIRECT_LOCATION;
    if (strcmp(from.scheme, "https") == 0 && strcmp(to.scheme, "http") == 0)
        return KORVANE_HTTP_CURL_ERR_HTTPS_TO_HTTP;
    // 303 always, and 301/302 after a POST, as browsers and libcurl do: the
    // request goes on as a GET without its body.
    if (code == 303 || ((code == 301 || code == 302) && strcmp(a.method, "POST") == 0)) {
        if (strcmp(a.method, "HEAD") != 0)
            a.method = "GET";
        a.drop_body = true;
        a.body = nullptr;
        a.body_len = 0;
    }
    a.trusted = a.trusted && same_trust(named, to);
    if (!a.trusted && !(safe_method(a.method) && !a.body))
        return KORVANE_HTTP_CURL_ERR_RESEND_ELSEWHERE;
    return nullptr;
}

int perform(instance &in, const korvane_http_request &rq, long *http_code, char **out_err)
{
    pooled e;
    if (!acquire(in, &e))
        return fail(out_err, KORVANE_HTTP_CURL_ERR_MEMORY);
    pooled_guard back{in, e};

    const int64_t deadline = now_ms() + limit_ms(rq.timeout_ms, in.timeout_ms);
    origin named{}; // read at the first redirect, the first time it is needed
    hop_ask a{};
    a.url = rq.url;
    a.method = rq.method;
    a.body = rq.body;
    a.body_len = rq.body ? rq.body_len : 0;
    a.trusted = true;
    a.connect_ms = limit_ms(rq.connect_timeout_ms, in.connect_ms);
    a.stall_ms = limit_ms(rq.stall_ms, in.stall_ms);
    a.follow = in.max_redirects > 0;
    origin from{};
    url_guard target;
    char elsewhere[sizeof(origin::host) + 96]; // a.redirected_to, once set

    hop_result r{};
    struct loc_guard {
        korvane_buf &b;
        ~loc_guard() { korvane_buf_free(&b); }
    } loc{r.location};

    for (int hops = 0;; hops++) {
        a.remain_ms = static_cast<long>(deadline - now_ms());
        if (a.remain_ms <= 0)
            return fail(out_err, KORVANE_HTTP_CURL_ERR_REDIRECT_TIMEOUT);
        run_hop(in, e, rq, a, r);
        if (r.rc != 0)
            return fail(out_err, r.err);
        if (!r.redirect) {
            *http_code = r.code;
            return 0;
        }
        if (hops >= in.max_redirects) {
            char text[64];
            snprintf(text, sizeof text, KORVANE_HTTP_CURL_ERR_TOO_MANY_REDIRECTS, in.max_redirects);
            return fail(out_err, text);
        }
        // The URL readings below allocate inside libcurl: one that fails for
        // want of memory is no verdict on the address.
        t_curl_oom = false;
        if (hops == 0)
            from = named = origin_of(rq.url);
        bool scheme_ok = false;
        char *next = resolve_location(a.url, reinterpret_cast<const char *>(r.location.p),
                                      &scheme_ok);
        origin to = next && scheme_ok ? origin_of(next) : origin{};
        if (t_curl_oom && (!next || !to.ok || !named.ok)) {
            curl_free(next);
            return fail(out_err, KORVANE_HTTP_CURL_ERR_MEMORY);
        }
        if (!next)
            return fail(out_err, foreign_scheme(reinterpret_cast<const char *>(r.location.p))
                                     ? KORVANE_HTTP_CURL_ERR_REDIRECT_SCHEME
                                     : KORVANE_HTTP_CURL_ERR_REDIRECT_LOCATION);
        if (!scheme_ok) {
            curl_free(next);
            return fail(out_err, KORVANE_HTTP_CURL_ERR_REDIRECT_SCHEME);
        }
        curl_free(target.p);
        target.p = next;
        if (const char *why = next_hop(named, from, to, r.code, a))
            return fail(out_err, why);
        // The answer's own host, when it is not the named one.
        a.redirected_to = nullptr;
        if (!same_trust(named, to)) {
            origin_text(to, elsewhere, sizeof elsewhere);
            a.redirected_to = elsewhere;
        }
        from = to;
        a.url = target.p;
    }
}

} // namespace

int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err)
{
    if (out_err)
        *out_err = nullptr;
    instance *in = static_cast<instance *>(ctx);
    if (!in || !rq || rq->struct_size < sizeof(korvane_http_request) || !rq->method ||
        !rq->url || !http_code)
        return fail(out_err, KORVANE_HTTP_CURL_ERR_BAD_REQUEST);
    if (!korvane_method_ok(rq->method))
        return fail(out_err, KORVANE_HTTP_CURL_ERR_BAD_METHOD);
    if (!lines_ok(*rq))
        return fail(out_err, KORVANE_HTTP_CURL_ERR_BAD_HEADER);
    return perform(*in, *rq, http_code, out_err);
}

} // namespace kvcurl
