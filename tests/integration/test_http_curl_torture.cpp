// SPDX-License-Identifier: MIT
// The libcurl transport with its allocations failing one after another
// (creation, header lines, a held redirect, the Location, error texts, and
// libcurl's own, which go through the transport's allocator: its set-up,
// URL readings, connection, the header block): every run either answers or
// fails with "out of memory" (never, say, as a header line too long or an
// unusable Location), and leaks nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "alloc_fail.h"
#include "korvane-http-curl.h"
#include "standin.h"

namespace {

// Sinks that store into fixed memory, so the test allocates nothing while
// armed.
struct fixed_sink {
    char body[4096];
    size_t n;
    int headers;
};

int on_header(void *user, const char *, const char *)
{
    static_cast<fixed_sink *>(user)->headers++;
    return 0;
}

int on_body(void *user, const void *data, size_t n)
{
    fixed_sink *s = static_cast<fixed_sink *>(user);
    size_t room = sizeof s->body - 1 - s->n;
    size_t take = n < room ? n : room;
    memcpy(s->body + s->n, data, take);
    s->n += take;
    s->body[s->n] = '\0';
    return 0;
}

TEST(HttpCurlTorture, EveryFailedAllocationIsAResult)
{
    test::standin srv;
    ASSERT_TRUE(srv.up());
    // A same-host redirect to an echo: header lines, a held block and its
    // Location, then the final answer.
    std::string url = srv.base() + "/_test/redirect?code=307&to=%2F_test%2Fecho";
    const char *lines[] = {"Authorization: MediaBrowser Token=\"t\""};
    korvane_http_curl_options o{};
    o.struct_size = sizeof o;
    o.max_redirects = -1;
    o.user_agent = "torture/1";

    bool completed = false;
    for (unsigned long n = 1; n < 500 && !completed; n++) {
        SCOPED_TRACE(n);
        fixed_sink sink{};
        korvane_http_request rq{};
        rq.struct_size = sizeof rq;
        rq.method = "GET";
        rq.url = url.c_str();
        rq.headers = lines;
        rq.header_count = 1;
        rq.on_header = on_header;
        rq.on_body = on_body;
        rq.user = &sink;
        char *err = nullptr, *req_err = nullptr;
        long code = 0;
        int rc = -2;

        alloc_fail::arm(n, 0);
        const korvane_http *h = korvane_http_curl_new(&o, &err);
        if (h)
            rc = h->request(h->ctx, &rq, &code, &req_err);
        alloc_fail::disarm();
        bool failed = alloc_fail::failed();

        if (!h) {
            EXPECT_TRUE(failed);
            if (err) {
                EXPECT_STREQ(err, "korvane_http_curl: out of memory");
            }
        } else if (rc != 0) {
            EXPECT_TRUE(failed);
            if (req_err) {
                EXPECT_STREQ(req_err, "out of memory");
            }
        } else {
            EXPECT_EQ(code, 200);
            EXPECT_NE(strstr(sink.body, "\"method\":\"GET\""), nullptr) << sink.body;
            completed = !failed;
        }
        free(err);
        if (h)
            h->free_buf(h->ctx, req_err);
        korvane_http_curl_free(h);
    }
    EXPECT_TRUE(completed) << "no run got through without a failed allocation";
}

// The probe: its handle, libcurl's connection and the texts it hands out.
TEST(HttpCurlTorture, EveryFailedAllocationOfAProbeIsAResult)
{
    test::standin srv;
    ASSERT_TRUE(srv.up());
    std::string url = srv.base() + "/";
    const korvane_http *h = korvane_http_curl_new(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    bool completed = false;
    for (unsigned long n = 1; n < 500 && !completed; n++) {
        SCOPED_TRACE(n);
        korvane_http_curl_probe_result r{};
        r.struct_size = sizeof r;
        alloc_fail::arm(n, 0);
        int rc = korvane_http_curl_probe(h, url.c_str(), &r);
        alloc_fail::disarm();
        bool failed = alloc_fail::failed();
        ASSERT_EQ(rc, 0);
        if (r.outcome == KORVANE_HTTP_CURL_PROBE_MEMORY) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(r.address, nullptr) << "nothing half made is handed out";
            if (r.error) {
                EXPECT_STREQ(r.error, "out of memory");
            }
        } else {
            EXPECT_EQ(r.outcome, KORVANE_HTTP_CURL_PROBE_OK) << (r.error ? r.error : "");
            ASSERT_NE(r.address, nullptr);
            EXPECT_STREQ(r.address, "127.0.0.1");
            completed = !failed;
        }
        korvane_http_curl_probe_release(&r);
    }
    EXPECT_TRUE(completed) << "no probe got through without a failed allocation";
    korvane_http_curl_free(h);
}

} // namespace
