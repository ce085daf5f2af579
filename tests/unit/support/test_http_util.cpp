// SPDX-License-Identifier: MIT
// The support layer's helpers: byte buffer, copies, token and header-line
// checks, header lookups, Content-Range, collecting sinks, ranged GET.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "korvane-http-exports.h"
#include "korvane-http-util.h"

// Let the impossible allocations below come back as NULL under the
// sanitizers too, so the failure paths can be watched.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
// The sanitizer runtime finds its hook by this exact name, so it needs C linkage and must stay
// outside the unnamed namespace.
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Owns a buffer for the length of a test, so it is freed even when an ASSERT leaves the test
// early. Keep it in one place, because the destructor frees what b points to.
struct Buf {
    korvane_buf b{};
    ~Buf() { korvane_buf_free(&b); }
    // Builds the string from the length and not from the terminator, so zero bytes in the content
    // are kept. A buffer that was never filled reads as "".
    std::string str() const { return b.p ? std::string(reinterpret_cast<char *>(b.p), b.n) : ""; }
};

// The same ownership for a collector, which holds two buffers: body and header pairs.
struct Collect {
    korvane_collect c;
    // A max of 0 means no limit on the body.
    explicit Collect(size_t max = 0) { korvane_collect_init(&c, max); }
    ~Collect() { korvane_collect_free(&c); }
    std::string body() const
    {
        return c.body.p ? std::string(reinterpret_cast<char *>(c.body.p), c.body.n) : "";
    }
};

/* ---- byte buffer ---------------------------------------------------------------- */

TEST(KorvaneBuf, FirstAppendSizesFrom64ByDoubling)
{
    // The capacity must also hold a terminator. 63 bytes need 64 and fit the first size, 64 bytes
    // need 65 and double it to 128, and 1000 bytes take four doublings to 1024. Even an append of
    // 0 bytes allocates the first 64.
    struct {
        size_t bytes, cap;
    } const cases[] = {{0, 64},   {1, 64},    {63, 64},   {64, 128},
                       {100, 128}, {127, 128}, {128, 256}, {1000, 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        Buf b;
        std::string s(c.bytes, 'x');
        ASSERT_EQ(korvane_buf_add(&b.b, s.data(), s.size()), 0);
        EXPECT_EQ(b.b.cap, c.cap);
        EXPECT_EQ(b.b.n, c.bytes);
        ASSERT_NE(b.b.p, nullptr);
        // The byte after the content is zero but is not counted in n, so text can be read as a C
        // string.
        EXPECT_EQ(b.b.p[b.b.n], 0);
        EXPECT_EQ(b.str(), s);
    }
}

TEST(KorvaneBuf, GrowsByDoublingAsBytesArrive)
{
    Buf b;
    std::vector<size_t> caps;
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(korvane_buf_addc(&b.b, static_cast<unsigned char>('a' + i % 26)), 0);
        // Notes a capacity only when it changes, so the list shows each step of growth once.
        if (caps.empty() || caps.back() != b.b.cap)
            caps.push_back(b.b.cap);
        ASSERT_EQ(b.b.p[b.b.n], 0);
    }
    EXPECT_EQ(caps, (std::vector<size_t>{64, 128, 256, 512}));
    EXPECT_EQ(b.b.n, 300u);
    // The 27th character is "a" again, and it proves that the content survived being moved to
    // larger blocks.
    EXPECT_EQ(b.str().substr(0, 27), "abcdefghijklmnopqrstuvwxyza");
}

TEST(KorvaneBuf, NulByteIsContentAndTextAppendStopsAtTerminator)
{
    Buf b;
    ASSERT_EQ(korvane_buf_adds(&b.b, "ab"), 0);
    // addc takes a byte, so 0 is stored and counted like any other. adds measures its text up to
    // the terminator, which it does not count.
    ASSERT_EQ(korvane_buf_addc(&b.b, 0), 0);
    ASSERT_EQ(korvane_buf_adds(&b.b, "cd"), 0);
    // A null source is fine as long as the length is 0.
    ASSERT_EQ(korvane_buf_add(&b.b, nullptr, 0), 0);
    EXPECT_EQ(b.b.n, 5u);
    EXPECT_EQ(b.str(), std::string("ab\0cd", 5));
    EXPECT_EQ(b.b.p[5], 0);
}

