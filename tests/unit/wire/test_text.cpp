// SPDX-License-Identifier: MIT
// Item id rule, UTF-8 rule, entry-name cleaning and body lines.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "item_reader.h"
#include "lcjelly_request.h"
#include "lcjelly_wire.h"

namespace {

// Pins down, by exact expected results, how item ids and UTF-8 are judged and how entry names and
// one-line excerpts of a body are made. The id, UTF-8 and body-line tests walk tables, tracing
// each input so that a failure shows which case broke. The name test goes through clean(), which
// produces each name by two routes and compares them. The tests share no state, so their order
// does not matter.
TEST(IdRule, Forms)
{
    // Three forms pass: 1 to 20 decimal digits, exactly 32 hex digits, or 36 characters with
    // hyphens between groups of 8-4-4-4-12. Hex letters in a short id such as "12a" fail.
    struct {
        std::string id;
        int ok;
    } const cases[] = {
        {"1", 1},
        {"12345678901234567890", 1},
        {"123456789012345678901", 0},
        {"12a", 0},
        {"", 0},
        {"0123456789abcdef0123456789ABCDEF", 1},
        {"0123456789abcdef0123456789ABCDE", 0},
        {"0123456789abcdef0123456789ABCDEF0", 0},
        {"0123456789abcdef0123456789ABCDEg", 0},
        {"01234567-89ab-cdef-0123-456789ABCDEF", 1},
        {"0123456-789ab-cdef-0123-456789ABCDEF", 0},
        {"01234567-89ab-cdef-0123-456789ABCDE-", 0},
        {"01234567089ab0cdef001230456789ABCDEF", 0},
        {"MOVIE-UUID", 0},
        {"-1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(lcjelly_id_ok(c.id.c_str()), c.ok);
    }
    EXPECT_EQ(lcjelly_id_ok(nullptr), 0);
}

TEST(Utf8Rule, WellFormedness)
{
    // Overlong forms (C0 80, E0 9F BF) and surrogates (ED A0 80) fail, but the upper bound is that
    // of the four-byte form: F4 90 80 80, which is 0x110000, passes.
    struct {
        std::string s;
        int ok;
    } const cases[] = {
        {"", 1},
        {"plain", 1},
        {"\xc3\xa9", 1},
        {"\xc3", 0},
        {"\xc0\x80", 0},
        {"\xc1\xbf", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xe0\xa0\x80", 1},
        {"\xed\xa0\x80", 0},
        {"\xed\xbf\xbf", 0},
        {"\xee\x80\x80", 1},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xf0\x90\x80\x80", 1},
        {"\xf4\x90\x80\x80", 1},
        {"\xf7\xbf\xbf\xbf", 1},
        {"\xf8\x88\x80\x80\x80", 0},
        {"\x80", 0},
        {"\xe2\x82", 0},
        {"\xe2\x28\xa1", 0},
        // ASCII is taken eight bytes at a time: a faulty byte right after a
        // run, at the end of a word or in the tail must still be seen.
        {"abcdefgh\xc3", 0},
        {"abcdefg\xc3\xa9", 1},
        {"abcdefg\xc3", 0},
        {"abcdefghijklmnop\x80", 0},
        {"abcdefghijklmno\xed\xa0\x80xyz", 0},
        {"0123456789abcdef\xf0\x90\x80\x80", 1},
        {std::string("abcdefg\0ijklmnop", 16), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.s));
        // The length comes from size(), so the NUL inside the last case counts as an ordinary byte
        // and does not end the text.
        EXPECT_EQ(lcjelly_utf8_ok(c.s.data(), c.s.size()), c.ok);
    }
}

// The cleaned name, made both ways: planned and written into room of the
// planned size, and as a copy of its own size; the two must agree byte for
// byte.
std::string clean(const char *name, const char *fallback)
{
    lcjelly_name plan;
    lcjelly_name_plan(&plan, name, fallback);
    // Filled with a byte that cleaning turns into '_', so a terminator or name byte that was not
    // written shows up in the checks below.
    std::string room(plan.size + 1, '\x7f');
    lcjelly_name_write(room.data(), &plan);
    EXPECT_EQ(room[plan.size], '\0');
    std::string s(room.c_str());
    EXPECT_EQ(s.size(), plan.size);
    char *dup = lcjelly_name_dup(name, fallback);
    EXPECT_NE(dup, nullptr);
    // EXPECT_NE does not stop the test, so a null copy must not reach std::string.
    EXPECT_EQ(std::string(dup ? dup : ""), s);
    free(dup);
    return s;
}

TEST(NameClean, Rules)
{
    EXPECT_EQ(clean("Movie", "id"), "Movie");
    // The literal is split because a \x escape takes every hex digit that follows, and D and C are
    // hex digits.
    EXPECT_EQ(clean("AC/DC", "id"), "AC\xe2\x88\x95" "DC");
    EXPECT_EQ(clean("a\tb\x7f" "c\x01", "id"), "a_b_c_");
    EXPECT_EQ(clean("/lead, mid/dle and tail\x1f/", "id"),
              "\xe2\x88\x95" "lead, mid\xe2\x88\x95" "dle and tail_\xe2\x88\x95");
    EXPECT_EQ(clean(".", "id"), "id");
    EXPECT_EQ(clean("..", "id"), "id");
    EXPECT_EQ(clean("...", "id"), "...");
    EXPECT_EQ(clean("", "id"), "id");
    EXPECT_EQ(clean(nullptr, "id"), "id");
    // One malformed sequence discards the whole name; it is not repaired byte by byte.
    EXPECT_EQ(clean("\xc3", "id"), "id");
    EXPECT_EQ(clean("\xed\xa0\x80", "id"), "id");
    EXPECT_EQ(clean(nullptr, ""), "item");
    EXPECT_EQ(clean(nullptr, nullptr), "item");
    std::string n1024(1024, 'n'), n1025(1025, 'n');
    EXPECT_EQ(clean(n1024.c_str(), "id"), n1024);
    EXPECT_EQ(clean(n1025.c_str(), "id"), "id");
    std::string slashes(1024, '/');
    // The 1024-byte limit applies to the input. Each '/' grows to three bytes, so 1024 of them
    // give 3072.
    EXPECT_EQ(clean(slashes.c_str(), "id").size(), 3072u);
}

TEST(BodyLine, FirstPrintableLine)
{
    // n is the room in out with its terminator: 4 leaves three characters, 1 leaves none. A tab
    // and each byte outside ASCII become one space, so the two bytes of \xc3\xa9 give two.
    struct {
        const char *in;
        size_t n;
        const char *out;
    } const cases[] = {
        {"Bad things\nat Foo.Bar()", 200, "Bad things"},
        {"\r\n\r\nafter blank\r\nmore", 200, "after blank"},
        {"t\tab \xc3\xa9", 200, "t ab   "},
        {"", 200, ""},
        {"\n\n", 200, ""},
        {"abcdef", 4, "abc"},
        {"x", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char out[256];
        lcjelly_body_line(c.in, out, c.n);
        EXPECT_STREQ(out, c.out);
    }
    std::string long_line(300, 'a');
    char out[256];
    // A line is cut at 160 characters even when the buffer has room for more.
    lcjelly_body_line(long_line.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(160, 'a'));
    lcjelly_body_line(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    char untouched[2] = {'q', 'q'};
    // With no room at all, not even the terminator may be written.
    lcjelly_body_line("abc", untouched, 0);
    EXPECT_EQ(untouched[0], 'q');
}

} // namespace
