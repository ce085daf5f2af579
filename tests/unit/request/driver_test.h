// SPDX-License-Identifier: MIT
// Shared by the driver's suites: a hand-made korvane_http that records the
// request it was given and answers as scripted, and the settings it reads.
#ifndef DRIVER_TEST_H
#define DRIVER_TEST_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane-http-exports.h"
#include "lcjelly_doors.h"

namespace drivertest {

constexpr size_t kLimit = 32u * 1024u * 1024u;

// Settings as the driver reads them: only the device id matters.
struct Settings {
    char device[16] = "dev-1";
    lcjelly_cfg cfg{};
    Settings() { cfg.device = device; }
};

inline std::vector<std::pair<std::string, std::string>> pairs_of(const char *h)
{
    std::vector<std::pair<std::string, std::string>> out;
    while (*h) {
        std::string name = h;
        h += name.size() + 1;
        std::string value = h;
        h += value.size() + 1;
        out.emplace_back(name, value);
    }
    return out;
}

inline void expect_empty(const lcjelly_resp &r)
{
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.headers, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.code, 0);
}

// A hand-made korvane_http: records the request it was given and answers
// with scripted headers, body pieces, status, result and error text.
struct Hand {
    korvane_http http{sizeof(korvane_http), KORVANE_HTTP_ABI, this, request, free_buf};
    korvane_io_http_ctx ctx{KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx), &http, nullptr};
    korvane_io io{&ctx, nullptr, nullptr, nullptr};

    // script
    long status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string_view> pieces;
    int rc = 0;
    const char *err = nullptr;
    bool honour_stop = true;

    // observed
    int calls = 0;
    korvane_http_request seen{};
    std::string method, url, body;
    bool body_null = true;
    std::vector<std::string> lines;
    std::vector<int> header_results, body_results;
    std::vector<void *> handed;
    int frees = 0;
    bool freed_foreign = false;

    static int request(void *ctx, const korvane_http_request *rq, long *code, char **out_err)
    {
        Hand *h = static_cast<Hand *>(ctx);
        h->calls++;
        h->seen = *rq;
        h->method = rq->method;
        h->url = rq->url;
        h->body_null = rq->body == nullptr;
        h->body = rq->body ? std::string(static_cast<const char *>(rq->body), rq->body_len) : "";
        h->lines.clear();
        for (size_t i = 0; i < rq->header_count; i++)
            h->lines.emplace_back(rq->headers[i]);
        for (const auto &[n, v] : h->headers) {
            int res = rq->on_header(rq->user, n.c_str(), v.c_str());
            h->header_results.push_back(res);
            if (res && h->honour_stop)
                break;
        }
        for (std::string_view p : h->pieces) {
            int res = rq->on_body(rq->user, p.data(), p.size());
            h->body_results.push_back(res);
            if (res && h->honour_stop)
                break;
        }
        *code = h->status;
        if (h->err) {
            *out_err = strdup(h->err);
            h->handed.push_back(*out_err);
        }
        return h->rc;
    }

    static void free_buf(void *ctx, void *p)
    {
        Hand *h = static_cast<Hand *>(ctx);
        h->frees++;
        bool ours = false;
        for (void *q : h->handed)
            ours = ours || q == p;
        h->freed_foreign = h->freed_foreign || !ours;
        free(p);
    }

    int send(const char *u, const char *body_json, const char *token, lcjelly_resp *r,
             std::string *msg_out = nullptr)
    {
        lcjelly_transport t{};
        char msg[768] = "";
        EXPECT_EQ(lcjelly_transport_get(&io, &t, msg, sizeof msg), 0);
        int res = lcjelly_http(&t, u, body_json, &s.cfg, token, r, msg, sizeof msg);
        if (msg_out)
            *msg_out = msg;
        return res;
    }

    Settings s;
};

} // namespace drivertest

#endif