TEST(KorvaneBuf, FailedAppendChangesNothing)
{
    // Three different points of failure, with 3 bytes already stored. SIZE_MAX - 3 plus 3 plus the
    // terminator wraps to 0. SIZE_MAX / 2 + 1 would need a capacity whose doubling wraps. SIZE_MAX
    // / 4 passes the arithmetic, and only the allocator refuses it.
    struct {
        const char *what;
        size_t n;
    } const cases[] = {
        {"size sum overflows", SIZE_MAX - 3},
        {"doubling would pass the top bit", SIZE_MAX / 2 + 1},
        {"allocation refused", SIZE_MAX / 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buf b;
        ASSERT_EQ(korvane_buf_adds(&b.b, "abc"), 0);
        unsigned char *p = b.b.p;
        // The source has one character while the length claims far more, so the append has to fail
        // before it reads a single byte.
        EXPECT_EQ(korvane_buf_add(&b.b, "x", c.n), -1);
        // The same pointer shows that the old block was neither freed nor replaced by the failed
        // growth.
        EXPECT_EQ(b.b.p, p);
        EXPECT_EQ(b.b.n, 3u);
        EXPECT_EQ(b.b.cap, 64u);
        EXPECT_EQ(b.str(), "abc");
    }
}

TEST(KorvaneBuf, AddcRefusesAtTheLimitWithoutWriting)
{
    unsigned char store[4] = {'q', 'q', 'q', 'q'};
    // Made by hand to reach a length that no real buffer could have. It is a bare korvane_buf and
    // not a Buf, since freeing an array on the stack would be an error. One more byte and the
    // terminator would bring the size to SIZE_MAX + 1.
    korvane_buf b{store, SIZE_MAX - 1, SIZE_MAX};
    EXPECT_EQ(korvane_buf_addc(&b, 'z'), -1);
    EXPECT_EQ(b.n, SIZE_MAX - 1);
    EXPECT_EQ(b.p, store);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(store), 4), "qqqq");
}

TEST(KorvaneBuf, FreeZeroesAndBufferIsReusable)
{
    Buf b;
    ASSERT_EQ(korvane_buf_adds(&b.b, "abc"), 0);
    korvane_buf_free(&b.b);
    EXPECT_EQ(b.b.p, nullptr);
    EXPECT_EQ(b.b.n, 0u);
    EXPECT_EQ(b.b.cap, 0u);
    // Freeing a zeroed buffer again is allowed and does nothing harmful, which lets Buf free it
    // once more at the end.
    korvane_buf_free(&b.b);
    ASSERT_EQ(korvane_buf_adds(&b.b, "z"), 0);
    EXPECT_EQ(b.str(), "z");
    EXPECT_EQ(b.b.cap, 64u);
}

/* ---- text copies ------------------------------------------------------------------ */

TEST(KorvaneCopies, StrndupCopiesPastEmbeddedNul)
{
    // The length decides, not the terminator: all 5 bytes are copied and a zero is put after them,
    // so 6 bytes are compared.
    char *p = korvane_strndup("ab\0cd", 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 6), std::string("ab\0cd\0", 6));
    free(p);
    // Length 0 gives an allocated empty string, not null, so null can only mean failure.
    p = korvane_strndup("abc", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");
    free(p);
}

TEST(KorvaneCopies, StrdupCopiesAndPassesNull)
{
    EXPECT_EQ(korvane_strdup(nullptr), nullptr);
    const char *s = "text";
    char *p = korvane_strdup(s);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, s);
    EXPECT_STREQ(p, "text");
    free(p);
}

/* ---- RFC 7230 checks ------------------------------------------------------------- */

