// SPDX-License-Identifier: MIT
// The answer the driver collects (status, headers in order, the record
// cleared) and its one-line failure messages, secrets redacted.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver_test.h"
#include "oom_child.h"

namespace {

using namespace drivertest;

// ---- the answer --------------------------------------------------------------

TEST(DriverAnswer, HeadersInOrderWithoutStatusPseudoHeader)
{
    Hand h;
    h.status = 203; // what counts, not the pseudo-header
    h.headers = {{":status", "200"},
                 {"Content-Type", "application/json"},
                 {"X-Empty", ""},
                 {"Set-Cookie", "a=1"},
                 {"Set-Cookie", "b=2"}};
    // The literal has a NUL in its middle, so lengths are used throughout: four bytes count (a, b,
    // NUL, c) and the literal's own terminator does not.
    static const char raw[] = "ab\0c";
    // The split is 2 + 0 + 2 bytes. The empty piece in the middle must neither end the body nor
    // add to it, so r.len has to come out as 4.
    h.pieces = {std::string_view(raw, 2), std::string_view(), std::string_view(raw + 2, 2)};
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(r.code, 203);
    ASSERT_EQ(r.len, 4u);
    EXPECT_EQ(std::string(r.body, r.len), std::string(raw, 4));
    EXPECT_EQ(r.body[r.len], '\0');
    auto got = pairs_of(r.headers);
    decltype(got) want = {{"Content-Type", "application/json"},
                          {"X-Empty", ""},
                          {"Set-Cookie", "a=1"},
                          {"Set-Cookie", "b=2"}};
    EXPECT_EQ(got, want);
    for (int res : h.header_results)
        EXPECT_EQ(res, 0);
}

TEST(DriverAnswer, NothingDeliveredGivesEmptyTexts)
{
    Hand h;
    h.status = 0; // a transport that reports no status
    lcjelly_resp r{};
    // A status of 0 is no failure: the result follows what the transport returns, and the status
    // is only passed on in r.code.
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(r.code, 0);
    // After a success with no data, body and headers are empty texts and not null, so a caller can
    // read both without a null check.
    ASSERT_NE(r.body, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_STREQ(r.body, "");
    ASSERT_NE(r.headers, nullptr);
    EXPECT_EQ(r.headers[0], '\0');
}

TEST(DriverAnswer, ManyHeadersGrowTheList)
{
    Hand h;
    std::vector<std::pair<std::string, std::string>> want;
    // Header i carries a value of i bytes, so the first value is empty and the values alone add up
    // to 44850 bytes (0 + 1 + ... + 299), with the sizes changing at each step of the growth.
    for (int i = 0; i < 300; i++)
        want.emplace_back("X-H" + std::to_string(i), std::string(static_cast<size_t>(i), 'v'));
    h.headers = want;
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(pairs_of(r.headers), want);
}

TEST(DriverAnswer, RecordIsClearedBeforeEachRequest)
{
    Hand h;
    h.pieces = {"first"};
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_free(&r);
    expect_empty(r);
    lcjelly_resp_free(&r); // harmless twice
    // Stale numbers are planted in the freed record. The request then fails, so they can only
    // disappear if the driver resets the record on the failure path as well.
    r.code = 99;
    r.len = 7;
    h.rc = -1;
    EXPECT_EQ(h.send("http://h/x", nullptr, nullptr, &r), -1);
    expect_empty(r);
}

TEST(DriverAnswer, NoTransport)
{
    Settings s;
    lcjelly_transport empty{};
    const lcjelly_transport *cases[] = {nullptr, &empty};
    for (const lcjelly_transport *t : cases) {
        SCOPED_TRACE(t ? "empty holder" : "no holder");
        lcjelly_resp r{};
        r.code = 5;
        char msg[64] = "";
        EXPECT_EQ(lcjelly_http(t, "http://h/x", nullptr, &s.cfg, nullptr, &r, msg, sizeof msg),
                  -1);
        EXPECT_STREQ(msg, "no transport");
        expect_empty(r);
    }
}

// ---- failures ---------------------------------------------------------------------

TEST(DriverFailure, TransportTextReducedToOneLine)
{
    const std::string long_text(300, 'x');
    struct {
        const char *what;
        const char *err;
        int rc;
        std::string tail;
    } const cases[] = {
        {"no text", nullptr, -1, "transport failure"},
        {"any non-zero result", "boom", 7, "boom"},
        {"leading CR LF, cut at LF", "\r\nconnection refused\nretry later", -1,
         "connection refused"},
        {"cut at CR", "timed out\rafter 30 s", -1, "timed out"},
        {"300 characters", long_text.c_str(), -1, std::string(160, 'x')},
        {"tabs and high bytes", "bad\tbyte\x80\xff" "end", -1, "bad byte  end"},
        {"only line breaks", "\r\n\n", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.rc = c.rc;
        h.err = c.err;
        // Whatever was collected before the failure is dropped.
        h.headers = {{"X-A", "1"}};
        h.pieces = {"partial"};
        lcjelly_resp r{};
        std::string msg;
        // The transport's own number is not passed on: the case with rc 7 comes back as -1 like
        // the others.
        EXPECT_EQ(h.send("http://h/Items", nullptr, "tok", &r, &msg), -1);
        EXPECT_EQ(msg, "GET http://h/Items: " + c.tail);
        expect_empty(r);
        // The error text belongs to the transport, so it has to go back through its release
        // callback exactly once, and the callback must not be called when there was no text.
        EXPECT_EQ(h.frees, c.err ? 1 : 0);
        EXPECT_FALSE(h.freed_foreign);
    }
}

TEST(DriverFailure, ErrorTextAfterSuccessIsReleasedOnce)
{
    Hand h;
    // Error text can come with a result of 0. It does not turn the success into a failure, but it
    // still has to be released.
    h.err = "informational";
    h.pieces = {"ok"};
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(std::string(r.body, r.len), "ok");
    EXPECT_EQ(h.frees, 1);
    EXPECT_FALSE(h.freed_foreign);
}

TEST(DriverFailure, SecretsInTheUrlAreRedacted)
{
    const char *url = "http://me:hunter22@h:8096/Items?api_key=SECRETKEY&ParentId=7&Pw=PASSWORD1";
    // The user and password before the host are dropped altogether, the values of api_key and Pw
    // become ***, and ParentId stays readable.
    const char *shown = "http://h:8096/Items?api_key=***&ParentId=7&Pw=***";
    for (bool too_large : {false, true}) {
        SCOPED_TRACE(too_large ? "too large" : "transport failure");
        Hand h;
        std::string big;
        if (too_large) {
            big.assign(kLimit + 1, 'z');
            h.pieces = {big};
        } else {
            h.rc = -1;
            h.err = "reset by peer";
        }
        lcjelly_resp r{};
        std::string msg;
        EXPECT_EQ(h.send(url, "{}", "TOKENVALUE", &r, &msg), too_large ? LCJELLY_HTTP_TOO_LARGE : -1);
        EXPECT_EQ(msg, std::string("POST ") + shown + ": " +
                           (too_large ? "response too large" : "reset by peer"));
        for (const char *secret : {"hunter22", "SECRETKEY", "PASSWORD1", "TOKENVALUE"})
            EXPECT_EQ(msg.find(secret), std::string::npos) << secret;
        // The transport itself was given the URL unchanged.
        EXPECT_EQ(h.url, url);
    }
}

TEST(DriverFailure, MessageIsCutToTheBuffer)
{
    Hand h;
    h.rc = -1;
    h.err = "a long explanation of what went wrong";
    lcjelly_transport t{};
    char msg[16];
    ASSERT_EQ(lcjelly_transport_get(&h.io, &t, msg, sizeof msg), 0);
    lcjelly_resp r{};
    EXPECT_EQ(lcjelly_http(&t, "http://h/x", nullptr, &h.s.cfg, nullptr, &r, msg, sizeof msg),
              -1);
    // The buffer takes 15 characters and the terminator: "GET " is 4, the URL 10 and the colon 1,
    // so the cut falls just before the space.
    EXPECT_STREQ(msg, "GET http://h/x:");
}

#if LCJELLY_OOM_CHILD
// In a child whose address space is capped: the collector cannot grow to
// hold the body, and the answer must not pass for a shorter one.
[[noreturn]] void collect_without_memory(const std::string &big)
{
    Hand h;
    // The pieces point into big and are not copies, so setting up the script takes almost no
    // memory. The step of 1 MiB relies on big.size() being a multiple of it; 32 MiB gives 32
    // pieces.
    for (size_t at = 0; at < big.size(); at += 1 << 20)
        h.pieces.emplace_back(big.data() + at, 1 << 20);
    lcjelly_resp r{};
    std::string msg;
    // Reserved before the cap is set, so that storing the short message needs no allocation when
    // memory has run out.
    msg.reserve(256);
    oom_child_limit(24u << 20);
    int rc = h.send("http://h/x", nullptr, nullptr, &r, &msg);
    // The last piece delivered must have been answered with non-zero: the collector has to tell
    // the transport to stop, not drop bytes silently.
    bool stopped = !h.body_results.empty() && h.body_results.back() != 0;
    // The exit code is the only report the parent gets, so all conditions are folded into it.
    // _exit leaves without running destructors or exit handlers under the cap.
    _exit(rc == -1 && msg == "out of memory" && !r.body && !r.headers && stopped ? 0 : 1);
}

TEST(DriverFailure, CollectorOutOfMemory)
{
    // Built before the child's statement runs, so its 32 MiB are allocated while no cap is in
    // force.
    static const std::string big(kLimit, 'm');
    EXPECT_EXIT(collect_without_memory(big), testing::ExitedWithCode(0), "");
}
#endif

} // namespace
