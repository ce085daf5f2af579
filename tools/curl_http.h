// A korvane_http transport over libcurl for the command-line host: TLS with
// verification on by default, bounded redirects, default time limits, and a
// pool of reusable easy handles sharing one connection cache.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "korvane-http.h"

namespace lcjelly_cli {

struct curl_options {
    std::string cacert;              // CA bundle file; empty: the system's store
    bool insecure = false;           // skip certificate and host name checks
    long connect_timeout_ms = 10000; // applied when a request passes 0
    long stall_ms = 30000;           // no byte moving for this long ends the exchange
    long timeout_ms = 600000;        // whole exchange, redirects included
    int max_redirects = 5;           // hops followed before giving up
};

// One transport; its korvane_http stays valid as long as the object lives.
// request() may run on any number of threads at once.
class curl_http {
public:
    explicit curl_http(curl_options opt);
    ~curl_http();
    curl_http(const curl_http &) = delete;
    curl_http &operator=(const curl_http &) = delete;

    const korvane_http *http() const { return &iface_; }
    // Connections libcurl had to open so far (a reused one counts once).
    unsigned long connections_opened() const { return conns_.load(); }

    struct state; // libcurl handles and locks, private to curl_http.cpp

private:
    korvane_http iface_{};
    curl_options opt_;
    std::unique_ptr<state> st_;
    std::atomic<unsigned long> conns_{0};

    int perform(const korvane_http_request &rq, long *http_code, char **out_err);
    static int request(void *ctx, const korvane_http_request *rq, long *http_code,
                       char **out_err);
    static void free_buf(void *ctx, void *p);
};

} // namespace lcjelly_cli