TEST(KorvaneMethod, TokenOfAtMost32)
{
    const std::string t32(32, 'M'), t33(33, 'M');
    // A token is checked by its characters, not against a list of known methods, so "get" and "X1"
    // pass. Blanks, separators, control characters and bytes outside ASCII are refused, as are an
    // empty name and one over 32 characters.
    struct {
        const char *m;
        int ok;
    } const cases[] = {
        {"GET", 1},     {"PROPPATCH", 1}, {t32.c_str(), 1}, {"!#$%&'*+-.^_`|~", 1},
        {"get", 1},     {"X1", 1},        {"", 0},          {nullptr, 0},
        {"GE T", 0},    {"GET\n", 0},     {t33.c_str(), 0}, {"GET:", 0},
        {"G(E)T", 0},   {"\"GET\"", 0},   {"GET/1", 0},     {"GÉT", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.m ? c.m : "(null)");
        EXPECT_EQ(korvane_method_ok(c.m), c.ok);
    }
}

TEST(KorvaneHeaderLine, FormatsChecksAndTruncates)
{
    // "Content-Type: text/plain" has 24 characters and needs 25 bytes. With 24 the text is cut to
    // 23 characters and the result is -1. A buffer too small even for the name, ": " and the
    // terminator is refused untouched: "X" needs 1 + 3 = 4 bytes. Control characters in the value,
    // the tab included, are refused before anything is written.
    struct {
        const char *name, *value;
        size_t n;
        int rc;
        const char *out; // nullptr: out must stay untouched
    } const cases[] = {
        {"Content-Type", "text/plain", 27, 0, "Content-Type: text/plain"},
        {"Content-Type", "text/plain", 25, 0, "Content-Type: text/plain"},
        {"Content-Type", "text/plain", 24, -1, "Content-Type: text/plai"},
        {"Content-Type", nullptr, 27, 0, "Content-Type: "},
        {"Content-Type", "", 27, 0, "Content-Type: "},
        {"X", "caf\xc3\xa9 \x80", 27, 0, "X: caf\xc3\xa9 \x80"},
        {"Content-Type", "a\tb", 27, -1, nullptr},
        {"X", "a\r\nInjected: 1", 27, -1, nullptr},
        {"X", "del\x7f", 27, -1, nullptr},
        {"Content Type", "x", 27, -1, nullptr},
        {"Content:Type", "x", 27, -1, nullptr},
        {"", "x", 27, -1, nullptr},
        {nullptr, "x", 27, -1, nullptr},
        {"X", "", 3, -1, nullptr},
        {"X", "", 4, 0, "X: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " +
                     (c.value ? c.value : "(null)") + " / " + std::to_string(c.n));
        char out[64];
        // The filling makes each written byte visible. The last byte becomes a terminator so the
        // untouched array can be compared as a string.
        memset(out, '#', sizeof out);
        out[sizeof out - 1] = '\0';
        const std::string before(out);
        EXPECT_EQ(korvane_header_line(c.name, c.value, out, c.n), c.rc);
        if (c.out) {
            EXPECT_STREQ(out, c.out);
            EXPECT_EQ(out[c.n], '#'); // nothing written past n
        } else {
            EXPECT_EQ(std::string(out), before);
        }
    }
    EXPECT_EQ(korvane_header_line("X", "y", nullptr, 10), -1);
}

/* ---- header lookups --------------------------------------------------------------- */

