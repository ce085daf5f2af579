// SPDX-License-Identifier: MIT
// What the libcurl transport's tests share: an instance per test, a request
// described by a few fields and run with recording sinks, JSON answers of the
// stand-in server read back, and the fixture that starts one stand-in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvane-http-curl.h"
#include "korvane-http-exports.h"
#include "standin.h"
#include "yyjson.h"

namespace curltest {

using clock_type = std::chrono::steady_clock;

// The options a test sets, with the transport's own defaults elsewhere
// (max_redirects -1 rather than a zeroed record's "none").
struct topt {
    int insecure = 0;
    const char *ca_file = nullptr, *ca_dir = nullptr;
    long connect_timeout_ms = 0, stall_ms = 0, timeout_ms = 0;
    int max_redirects = -1;
    const char *proxy = nullptr; // libcurl's environment rules
};

// One instance for one test, released with the object.
struct transport {
    // Null when creation failed; error then holds the library's message if it gave one. The
    // fixture's SetUp checks this before a test uses it.
    const korvane_http *h = nullptr;
    std::string error;
    explicit transport(const topt &t = {})
    {
        // Zero-initialised first, so an option added to the record later and not copied here is
        // passed as zero.
        korvane_http_curl_options o{};
        o.struct_size = sizeof o;
        o.insecure = t.insecure;
        o.ca_file = t.ca_file;
        o.ca_dir = t.ca_dir;
        o.connect_timeout_ms = t.connect_timeout_ms;
        o.stall_ms = t.stall_ms;
        o.timeout_ms = t.timeout_ms;
        o.max_redirects = t.max_redirects;
        o.proxy = t.proxy;
        char *err = nullptr;
        h = korvane_http_curl_new(&o, &err);
        // The message is copied before the free below, so error stays valid for the object's life.
        if (err)
            error = err;
        free(err);
    }
    ~transport() { korvane_http_curl_free(h); }
    // Not copyable: two objects holding one h would each free it in their destructors.
    transport(const transport &) = delete;
    transport &operator=(const transport &) = delete;
};

// One request for run(). The raw pointers, those in headers included, are borrowed, so their
// strings must outlive the run() call.
struct ask {
    std::string method = "GET";
    std::string url;
    std::vector<const char *> headers;
    // Unset sends a null body pointer; an empty string sends a non-null one with length 0, so a
    // test can tell "no body" from "empty body".
    std::optional<std::string> body;
    long timeout_ms = 0, connect_timeout_ms = 0, stall_ms = 0;
    int stop_at_header = -1; // sink answers "stop" at this header call (0 = ":status")
    int stop_at_piece = -1;  // ... at this body piece
    const char *username = nullptr, *password = nullptr;
};

// What one run() produced: the transport's own result in rc, the HTTP status in code, and what the
// sinks recorded in the order it arrived.
struct outcome {
    int rc = 0;
    long code = 0;
    std::string err;
    std::vector<std::pair<std::string, std::string>> headers; // ":status" included
    std::vector<std::string> pieces;
    // Stays 0 as long as the transport makes no further sink call once one has answered "stop".
    int calls_after_stop = 0;
    int headers_after_body = 0; // header calls that came after a body piece
    bool stopped = false;

