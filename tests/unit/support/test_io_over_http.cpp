// SPDX-License-Identifier: MIT
// The io-over-http adaptor: what its whole-answer callbacks send through the
// interface, what they hand back, and its one shared instance.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korvane-http-exports.h"

namespace {

/* A transport that records the one request it gets and answers from a script. */
struct Recorder {
    // what the request carried
    int calls = 0;
    // Copied out so a test can check that the adaptor fills in the size of the request record it
    // was built with.
    uint32_t struct_size = 0;
    std::string method, url, body;
    // Kept apart from `body`, because a null pointer and an empty body both end up as an empty
    // string there. A GET must leave it true, while a POST with no body must make it false.
    bool body_null = true;
    std::vector<std::string> headers;
    // `has_credentials` is set by either a user name or a password. `limits_zero` holds only when
    // all three timeouts and the flags are zero.
    bool has_on_header = false, has_credentials = false, limits_zero = false;
    // how to answer
    int rc = 0;
    long status = 200;
    // Each piece becomes one on_body call, so an empty list means the callback does not run at
    // all.
    std::vector<std::string> pieces;
    const char *err = nullptr;

    // The context is this very object, which `request` casts back. A copied Recorder would still
    // carry the address of the one it was copied from, so each test uses its recorder in place.
    korvane_http http{sizeof(korvane_http), KORVANE_HTTP_ABI, this, request, release};

    // Records the request first, then plays the script. The error text is handed out before `rc`
    // is looked at, and a nonzero `rc` returns without setting the status or delivering any body.
    static int request(void *ctx, const korvane_http_request *rq, long *code, char **out_err)
    {
        Recorder *r = static_cast<Recorder *>(ctx);
        r->calls++;
        r->struct_size = rq->struct_size;
        r->method = rq->method;
        r->url = rq->url;
        r->body_null = rq->body == nullptr;
        // A null body is swapped for "" so that assign gets a valid pointer. The length still
        // comes from `body_len`, which has to be zero in that case.
        r->body.assign(static_cast<const char *>(rq->body ? rq->body : ""), rq->body_len);
        // Headers are replaced on each request, so they describe the latest one; only `calls` adds
        // up.
        r->headers.clear();
        for (size_t i = 0; i < rq->header_count; i++)
            r->headers.push_back(rq->headers[i]);
        r->has_on_header = rq->on_header != nullptr;
        r->has_credentials = rq->username || rq->password;
        r->limits_zero = !rq->timeout_ms && !rq->connect_timeout_ms && !rq->stall_ms && !rq->flags;
        // Allocated with strdup because the interface's `release` gives memory back with free().
        if (r->err)
            *out_err = strdup(r->err);
        if (r->rc != 0)
            return r->rc;
        *code = r->status;
        // A nonzero return from on_body stops the delivery, yet the exchange still reports
        // success.
        for (const auto &p : r->pieces)
            if (rq->on_body(rq->user, p.data(), p.size()) != 0)
                break;
        return 0;
    }
    static void release(void *, void *p) { free(p); }
};

// Outputs of one exchange. `code` starts at -1 so an unset status shows, and `rc` has no value
// until get() or post() runs. The destructor frees both texts, so a test that releases one itself
// must null the pointer first.
struct Answer {
    int rc;
    long code = -1;
    char *body = nullptr;
    char *err = nullptr;
    ~Answer()
    {
        free(body);
        free(err);
    }
};

// Passes the table's own `ctx`, as a host would, so the same helper works on the shared table and
// on a copy of it.
void get(const korvane_io *io, const char *url, Answer &a)
{
    a.rc = io->http_get(io->ctx, url, &a.body, &a.code, &a.err);
}

void post(const korvane_io *io, const char *url, const char *body, const char *type, Answer &a)
{
    a.rc = io->http_post(io->ctx, url, body, type, &a.body, &a.code, &a.err);
}

// The refused call with a null interface must leave the earlier installation in place: both the
// interface and the user pointer still belong to `r`.
TEST(IoOverHttp, NullInterfaceGivesNullAndKeepsTheInstance)
{
    Recorder r;
    const korvane_io *io = korvane_io_over_http(&r.http, &r);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(korvane_io_over_http(nullptr, nullptr), nullptr);
    EXPECT_EQ(korvane_http_of(io), &r.http);
    EXPECT_EQ(static_cast<const korvane_io_http_ctx *>(io->ctx)->user, &r);
}

TEST(IoOverHttp, OneTableRepointedByEachInstallation)
{
    Recorder first, second;
    int u1 = 1, u2 = 2;
    const korvane_io *a = korvane_io_over_http(&first.http, &u1);
    const korvane_io *b = korvane_io_over_http(&second.http, &u2);
    // Both installations return the same address, so the pointer obtained for `first` now leads to
    // `second`.
    ASSERT_EQ(a, b);
    EXPECT_EQ(korvane_http_of(a), &second.http);
    const korvane_io_http_ctx *ctx = static_cast<const korvane_io_http_ctx *>(a->ctx);
    EXPECT_EQ(ctx->magic, KORVANE_IO_HTTP_MAGIC);
    EXPECT_EQ(ctx->struct_size, sizeof(korvane_io_http_ctx));
    EXPECT_EQ(ctx->user, &u2);
    ASSERT_NE(a->free_buf, nullptr);

    // A copy of the table, as a host keeps one, follows too: it shares the context.
    korvane_io copy = *a;
    Answer ans;
    get(&copy, "http://h/x", ans);
    EXPECT_EQ(ans.rc, 0);
    // The copy was taken after the second installation and reaches that transport; the first one
    // sees no traffic.
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

TEST(IoOverHttp, GetSendsBareRequestAndReturnsTheWholeBody)
{
    Recorder r;
    // A status other than 200 shows that the code comes from the transport and is not filled in by
    // the adaptor.
    r.status = 203;
    // The empty middle piece must neither end the body nor disturb it: "hel", "" and "lo" join to
    // "hello".
    r.pieces = {"hel", "", "lo"};
    const korvane_io *io = korvane_io_over_http(&r.http, nullptr);
    Answer a;
    get(io, "http://h/items?x=1", a);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 203);
    EXPECT_STREQ(a.body, "hello");
    EXPECT_EQ(a.err, nullptr);

    EXPECT_EQ(r.struct_size, sizeof(korvane_http_request));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, "http://h/items?x=1");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body_null);
    EXPECT_FALSE(r.has_on_header);
    EXPECT_FALSE(r.has_credentials);
    EXPECT_TRUE(r.limits_zero);
    // The body goes back through the table's own free_buf here. Without the null assignment after
    // it, ~Answer would free the same block again.
    io->free_buf(io->ctx, a.body);
    a.body = nullptr;
}

