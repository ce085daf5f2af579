// SPDX-License-Identifier: MIT
// The scripted IO transport: routes, answers, counters, the record of the
// last request, its exported controls, and its behaviour under threads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lcjelly.h"
#include "lcjelly_doors.h"
#include "oom_child.h"

namespace {

// Drives the scripted transport three ways: through its korvane_io callbacks, straight through its
// korvane_http request, and through lcjelly_http. Tests script routes with fake_set_impl or
// fake_fail_impl, send requests, then read back the answer, the counters and the record of the
// last request. Routes, counters and records are shared by the whole process, so each test starts
// from fake_reset_impl, while the texts the inspection calls return belong to the calling thread.
// The closing tests add capped memory in child processes, and threads that script, reset and
// request at once. Answer keeps an absent body apart from an empty one.
struct Answer {
    int rc = 0;
    long code = 0;
    std::optional<std::string> body;
    std::optional<std::string> err;
};

// Copies the reply into strings before releasing it, so tests own what they compare. A null body
// or error stays an empty optional, which differs from an empty string. The body goes back through
// the transport's free_buf, the error text through free.
Answer take(int rc, long code, char *body, char *err)
{
    Answer a;
    a.rc = rc;
    a.code = code;
    if (body)
        a.body = body;
    if (err)
        a.err = err;
    lcjelly_io_fake()->free_buf(lcjelly_io_fake()->ctx, body);
    free(err);
    return a;
}

// code_before seeds the status variable, so a test can tell a transport that wrote a code from one
// that left it alone: seeded with 77, a failing route still shows 77.
Answer get(const char *url, long code_before = 0)
{
    const korvane_io *io = lcjelly_io_fake();
    char *body = nullptr, *err = nullptr;
    long code = code_before;
    int rc = io->http_get(io->ctx, url, &body, &code, &err);
    return take(rc, code, body, err);
}

Answer post(const char *url, const char *body_in)
{
    const korvane_io *io = lcjelly_io_fake();
    char *body = nullptr, *err = nullptr;
    long code = 0;
    int rc = io->http_post(io->ctx, url, body_in, "text/plain", &body, &code, &err);
    return take(rc, code, body, err);
}

// Runs fake_request directly with the given request fields.
struct Raw {
    std::string got;
    int pieces = 0;
    // Body callback: user carries the Raw, and every delivery appends its bytes and counts as one
    // piece, so a test can tell one empty piece from no delivery.
    static int sink(void *u, const void *d, size_t n)
    {
        Raw *r = static_cast<Raw *>(u);
        r->pieces++;
        r->got.append(static_cast<const char *>(d), n);
        return 1; // asking to stop changes nothing for a one-piece answer
    }
};

class FakeTest : public testing::Test {
protected:
    // Reset on both sides: tests count requests from zero, and scripted routes must not reach a
    // later test in the same process.
    void SetUp() override { fake_reset_impl(); }
    void TearDown() override { fake_reset_impl(); }
};

TEST_F(FakeTest, RecordsAreFixedAndHttpBacked)
{
    const korvane_io *io = lcjelly_io_fake();
    const korvane_http *h = lcjelly_http_fake();
    ASSERT_NE(io, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lcjelly_io_fake(), io);
    EXPECT_EQ(lcjelly_http_fake(), h);
    EXPECT_EQ(korvane_http_of(io), h);
    EXPECT_EQ(h->struct_size, sizeof(korvane_http));
    EXPECT_EQ(h->abi, 1u);
    EXPECT_EQ(h->ctx, nullptr);
    EXPECT_NE(h->free_buf, nullptr);
    EXPECT_NE(io->http_get, nullptr);
    EXPECT_NE(io->http_post, nullptr);
    EXPECT_NE(io->free_buf, nullptr);
}

TEST_F(FakeTest, ScriptingArgumentsChecked)
{
    // The accepted codes run from 100 to 599, with both ends and their outer neighbours 99 and 600
    // tried.
    struct {
        const char *method, *url;
        int code;
        int rc;
    } const sets[] = {
        {"GET", "http://h/a", 100, LCRCH_OK},
        {"GET", "http://h/b", 599, LCRCH_OK},
        {"GET", "http://h/c", 99, LCRCH_E_CONFIG},
        {"GET", "http://h/d", 600, LCRCH_E_CONFIG},
        {"GET", "http://h/e", -200, LCRCH_E_CONFIG},
        {nullptr, "http://h/f", 200, LCRCH_E_CONFIG},
        {"GET", nullptr, 200, LCRCH_E_CONFIG},
    };
    for (const auto &c : sets) {
        SCOPED_TRACE(testing::Message() << (c.url ? c.url : "(null)") << " " << c.code);
        EXPECT_EQ(fake_set_impl(c.method, c.url, c.code, "x"), c.rc);
        if (c.method && c.url) {
            Answer a = get(c.url);
            // A refused call must leave no route behind: the request then gets the unscripted 404
            // instead of a code such as 99 or 600.
            EXPECT_EQ(a.code, c.rc == LCRCH_OK ? c.code : 404);
        }
    }
    EXPECT_EQ(fake_fail_impl(nullptr, "http://h/g", "e"), LCRCH_E_CONFIG);
    EXPECT_EQ(fake_fail_impl("GET", nullptr, "e"), LCRCH_E_CONFIG);
    EXPECT_EQ(fake_fail_impl("GET", "http://h/g", nullptr), LCRCH_E_CONFIG);
    EXPECT_EQ(get("http://h/g").code, 404); // nothing was created
}

// Thousands of routes (the index grows many times), both methods on one
// URL, and a route scripted again replacing its answer in place.
TEST_F(FakeTest, ManyRoutesEachAnswerTheirOwn)
{
    constexpr int kRoutes = 5000;
    // Distinct for each i; the largest, 4999 * 7919 = 39587081, still fits an int.
    auto url = [](int i) { return "http://h/Items/" + std::to_string(i * 7919); };
    for (int i = 0; i < kRoutes; i++) {
        ASSERT_EQ(fake_set_impl("GET", url(i).c_str(), 200, ("g" + std::to_string(i)).c_str()), LCRCH_OK);
        // Every third index also gets a POST route on the same URL, so a lookup that ignored the
        // method would return the wrong text: index 3 has g3 for GET and p3 for POST.
        if (i % 3 == 0) {
            ASSERT_EQ(fake_set_impl("POST", url(i).c_str(), 201, ("p" + std::to_string(i)).c_str()),
                      LCRCH_OK);
        }
    }
    // Index 17 is not divisible by three, so it has a GET route alone. Scripting it again must
    // change its answer without disturbing its neighbours.
    ASSERT_EQ(fake_set_impl("GET", url(17).c_str(), 203, "again"), LCRCH_OK);
    for (int i = 0; i < kRoutes; i++) {
        SCOPED_TRACE(i);
        Answer g = get(url(i).c_str());
        EXPECT_EQ(g.code, i == 17 ? 203 : 200);
        EXPECT_EQ(g.body, i == 17 ? std::string("again") : "g" + std::to_string(i));
        Answer p = post(url(i).c_str(), "x");
        EXPECT_EQ(p.code, i % 3 == 0 ? 201 : 404);
        if (i % 3 == 0) {
            EXPECT_EQ(p.body, "p" + std::to_string(i));
        }
    }
    EXPECT_EQ(get("http://h/Items/1").code, 404);
    // The loop sent one GET and one POST to this URL; the POST found no route and does not count
    // here.
    EXPECT_EQ(lcjelly_fake_calls("GET", url(17).c_str()), 1);
    fake_reset_impl();
    EXPECT_EQ(get(url(0).c_str()).code, 404);
}

TEST_F(FakeTest, UnscriptedRequestIsNotFound)
{
    Answer a = get("http://h/nothing", 7);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.body, "Not Found");
    EXPECT_FALSE(a.err);
    EXPECT_EQ(fake_calls_impl(nullptr, nullptr), 1);
    // The total counts the unscripted request, but a count for one URL lives in its route, and an
    // unscripted request creates none.
    EXPECT_EQ(fake_calls_impl("GET", "http://h/nothing"), 0);
    EXPECT_EQ(post("http://h/nothing", "{}").body, "Not Found");
    // An unmatched body is not recorded anywhere.
    EXPECT_STREQ(fake_last_body_impl("http://h/nothing"), "");
}

