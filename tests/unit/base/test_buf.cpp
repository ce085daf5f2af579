// SPDX-License-Identifier: MIT
// Text buffer growth, JSON string literals, query parameters and copies.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "lcjelly_base.h"

namespace {

// Exercises a growable text buffer through a small owner whose destructor frees it, so a test that
// leaves early on a failed ASSERT still releases its block. The first tests settle growth,
// termination and failure, which the later ones build on when they append JSON literals and query
// parameters to the same kind of buffer. Literals are held to a simple byte-by-byte writer in the
// file, for content and for resulting capacity. The last tests cover functions that return
// separate heap strings, which the caller must free.
struct Buf {
    lcjelly_buf b{};
    ~Buf() { lcjelly_buf_free(&b); }
    // The length comes from n and not from the terminator, so embedded zero bytes survive; a
    // buffer without a block yet reads as empty.
    std::string str() const { return std::string(b.p ? b.p : "", b.n); }
};

TEST(Buf, ZeroLengthAppendAllocatesFirstBlock)
{
    Buf b;
    ASSERT_EQ(lcjelly_buf_adds(&b.b, ""), 0);
    EXPECT_EQ(b.b.n, 0u);
    EXPECT_EQ(b.b.cap, 256u);
    ASSERT_NE(b.b.p, nullptr);
    EXPECT_EQ(b.b.p[0], '\0');
}

TEST(Buf, GrowthDoublesFrom256)
{
    // The terminator needs room too: 255 bytes plus one fill 256 exactly, while 256 bytes need 257
    // and so double to 512. A large append doubles until it fits, so 5000 bytes end at 8192.
    struct {
        size_t bytes, cap;
    } const cases[] = {{255, 256}, {256, 512}, {300, 512}, {511, 512}, {512, 1024}, {5000, 8192}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        Buf b;
        std::string s(c.bytes, 'x');
        ASSERT_EQ(lcjelly_buf_add(&b.b, s.data(), s.size()), 0);
        EXPECT_EQ(b.b.cap, c.cap);
        EXPECT_EQ(b.str(), s);
        EXPECT_EQ(b.b.p[b.b.n], '\0');
    }
}

TEST(Buf, HoldsArbitraryBytesAndStaysTerminated)
{
    Buf b;
    const char raw[] = {'a', '\0', 'b'};
    ASSERT_EQ(lcjelly_buf_add(&b.b, raw, 3), 0);
    EXPECT_EQ(b.b.n, 3u);
    EXPECT_EQ(std::string(b.b.p, 3), std::string(raw, 3));
    EXPECT_EQ(b.b.p[3], '\0');
}

TEST(Buf, ImpossibleSizeFailsAndLeavesBufferAlone)
{
    Buf b;
    ASSERT_EQ(lcjelly_buf_adds(&b.b, "abc"), 0);
    // With three bytes already held, adding this length wraps size_t to 0, and a plain sum would
    // seem to fit the 256-byte block. The call must fail before it copies, as the source has only
    // two bytes.
    EXPECT_EQ(lcjelly_buf_add(&b.b, "x", ~size_t{0} - 2), -1);
    EXPECT_EQ(b.str(), "abc");
    EXPECT_EQ(b.b.cap, 256u);
}

TEST(Buf, FreeResetsAndAllowsReuse)
{
    Buf b;
    ASSERT_EQ(lcjelly_buf_adds(&b.b, "abc"), 0);
    lcjelly_buf_free(&b.b);
    EXPECT_EQ(b.b.p, nullptr);
    EXPECT_EQ(b.b.n, 0u);
    EXPECT_EQ(b.b.cap, 0u);
    // A second free on the reset buffer must do nothing, and the append after it must start again
    // from an empty buffer.
    lcjelly_buf_free(&b.b);
    ASSERT_EQ(lcjelly_buf_adds(&b.b, "z"), 0);
    EXPECT_EQ(b.str(), "z");
}

TEST(Buf, FormattedAppendAroundTheStackArea)
{
    // The suffix "|42" makes the formatted text three bytes longer than len, so 510 gives 513. The
    // leading "<" shows that formatting appends and does not overwrite, and 4000 also forces the
    // heap block to grow.
    for (size_t len : {0u, 1u, 510u, 511u, 512u, 513u, 4000u}) {
        SCOPED_TRACE(len);
        Buf b;
        ASSERT_EQ(lcjelly_buf_adds(&b.b, "<"), 0);
        std::string s(len, 'q');
        ASSERT_EQ(lcjelly_buf_addf(&b.b, "%s|%d", s.c_str(), 42), 0);
        EXPECT_EQ(b.str(), "<" + s + "|42");
    }
}

TEST(JsonStr, EscapesExactlyTheRequiredBytes)
{
    struct {
        const char *in, *out;
    } const cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"\t\"\\\x01\x7f", "\"\\t\\\"\\\\\\u0001\\u007f\""},
        {"a\nb\rc", "\"a\\nb\\rc\""},
        {"\x08\x0c\x1f", "\"\\u0008\\u000c\\u001f\""},
        {"s/l\xc3\xa9", "\"s/l\xc3\xa9\""},
        {"\xff\xfe", "\"\xff\xfe\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        Buf b;
        ASSERT_EQ(lcjelly_buf_json_str(&b.b, c.in), 0);
        EXPECT_EQ(b.str(), c.out);
    }
    Buf n;
    // A null pointer becomes the bare word null, distinct from the quoted empty literal that ""
    // gives.
    ASSERT_EQ(lcjelly_buf_json_str(&n.b, nullptr), 0);
    EXPECT_EQ(n.str(), "null");
}

