// SPDX-License-Identifier: MIT
// The network under the commands: the libcurl transport made from the
// command line's options for one run, and a counting wrapper around it that
// feeds the request limit of "tree".
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "korvane-http-curl.h"
#include "korvane-http.h"
#include "tool_cmdline.h"

namespace lcjelly_cli {

// The libcurl transport for the whole run, released with the scope.
struct transport {
    const korvane_http *http = nullptr;
    std::string error;
    explicit transport(const curl_options &net);
    ~transport() { korvane_http_curl_free(http); }
    transport(const transport &) = delete;
    transport &operator=(const transport &) = delete;
};

// "libcurl 7.88.1 (OpenSSL/3.0.15)": the libcurl this process runs with.
std::string curl_version_text();

// A korvane_http that passes every exchange to inner and counts it, and
// those answered 2xx (which tell the hints whether a failure came before
// the run's first answer). Valid while the object lives; inner must outlive
// it.
class counted_http {
public:
    explicit counted_http(const korvane_http *inner);
    counted_http(const counted_http &) = delete;
    counted_http &operator=(const counted_http &) = delete;

    const korvane_http *http() const { return &iface_; }
    unsigned long count() const { return n_.load(); }
    // The exchanges that ended in a 2xx answer.
    unsigned long answered() const { return ok_.load(); }

private:
    const korvane_http *inner_;
    korvane_http iface_{};
    std::atomic<unsigned long> n_{0};
    std::atomic<unsigned long> ok_{0};

    static int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);
    static void free_buf(void *ctx, void *p);
};

// ---- what doctor asks of the connection (probe.cpp, exchange.cpp) ----------

// What korvane_http_curl_probe found, as the tool holds it (texts the
// server chose are kept as they came: make them visible before showing).
struct probe_facts {
    bool ran = false; // false: the transport is not the libcurl one
    int outcome = KORVANE_HTTP_CURL_PROBE_OTHER;
    long long resolve_us = -1, connect_us = -1, handshake_us = -1;
    std::string address;
    long port = 0;
    std::string tls_version;
    int cert_problem = KORVANE_HTTP_CURL_CERT_NONE;
    std::string cert_subject, cert_issuer, cert_names;
    long long cert_expires = -1; // seconds since 1970 UTC
    std::string error;
};
// The probe of url's host and port through the libcurl instance curl.
probe_facts probe_address(const korvane_http *curl, const std::string &url);

// One exchange the plug-in does not make (doctor's own reads: the public
// information, Quick Connect, a range of the stream, the forms of its
// token). The address and the header lines may hold a token: they are the
// caller's to wipe, and go nowhere but into the request.
struct exchange_ask {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    size_t keep_body = 64 * 1024;     // body bytes kept; the exchange ends past them
};
struct exchange_result {
    bool answered = false; // an answer came: status holds it
    long status = 0;
    std::string error;     // the transport's one line when !answered
    std::vector<std::pair<std::string, std::string>> headers; // as received, at most 100
    std::string body;      // its first keep_body bytes
    double ms = 0;         // the whole exchange, on a steady clock
    // The first header named name (in any letter case); "" without one.
    std::string header(const std::string &name) const;
};
// A GET of a.url through http (any korvane_http), answer collected.
exchange_result exchange(const korvane_http *http, const exchange_ask &a);

// A reference (a Location value) resolved against base as a browser would;
// "" when either does not parse or it names a scheme other than http(s).
std::string resolve_url(const std::string &base, const std::string &ref);
// An address as doctor shows it: scheme, host, port and path, without any
// user name, query or fragment (where a token could be); "" when it does
// not parse.
std::string shown_url(const std::string &url);
// The origin of an address, "https://host:8920" (the port always given).
std::string origin_url(const std::string &url);

} // namespace lcjelly_cli