TEST_F(FakeTest, RescriptingKeepsOneRouteAndItsCount)
{
    const char *u = "http://h/Items?Limit=500";
    ASSERT_EQ(fake_set_impl("GET", u, 200, "first"), 0);
    Answer a = get(u);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, "first");

    ASSERT_EQ(fake_set_impl("GET", u, 503, "second"), 0);
    a = get(u);
    EXPECT_EQ(a.code, 503);
    EXPECT_EQ(a.body, "second");
    // Two requests under two scripts: replacing the answer keeps the count that the route has
    // gathered.
    EXPECT_EQ(fake_calls_impl("GET", u), 2);

    // Failing: exactly the given text, *http_code untouched, still counted.
    ASSERT_EQ(fake_fail_impl("GET", u, "connect: refused\r\n(errno 111)"), 0);
    a = get(u, 77);
    EXPECT_EQ(a.rc, -1);
    EXPECT_EQ(a.code, 77);
    EXPECT_FALSE(a.body);
    EXPECT_EQ(a.err, "connect: refused\r\n(errno 111)");
    EXPECT_EQ(fake_calls_impl("GET", u), 3);

    // Answering again.
    ASSERT_EQ(fake_set_impl("GET", u, 200, "third"), 0);
    a = get(u);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.body, "third");
    EXPECT_EQ(fake_calls_impl("GET", u), 4);
    EXPECT_EQ(fake_calls_impl(nullptr, nullptr), 4);
}

