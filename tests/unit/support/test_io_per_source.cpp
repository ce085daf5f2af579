// SPDX-License-Identifier: MIT
// Tables kept per source: each reaches its own transport, through the same
// callbacks as the process-wide adaptor, and none disturbs that instance.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvane-http-exports.h"

namespace {

// A transport that answers every request with its own name and the URL, and
// counts what it got.
struct Named {
    std::string name;
    // Atomic, so `request` may run on several threads at once; `name` is only read after
    // construction.
    std::atomic<int> calls{0};
    // Holds the address of this object, so a Named has to stay where it was built for as long as a
    // table uses it.
    korvane_http http{sizeof(korvane_http), KORVANE_HTTP_ABI, this, request, release};

    explicit Named(std::string n) : name(std::move(n)) {}
    static int request(void *ctx, const korvane_http_request *rq, long *code, char **)
    {
        Named *self = static_cast<Named *>(ctx);
        self->calls++;
        std::string body = self->name + " " + rq->method + " " + rq->url;
        *code = 200;
        if (rq->on_body)
            rq->on_body(rq->user, body.data(), body.size());
        return 0;
    }
    static void release(void *, void *p) { free(p); }
};

// Folds a nonzero return or a null body into "failed", which matches no expected answer. The text
// is copied into `out` before the table's free_buf releases it.
std::string get(const korvane_io *io, const char *url)
{
    char *body = nullptr, *err = nullptr;
    long code = 0;
    int rc = io->http_get(io->ctx, url, &body, &code, &err);
    std::string out = rc == 0 && body ? body : "failed";
    io->free_buf(io->ctx, body);
    free(err);
    return out;
}

TEST(IoPerSource, EachTableReachesItsOwnTransport)
{
    Named shared("shared"), a("a"), b("b");
    int ua = 1, ub = 2;
    // Installed before the two separate tables are set up, so that a disturbance by either would
    // show in the checks on `global`.
    const korvane_io *global = korvane_io_over_http(&shared.http, nullptr);
    korvane_io io_a, io_b;
    korvane_io_http_ctx ctx_a, ctx_b;
    ASSERT_EQ(korvane_io_over_http_init(&io_a, &ctx_a, &a.http, &ua), 0);
    ASSERT_EQ(korvane_io_over_http_init(&io_b, &ctx_b, &b.http, &ub), 0);

    EXPECT_EQ(korvane_http_of(&io_a), &a.http);
    EXPECT_EQ(korvane_http_of(&io_b), &b.http);
    EXPECT_EQ(korvane_http_of(global), &shared.http) << "the process-wide table was re-pointed";
    EXPECT_EQ(ctx_a.user, &ua);
    EXPECT_EQ(ctx_b.user, &ub);
    // The same callbacks as the process-wide table: the same answers.
    EXPECT_EQ(io_a.http_get, global->http_get);
    EXPECT_EQ(io_a.http_post, global->http_post);
    EXPECT_EQ(io_a.free_buf, global->free_buf);

    EXPECT_EQ(get(&io_a, "http://a.example/x"), "a GET http://a.example/x");
    EXPECT_EQ(get(&io_b, "http://b.example/y"), "b GET http://b.example/y");
    EXPECT_EQ(get(global, "http://s.example/z"), "shared GET http://s.example/z");

    // A copy of a table shares its context and keeps working.
    korvane_io copy = io_a;
    // The copy holds the same `ctx` pointer as `io_a`, so it depends on `ctx_a` staying alive.
    EXPECT_EQ(get(&copy, "http://a.example/c"), "a GET http://a.example/c");
}

TEST(IoPerSource, ManyThreadsManyTables)
{
    constexpr int kSources = 6, kEach = 200;
    // Held by pointer because a Named contains an atomic and its own address, so it cannot be
    // moved when the vector grows.
    std::vector<std::unique_ptr<Named>> t;
    // Both vectors get their full size at once. Each table refers to its context, and a later
    // reallocation would leave it pointing at freed memory.
    std::vector<korvane_io> io(kSources);
    std::vector<korvane_io_http_ctx> ctx(kSources);
    for (int i = 0; i < kSources; i++) {
        t.push_back(std::make_unique<Named>("s" + std::to_string(i)));
        ASSERT_EQ(korvane_io_over_http_init(&io[i], &ctx[i], &t[i]->http, nullptr), 0);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSources; i++)
        threads.emplace_back([&, i] {
            std::string want = "s" + std::to_string(i) + " GET http://h/";
            for (int j = 0; j < kEach; j++)
                if (get(&io[i], "http://h/") != want)
                    wrong++;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Exactly 200 calls per transport shows that no request strayed to a neighbour, even if the
    // bodies had matched.
    for (int i = 0; i < kSources; i++)
        EXPECT_EQ(t[i]->calls.load(), kEach);
}

TEST(IoPerSource, RefusesMissingRecordsAndChangesNothing)
{
    Named a("a");
    // Zeroed so that anything a refused call writes into the table or the context is visible
    // afterwards.
    korvane_io io{};
    korvane_io_http_ctx ctx{};
    EXPECT_EQ(korvane_io_over_http_init(nullptr, &ctx, &a.http, nullptr), -1);
    EXPECT_EQ(korvane_io_over_http_init(&io, nullptr, &a.http, nullptr), -1);
    EXPECT_EQ(korvane_io_over_http_init(&io, &ctx, nullptr, nullptr), -1);
    EXPECT_EQ(io.ctx, nullptr);
    EXPECT_EQ(ctx.magic, 0u);
    // A table without a context yields a null interface.
    EXPECT_EQ(korvane_http_of(&io), nullptr);
}

} // namespace