TEST(IoOverHttp, PostCarriesBodyAndOneContentTypeLine)
{
    // "Content-Type: " takes 14 characters, so a 241-character type makes a line of 255, or 256
    // bytes with its terminator. One character more must be refused.
    const std::string t241 = "x/" + std::string(239, 'a');
    const std::string t242 = "x/" + std::string(240, 'a');
    struct {
        const char *what;
        const char *body, *type;
        int rc;
        const char *err;          // expected error text, nullptr on success
        std::string line, sent;   // what the transport saw
    } const cases[] = {
        {"no body, no type", nullptr, nullptr, 0, nullptr,
         "Content-Type: application/x-www-form-urlencoded", ""},
        {"form body", "a=1&b=2", nullptr, 0, nullptr,
         "Content-Type: application/x-www-form-urlencoded", "a=1&b=2"},
        {"json", "{\"k\":1}", "application/json", 0, nullptr, "Content-Type: application/json",
         "{\"k\":1}"},
        {"empty type", "x", "", 0, nullptr, "Content-Type: ", "x"},
        {"241-character type fits", "x", t241.c_str(), 0, nullptr, "Content-Type: " + t241, "x"},
        {"242-character type", "x", t242.c_str(), -1, "bad content type", "", ""},
        {"control character in type", "x", "text/plain\r\nX-Evil: 1", -1, "bad content type", "",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.pieces = {"ok"};
        const korvane_io *io = korvane_io_over_http(&r.http, nullptr);
        Answer a;
        a.body = static_cast<char *>(malloc(1)); // a stale value must not survive success
        char *stale = a.body;
        post(io, "http://h/p", c.body, c.type, a);
        EXPECT_EQ(a.rc, c.rc);
        // A bad type is refused before the transport is called, and the caller's body pointer
        // stays as it was. ~Answer then frees that old block, which is why this branch leaves
        // before free(stale).
        if (c.err) {
            EXPECT_STREQ(a.err, c.err);
            EXPECT_EQ(r.calls, 0);
            EXPECT_EQ(a.body, stale);
            continue;
        }
        // On success `a.body` was overwritten with the new text, so this is the last pointer to
        // the old block.
        free(stale);
        EXPECT_EQ(a.err, nullptr);
        EXPECT_STREQ(a.body, "ok");
        ASSERT_EQ(r.calls, 1);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headers, std::vector<std::string>{c.line});
        // Holds for the case without a body too: the transport gets a non-null pointer with length
        // zero.
        EXPECT_FALSE(r.body_null);
        EXPECT_EQ(r.body, c.sent);
    }
}

// With no pieces scripted, on_body does not run, yet the caller must still get an allocated empty
// string and not a null pointer.
TEST(IoOverHttp, AnswerWithoutBodyIsEmptyText)
{
    Recorder r;
    r.status = 204;
    const korvane_io *io = korvane_io_over_http(&r.http, nullptr);
    Answer a;
    get(io, "http://h/none", a);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 204);
    ASSERT_NE(a.body, nullptr);
    EXPECT_STREQ(a.body, "");
}