TEST_F(FakeTest, ErrorTextIsAFreshCopyEachTime)
{
    ASSERT_EQ(fake_fail_impl("GET", "http://h/x", "down"), 0);
    const korvane_http *h = lcjelly_http_fake();
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = "http://h/x";
    char *e1 = nullptr, *e2 = nullptr;
    long code = 0;
    EXPECT_EQ(h->request(h->ctx, &rq, &code, &e1), -1);
    EXPECT_EQ(h->request(h->ctx, &rq, &code, &e2), -1);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    EXPECT_NE(e1, e2);
    // Dropping the route leaves both texts readable, which shows that the caller owns them and has
    // to release each one through free_buf.
    fake_reset_impl();
    EXPECT_STREQ(e1, "down");
    EXPECT_STREQ(e2, "down");
    h->free_buf(h->ctx, e1);
    h->free_buf(h->ctx, e2);
}

TEST_F(FakeTest, NullBodyAnswersEmptyText)
{
    ASSERT_EQ(fake_set_impl("GET", "http://h/empty", 204, nullptr), 0);
    Answer a = get("http://h/empty");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 204);
    EXPECT_EQ(a.body, ""); // present, not NULL

    // Through the driver: an empty body, delivered as one empty piece.
    Raw raw;
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = "http://h/empty";
    rq.on_body = Raw::sink;
    rq.user = &raw;
    long code = 0;
    char *err = reinterpret_cast<char *>(&raw); // must be cleared
    EXPECT_EQ(lcjelly_http_fake()->request(nullptr, &rq, &code, &err), 0);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(raw.pieces, 1);
    EXPECT_EQ(raw.got, "");
}

TEST_F(FakeTest, TotalsCountEveryRequest)
{
    ASSERT_EQ(fake_set_impl("GET", "http://h/ok", 200, "y"), 0);
    ASSERT_EQ(fake_fail_impl("GET", "http://h/bad", "nope"), 0);
    get("http://h/ok");
    get("http://h/bad");
    get("http://h/missing");
    post("http://h/ok", "b"); // a POST does not match the GET route
    // Four requests were sent: answered, failed, unscripted and wrong method. A null in either
    // argument asks for this total, and the other argument is then ignored.
    EXPECT_EQ(fake_calls_impl(nullptr, nullptr), 4);
    EXPECT_EQ(fake_calls_impl("GET", nullptr), 4);
    EXPECT_EQ(fake_calls_impl(nullptr, "http://h/ok"), 4);
    EXPECT_EQ(fake_calls_impl("GET", "http://h/ok"), 1);
    EXPECT_EQ(fake_calls_impl("GET", "http://h/bad"), 1);
    EXPECT_EQ(fake_calls_impl("POST", "http://h/ok"), 0);
    EXPECT_EQ(fake_calls_impl("GET", "http://h/missing"), 0);
}

