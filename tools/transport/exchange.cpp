// SPDX-License-Identifier: MIT
// One GET that the plug-in does not make, through any korvane_http: the
// answer's status, headers and the first bytes of its body, the exchange
// ended once those are in (no state). Nothing of the request is kept or
// written anywhere: its address and header lines may carry a token.
#include <strings.h>

#include <curl/curl.h>

#include <chrono>
#include <new>
#include <string_view>

#include "tool_transport.h"

namespace lcjelly_cli {

namespace {

constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxHeaderText = 1024;

// The sinks run inside the transport's C code: nothing may be thrown
// through it, so running out of memory stops the exchange and is thrown
// once the transport has returned.
struct collector {
    const exchange_ask *ask;
    exchange_result *out;
    bool oom = false;
};

int on_header(void *user, const char *name, const char *value)
{
    auto *c = static_cast<collector *>(user);
    if (name[0] == ':' || c->out->headers.size() >= kMaxHeaders)
        return 0;
    try {
        std::string_view v(value);
        c->out->headers.emplace_back(name, v.substr(0, kMaxHeaderText));
    } catch (const std::bad_alloc &) {
        c->oom = true;
        return 1;
    }
    return 0;
}

int on_body(void *user, const void *data, size_t n)
{
    auto *c = static_cast<collector *>(user);
    std::string &b = c->out->body;
    size_t room = c->ask->keep_body - b.size();
    try {
        b.append(static_cast<const char *>(data), n < room ? n : room);
    } catch (const std::bad_alloc &) {
        c->oom = true;
        return 1;
    }
    // Enough seen: the rest of a film is not wanted.
    return b.size() >= c->ask->keep_body ? 1 : 0;
}

struct err_guard {
    const korvane_http *http;
    char *err = nullptr;
    ~err_guard()
    {
        if (err)
            http->free_buf(http->ctx, err);
    }
};

} // namespace

std::string exchange_result::header(const std::string &name) const
{
    for (const auto &[n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return v;
    return "";
}

exchange_result exchange(const korvane_http *http, const exchange_ask &a)
{
    exchange_result r;
    std::vector<const char *> lines;
    for (const std::string &h : a.headers)
        lines.push_back(h.c_str());
    collector col{&a, &r};
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = a.url.c_str();
    rq.headers = lines.empty() ? nullptr : lines.data();
    rq.header_count = lines.size();
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &col;
    long code = 0;
    err_guard err{http};
    auto t0 = std::chrono::steady_clock::now();
    int rc = http->request(http->ctx, &rq, &code, &err.err);
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (col.oom)
        throw std::bad_alloc();
    if (rc == 0) {
        r.answered = true;
        r.status = code;
    } else {
        r.error = err.err ? err.err : "the request failed";
    }
    return r;
}

namespace {

// A CURLU, released with the object; parts read from it as std::string.
struct url_handle {
    CURLU *u = curl_url();
    ~url_handle() { curl_url_cleanup(u); }
    url_handle(const url_handle &) = delete;
    url_handle &operator=(const url_handle &) = delete;
    url_handle() = default;
    bool set(const std::string &url)
    {
        return u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && web();
    }
    bool web()
    {
        std::string s = part(CURLUPART_SCHEME);
        return s == "http" || s == "https";
    }
    std::string part(CURLUPart what, unsigned flags = 0)
    {
        char *p = nullptr;
        if (!u || curl_url_get(u, what, &p, flags) != CURLUE_OK || !p)
            return "";
        std::string s = p;
        curl_free(p);
        return s;
    }
};

} // namespace

std::string resolve_url(const std::string &base, const std::string &ref)
{
    url_handle h;
    if (!h.set(base) || curl_url_set(h.u, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK || !h.web())
        return "";
    return h.part(CURLUPART_URL);
}

std::string origin_url(const std::string &url)
{
    url_handle h;
    if (!h.set(url))
        return "";
    std::string host = h.part(CURLUPART_HOST);
    return h.part(CURLUPART_SCHEME) + "://" + host + ":" + h.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::string shown_url(const std::string &url)
{
    url_handle h;
    if (!h.set(url))
        return "";
    std::string out = h.part(CURLUPART_SCHEME) + "://" + h.part(CURLUPART_HOST);
    std::string port = h.part(CURLUPART_PORT);
    if (!port.empty())
        out += ":" + port;
    std::string path = h.part(CURLUPART_PATH);
    return out + (path == "/" ? "" : path);
}

} // namespace lcjelly_cli
