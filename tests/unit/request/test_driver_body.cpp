// SPDX-License-Identifier: MIT
// The body: the URL and body limits, a body read as it arrives, and the
// block it is collected into (padded, sized from Content-Length, lent on).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver_test.h"

namespace {

using namespace drivertest;

// ---- limits ---------------------------------------------------------------------

TEST(DriverLimits, UrlOfEightKiB)
{
    for (size_t n : {size_t{8191}, size_t{8192}, size_t{8193}, size_t{20000}}) {
        SCOPED_TRACE(n);
        std::string url = "http://h/Items?x=";
        url.resize(n, 'a');
        Hand h;
        lcjelly_resp r{};
        std::string msg;
        int rc = h.send(url.c_str(), nullptr, nullptr, &r, &msg);
        lcjelly_resp_free(&r);
        if (n <= 8192) {
            EXPECT_EQ(rc, 0) << msg;
            EXPECT_EQ(h.url.size(), n);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msg, "request URL longer than 8 KiB");
            EXPECT_EQ(h.calls, 0);
        }
    }
}

TEST(DriverLimits, BodyOfThirtyTwoMiB)
{
    static const std::string big(kLimit + (12u << 20), 'b');
    auto split = [](size_t total, size_t piece) {
        std::vector<std::string_view> v;
        for (size_t at = 0; at < total; at += piece)
            v.emplace_back(big.data() + at, std::min(piece, total - at));
        return v;
    };
    struct {
        const char *what;
        size_t total, piece;
        bool honour_stop;
    } const cases[] = {
        {"limit in one piece", kLimit, kLimit, true},
        {"limit in 64 KiB pieces", kLimit, 65536, true},
        {"limit in uneven pieces", kLimit, 1000003, true},
        {"one more in one piece", kLimit + 1, kLimit + 1, true},
        {"one more as a last 1-byte piece", kLimit + 1, 65536, true},
        {"more, transport ignores the stop", kLimit + (12u << 20), 4u << 20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.pieces = split(c.total, c.piece);
        h.honour_stop = c.honour_stop;
        lcjelly_resp r{};
        std::string msg;
        int rc = h.send("http://h/Items?api_key=k3y", nullptr, "tok", &r, &msg);
        lcjelly_resp_guard g{&r};
        if (c.total <= kLimit) {
            ASSERT_EQ(rc, 0) << msg;
            ASSERT_EQ(r.len, c.total);
            EXPECT_EQ(r.body[r.len], '\0');
            EXPECT_EQ(memcmp(r.body, big.data(), r.len), 0);
            for (int res : h.body_results)
                EXPECT_EQ(res, 0);
            continue;
        }
        EXPECT_EQ(rc, LCJELLY_HTTP_TOO_LARGE);
        EXPECT_EQ(msg, "GET http://h/Items?api_key=***: response too large");
        expect_empty(r);
        // The piece that crossed the limit asked to stop, and so did every
        // piece the transport delivered after it.
        size_t crossing = 0;
        for (size_t sum = 0; (sum += h.pieces[crossing].size()) <= kLimit;)
            crossing++;
        ASSERT_EQ(h.body_results.size(), c.honour_stop ? crossing + 1 : h.pieces.size());
        for (size_t i = 0; i < h.body_results.size(); i++)
            EXPECT_EQ(h.body_results[i] != 0, i >= crossing) << i;
    }
}

// ---- a body read as it arrives ---------------------------------------------------

// Takes every whole line of what it is given, as a page reader takes whole
// elements, and the rest with the last call.
struct LineReader {
    std::vector<std::string> lines;
    int calls = 0, lasts = 0;
    bool padded = true;
    size_t widest = 0;
    static size_t read(void *ctx, char *data, size_t n, bool last)
    {
        auto *r = static_cast<LineReader *>(ctx);
        r->calls++;
        r->widest = std::max(r->widest, n);
        for (size_t i = 0; i < LCJELLY_BODY_PAD; i++)
            r->padded = r->padded && data[n + i] == '\0';
        size_t used = 0;
        while (const void *nl = memchr(data + used, '\n', n - used)) {
            size_t e = static_cast<size_t>(static_cast<const char *>(nl) - data);
            r->lines.emplace_back(data + used, e - used);
            used = e + 1;
        }
        if (last) {
            r->lasts++;
            if (used < n)
                r->lines.emplace_back(data + used, n - used);
            used = n;
        }
        return used;
    }
};

// One GET of url through h with lr reading the body: the driver's result,
// its message in msg.
int read_through(Hand &h, LineReader &lr, const char *url, lcjelly_resp &r, char (&msg)[768])
{
    const lcjelly_body_reader reader{LineReader::read, &lr};
    lcjelly_transport t{};
    if (lcjelly_transport_get(&h.io, &t, msg, sizeof msg) != 0)
        return -100;
    const lcjelly_secrets k{&h.s.cfg, nullptr, nullptr};
    return lcjelly_http_with(&t, url, nullptr, &k, &r, msg, sizeof msg, &reader);
}

TEST(DriverReader, ReadsA2xxBodyAsItArrives)
{
    struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> headers;
        long status;
        int calls, lasts;
        std::vector<std::string> lines;
        std::string left; // what the answer keeps
    } const cases[] = {
        {"2xx, status first", {{":status", "200"}}, 200, 5, 1, {"one", "two", "three", "four"}, ""},
        {"status only at the end", {}, 200, 1, 1, {"one", "two", "three", "four"}, ""},
        {"not 2xx: collected whole", {{":status", "404"}}, 404, 0, 0, {}, "one\ntw" "o\nthree\nfour"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.headers = c.headers;
        h.status = c.status;
        h.pieces = {"one\ntw", "o\n", "three\nfo", "ur"};
        LineReader lr;
        char msg[768] = "";
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        ASSERT_EQ(read_through(h, lr, "http://h/Items", r, msg), 0) << msg;
        EXPECT_EQ(r.code, c.status);
        EXPECT_EQ(lr.calls, c.calls);
        EXPECT_EQ(lr.lasts, c.lasts);
        EXPECT_EQ(lr.lines, c.lines);
        EXPECT_TRUE(lr.padded);
        EXPECT_EQ(std::string(r.body ? r.body : "", r.len), c.left);
    }
}

// A transport that hands a whole answer over at once: the reader still
// gets it a slice at a time, so the driver never holds it whole.
TEST(DriverReader, AWholeAnswerIsReadInSlices)
{
    std::string body;
    for (int i = 0; body.size() < (3u << 20); i++)
        body += "line " + std::to_string(i) + "\n";
    Hand h;
    h.headers = {{":status", "200"}};
    h.pieces = {body};
    LineReader lr;
    char msg[768] = "";
    lcjelly_resp r{};
    lcjelly_resp_guard g{&r};
    ASSERT_EQ(read_through(h, lr, "http://h/Items", r, msg), 0) << msg;
    std::string joined;
    for (const std::string &l : lr.lines)
        joined += l + "\n";
    EXPECT_EQ(joined, body);
    EXPECT_LE(lr.widest, (256u << 10) + 16);
    EXPECT_LT(r.cap, 1u << 20);
}

TEST(DriverReader, EveryByteCountsAgainstTheLimit)
{
    // A reader that keeps nothing does not let a body past 32 MiB through.
    static const std::string line = std::string((1u << 20) - 1, 'l') + "\n";
    Hand h;
    h.headers = {{":status", "200"}};
    h.pieces.assign(33, line);
    LineReader lr;
    char msg[768] = "";
    lcjelly_resp r{};
    EXPECT_EQ(read_through(h, lr, "http://h/big", r, msg), LCJELLY_HTTP_TOO_LARGE);
    EXPECT_STREQ(msg, "GET http://h/big: response too large");
    EXPECT_EQ(lr.lines.size(), 32u);
    EXPECT_EQ(lr.lasts, 0);
    expect_empty(r);
}

// ---- the body block: padded, sized from Content-Length, lent on -------------

void expect_padded(const lcjelly_resp &r)
{
    ASSERT_NE(r.body, nullptr);
    ASSERT_GE(r.cap, r.len + LCJELLY_BODY_PAD);
    for (size_t i = 0; i < LCJELLY_BODY_PAD; i++)
        EXPECT_EQ(r.body[r.len + i], '\0') << i;
}

TEST(DriverBody, ContentLengthSizesTheBlock)
{
    static const std::string chunk(1000, 'b');
    const size_t grown = [] {
        // What growth alone gives for 100 chunks of 1000 bytes.
        Hand h;
        h.pieces.assign(100, chunk);
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        EXPECT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
        return r.cap;
    }();
    const struct {
        const char *name, *value;
        size_t pieces;
        size_t cap; // 0: as growth alone gives
    } cases[] = {
        {"Content-Length", "100000", 100, 100000 + LCJELLY_BODY_PAD},
        {"content-length", " 100000\t", 100, 100000 + LCJELLY_BODY_PAD},
        {"Content-Length", "100000", 0, 100000 + LCJELLY_BODY_PAD}, // announced, nothing came
        {"Content-Length", "12abc", 100, 0},
        {"Content-Length", "-100000", 100, 0},
        {"Content-Length", "", 100, 0},
        {"Content-Length", "33554433", 100, 0},          // past the body limit: not reserved
        {"Content-Length", "99999999999999999999999", 100, 0},
        {"Content-Length", "10", 100, 0},                // smaller than the body: growth goes on
        {"X-Content-Length", "100000", 100, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        Hand h;
        h.headers = {{c.name, c.value}};
        h.pieces.assign(c.pieces, chunk);
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
        EXPECT_EQ(r.len, c.pieces * chunk.size());
        EXPECT_EQ(std::string(r.body, r.len), std::string(c.pieces * chunk.size(), 'b'));
        expect_padded(r);
        if (c.cap) {
            EXPECT_EQ(r.cap, c.cap);
        } else {
            EXPECT_EQ(r.cap, grown);
        }
        // The header is still handed over as it came.
        EXPECT_EQ(pairs_of(r.headers), h.headers);
    }
}

// The announced length is only a reservation: a body past the limit is
// still refused, whatever was announced.
TEST(DriverBody, AnnouncedLengthDoesNotLiftTheLimit)
{
    static const std::string half(kLimit / 2, 'h');
    Hand h;
    h.headers = {{"Content-Length", "33554432"}};
    h.pieces = {half, half, "x"};
    lcjelly_resp r{};
    std::string msg;
    EXPECT_EQ(h.send("http://h/big", nullptr, nullptr, &r, &msg), LCJELLY_HTTP_TOO_LARGE);
    EXPECT_EQ(msg, "GET http://h/big: response too large");
    expect_empty(r);
}

TEST(DriverBody, EmptyAndOneChunkBodiesArePadded)
{
    for (std::vector<std::string_view> pieces :
         {std::vector<std::string_view>{}, {""}, {"{\"a\":1}"}, {"x", "", "yz"}}) {
        Hand h;
        h.pieces = pieces;
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
        std::string want;
        for (std::string_view p : pieces)
            want += p;
        EXPECT_EQ(std::string(r.body, r.len), want);
        expect_padded(r);
    }
}

// A record that still holds an answer lends its block to the next request:
// the pages of a listing are collected into one block.
TEST(DriverBody, AnEarlierAnswersBlockIsReused)
{
    static const std::string big(5000, 'B');
    Hand h;
    h.headers = {{"Server", "one"}};
    h.pieces = {big};
    lcjelly_resp r{};
    lcjelly_resp_guard g{&r};
    ASSERT_EQ(h.send("http://h/1", nullptr, nullptr, &r), 0);
    const char *block = r.body;
    size_t cap = r.cap;

    h.status = 404;
    h.headers = {{"Server", "two"}};
    h.pieces = {"small"};
    ASSERT_EQ(h.send("http://h/2", nullptr, nullptr, &r), 0);
    EXPECT_EQ(r.body, block);
    EXPECT_EQ(r.cap, cap);
    EXPECT_EQ(std::string(r.body, r.len), "small");
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(pairs_of(r.headers), h.headers);
    expect_padded(r);

    // Larger than the block: it grows, the content is the new answer's only.
    h.pieces = {big, big};
    ASSERT_EQ(h.send("http://h/3", nullptr, nullptr, &r), 0);
    EXPECT_EQ(std::string(r.body, r.len), big + big);
    expect_padded(r);

    // A failure releases the lent block with the rest.
    h.rc = -1;
    std::string msg;
    EXPECT_EQ(h.send("http://h/4", nullptr, nullptr, &r, &msg), -1);
    EXPECT_EQ(msg, "GET http://h/4: transport failure");
    expect_empty(r);
    EXPECT_EQ(r.cap, 0u);
}

} // namespace