TEST_F(FakeTest, LastBodyOfPostRoutes)
{
    const char *u = "http://h/Users/AuthenticateByName";
    EXPECT_STREQ(fake_last_body_impl(u), "");
    ASSERT_EQ(fake_set_impl("POST", u, 200, "scripted"), 0);
    // Until a request arrives, the scripted body is shown; the first body sent takes its place,
    // and later scripting does not bring it back.
    EXPECT_STREQ(fake_last_body_impl(u), "scripted");

    post(u, R"({"Username":"a"})");
    EXPECT_STREQ(fake_last_body_impl(u), R"({"Username":"a"})");
    // The sent body survives a switch to failing and a re-scripting.
    ASSERT_EQ(fake_fail_impl("POST", u, "x"), 0);
    EXPECT_STREQ(fake_last_body_impl(u), R"({"Username":"a"})");
    post(u, "while failing");
    EXPECT_STREQ(fake_last_body_impl(u), "while failing");
    ASSERT_EQ(fake_set_impl("POST", u, 200, "again"), 0);
    EXPECT_STREQ(fake_last_body_impl(u), "while failing");

    // A route that only ever failed has nothing to show; so have other methods.
    ASSERT_EQ(fake_fail_impl("POST", "http://h/f", "x"), 0);
    EXPECT_STREQ(fake_last_body_impl("http://h/f"), "");
    ASSERT_EQ(fake_set_impl("GET", "http://h/g", 200, "get body"), 0);
    get("http://h/g");
    EXPECT_STREQ(fake_last_body_impl("http://h/g"), "");
    EXPECT_STREQ(fake_last_body_impl(nullptr), "");

    // A failing route keeps the body last scripted for it.
    ASSERT_EQ(fake_set_impl("POST", "http://h/k", 200, "kept"), 0);
    ASSERT_EQ(fake_fail_impl("POST", "http://h/k", "x"), 0);
    EXPECT_STREQ(fake_last_body_impl("http://h/k"), "kept");
}

TEST_F(FakeTest, SentBodyIsExactlyBodyLenBytes)
{
    ASSERT_EQ(fake_set_impl("POST", "http://h/p", 200, "ok"), 0);
    static const char bytes[] = "abcdef";
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "POST";
    rq.url = "http://h/p";
    rq.body = bytes;
    rq.body_len = 3; // not NUL-terminated at its end
    long code = 0;
    char *err = nullptr;
    ASSERT_EQ(lcjelly_http_fake()->request(nullptr, &rq, &code, &err), 0);
    EXPECT_STREQ(fake_last_body_impl("http://h/p"), "abc");
    EXPECT_EQ(code, 200);

    // f_post with no body sends "".
    const korvane_io *io = lcjelly_io_fake();
    char *body = nullptr;
    ASSERT_EQ(io->http_post(io->ctx, "http://h/p", nullptr, nullptr, &body, &code, &err), 0);
    EXPECT_STREQ(body, "ok");
    io->free_buf(io->ctx, body);
    // A null body counts as an empty one that was sent: it replaces the earlier abc instead of
    // leaving it in place.
    EXPECT_STREQ(fake_last_body_impl("http://h/p"), "");
    EXPECT_EQ(fake_calls_impl("POST", "http://h/p"), 2);

    // Without out_body the answer is just released.
    EXPECT_EQ(io->http_get(io->ctx, "http://h/p", nullptr, &code, &err), 0);
    // The URL is scripted for POST alone, so the GET ends in 404 even with nowhere to put the
    // body.
    EXPECT_EQ(code, 404);
}