    std::string body() const
    {
        std::string b;
        for (const auto &p : pieces)
            b += p;
        return b;
    }
    // Names match without regard to case, and a repeated header yields one entry per occurrence,
    // in arrival order.
    std::vector<std::string> header_values(const std::string &name) const
    {
        std::vector<std::string> v;
        for (const auto &[n, val] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0)
                v.push_back(val);
        return v;
    }
};

// Passed to both sinks as their user pointer. It points at run()'s locals and argument, so it is
// valid only during that call.
struct sink_state {
    const ask *s;
    outcome *o;
};

inline int on_header(void *user, const char *name, const char *value)
{
    auto *st = static_cast<sink_state *>(user);
    // A late call is counted but not recorded, so headers ends with the one that was refused. The
    // flag is shared with on_body, so a stop in either sink covers both.
    if (st->o->stopped) {
        st->o->calls_after_stop++;
        return 1;
    }
    st->o->headers.emplace_back(name, value);
    if (!st->o->pieces.empty())
        st->o->headers_after_body++;
    // The header is already stored, so size minus one is its index: with stop_at_header 0 the
    // first call makes the size 1, and 1 - 1 = 0 stops there. The default -1 never matches.
    if (static_cast<int>(st->o->headers.size()) - 1 == st->s->stop_at_header) {
        st->o->stopped = true;
        return 1;
    }
    return 0;
}

inline int on_body(void *user, const void *data, size_t n)
{
    auto *st = static_cast<sink_state *>(user);
    if (st->o->stopped) {
        st->o->calls_after_stop++;
        return 1;
    }
    // Built from pointer and length, since body data has no terminator and may contain zero bytes.
    st->o->pieces.emplace_back(static_cast<const char *>(data), n);
    // Same index rule as for headers: stop_at_piece 1 keeps two pieces and refuses at the second.
    if (static_cast<int>(st->o->pieces.size()) - 1 == st->s->stop_at_piece) {
        st->o->stopped = true;
        return 1;
    }
    return 0;
}

// Performs s on h and returns once the request has ended. The record points into s, o and st, all
// of which live until then.
inline outcome run(const korvane_http *h, const ask &s)
{
    outcome o;
    sink_state st{&s, &o};
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = s.method.c_str();
    rq.url = s.url.c_str();
    rq.headers = s.headers.empty() ? nullptr : s.headers.data();
    rq.header_count = s.headers.size();
    if (s.body) {
        rq.body = s.body->data();
        rq.body_len = s.body->size();
    }
    rq.username = s.username;
    rq.password = s.password;
    rq.timeout_ms = s.timeout_ms;
    rq.connect_timeout_ms = s.connect_timeout_ms;
    rq.stall_ms = s.stall_ms;
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &st;
    char *err = nullptr;
    o.rc = h->request(h->ctx, &rq, &o.code, &err);
    // Freed through the transport's own free_buf, unlike the creation error, which is released
    // with free().
    if (err) {
        o.err = err;
        h->free_buf(h->ctx, err);
    }
    return o;
}

// A parsed JSON answer, released with the object.
struct json {
    yyjson_doc *doc = nullptr;
    // Text that does not parse leaves doc null; yyjson's accessors accept null, so lookups then
    // find nothing rather than crash.
    explicit json(const std::string &text) : doc(yyjson_read(text.data(), text.size(), 0)) {}
    ~json() { yyjson_doc_free(doc); }
    json(const json &) = delete;
    json &operator=(const json &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
    // A missing key, a value that is not a string and an empty string all come back as "".
    std::string str(const char *key) const
    {
        const char *s = yyjson_get_str(yyjson_obj_get(root(), key));
        return s ? s : "";
    }
};

// The request header named name as the server received it, from an echo.
inline std::string echoed_header(const json &echo, const char *name)
{
    // The echo lists headers as an array of [name, value] pairs; the first pair whose name
    // matches, ignoring case, wins.
    yyjson_val *arr = yyjson_obj_get(echo.root(), "headers");
    size_t i, max;
    yyjson_val *pair;
    yyjson_arr_foreach(arr, i, max, pair)
    {
        if (strcasecmp(yyjson_get_str(yyjson_arr_get(pair, 0)), name) == 0)
            return yyjson_get_str(yyjson_arr_get(pair, 1));
    }
    // A marker rather than "", so a header that was sent empty is told apart from one not sent.
    return "<absent>";
}

// Percent-encodes a URL for the stand-in's "to" parameter.
inline std::string enc(const std::string &s)
{
    char *e = korvane_percent_encode(s.c_str());
    std::string out = e ? e : "";
    free(e);
    return out;
}

// Reads one counter by a request of its own over h. A key that is not in the answer reads as 0.
inline long stat_of(const korvane_http *h, const std::string &base, const char *key)
{
    outcome o = run(h, {.url = base + "/_test/stats"});
    json j(o.body());
    return static_cast<long>(yyjson_get_sint(yyjson_obj_get(j.root(), key)));
}

// Requests the stand-in logged with the given Host header and method.
inline int logged(const korvane_http *h, const std::string &base, const std::string &host,
           const char *method)
{
    // The host must match exactly, port included, as HttpCurl::host() builds it; the method is
    // case-sensitive. Entries lacking either are skipped.
    outcome o = run(h, {.url = base + "/_test/log"});
    json j(o.body());
    int n = 0;
    size_t i, max;
    yyjson_val *e;
    yyjson_arr_foreach(j.root(), i, max, e)
    {
        const char *hh = yyjson_get_str(yyjson_obj_get(e, "host"));
        const char *m = yyjson_get_str(yyjson_obj_get(e, "method"));
        if (hh && m && host == hh && strcmp(m, method) == 0)
            n++;
    }
    return n;
}

class HttpCurl : public ::testing::Test {
protected:
    // Declared before t, so the transport is released before the server goes away.
    test::standin srv;
    transport t;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so tests may use srv and t.h
        // unchecked.
        ASSERT_TRUE(srv.up()) << "stand-in server did not start";
        ASSERT_NE(t.h, nullptr) << t.error;
    }
    std::string at(const std::string &path, const char *host = "127.0.0.1") const
    {
        return srv.base("http", host) + path;
    }
    long stat(const char *key) { return stat_of(t.h, srv.base(), key); }
    std::string host() const { return "127.0.0.1:" + std::to_string(srv.port()); }
};

// Holds neither server nor transport, only a scratch directory: the certificate files must exist
// before a server can be started with them.
class HttpCurlTls : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/lcjelly-tls-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A self-signed certificate for the given subjectAltName.
    std::string make_cert(const std::string &name, const std::string &san)
    {
        // The command goes through the shell with san unquoted, so it takes plain values such as
        // IP:127.0.0.1. The key is left unencrypted, so no passphrase is needed to load it.
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -days 2 -subj /CN=standin -addext subjectAltName=" + san +
                          " -keyout " + (dir / (name + ".key")).string() +
                          " -out " + (dir / (name + ".pem")).string() + " 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        // The path without an extension; tls_args() adds .pem and .key to it.
        return (dir / name).string();
    }
    // A hashed CA directory holding the certificate of name.
    std::string make_ca_dir(const std::string &name)
    {
        // make_cert(name) must have run first, as its .pem is copied here. The rehash then adds
        // the hash-named links by which OpenSSL finds a certificate in a CA directory.
        std::filesystem::path d = dir / (name + ".d");
        std::filesystem::create_directory(d);
        std::filesystem::copy_file(dir / (name + ".pem"), d / "ca.pem");
        std::string cmd = "openssl rehash " + d.string() + " 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return d.string();
    }
    std::vector<std::string> tls_args(const std::string &cert)
    {
        return {"--tls-cert", cert + ".pem", "--tls-key", cert + ".key"};
    }
};

} // namespace curltest
