// SPDX-License-Identifier: MIT
// Choosing the interface an operation sends through: an HTTP-backed table's
// own, the adapter in front of a bare table, and the adapter's paths.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "driver_test.h"

namespace {

using namespace drivertest;

// Checks how an operation gets its HTTP interface and what a bare table's callbacks turn into once
// adapted. lcjelly_transport_get either points t.h at the interface behind an HTTP-backed table,
// points it at an adapter held inside the transport, or refuses the table with the text below. The
// adapter tests then send through lcjelly_http, with Bare standing in for the peer: it hands out
// preset results and records what it was called with. A transport must therefore be chosen before
// each request, and the table, transport and settings stay alive in the test's scope until the
// answer has been checked.
const std::string kNeedHeaders =
    "the transport must carry request headers: install a korvane_http-backed io "
    "(korvane_io_over_http) or call lcjelly_use_curl/lcjelly_use_fake; a bare korvane_io "
    "cannot authenticate to Jellyfin 12";

// ---- choosing the interface -------------------------------------------------

int bare_get(void *, const char *, char **, long *, char **) { return 0; }
int bare_post(void *, const char *, const char *, const char *, char **, long *, char **)
{
    return 0;
}

TEST(TransportChoice, BackedTableUsesItsInterface)
{
    Hand h;
    h.io.http_get = bare_get; // whole-answer callbacks are left alone
    lcjelly_transport t{};
    char msg[64] = "";
    ASSERT_EQ(lcjelly_transport_get(&h.io, &t, msg, sizeof msg), 0);
    // Address identity is the point: the request goes straight to the table's own interface, even
    // though a whole-answer GET callback is installed as well.
    EXPECT_EQ(t.h, &h.http);
}

TEST(TransportChoice, BareTablesGetTheAdapter)
{
    struct {
        const char *what;
        bool get, post, spoiled_ctx;
    } const cases[] = {
        {"get only", true, false, false},
        {"post only", false, true, false},
        {"both", true, true, false},
        {"tagged ctx with abi 2", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        // Matters only for the last row, whose io.ctx is this tagged context: with abi 2 the tag
        // no longer counts as HTTP-backed, so the adapter is expected. The other rows have a null
        // ctx.
        h.http.abi = 2;
        korvane_io io{c.spoiled_ctx ? static_cast<void *>(&h.ctx) : nullptr,
                      c.get ? bare_get : nullptr, c.post ? bare_post : nullptr, nullptr};
        lcjelly_transport t{};
        char msg[64] = "";
        ASSERT_EQ(lcjelly_transport_get(&io, &t, msg, sizeof msg), 0);
        // t.h points into t itself, and bare.ctx below does too, so a byte copy of a transport
        // would still refer to the original object. ASSERT, because the checks that follow
        // describe the adapter only.
        ASSERT_EQ(t.h, &t.bare);
        EXPECT_EQ(t.bare.struct_size, sizeof(korvane_http));
        EXPECT_EQ(t.bare.abi, 1u);
        EXPECT_EQ(t.bare.ctx, &t.bare_ctx);
        // The caller's table is borrowed by address, so it has to outlive the transport.
        EXPECT_EQ(t.bare_ctx.io, &io);
        EXPECT_NE(t.bare.request, nullptr);
        EXPECT_NE(t.bare.free_buf, nullptr);
        // The adapter passes the HTTP-backed test itself.
        korvane_io_http_ctx wrap{KORVANE_IO_HTTP_MAGIC, sizeof wrap, t.h, nullptr};
        EXPECT_EQ(korvane_http_from_ctx(&wrap), &t.bare);
    }
}

TEST(TransportChoice, NoUsableTableIsRefused)
{
    // A release callback alone does not make a table usable; at least one of GET and POST must be
    // set.
    korvane_io neither{nullptr, nullptr, nullptr, [](void *, void *p) { free(p); }};
    const korvane_io *cases[] = {nullptr, &neither};
    for (const korvane_io *io : cases) {
        SCOPED_TRACE(io ? "neither callback" : "no io");
        lcjelly_transport t{};
        // Any non-null value will do here: it shows that a refusal clears t.h instead of leaving
        // an old pointer behind.
        t.h = reinterpret_cast<const korvane_http *>(&neither);
        char msg[512] = "";
        EXPECT_EQ(lcjelly_transport_get(io, &t, msg, sizeof msg), -1);
        EXPECT_EQ(msg, kNeedHeaders);
        EXPECT_EQ(t.h, nullptr);
    }
    // The message is cut to the caller's buffer, always terminated.
    char small[10];
    lcjelly_transport t{};
    EXPECT_EQ(lcjelly_transport_get(nullptr, &t, small, sizeof small), -1);
    // Ten bytes hold nine characters and the terminator, so the text ends as "the trans".
    EXPECT_EQ(std::string(small), kNeedHeaders.substr(0, 9));
}

// ---- bare tables ---------------------------------------------------------------

struct Bare {
    // ctx is this very object, so a copied Bare would still record its calls in the original.
    korvane_io io{this, get, post, release};
    int rc = 0;
    const char *answer = nullptr;
    const char *err = nullptr;
    long status = 200;

    // releases counts free_buf calls, so a row can tell a buffer handed back from one never handed
    // out.
    int gets = 0, posts = 0, releases = 0;
    std::string url, body, ctype;

    // Heap copies, to pair with free() in release. Null stays null, which keeps "no answer" apart
    // from an empty one.
    static char *dup(const char *s) { return s ? strdup(s) : nullptr; }
    // The outputs are filled whatever rc says, which lets a row fail and still hand out an answer,
    // or succeed with an error text.
    static int get(void *ctx, const char *url, char **out_body, long *code, char **out_err)
    {
        Bare *b = static_cast<Bare *>(ctx);
        b->gets++;
        b->url = url;
        *out_body = dup(b->answer);
        *out_err = dup(b->err);
        *code = b->status;
        return b->rc;
    }
    static int post(void *ctx, const char *url, const char *body, const char *ctype,
                    char **out_body, long *code, char **out_err)
    {
        Bare *b = static_cast<Bare *>(ctx);
        b->posts++;
        b->url = url;
        // Needs a non-null body; the rows without one are expected to go by GET and never get
        // here.
        b->body = body;
        b->ctype = ctype;
        *out_body = dup(b->answer);
        *out_err = dup(b->err);
        *code = b->status;
        return b->rc;
    }
    static void release(void *ctx, void *p)
    {
        static_cast<Bare *>(ctx)->releases++;
        free(p);
    }
};

TEST(BareAdapter, Paths)
{
    struct {
        const char *what;
        bool get, post, free_buf;
        const char *body_json;
        int rc;
        const char *answer, *err;
        long status;
        // expected
        int result;
        // The body when result is 0, otherwise the message. Status plays no part in that choice:
        // 418 still counts as an answer.
        const char *msg_or_body;
        // releases follows the answer alone: the row with an error text but no answer expects 0,
        // and the one with both expects 1.
        int gets, posts, releases;
    } const cases[] = {
        {"get answers", true, false, true, nullptr, 0, "hello", nullptr, 418, 0, "hello", 1, 0,
         1},
        {"get without answer text", true, true, true, nullptr, 0, nullptr, nullptr, 204, 0, "",
         1, 0, 0},
        {"post answers", true, true, true, "{\"a\":1}", 0, "{}", nullptr, 200, 0, "{}", 0, 1,
         1},
        {"post without free_buf", false, true, false, "{}", 0, "posted", nullptr, 201, 0,
         "posted", 0, 1, 0},
        {"empty post body goes by get", true, true, true, "", 0, "g", nullptr, 200, 0, "g", 1,
         0, 1},
        {"post on a get-only table", true, false, true, "{}", 0, "never", nullptr, 200, -1,
         "POST http://h/p: transport failure", 0, 0, 0},
        {"get on a post-only table", false, true, true, nullptr, 0, "never", nullptr, 200, -1,
         "GET http://h/p: transport failure", 0, 0, 0},
        {"fails with a text", true, true, true, nullptr, 3, nullptr, "no route to host\nx",
         0, -1, "GET http://h/p: no route to host", 1, 0, 0},
        {"fails without a text", true, true, true, "{}", -1, nullptr, nullptr, 0, -1,
         "POST http://h/p: transport failure", 0, 1, 0},
        {"fails but hands out an answer too", true, true, true, nullptr, -1, "stale", "down",
         0, -1, "GET http://h/p: down", 1, 0, 1},
        {"succeeds with an error text too", true, true, true, nullptr, 0, "fine", "note", 200,
         0, "fine", 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bare b;
        if (!c.get)
            b.io.http_get = nullptr;
        if (!c.post)
            b.io.http_post = nullptr;
        if (!c.free_buf)
            b.io.free_buf = nullptr;
        b.rc = c.rc;
        b.answer = c.answer;
        b.err = c.err;
        b.status = c.status;
        Settings s;
        lcjelly_transport t{};
        char msg[768] = "";
        ASSERT_EQ(lcjelly_transport_get(&b.io, &t, msg, sizeof msg), 0);
        lcjelly_resp r{};
        int rc = lcjelly_http(&t, "http://h/p", c.body_json, &s.cfg, "tok", &r, msg, sizeof msg);
        lcjelly_resp_guard g{&r};
        EXPECT_EQ(rc, c.result);
        if (c.result == 0) {
            // Compared by length; an answer of null reads as an empty body.
            EXPECT_EQ(std::string(r.body, r.len), c.msg_or_body);
            EXPECT_EQ(r.code, c.status);
            ASSERT_NE(r.headers, nullptr);
            EXPECT_EQ(r.headers[0], '\0');
        } else {
            // Only the first line of the callback's error text is quoted: "no route to host\nx"
            // ends before the newline.
            EXPECT_STREQ(msg, c.msg_or_body);
            expect_empty(r);
        }
        EXPECT_EQ(b.gets, c.gets);
        EXPECT_EQ(b.posts, c.posts);
        // Checked while g is still in scope, so the callback's buffer was already released inside
        // lcjelly_http and r.body does not depend on it. Without free_buf the count stays 0.
        EXPECT_EQ(b.releases, c.releases);
        // A missing callback fails before anything is recorded, leaving url empty.
        if (c.gets + c.posts) {
            EXPECT_EQ(b.url, "http://h/p");
        }
        if (c.posts) {
            EXPECT_EQ(b.body, c.body_json);
            EXPECT_EQ(b.ctype, "application/json");
        }
    }
}

TEST(BareAdapter, TooLargeAnswerIsCaught)
{
    static const std::string big(kLimit + 1, 'q');
    // The limit is inclusive: kLimit bytes pass and one more is refused.
    for (size_t n : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(n);
        Bare b;
        std::string answer = big.substr(0, n);
        b.answer = answer.c_str();
        Settings s;
        lcjelly_transport t{};
        char msg[768] = "";
        ASSERT_EQ(lcjelly_transport_get(&b.io, &t, msg, sizeof msg), 0);
        lcjelly_resp r{};
        int rc = lcjelly_http(&t, "http://h/big", nullptr, &s.cfg, nullptr, &r, msg, sizeof msg);
        lcjelly_resp_guard g{&r};
        if (n == kLimit) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(r.len, kLimit);
        } else {
            EXPECT_EQ(rc, LCJELLY_HTTP_TOO_LARGE);
            EXPECT_STREQ(msg, "GET http://h/big: response too large");
        }
        // An answer refused for its size is handed back once too, just like an accepted one.
        EXPECT_EQ(b.releases, 1);
    }
}

} // namespace