TEST(KorvaneHeaderGet, FirstLineWhoseNameMatchesExactlyBeforeTheColon)
{
    // Near misses come before the real match: a longer name, then a name with a blank before the
    // colon. Two lines differ only in case, to show that the first one wins.
    const char *lines[] = {nullptr,
                           "Ranges: x",
                           "Range : x",
                           "Range:   bytes=0-9",
                           "range: second",
                           "X-Tab:\t \tv  ",
                           "X-Empty:",
                           "Accept-\xc3\xa9: y"};
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.headers = lines;
    rq.header_count = sizeof lines / sizeof lines[0];
    // "Range " finds "Range : x" because the name is everything in front of the colon, blank
    // included. Blanks and tabs after the colon are skipped, while those at the end of the value
    // stay. Only ASCII letters are compared without regard to case, so the two accented bytes do
    // not match.
    struct {
        const char *name;
        const char *value; // nullptr: no match
    } const cases[] = {
        {"range", "bytes=0-9"},  {"RANGE", "bytes=0-9"}, {"Ranges", "x"},
        {"Rang", nullptr},       {"Range ", "x"},        {"X-Tab", "v  "},
        {"x-empty", ""},         {"accept-\xc3\xa9", "y"}, {"Accept-\xc3\x89", nullptr},
        {"Missing", nullptr},    {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *v = korvane_header_get(&rq, c.name);
        if (c.value)
            EXPECT_STREQ(v, c.value);
        else
            EXPECT_EQ(v, nullptr);
    }
    // The value points into the request's own line.
    EXPECT_EQ(korvane_header_get(&rq, "range"), lines[3] + 9);

    EXPECT_EQ(korvane_header_get(nullptr, "range"), nullptr);
    EXPECT_EQ(korvane_header_get(&rq, nullptr), nullptr);
    rq.header_count = 0;
    EXPECT_EQ(korvane_header_get(&rq, "range"), nullptr);
    // A count without an array must not be followed.
    rq.header_count = 3;
    rq.headers = nullptr;
    EXPECT_EQ(korvane_header_get(&rq, "range"), nullptr);
}

TEST(KorvaneHdrsGet, LooksUpCollectedPairsByWholeName)
{
    Collect col;
    const std::pair<const char *, const char *> got[] = {
        {"Content-Length", "42"}, {"ETag", ""}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"},
        {"X-Last", "end"}};
    // The status goes to the collector's code and is not stored as a pair, so looking up ":status"
    // below finds nothing.
    ASSERT_EQ(korvane_collect_header(&col.c, ":status", "200"), 0);
    for (const auto &[n, v] : got)
        ASSERT_EQ(korvane_collect_header(&col.c, n, v), 0);
    // Names have to match in full length, so neither "content" nor "Content-Length2" finds
    // anything. An empty value is returned as "" and not as null. "42" is a value and must not be
    // taken for a name. Of the two cookies the first is returned.
    struct {
        const char *name;
        const char *value;
    } const cases[] = {
        {"content-length", "42"}, {"CONTENT-LENGTH", "42"}, {"content", nullptr},
        {"Content-Length2", nullptr}, {"etag", ""}, {"Set-Cookie", "a=1"},
        {"x-last", "end"}, {":status", nullptr}, {"42", nullptr}, {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *v = korvane_hdrs_get(&col.c.hdrs, c.name);
        if (c.value)
            EXPECT_STREQ(v, c.value);
        else
            EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(korvane_hdrs_get(nullptr, "etag"), nullptr);
    EXPECT_EQ(korvane_hdrs_get(&col.c.hdrs, nullptr), nullptr);
    korvane_buf empty{};
    EXPECT_EQ(korvane_hdrs_get(&empty, "etag"), nullptr);
}

TEST(KorvaneHdrsGet, NameWithoutValueAtTheEndReadsAsEmpty)
{
    Buf b;
    // The pairs are stored as name, zero, value, zero. Here the content ends right after the name
    // "B", so only the buffer's own terminator follows it, and the lookup must not run past the
    // end.
    ASSERT_EQ(korvane_buf_add(&b.b, "A\0x\0B", 5), 0);
    EXPECT_STREQ(korvane_hdrs_get(&b.b, "a"), "x");
    EXPECT_STREQ(korvane_hdrs_get(&b.b, "b"), "");
    EXPECT_EQ(korvane_hdrs_get(&b.b, "x"), nullptr);
}

/* ---- Content-Range ---------------------------------------------------------------- */

TEST(KorvaneContentRange, ParsesByteRangeForms)
{
    // -1 stands for a number that is absent or given as "*". The total is stored only once the
    // whole value has been accepted, so "bytes 9-5/100" leaves it at -1 while a and b keep what
    // was read. A start at or past the total is refused, but an end past it is not.
    struct {
        const char *v;
        int rc;
        long long a, b, total;
    } const cases[] = {
        {"bytes 0-99/1000", 0, 0, 99, 1000},
        {"bytes */1000", 0, -1, -1, 1000},
        {"bytes 0-99/*", 0, 0, 99, -1},
        {"bytes 0-99", 0, 0, 99, -1},
        {"bytes", 0, -1, -1, -1},
        {"bytes *", 0, -1, -1, -1},
        {"bytes 5-*", 0, 5, -1, -1},
        {"bytes 5-*/100", 0, 5, -1, 100},
        {"bytes   10-20/30", 0, 10, 20, 30},
        {"bytes 7-7/8", 0, 7, 7, 8},
        {"bytes 0-99/50", 0, 0, 99, 50},
        // Refused, with what was parsed before the fault.
        {"bytes 9-5/100", -1, 9, 5, -1},
        {"bytes 0-99/100x", -1, 0, 99, -1},
        {"bytes=0-99/100", -1, -1, -1, -1},
        {"bytes 200-300/100", -1, 200, 300, -1},
        {"items 0-1/2", -1, -1, -1, -1},
        {"byte 0-1/2", -1, -1, -1, -1},
        {"bytes -5-9/10", -1, -1, -1, -1},
        {"bytes 5/10", -1, -1, -1, -1},
        {"bytes 5-x", -1, 5, -1, -1},
        {"bytes 0-9x/10", -1, 0, -1, -1},
        {"bytes 0-99/-5", -1, 0, 99, -1},
        {"bytes 0-99/", -1, 0, 99, -1},
        {"bytes */", -1, -1, -1, -1},
        {"bytes *x", -1, -1, -1, -1},
        {"bytes -", -1, -1, -1, -1},
        {nullptr, -1, -1, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v ? c.v : "(null)");
        // Preset to 7 so it shows that the outputs are written in every case, also when the value
        // is null.
        long long a = 7, b = 7, total = 7;
        EXPECT_EQ(korvane_content_range(c.v, &a, &b, &total), c.rc);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(total, c.total);
    }
}

/* ---- collecting sinks ------------------------------------------------------------ */

TEST(KorvaneCollect, StatusSetsCodeAndAddsNoPair)
{
    // Reads the leading digits and ignores what follows. Text without digits gives 0, as does a
    // null value.
    struct {
        const char *value;
        long code;
    } const cases[] = {{"206", 206}, {"201abc", 201}, {"abc", 0}, {"", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        Collect col;
        // A stale value, to prove that even a status without a number overwrites it.
        col.c.code = 99;
        EXPECT_EQ(korvane_collect_header(&col.c, ":status", c.value), 0);
        EXPECT_EQ(col.c.code, c.code);
        EXPECT_EQ(col.c.hdrs.n, 0u);
    }
}

TEST(KorvaneCollect, HeadersBecomePairsAndNullValueIsEmpty)
{
    Collect col;
    ASSERT_EQ(korvane_collect_header(&col.c, "A", "1"), 0);
    ASSERT_EQ(korvane_collect_header(&col.c, "B", nullptr), 0);
    // The null value leaves just its terminator, so "B" is followed by two zeros. The literal is
    // split after the first zero because "\01" would be read as a single octal escape.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(col.c.hdrs.p), col.c.hdrs.n),
              std::string("A\0" "1\0B\0\0", 7));
    EXPECT_EQ(col.c.code, 0);
}

TEST(KorvaneCollect, BodyLimitKeepsExactlyMaxAndAsksToStop)
{
    // With max 10 the second piece of 8 has room for 2 bytes: those are kept, the rest is dropped
    // and 1 asks the transport to stop. Reaching the limit exactly is no truncation, and only a
    // further byte makes it one. Once full, later pieces go on returning 1.
    struct {
        const char *what;
        size_t max;
        std::vector<std::string> pieces;
        std::vector<int> rcs;
        std::string body;
        int truncated;
    } const cases[] = {
        {"8 then 8 into 10", 10, {"abcdefgh", "ijklmnop"}, {0, 1}, "abcdefghij", 1},
        {"exactly max", 10, {"abcdefghij"}, {0}, "abcdefghij", 0},
        {"empty piece at max", 10, {"abcdefghij", ""}, {0, 0}, "abcdefghij", 0},
        {"one past max", 10, {"abcdefghij", "k", "l"}, {0, 1, 1}, "abcdefghij", 1},
        {"first piece too long", 3, {"abcdef"}, {1}, "abc", 1},
        {"no limit", 0, {"abc", "", "def"}, {0, 0, 0}, "abcdef", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Collect col(c.max);
        for (size_t i = 0; i < c.pieces.size(); i++)
            EXPECT_EQ(korvane_collect_body(&col.c, c.pieces[i].data(), c.pieces[i].size()),
                      c.rcs[i]);
        EXPECT_EQ(col.body(), c.body);
        EXPECT_EQ(col.c.truncated, c.truncated);
    }
}

TEST(KorvaneCollect, InitZeroesAndFreeKeepsCodeAndFlags)
{
    korvane_collect c;
    // Filled with a non-zero pattern so that a field init forgot to set would be seen.
    memset(&c, 0x5a, sizeof c);
    korvane_collect_init(&c, 10);
    EXPECT_EQ(c.body.p, nullptr);
    EXPECT_EQ(c.hdrs.p, nullptr);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.max, 10u);
    EXPECT_EQ(c.truncated, 0);
    EXPECT_EQ(c.stopped, 0);
    ASSERT_EQ(korvane_collect_header(&c, ":status", "200"), 0);
    ASSERT_EQ(korvane_collect_header(&c, "A", "b"), 0);
    // 12 bytes into a limit of 10 set the truncated flag, which the free below must leave in
    // place.
    EXPECT_EQ(korvane_collect_body(&c, "0123456789ab", 12), 1);
    // Releases and zeroes the two buffers only. The status, limit and flag survive, so a caller
    // can still read how the exchange ended.
    korvane_collect_free(&c);
    EXPECT_EQ(c.body.p, nullptr);
    EXPECT_EQ(c.body.n, 0u);
    EXPECT_EQ(c.hdrs.p, nullptr);
    EXPECT_EQ(c.hdrs.cap, 0u);
    EXPECT_EQ(c.code, 200);
    EXPECT_EQ(c.max, 10u);
    EXPECT_EQ(c.truncated, 1);
}

/* ---- ranged GET over the scripted transport -------------------------------------- */

class KorvaneRange : public ::testing::Test {
protected:
    void SetUp() override { korvane_fake_reset(); }
    void TearDown() override { korvane_fake_reset(); }

    // The sink and route functions take unsigned bytes. The tests pass lengths up to 20, so the
    // terminator of kFile is not served.
    static const unsigned char *file() { return reinterpret_cast<const unsigned char *>(kFile); }
    static constexpr const char kFile[] = "abcdefghijklmnopqrst"; // 20 bytes
    const korvane_http *h = korvane_http_fake();
};

TEST_F(KorvaneRange, AnswersAsTheServerDid)
{
    // When the server ignores the range it sends the file from 0, and the first start bytes are
    // dropped: with start 5 the body begins at "f". The end is not trimmed in that case. A body no
    // longer than start is left whole, as with 5 bytes and start 5, and the status 200 tells the
    // caller what happened.
    struct {
        const char *what;
        int support;
        size_t file_len;
        long long start, end;
        long status;
        std::string body;
        const char *content_range; // nullptr: header absent
    } const cases[] = {
        {"206 slice", 1, 20, 5, 9, 206, "fghij", "bytes 5-9/20"},
        {"206 end clamped", 1, 20, 15, 40, 206, "pqrst", "bytes 15-19/20"},
        {"range ignored: leading bytes dropped", 0, 20, 5, 9, 200, "fghijklmnopqrst", nullptr},
        {"range ignored from 0", 0, 20, 0, 9, 200, "abcdefghijklmnopqrst", nullptr},
        {"range ignored, body not longer than start", 0, 4, 5, 9, 200, "abcd", nullptr},
        {"range ignored, body exactly start", 0, 5, 5, 9, 200, "abcde", nullptr},
        {"416 past the end", 1, 20, 20, 30, 416, "", "bytes */20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(korvane_fake_file("http://h/f", file(), c.file_len, c.support), 0);
        Collect col;
        long status = 0;
        char *err = nullptr;
        // Any answer counts as success, a 416 included. The caller has to look at the status.
        EXPECT_EQ(korvane_http_range(h, "http://h/f", c.start, c.end, &col.c, &status, &err), 0);
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(status, c.status);
        // The status comes back twice, through the argument and through the ":status" header given
        // to the collector, and both have to agree.
        EXPECT_EQ(col.c.code, c.status);
        EXPECT_EQ(col.body(), c.body);
        const char *cr = korvane_hdrs_get(&col.c.hdrs, "content-range");
        if (c.content_range)
            EXPECT_STREQ(cr, c.content_range);
        else
            EXPECT_EQ(cr, nullptr);
    }
}

TEST_F(KorvaneRange, SendsOneRangeLineWithGet)
{
    ASSERT_EQ(korvane_fake_file("http://h/f", file(), 20, 1), 0);
    Collect col;
    long status = 0;
    char *err = nullptr;
    // The end does not fit in 32 bits, so the request line shows that it is printed in full. The
    // route shortens it to the last byte and sends bytes 3 to 19.
    ASSERT_EQ(korvane_http_range(h, "http://h/f", 3, 1234567890123LL, &col.c, &status, &err), 0);
    EXPECT_STREQ(korvane_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://h/f\","
                 "\"headers\":[\"Range: bytes=3-1234567890123\"],"
                 "\"body_len\":0,\"credentials\":false}");
    EXPECT_EQ(status, 206);
    EXPECT_EQ(col.body(), "defghijklmnopqrst");
}

TEST_F(KorvaneRange, BadArgumentsSendNothing)
{
    Collect col;
    // Each case spoils a single argument and leaves the others valid, so it is that argument which
    // causes the refusal.
    struct {
        const char *what;
        const korvane_http *h;
        const char *url;
        long long start, end;
        korvane_collect *c;
    } const cases[] = {
        {"end below start", h, "http://h/f", 9, 5, &col.c},
        {"negative start", h, "http://h/f", -1, 5, &col.c},
        {"no interface", nullptr, "http://h/f", 0, 5, &col.c},
        {"no url", h, nullptr, 0, 5, &col.c},
        {"no collector", h, "http://h/f", 0, 5, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to 77 because a refusal must leave the status alone; no request was made that
        // could set it.
        long status = 77;
        char *err = nullptr;
        EXPECT_EQ(korvane_http_range(c.h, c.url, c.start, c.end, c.c, &status, &err), -1);
        EXPECT_STREQ(err, "bad range args");
        // This text comes from the helper itself and is released with free. A text made by the
        // transport goes back through free_buf.
        free(err);
        EXPECT_EQ(status, 77);
    }
    EXPECT_EQ(korvane_fake_calls(nullptr, nullptr), 0u);
}

TEST_F(KorvaneRange, TransportFailurePassesThrough)
{
    ASSERT_EQ(korvane_fake_fail("GET", "http://h/f", "connection reset"), 0);
    Collect col;
    long status = 0;
    char *err = nullptr;
    EXPECT_EQ(korvane_http_range(h, "http://h/f", 0, 5, &col.c, &status, &err), -1);
    EXPECT_STREQ(err, "connection reset");
    // The text was made by the transport and handed on as it is, so the transport's own function
    // releases it.
    h->free_buf(h->ctx, err);
    EXPECT_EQ(col.c.body.n, 0u);
}

// A transport of its own, to see a non-fake result code come back unchanged.
TEST(KorvaneRangeTransport, NonZeroResultIsReturnedAsIs)
{
    // The smallest usable interface: size, version, no context, a request function that fails with
    // 7 and a matching release function. It shows that the helper does not turn other codes into
    // -1.
    korvane_http h{sizeof(korvane_http), KORVANE_HTTP_ABI, nullptr,
                   [](void *, const korvane_http_request *, long *, char **e) {
                       *e = strdup("refused");
                       return 7;
                   },
                   [](void *, void *p) { free(p); }};
    Collect col;
    long status = 0;
    char *err = nullptr;
    EXPECT_EQ(korvane_http_range(&h, "http://h/f", 0, 5, &col.c, &status, &err), 7);
    EXPECT_STREQ(err, "refused");
    // This transport's release function is free itself, so calling free directly is the same here.
    free(err);
}

} // namespace
