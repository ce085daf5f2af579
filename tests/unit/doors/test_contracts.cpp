// SPDX-License-Identifier: MIT
// The HTTP-backed test and the built-in transport entry points.
#include <gtest/gtest.h>

#include "korvane-http-exports.h"
#include "lcjelly_doors.h"

namespace {

// Checks when a korvane_io counts as HTTP-backed, and that the four built-in transport getters
// return null. Each check builds a fresh Backed, a valid chain from io through ctx to http, then
// enlarges or spoils it and asks for the interface, which comes back as the http pointer or null.
// No request is sent, so this callback only has to be non-null.
int ok_request(void *, const korvane_http_request *, long *, char **) { return 0; }

// The records point at their neighbours in the same object, so a copied Backed would still refer
// to the original; pass it by reference.
struct Backed {
    korvane_http http{sizeof(korvane_http), KORVANE_HTTP_ABI, nullptr, ok_request, nullptr};
    korvane_io_http_ctx ctx{KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx), &http, nullptr};
    korvane_io io{&ctx, nullptr, nullptr, nullptr};
};

TEST(HttpBacked, ValidTableYieldsItsInterface)
{
    Backed b;
    EXPECT_EQ(korvane_http_of(&b.io), &b.http);
    EXPECT_EQ(korvane_http_from_ctx(&b.ctx), &b.http);
    // free_buf is not part of the test; a longer record from a newer writer passes.
    b.ctx.struct_size = sizeof(korvane_io_http_ctx) + 16;
    b.http.struct_size = sizeof(korvane_http) + 8;
    EXPECT_EQ(korvane_http_of(&b.io), &b.http);
}

TEST(HttpBacked, EachDefectRejects)
{
    // Every entry spoils one field of an otherwise valid chain, so a null result can come only
    // from that check.
    struct {
        const char *what;
        void (*spoil)(Backed &);
    } const cases[] = {
        {"magic", [](Backed &b) { b.ctx.magic = 0x4B485649; }},
        {"short ctx", [](Backed &b) { b.ctx.struct_size = sizeof(korvane_io_http_ctx) - 1; }},
        {"no http", [](Backed &b) { b.ctx.http = nullptr; }},
        {"short http", [](Backed &b) { b.http.struct_size = sizeof(korvane_http) - 1; }},
        {"abi 2", [](Backed &b) { b.http.abi = 2; }},
        {"abi 0", [](Backed &b) { b.http.abi = 0; }},
        {"no request", [](Backed &b) { b.http.request = nullptr; }},
        {"null ctx", [](Backed &b) { b.io.ctx = nullptr; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Backed b;
        c.spoil(b);
        EXPECT_EQ(korvane_http_of(&b.io), nullptr);
    }
    EXPECT_EQ(korvane_http_of(nullptr), nullptr);
    EXPECT_EQ(korvane_http_from_ctx(nullptr), nullptr);
}

TEST(BuiltInTransports, NoneExist)
{
    EXPECT_EQ(korvane_http_curl(), nullptr);
    EXPECT_EQ(korvane_http_winhttp(), nullptr);
    EXPECT_EQ(lcjelly_http_curl(), nullptr);
    EXPECT_EQ(lcjelly_io_curl(), nullptr);
}

} // namespace