// The literal a byte-wise writer produces, to hold the library's to.
std::string reference_literal(const std::string &in)
{
    static const char hex[] = "0123456789abcdef";
    std::string want = "\"";
    // The bytes must be unsigned: as signed char, those above 0x7f would be negative and pass the
    // test for control characters.
    for (unsigned char c : in) {
        switch (c) {
        case '\t': want += "\\t"; break;
        case '\n': want += "\\n"; break;
        case '\r': want += "\\r"; break;
        case '"': want += "\\\""; break;
        case '\\': want += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                want += "\\u00";
                // The two digits are the high and low half of the byte, so 0x1f gives "1" and then
                // "f".
                want += hex[c >> 4];
                want += hex[c & 15];
            } else {
                want += static_cast<char>(c);
            }
        }
    }
    return want + "\"";
}

TEST(JsonStr, LongTextWithManyEscapesMatchesByteWiseReference)
{
    std::string in;
    for (int i = 0; i < 3000; i++) {
        unsigned char c = static_cast<unsigned char>(i % 256);
        // The writer takes a C string, so a zero byte would end the input early; 'z' stands in for
        // it at every multiple of 256.
        in.push_back(static_cast<char>(c == 0 ? 'z' : c));
    }
    Buf b;
    ASSERT_EQ(lcjelly_buf_json_str(&b.b, in.c_str()), 0);
    EXPECT_EQ(b.str(), reference_literal(in));
}

// Texts are scanned several bytes at a time: an escape at any offset of a
// word, or in the tail after the last whole word, must be found, and the
// bytes next to the escaped values (and those above 0x7f) must not be
// taken for them.
TEST(JsonStr, EscapeFoundAtEveryOffsetAmongItsNeighbours)
{
    const unsigned char needs[] = {0x01, 0x09, 0x0a, 0x1f, '"', '\\', 0x7f};
    // These sit right beside the escaped values: 0x21 and 0x23 around the quote, 0x5b and 0x5d
    // around the backslash, 0x7e and 0x80 around 0x7f. 0xa2, 0xdc and 0xff are the quote,
    // backslash and 0x7f with the top bit set, which a scan that drops that bit would confuse.
    const unsigned char plain[] = {0x20, 0x21, 0x23, 0x5b, 0x5d, 0x7e, 0x80, 0xa2, 0xdc, 0xff};
    // The lengths lie around multiples of eight; 23 leaves a tail of seven bytes after two whole
    // groups.
    for (size_t len : {1u, 7u, 8u, 9u, 16u, 17u, 23u}) {
        for (unsigned char e : needs) {
            for (size_t at = 0; at < len; at++) {
                std::string in;
                // A step of 7 through ten entries visits all of them before repeating, and len
                // shifts the start: length 8 begins with entries 8, 5 and 2.
                for (size_t i = 0; i < len; i++)
                    in.push_back(static_cast<char>(plain[(i * 7 + len) % sizeof plain]));
                in[at] = static_cast<char>(e);
                SCOPED_TRACE("len " + std::to_string(len) + " byte " + std::to_string(e) + " at " +
                             std::to_string(at));
                Buf b;
                ASSERT_EQ(lcjelly_buf_json_str(&b.b, in.c_str()), 0);
                EXPECT_EQ(b.str(), reference_literal(in));
            }
        }
    }
}

