// SPDX-License-Identifier: MIT
// Server texts on the terminal: control and format characters shown escaped
// in every human output, the walk's among them; --json stays the library's JSON.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli_walk.h"
#include "tool_commands.h"
#include "tool_json.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;
using namespace test;

// Checks that control and format characters in server text reach the terminal as visible escapes.
// A table pins what visible() returns for single strings. raw_control() then searches finished
// output without calling visible(), so it is an independent check on it. The last test sends
// kHostile through the listing, validate, stream and tree outputs and expects raw_control() to
// find nothing, while the JSON walk must carry JSON escapes instead.
TEST(CliFormat, ControlAndFormatCharactersAreShownEscaped)
{
    struct row {
        const char *in, *shown;
    } rows[] = {
        {"plain name", "plain name"},
        {"Am\xC3\xA9lie \xE2\x88\x95 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC",
         "Am\xC3\xA9lie \xE2\x88\x95 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC"},
        {"no\xC2\xA0" "break", "no\xC2\xA0" "break"}, // a space, not a format character
        {"\x1B]0;owned\x07title", "\\x1B]0;owned\\x07title"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"tab\tnl\ncr\r", "tab\\x09nl\\x0Acr\\x0D"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B" "31m nel\xC2\x85 st\xC2\x9C", "csi\\u009B31m nel\\u0085 st\\u009C"},
        {"\xE2\x80\xAE" "evil" "\xE2\x80\xAC", "\\u202Eevil\\u202C"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD", "\\u202A\\u202B\\u202D"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zero\\u200Bwidth\\uFEFF"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"},
        {"soft\xC2\xADhyphen", "soft\\u00ADhyphen"},
        {"tag\xF3\xA0\x81\x81", "tag\\U000E0041"},
        {"bad\xFF", "bad\\xFF"},
        {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"cut\xE2\x80", "cut\\xE2\\x80"},
        {"beyond\xF4\x90\x80\x80", "beyond\\xF4\\x90\\x80\\x80"},
        // A backslash of the server's own is doubled, so that no text can
        // pass for one of the escapes above.
        {"\\x1B[31m", "\\\\x1B[31m"},
        {"C:\\Movies\\", "C:\\\\Movies\\\\"},
        {"a long plain name, then one\\", "a long plain name, then one\\\\"},
        {"\xE6\x97\xA5\\\x1B", "\xE6\x97\xA5\\\\\\x1B"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(visible(r.in), r.shown) << r.in;
    // The table's const char pointers end at the first NUL, so an embedded one needs a view with
    // an explicit length.
    EXPECT_EQ(visible(std::string_view("a\0b", 3)), "a\\x00b");
}

// The first raw control or format character in text, as an offset; npos
// when there is none. Line ends are the tool's own.
size_t raw_control(const std::string &text)
{
    static const char *const kFormats[] = {
        "\xC2\xAD",     "\xD8\x9C",     "\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
        "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8",
        "\xE2\x81\xA9", "\xEF\xBB\xBF",
    };
    for (size_t i = 0; i < text.size(); i++) {
        // Where char is signed, a byte such as 0xE6 would be negative and pass the c < 0x20 test
        // below, reporting ordinary UTF-8 text.
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return i;
        // C2 80 to C2 9F encode U+0080 to U+009F; C2 A0, the no-break space, is let through.
        // Without the length check a C2 at the very end would be paired with the string's
        // terminating zero and reported.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return i;
        // compare() clamps to what is left of the text, so a sequence cut off at the end is
        // unequal rather than read past.
        for (const char *f : kFormats)
            if (text.compare(i, strlen(f), f) == 0)
                return i;
    }
    return std::string::npos;
}

// Every kind of hostile character the server could put in a text.
const std::string kHostile = "\x1B]0;t\x07\x1B[2J\xC2\x9B\xE2\x80\xAE\xE2\x81\xA6\xE2\x80\x8F\xD8\x9C\t\r";

TEST(CliFormat, HumanOutputCarriesNoRawControlFromTheServer)
{
    std::string h;
    json_str(h, kHostile);
    std::string listing = R"({"items":[{"name":)" + h + R"(,"id":)" + h + R"(,"type":)" + h +
                          R"(,"container":)" + h + R"(,"folder":false,"size":5,"year":2001}]})";
    std::vector<entry> items;
    ASSERT_TRUE(parse_listing(listing, &items));
    EXPECT_EQ(items[0].name, kHostile) << "read as it is; escaped when shown";
    std::string shown = format_listing(items);
    EXPECT_EQ(raw_control(shown), std::string::npos) << shown;
    // Dropping the name altogether would also leave no raw controls, so the escaped text must be
    // found as well.
    EXPECT_NE(shown.find("\\x1B]0;t\\x07"), std::string::npos) << shown;

    std::string v = format_validate(R"({"FullUrl":)" + h + R"(,"ID":)" + h + R"(,"ServerName":)" + h +
                                    R"(,"ServerVersion":)" + h + "}");
    EXPECT_EQ(raw_control(v), std::string::npos) << v;
    std::string s = format_stream(R"({"url":)" + h + R"(,"headers":{"Authorization":)" + h +
                                  R"(},"size":1,"container":)" + h + R"(,"id":)" + h + R"(,"name":)" + h +
                                  R"(,"year":null})");
    EXPECT_EQ(raw_control(s), std::string::npos) << s;
    // A second answer reaches the fields the first one lacks: duration, resume, image and
    // subtitles. The "Subtitle:" check below proves that part was printed, so the scan covered it.
    std::string d = format_stream(R"({"url":"u","headers":{"Authorization":"a"},"size":1,"id":"1",)"
                                  R"("duration":1,"resume":2,"image":)" + h + R"(,"subtitles":[{"url":)" + h +
                                  R"(,"language":)" + h + R"(,"title":)" + h + R"(,"format":)" + h +
                                  R"(,"default":true}]})");
    EXPECT_EQ(raw_control(d), std::string::npos) << d;
    EXPECT_NE(d.find("Subtitle:   "), std::string::npos) << d;
    std::string odd = format_stream("[" + h + "]");
    EXPECT_EQ(raw_control(odd), std::string::npos) << "an unexpected answer is escaped too";

    // The walk: names and containers on every line, and the folder it stopped at.
    std::string settings = demo_load_tree(2, 2, kHostile);
    ASSERT_FALSE(settings.empty());
    options o;
    // The tree has folders two levels down, so this limit makes the walk stop with status 15. The
    // stop is wanted: only then does standard error carry a folder path to scan.
    o.tree.max_depth = 2;
    walked w = tree_of(settings, o);
    EXPECT_EQ(w.status, 15);
    EXPECT_NE(w.out.find("\\x1B]0;t\\x07"), std::string::npos) << w.out;
    EXPECT_EQ(raw_control(w.out), std::string::npos) << w.out;
    EXPECT_EQ(raw_control(w.err), std::string::npos) << w.err;
    o.json = true;
    w = tree_of(settings, o);
    EXPECT_NE(w.out.find(R"(\u001b]0;t\u0007)"), std::string::npos) << "--json is the library's JSON";
}

} // namespace