TEST_F(FakeTest, LastUrlAndHeaderLines)
{
    EXPECT_STREQ(fake_last_url_impl(), "");
    EXPECT_STREQ(fake_last_headers_impl(), "");

    const char *lines[] = {"Authorization: MediaBrowser x", nullptr, "X-Two: 2"};
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = "http://h/with?q=1";
    rq.headers = lines;
    // The count covers the null entry too. It is skipped, not taken as the end of the list, so the
    // third line still appears; each recorded line ends in a newline.
    rq.header_count = 3;
    long code = 0;
    char *err = nullptr;
    ASSERT_EQ(lcjelly_http_fake()->request(nullptr, &rq, &code, &err), 0);
    EXPECT_STREQ(fake_last_url_impl(), "http://h/with?q=1");
    EXPECT_STREQ(fake_last_headers_impl(), "Authorization: MediaBrowser x\nX-Two: 2\n");

    // A failing request is recorded too; f_get sends no header lines.
    ASSERT_EQ(fake_fail_impl("GET", "http://h/down", "x"), 0);
    get("http://h/down");
    EXPECT_STREQ(fake_last_url_impl(), "http://h/down");
    // Empty again, so each request replaces the record whole and the Authorization line of the
    // earlier one does not linger.
    EXPECT_STREQ(fake_last_headers_impl(), "");
}

TEST_F(FakeTest, ResetClearsStateButNotReturnedTexts)
{
    ASSERT_EQ(fake_set_impl("POST", "http://h/p", 200, "b"), 0);
    post("http://h/p", "sent");
    // Taken before the reset and compared before another inspection call, so the test relies on
    // its text lasting through a reset and no further.
    const char *u = fake_last_url_impl();
    fake_reset_impl();
    EXPECT_STREQ(u, "http://h/p");
    const char *b = fake_last_body_impl("http://h/p");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(fake_last_url_impl(), "");
    EXPECT_STREQ(fake_last_headers_impl(), "");
    EXPECT_EQ(fake_calls_impl(nullptr, nullptr), 0);
    EXPECT_EQ(fake_calls_impl("POST", "http://h/p"), 0);
    EXPECT_EQ(post("http://h/p", "x").code, 404);

    // Routes come back in any number after a reset.
    for (int i = 0; i < 100; i++) {
        std::string url = "http://h/r" + std::to_string(i);
        // Every route has its own code, 200 to 299, and its own URL as body, so an answer from a
        // neighbouring route shows up twice over.
        ASSERT_EQ(fake_set_impl("GET", url.c_str(), 200 + i, url.c_str()), 0);
    }
    for (int i = 0; i < 100; i++) {
        std::string url = "http://h/r" + std::to_string(i);
        Answer a = get(url.c_str());
        EXPECT_EQ(a.code, 200 + i);
        EXPECT_EQ(a.body, url);
    }
}