// The literal goes in with one growth; the capacity must come out as the
// byte-wise appends of the same text would leave it, also when the literal
// ends right at a power of two.
TEST(JsonStr, GrowsToTheSameCapacityAsPlainAppends)
{
    // "abcd" makes a literal of 6 bytes. After 249 it ends at 255 and, with the terminator, just
    // fits 256; after 250 it needs 257 and so 512. 505 and 506 do the same at 512.
    for (size_t prefix : {0u, 200u, 249u, 250u, 251u, 254u, 255u, 500u, 505u, 506u}) {
        for (const char *text : {"abcd", "a\"\x01", "\x7f\x7f"}) {
            SCOPED_TRACE(std::to_string(prefix) + " + " + text);
            std::string head(prefix, 'x');
            Buf lit, plain;
            ASSERT_EQ(lcjelly_buf_add(&lit.b, head.data(), head.size()), 0);
            ASSERT_EQ(lcjelly_buf_json_str(&lit.b, text), 0);
            std::string all = head + reference_literal(text);
            for (char c : all)
                ASSERT_EQ(lcjelly_buf_add(&plain.b, &c, 1), 0);
            EXPECT_EQ(lit.str(), all);
            EXPECT_EQ(lit.b.cap, plain.b.cap);
        }
    }
}

TEST(PercentEncode, UnreservedKeptOthersUpperHex)
{
    struct {
        const char *in, *out;
    } const cases[] = {
        {"", ""},
        {"a b/c~", "a%20b%2Fc~"},
        {"\xc3\xa4", "%C3%A4"},
        {"AZaz09-._~", "AZaz09-._~"},
        {",+=&%?#", "%2C%2B%3D%26%25%3F%23"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char *e = korvane_percent_encode(c.in);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, c.out);
        free(e);
    }
}

TEST(Query, SeparatorFollowsExistingQuestionMark)
{
    Buf b;
    ASSERT_EQ(lcjelly_buf_adds(&b.b, "/Items"), 0);
    // The first parameter gets "?" because the text has none yet; later ones get "&". Values are
    // percent-encoded, so the comma below becomes %2C.
    ASSERT_EQ(lcjelly_buf_query(&b.b, "ParentId", "ab c"), 0);
    EXPECT_EQ(b.str(), "/Items?ParentId=ab%20c");
    ASSERT_EQ(lcjelly_buf_query(&b.b, "Fields", "ParentId,Size"), 0);
    EXPECT_EQ(b.str(), "/Items?ParentId=ab%20c&Fields=ParentId%2CSize");
    // A null value still writes the key and "=", with nothing after it.
    ASSERT_EQ(lcjelly_buf_query(&b.b, "Empty", nullptr), 0);
    EXPECT_EQ(b.str(), "/Items?ParentId=ab%20c&Fields=ParentId%2CSize&Empty=");

    Buf fresh;
    ASSERT_EQ(lcjelly_buf_query(&fresh.b, "k", "v"), 0);
    EXPECT_EQ(fresh.str(), "?k=v");

    Buf inside;
    // A question mark already at the end counts as existing, so "&" follows it directly.
    ASSERT_EQ(lcjelly_buf_adds(&inside.b, "/x/what?"), 0);
    ASSERT_EQ(lcjelly_buf_query(&inside.b, "a", "1"), 0);
    EXPECT_EQ(inside.str(), "/x/what?&a=1");
}

TEST(Copies, CountedAndTerminated)
{
    char *ab = lcjelly_strndup("abc", 2);
    ASSERT_NE(ab, nullptr);
    EXPECT_STREQ(ab, "ab");
    free(ab);
    // The count decides, not the first zero byte: all three bytes are copied, and comparing four
    // also checks the added terminator.
    char *withnul = lcjelly_strndup("a\0b", 3);
    ASSERT_NE(withnul, nullptr);
    EXPECT_EQ(memcmp(withnul, "a\0b\0", 4), 0);
    free(withnul);
    // Null in gives null out, even with a nonzero count, whereas "" below gives a real block that
    // must be freed.
    EXPECT_EQ(lcjelly_strdup(nullptr), nullptr);
    EXPECT_EQ(lcjelly_strndup(nullptr, 3), nullptr);
    char *d = lcjelly_strdup("");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "");
    free(d);
}

} // namespace