TEST(IoOverHttp, TransportFailurePassesThroughUnchanged)
{
    Recorder r;
    // A value different from the adaptor's own -1, so the test can tell a code passed through from
    // one the adaptor made up.
    r.rc = 5;
    r.err = "connect: refused";
    const korvane_io *io = korvane_io_over_http(&r.http, nullptr);
    for (bool is_post : {false, true}) {
        SCOPED_TRACE(is_post ? "POST" : "GET");
        Answer a;
        if (is_post)
            post(io, "http://h/f", "b", nullptr, a);
        else
            get(io, "http://h/f", a);
        EXPECT_EQ(a.rc, 5);
        EXPECT_STREQ(a.err, "connect: refused");
        EXPECT_EQ(a.body, nullptr);
    }
}

TEST(IoOverHttp, ContextWithoutInterfaceFailsAndTouchesNothingElse)
{
    Recorder r;
    const korvane_io *io = korvane_io_over_http(&r.http, nullptr);
    // Has the right magic and size but null pointers for the rest, so only the lack of an
    // interface can make the call fail.
    korvane_io_http_ctx bogus{KORVANE_IO_HTTP_MAGIC, sizeof bogus, nullptr, nullptr};
    char sentinel[] = "untouched";
    for (void *ctx : {static_cast<void *>(&bogus), static_cast<void *>(nullptr)}) {
        // Points at a stack array: the failing callback must neither replace nor free it.
        char *body = sentinel;
        long code = 42;
        char *err = nullptr;
        EXPECT_EQ(io->http_get(ctx, "http://h/x", &body, &code, &err), -1);
        EXPECT_STREQ(err, "io_over_http: no transport installed");
        free(err);
        EXPECT_EQ(body, sentinel);
        EXPECT_EQ(code, 42);
        err = nullptr;
        EXPECT_EQ(io->http_post(ctx, "http://h/x", "b", nullptr, &body, &code, &err), -1);
        EXPECT_STREQ(err, "io_over_http: no transport installed");
        free(err);
    }
    // `r` is installed in the shared table all along. No call reaches it, because the callbacks go
    // by the context they are handed.
    EXPECT_EQ(r.calls, 0);
}

TEST(IoOverHttp, OverTheScriptedTransport)
{
    // The fake transport is driven through functions that take no handle, so its script and
    // counters are shared between tests. Each test using it clears it before and after.
    korvane_fake_reset();
    const unsigned char answer[] = "{\"Id\":\"1\"}";
    // The length leaves out the array's terminating NUL, which is not part of the scripted body.
    ASSERT_EQ(korvane_fake_set("POST", "http://h/auth", 200, "X-A: 1\n", answer,
                               sizeof answer - 1),
              0);
    const korvane_io *io = korvane_io_over_http(korvane_http_fake(), nullptr);
    Answer a;
    post(io, "http://h/auth", "{\"Pw\":\"s\"}", "application/json", a);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 200);
    EXPECT_STREQ(a.body, "{\"Id\":\"1\"}");
    // The length 10 is that of {"Pw":"s"}, and the record shows the single content type line and
    // no credentials.
    EXPECT_STREQ(korvane_fake_last_request(),
                 "{\"method\":\"POST\",\"url\":\"http://h/auth\","
                 "\"headers\":[\"Content-Type: application/json\"],"
                 "\"body_len\":10,\"credentials\":false}");
    // An unscripted URL gives status 404. That is still a completed exchange: `rc` is 0, the
    // status is passed on and the body is empty text.
    Answer missing;
    get(io, "http://h/none", missing);
    EXPECT_EQ(missing.rc, 0);
    EXPECT_EQ(missing.code, 404);
    EXPECT_STREQ(missing.body, "");
    korvane_fake_reset();
}

TEST(IoOverHttp, ConcurrentInstallersAndExchanges)
{
    korvane_fake_reset();
    const unsigned char body[] = "shared";
    ASSERT_EQ(korvane_fake_set("GET", "http://h/s", 200, nullptr, body, 6), 0);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // Sized before the threads start, so each one writes its own slot and no lock is needed.
    std::vector<const korvane_io *> got(kThreads);
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; i++) {
        ts.emplace_back([&, i] {
            // The threads spin until all eight have arrived, so that their installations overlap
            // as much as possible.
            ready++;
            while (ready.load() < kThreads) {
            }
            got[static_cast<size_t>(i)] = korvane_io_over_http(korvane_http_fake(), nullptr);
        });
    }
    for (auto &t : ts)
        t.join();
    for (const korvane_io *io : got) {
        EXPECT_EQ(io, got[0]);
        EXPECT_EQ(korvane_http_of(io), korvane_http_fake());
    }

    // Exchanges share the table and take no lock of the adaptor's.
    const korvane_io *io = got[0];
    // Workers only count mismatches; the single expectation runs after the joins.
    std::atomic<int> bad{0};
    ts.clear();
    for (int i = 0; i < kThreads; i++) {
        ts.emplace_back([&] {
            for (int k = 0; k < 50; k++) {
                Answer a;
                get(io, "http://h/s", a);
                if (a.rc != 0 || a.code != 200 || !a.body || strcmp(a.body, "shared") != 0)
                    bad++;
            }
        });
    }
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // Eight threads with 50 requests each make 400, so no exchange was lost or sent twice.
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/s"), 50u * kThreads);
    korvane_fake_reset();
}

} // namespace
