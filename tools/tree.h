// SPDX-License-Identifier: MIT
// The "tree" command: a depth-first walk of folders, bounded in depth,
// folders and requests, and the request counter that feeds its last bound.
#pragma once

#include <atomic>
#include <string>

#include "args.h"
#include "commands.h"
#include "korvane-http.h"

namespace lcjelly_cli {

int cmd_tree(const std::string &settings, const std::string &folder, const options &o, console &c);

// A korvane_http that passes every exchange to inner and counts it. Valid
// while the object lives; inner must outlive it.
class counted_http {
public:
    explicit counted_http(const korvane_http *inner);
    counted_http(const counted_http &) = delete;
    counted_http &operator=(const counted_http &) = delete;

    const korvane_http *http() const { return &iface_; }
    unsigned long count() const { return n_.load(); }

private:
    const korvane_http *inner_;
    korvane_http iface_{};
    std::atomic<unsigned long> n_{0};

    static int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);
    static void free_buf(void *ctx, void *p);
};

} // namespace lcjelly_cli
