// SPDX-License-Identifier: MIT
// request(): checks the request, then runs hops until an answer comes,
// applying the redirect rules between them. The rules compare every target
// with the origin the caller named, never with the hop before it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "http_curl.h"

namespace kvcurl {

int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);

namespace {

long pick(long asked, long dflt) { return asked > 0 ? asked : dflt; }

int fail(char **out_err, const char *text)
{
    if (out_err)
        *out_err = korvane_strdup(text);
    return -1;
}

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
    if (!to.ok)
        return "redirect to an address that is not http or https";
    if (strcmp(from.scheme, "https") == 0 && strcmp(to.scheme, "http") == 0)
        return "redirect from https to plain http refused";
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
        return "redirect would resend the request and its body to another host; not followed";
    return nullptr;
}

int perform(instance &in, const korvane_http_request &rq, long *http_code, char **out_err)
{
    pooled e;
    if (!acquire(in, &e))
        return fail(out_err, "out of memory");
    pooled_guard back{in, e};

    const int64_t deadline = now_ms() + pick(rq.timeout_ms, in.timeout_ms);
    const origin named = origin_of(rq.url);
    hop_ask a{};
    a.url = rq.url;
    a.method = rq.method;
    a.body = rq.body;
    a.body_len = rq.body ? rq.body_len : 0;
    a.trusted = true;
    a.connect_ms = pick(rq.connect_timeout_ms, in.connect_ms);
    a.stall_ms = pick(rq.stall_ms, in.stall_ms);
    a.follow = in.max_redirects > 0;
    origin from = named;
    url_guard target;

    hop_result r{};
    struct loc_guard {
        korvane_buf &b;
        ~loc_guard() { korvane_buf_free(&b); }
    } loc{r.location};

    for (int hops = 0;; hops++) {
        a.remain_ms = static_cast<long>(deadline - now_ms());
        if (a.remain_ms <= 0)
            return fail(out_err, "timed out following redirects");
        run_hop(in, e, rq, a, r);
        if (r.rc != 0)
            return fail(out_err, r.err);
        if (!r.redirect) {
            *http_code = r.code;
            return 0;
        }
        if (hops >= in.max_redirects) {
            char text[64];
            snprintf(text, sizeof text, "more than %d redirects", in.max_redirects);
            return fail(out_err, text);
        }
        bool scheme_ok = false;
        char *next = resolve_location(a.url, reinterpret_cast<const char *>(r.location.p),
                                      &scheme_ok);
        if (!next)
            return fail(out_err, foreign_scheme(reinterpret_cast<const char *>(r.location.p))
                                     ? "redirect to an address that is not http or https"
                                     : "redirect without a usable Location");
        curl_free(target.p);
        target.p = next;
        origin to = scheme_ok ? origin_of(next) : origin{};
        if (const char *why = next_hop(named, from, to, r.code, a))
            return fail(out_err, why);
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
        return fail(out_err, "bad request");
    if (!korvane_method_ok(rq->method))
        return fail(out_err, "bad method");
    if (!lines_ok(*rq))
        return fail(out_err, "bad header line");
    return perform(*in, *rq, http_code, out_err);
}

} // namespace kvcurl
