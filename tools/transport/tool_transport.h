// SPDX-License-Identifier: MIT
// The network under the commands: the libcurl transport made from the
// command line's options for one run, and a counting wrapper around it that
// feeds the request limit of "tree".
#pragma once

#include <atomic>
#include <string>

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

} // namespace lcjelly_cli