TEST_F(FakeTest, MatchingIsExact)
{
    ASSERT_EQ(fake_set_impl("GET", "http://h/Items?ParentId=1", 200, "hit"), 0);
    struct {
        const char *method, *url;
        // Each miss differs from the scripted route in one respect: the case of the method or
        // path, the method, the query value, a missing query or a longer one.
        bool hit;
    } const cases[] = {
        {"GET", "http://h/Items?ParentId=1", true},
        {"get", "http://h/Items?ParentId=1", false},
        {"POST", "http://h/Items?ParentId=1", false},
        {"GET", "http://h/Items?ParentId=2", false},
        {"GET", "http://h/Items", false},
        {"GET", "http://h/Items?ParentId=1&x", false},
        {"GET", "http://h/items?ParentId=1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.url);
        korvane_http_request rq{};
        rq.struct_size = sizeof rq;
        rq.method = c.method;
        rq.url = c.url;
        Raw raw;
        rq.on_body = Raw::sink;
        rq.user = &raw;
        long code = 0;
        char *err = nullptr;
        ASSERT_EQ(lcjelly_http_fake()->request(nullptr, &rq, &code, &err), 0);
        EXPECT_EQ(code, c.hit ? 200 : 404);
        EXPECT_EQ(raw.got, c.hit ? "hit" : "Not Found");
    }
    EXPECT_EQ(fake_calls_impl("GET", "http://h/Items?ParentId=1"), 1);
}

TEST_F(FakeTest, SinkMayScriptWhileAnswered)
{
    // The lock is not held while the body is delivered.
    ASSERT_EQ(fake_set_impl("GET", "http://h/a", 200, "a"), 0);
    struct Ctx {
        int calls_seen = -1;
        std::string after;
    } ctx;
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = "http://h/a";
    rq.on_body = [](void *u, const void *, size_t) {
        Ctx *c = static_cast<Ctx *>(u);
        // The count is already 1 here, so a request is counted before its body is delivered.
        c->calls_seen = fake_calls_impl("GET", "http://h/a");
        (void)fake_set_impl("GET", "http://h/a", 201, "b");
        c->after = fake_last_url_impl();
        return 0;
    };
    rq.user = &ctx;
    long code = 0;
    char *err = nullptr;
    ASSERT_EQ(lcjelly_http_fake()->request(nullptr, &rq, &code, &err), 0);
    // The answer under way keeps the 200 it started with; the 201 scripted from inside the
    // callback applies from the next request on.
    EXPECT_EQ(code, 200);
    EXPECT_EQ(ctx.calls_seen, 1);
    EXPECT_EQ(ctx.after, "http://h/a");
    EXPECT_EQ(get("http://h/a").code, 201);
}

TEST_F(FakeTest, ExportedControlsForward)
{
    EXPECT_EQ(lcjelly_fake_set("GET", "http://h/e", 600, "x"), LCRCH_E_CONFIG);
    EXPECT_EQ(lcjelly_fake_fail("GET", "http://h/e", nullptr), LCRCH_E_CONFIG);
    ASSERT_EQ(lcjelly_fake_set("POST", "http://h/e", 201, "scripted"), 0);
    EXPECT_STREQ(lcjelly_fake_last_body("http://h/e"), "scripted");
    EXPECT_EQ(post("http://h/e", "sent").code, 201);
    EXPECT_EQ(lcjelly_fake_calls("POST", "http://h/e"), 1);
    EXPECT_STREQ(lcjelly_fake_last_body("http://h/e"), "sent");
    EXPECT_STREQ(lcjelly_fake_last_url(), "http://h/e");
    EXPECT_STREQ(lcjelly_fake_last_headers(), "");
    ASSERT_EQ(lcjelly_fake_fail("POST", "http://h/e", "gone"), 0);
    EXPECT_EQ(post("http://h/e", "x").err, "gone");
    // Only the two posts count; scripting calls, refused or accepted, are no requests.
    EXPECT_EQ(lcjelly_fake_calls(nullptr, nullptr), 2);
    lcjelly_fake_reset();
    EXPECT_EQ(lcjelly_fake_calls(nullptr, nullptr), 0);
    EXPECT_STREQ(lcjelly_fake_last_url(), "");
}

#if LCJELLY_OOM_CHILD
// Built once, on the first call, which scripts the parent's route before any child is capped; the
// children then use the ready text instead of allocating it under the limit.
const std::string &big_text()
{
    static const std::string big(16u << 20, 'o');
    return big;
}

// Runs a scenario in a child whose address space leaves `headroom` bytes,
// exiting 0 when the scenario saw what it expected.
[[noreturn]] void in_capped_child(unsigned long headroom, bool (*scenario)())
{
    // The cap comes first so that it bounds what the scenario allocates. _exit then carries the
    // verdict out without running destructors or exit handlers under that cap.
    oom_child_limit(headroom);
    _exit(scenario() ? 0 : 1);
}

TEST_F(FakeTest, RunningOutOfMemory)
{
    // The parent scripts a 16 MiB answer; each child then lacks the memory
    // for one of the copies the transport makes.
    ASSERT_EQ(fake_set_impl("GET", "http://h/big", 200, big_text().c_str()), 0);
    struct {
        const char *what;
        // The text is 16 MiB: 4 MiB leaves no room for a single copy, while 24 MiB takes one copy
        // but not two at once.
        unsigned long headroom;
        bool (*scenario)();
    } const cases[] = {
        {"answer copy", 4ul << 20,
         [] {
             // The 200 shows that the status was already written when the copy failed; the body
             // stays null and the text is oom.
             Answer a = get("http://h/big");
             return a.rc == -1 && a.code == 200 && !a.body && a.err == "oom";
         }},
        {"collection in f_get", 24ul << 20,
         [] {
             Answer a = get("http://h/big");
             return a.rc == -1 && a.code == 200 && !a.body && a.err == "oom";
         }},
        {"scripted body copy", 24ul << 20,
         [] {
             // The lost copy is reported, and the route answers no body.
             if (fake_set_impl("GET", "http://h/nobody", 200, big_text().c_str()) != LCRCH_E_PROTOCOL)
                 return false;
             // The route exists without a body, so it fails instead of answering 404, and the
             // seeded 5 shows that no status was written.
             Answer a = get("http://h/nobody", 5);
             return a.rc == -1 && a.code == 5 && a.err == "fake: no body";
         }},
        {"failure text copy", 4ul << 20,
         [] {
             if (fake_fail_impl("GET", "http://h/f", big_text().c_str()) != LCRCH_E_PROTOCOL)
                 return false;
             // The route is there although its text was lost: the request is counted on it and
             // reports the fixed text about a missing body.
             Answer a = get("http://h/f");
             return a.rc == -1 && a.err == "fake: no body" &&
                    fake_calls_impl("GET", "http://h/f") == 1;
         }},
        {"route URL copy", 4ul << 20,
         [] {
             const char *huge = big_text().c_str();
             if (fake_set_impl("GET", huge, 200, "x") != LCRCH_E_PROTOCOL ||
                 fake_fail_impl("GET", huge, "x") != LCRCH_E_PROTOCOL)
                 return false;
             // The table is unchanged and keeps working.
             if (fake_calls_impl("GET", huge) != 0 ||
                 fake_set_impl("GET", "http://h/small", 200, "s") != LCRCH_OK)
                 return false;
             Answer a = get("http://h/small");
             // The big route fails with -1 for want of memory. A lost route would answer 404 with
             // rc 0, so this also proves that it is still in the table.
             return a.rc == 0 && a.body == "s" && get("http://h/big").rc == -1;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs in a child process, so the lowered limit ends with it and the next case starts from
        // the parent's untouched state.
        EXPECT_EXIT(in_capped_child(c.headroom, c.scenario), testing::ExitedWithCode(0), "");
    }
}
#endif

TEST(FakeThreads, InspectionTextsAreReleasedWithTheirThread)
{
    // Run under LeakSanitizer: each thread's last inspection text goes with it.
    fake_reset_impl();
    ASSERT_EQ(fake_set_impl("POST", "http://h/t", 200, "b"), 0);
    for (int i = 0; i < 32; i++) {
        std::thread([] {
            EXPECT_STREQ(fake_last_body_impl("http://h/t"), "b");
            const char *u = fake_last_url_impl();
            EXPECT_NE(u, nullptr);
        }).join();
    }
    // Other threads never disturb this thread's text.
    const char *mine = fake_last_body_impl("http://h/t");
    std::thread([] { (void)fake_last_url_impl(); }).join();
    EXPECT_STREQ(mine, "b");
    fake_reset_impl();
}

TEST(FakeThreads, CountsAreExactUnderContention)
{
    fake_reset_impl();
    ASSERT_EQ(fake_set_impl("GET", "http://h/shared", 200, "s"), 0);
    constexpr int kThreads = 8, kRounds = 500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([] {
            for (int i = 0; i < kRounds; i++) {
                get("http://h/shared");
                get("http://h/unscripted");
            }
        });
    }
    for (auto &t : ts)
        t.join();
    // 8 * 500 = 4000 for the scripted URL. The unscripted one has no route to count on, but it
    // doubles the total to 8000.
    EXPECT_EQ(fake_calls_impl("GET", "http://h/shared"), kThreads * kRounds);
    EXPECT_EQ(fake_calls_impl(nullptr, nullptr), 2 * kThreads * kRounds);
    fake_reset_impl();
}

TEST(FakeThreads, ScriptingResettingAndRequestingAtOnce)
{
    // Each worker owns its URLs, so every answer it sees is either what it
    // scripted last or the "Not Found" of a reset that came in between.
    fake_reset_impl();
    constexpr int kWorkers = 6, kRounds = 400;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::mutex first_mu;
    std::string first;
    // Counts every mismatch but keeps the text of the first alone: wrong++ yields 0 to a single
    // thread. The main thread reads that text after joining everyone.
    auto bad = [&](const std::string &what) {
        if (wrong++ == 0) {
            std::lock_guard<std::mutex> g(first_mu);
            first = what;
        }
    };

    std::thread resetter([&] {
        while (!done.load()) {
            fake_reset_impl();
            // The pause leaves the workers time to see their own answers between resets; without
            // it nearly every request could end in 404.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++) {
        workers.emplace_back([w, &bad] {
            char device[] = "dev-t";
            lcjelly_cfg cfg{};
            cfg.device = device;
            lcjelly_transport t{};
            char msg[768];
            if (lcjelly_transport_get(lcjelly_io_fake(), &t, msg, sizeof msg) != 0)
                return bad("no transport");
            const std::string me = "http://h/w" + std::to_string(w);
            const std::string p = me + "/post";
            for (int i = 0; i < kRounds; i++) {
                // Four URLs against a cycle of five actions, so each URL is both answered and
                // failed over time: r0 is scripted to answer at i = 0 and to fail at i = 8.
                const std::string u = me + "/r" + std::to_string(i % 4);
                const std::string tag = "w" + std::to_string(w) + ".i" + std::to_string(i);
                lcjelly_resp r{};
                switch (i % 5) {
                case 0:
                case 1:
                case 2: {
                    // Code and tag both depend on i, so an answer left from an earlier round is
                    // caught: at i = 57 worker 2 expects 257 and w2.i57.
                    int code = 200 + i % 100;
                    if (fake_set_impl("GET", u.c_str(), code, tag.c_str()) != 0)
                        return bad("set failed");
                    int rc = lcjelly_http(&t, u.c_str(), nullptr, &cfg, "tok", &r, msg,
                                          sizeof msg);
                    std::string body = r.body ? std::string(r.body, r.len) : "";
                    bool mine = rc == 0 && r.code == code && body == tag;
                    // A reset between the scripting and the request is legal, but it must show as
                    // the complete 404 answer, not as a mixture of the two.
                    bool reset = rc == 0 && r.code == 404 && body == "Not Found";
                    if (!mine && !reset)
                        bad(tag + ": GET answered " + std::to_string(r.code) + " " + body + " / " +
                            msg);
                    break;
                }
                case 3: {
                    const std::string err = "down " + tag;
                    if (fake_fail_impl("GET", u.c_str(), err.c_str()) != 0)
                        return bad("fail failed");
                    int rc = lcjelly_http(&t, u.c_str(), nullptr, &cfg, "tok", &r, msg,
                                          sizeof msg);
                    // lcjelly_http puts the method and URL in front of the transport's text:
                    // worker 0 at i = 3 expects a message that begins with GET and its r3 URL and
                    // ends in down w0.i3.
                    bool failed = rc == -1 && msg == "GET " + u + ": " + err;
                    bool reset = rc == 0 && r.code == 404;
                    if (!failed && !reset)
                        bad(tag + ": failing GET gave " + std::to_string(rc) + " " + msg);
                    break;
                }
                default: {
                    if (fake_set_impl("POST", p.c_str(), 201, "ok") != 0)
                        return bad("post set failed");
                    Answer a = post(p.c_str(), tag.c_str());
                    if (!(a.rc == 0 && ((a.code == 201 && a.body == "ok") ||
                                        (a.code == 404 && a.body == "Not Found"))))
                        bad(tag + ": POST answered " + std::to_string(a.code));
                    std::string last = fake_last_body_impl(p.c_str());
                    // The scripted ok cannot show up here: this worker alone scripts p, so after
                    // its POST the route either holds the tag or was reset away.
                    if (last != tag && !last.empty())
                        bad(tag + ": last body " + last);
                    std::string url = fake_last_url_impl();
                    // Any worker may have sent the last request, so only the common beginning of
                    // the URLs can be checked.
                    if (!url.empty() && url.rfind("http://h/w", 0) != 0)
                        bad(tag + ": last url " + url);
                    std::string hdrs = fake_last_headers_impl();
                    // Empty after a reset or after a request made through post, which sends no
                    // header lines; otherwise the record must be whole, from its Authorization
                    // start to its final newline.
                    if (!hdrs.empty() &&
                        (hdrs.rfind("Authorization: MediaBrowser ", 0) != 0 || hdrs.back() != '\n'))
                        bad(tag + ": last headers " + hdrs);
                }
                }
                lcjelly_resp_free(&r);
            }
        });
    }
    for (auto &t : workers)
        t.join();
    done = true;
    resetter.join();
    EXPECT_EQ(wrong.load(), 0) << first;
    fake_reset_impl();
}

} // namespace
