// SPDX-License-Identifier: MIT
// The listing as a table: sizes as people read them, columns measured in
// terminal cells, long texts cut, totals that cannot wrap, large tables in pieces.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tool_output.h"

namespace {

using namespace lcjelly_cli;

TEST(CliFormat, HumanSizes)
{
    struct row {
        long long bytes;
        const char *text;
    } rows[] = {
        {-1, "-"},         {0, "0 B"},           {1023, "1023 B"},      {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {734003200, "700.0 MiB"}, {4013948928LL, "3.7 GiB"},
        {1LL << 40, "1.0 TiB"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(human_size(r.bytes), r.text) << r.bytes;
}

// The integer formatting gives what "%.1f" gives, ties (rounded to even),
// carries to 1024.0 and the unit boundaries among them.
TEST(CliFormat, HumanSizesAsPrintfWouldWriteThem)
{
    auto printf_size = [](long long bytes) {
        static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        double v = static_cast<double>(bytes) / 1024;
        size_t u = 0;
        while (v >= 1024 && u + 1 < 6) {
            v /= 1024;
            u++;
        }
        char buf[32];
        snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
        return std::string(buf);
    };
    std::vector<long long> sizes;
    for (long long b = 1024; b < 300000; b++)
        sizes.push_back(b);
    for (int k = 1; k < 6; k++) {
        long long d = 1LL << (10 * k);
        for (long long m : {1LL, 2LL, 3LL, 1023LL, 1024LL, 1025LL})
            for (long long off = -70; off <= 70; off++) {
                sizes.push_back(m * d + off);
                sizes.push_back(m * d + d / 20 + off); // ties of the tenths sit here
                sizes.push_back(m * d + 3 * d / 20 + off);
            }
    }
    unsigned long long x = 88172645463325252ull;
    for (int i = 0; i < 200000; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        sizes.push_back(static_cast<long long>(x >> (1 + x % 50)));
    }
    sizes.push_back((1LL << 53) - 1);
    sizes.push_back(1LL << 53);
    sizes.push_back(INT64_MAX);
    for (long long b : sizes) {
        if (b >= 1024) {
            ASSERT_EQ(human_size(b), printf_size(b)) << b;
        }
    }
}

constexpr char kListing[] =
    R"({"items":[)"
    R"({"name":"Movies","path":"aaaa","folder":true,"kind":"dir","size":-1,"mtime_ms":-1,"id":"aaaa",)"
    R"("parent_id":null,"title":"Movies","year":null,"type":"CollectionFolder","media_type":null,)"
    R"("container":null,"imdb":null,"tmdb":null,"available":false},)"
    R"({"name":"Amélie ∕ Cut","path":"bbbb","folder":false,"kind":"file","size":1610612736,"mtime_ms":-1,)"
    R"("id":"bbbb","parent_id":"aaaa","title":"Amélie / Cut","year":2001,"type":"Movie",)"
    R"("media_type":"Video","container":"mkv","imdb":"tt0211915","tmdb":null,"available":true},)"
    R"({"name":"x","path":"cccc","folder":false,"kind":"file","size":-1,"mtime_ms":-1,"id":"cccc",)"
    R"("parent_id":null,"title":null,"year":null,"type":null,"media_type":null,"container":null,)"
    R"("imdb":null,"tmdb":null,"available":false}]})";

TEST(CliFormat, ListingAsAlignedColumns)
{
    std::vector<entry> items;
    ASSERT_TRUE(parse_listing(kListing, &items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].folder);
    EXPECT_EQ(items[1].size, 1610612736);
    EXPECT_EQ(items[1].year, 2001);

    std::string table = format_listing(items);
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << table;
    EXPECT_EQ(lines[0].rfind("NAME", 0), 0u);
    EXPECT_NE(lines[1].find("Movies/"), std::string::npos);
    EXPECT_NE(lines[1].find("CollectionFolder"), std::string::npos);
    EXPECT_NE(lines[2].find("2001"), std::string::npos);
    EXPECT_NE(lines[2].find("1.5 GiB"), std::string::npos);
    EXPECT_NE(lines[3].find("file"), std::string::npos) << "no type: the kind";
    EXPECT_EQ(lines[4], "3 entries: 1 folder, 2 files (1.5 GiB)");
    // Every column starts at the same display column on every row.
    auto col_at = [](const std::string &line, const std::string &text) {
        return display_width(line.substr(0, line.find(text)));
    };
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(col_at(lines[i], items[i - 1].id), col_at(lines[0], "ID")) << lines[i];
    EXPECT_EQ(col_at(lines[1], "CollectionFolder"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[2], "Movie"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[3], "file"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[2], "2001"), col_at(lines[0], "YEAR"));
    size_t size_end = lines[0].find("SIZE") + 4;
    EXPECT_EQ(display_width(lines[2].substr(0, lines[2].find("1.5 GiB") + 7)),
              display_width(lines[0].substr(0, size_end)))
        << "sizes align right under their heading";
    EXPECT_FALSE(parse_listing("{\"error\":\"x\"}", &items));
}

// One entry in the library's exact form, with the given texts (JSON, as
// written) in its string members and numbers.
std::string library_entry(const std::string &name, const std::string &size, const std::string &year,
                          const std::string &type = "\"Audio\"", const std::string &other = "\"x\"")
{
    return R"({"name":)" + name + R"(,"path":"p1","folder":false,"kind":"file","size":)" + size +
           R"(,"mtime_ms":-1,"id":"p1","parent_id":)" + other + R"(,"title":)" + other +
           R"(,"year":)" + year + R"(,"type":)" + type + R"(,"media_type":)" + other +
           R"(,"container":"flac","imdb":)" + other + R"(,"tmdb":null,"available":true})";
}

bool same_entry(const entry &a, const entry &b)
{
    return a.name == b.name && a.id == b.id && a.type == b.type && a.container == b.container &&
           a.folder == b.folder && a.size == b.size && a.year == b.year;
}

// The library's own form is read by a purpose-built scanner; whatever it
// accepts or declines, the entries are those the general JSON reading makes
// (forced here by a space the scanner's form has not).
TEST(CliFormat, ScannedListingReadsAsTheGeneralReading)
{
    const std::string kOk[][3] = {
        {R"("plain")", "5", "2001"},
        {R"("q\"b\\s\/ \b\f\n\r\t")", "0", "null"},
        {R"("\u001b[2J\u007f\u00e9\u00C9\u0000")", "-1", "1999"},
        {R"("\u20ac \ud83d\ude00 rare escapes")", "123456789012345678", "null"},
        {"\"J\xC3\xB3ga \xE6\x9D\xB1 \xF0\x9F\x98\x80\"", "1234567890123456789", "2018"},
        {"null", "9223372036854775807", "-5"},
        {R"("big")", "18446744073709551615", "2147483648"},
        {R"("frac")", "1.5", "1e3"},
        {R"("neg zero")", "-0", "0"},
    };
    for (const auto &c : kOk) {
        for (const char *other : {"\"x\"", "null", R"("\u00ff\t")"}) {
            std::string one = library_entry(c[0], c[1], c[2], "\"Audio\"", other);
            std::string fast = "{\"items\":[" + one + "," + one + "]}";
            std::string general = "{\"items\": [" + one + "," + one + "]}";
            std::vector<entry> a, b;
            ASSERT_TRUE(parse_listing(general, &b)) << general;
            ASSERT_TRUE(parse_listing(fast, &a)) << fast;
            ASSERT_EQ(a.size(), 2u);
            ASSERT_EQ(b.size(), 2u);
            for (size_t i = 0; i < 2; i++)
                EXPECT_TRUE(same_entry(a[i], b[i])) << fast << "\n" << a[i].name << " / " << b[i].name;
        }
    }
    // Not JSON: refused whichever way it is read.
    const std::string kBad[][3] = {
        {"\"raw\x01\"", "5", "2001"},       {"\"bad \xC3\x28\"", "5", "2001"},
        {"\"over \xC0\xAF\"", "5", "2001"}, {"\"sur \xED\xA0\x80\"", "5", "2001"},
        {R"("\x41")", "5", "2001"},         {R"("\u00g1")", "5", "2001"},
        {R"("ok")", "01", "2001"},          {R"("ok")", "-", "2001"},
        {R"("ok")", "5", "nul"},            {R"("open)", "5", "2001"},
    };
    for (const auto &c : kBad) {
        std::string one = library_entry(c[0], c[1], c[2]);
        std::vector<entry> a;
        EXPECT_FALSE(parse_listing("{\"items\":[" + one + "]}", &a)) << one;
        EXPECT_TRUE(a.empty());
    }
}

TEST(CliFormat, LongNamesAreCutToTheColumn)
{
    entry e;
    e.name = std::string(100, 'n');
    e.id = "id";
    std::string table = format_listing({e});
    std::string row = table.substr(table.find('\n') + 1);
    EXPECT_NE(row.find(std::string(59, 'n') + "\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(row.find(std::string(60, 'n')), std::string::npos);
}

// Columns are measured in terminal cells: wide characters take two, marks
// none, so CJK names line up with Latin ones and are cut at the same edge.
TEST(CliFormat, WideAndCombiningCharactersAlignInCells)
{
    struct row {
        const char *text;
        size_t cells;
    } widths[] = {
        {"abc", 3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},         // 日本
        {"\xED\x95\x9C\xEA\xB8\x80", 4},         // 한글
        {"\xEF\xBC\xA1", 2},                     // fullwidth A
        {"\xF0\x9F\x8E\xAC", 2},                 // clapper board emoji
        {"e\xCC\x81", 1},                         // e and a combining acute
        {"\xC3\xA9", 1},                          // é precomposed
        {"\xE2\x88\x95", 1},                      // division slash
        {"\xFF", 1},                              // not UTF-8: one cell as \xFF is drawn
    };
    for (const auto &w : widths)
        EXPECT_EQ(display_width(w.text), w.cells) << w.text;

    std::vector<entry> items(3);
    items[0].name = "Plain";
    items[1].name = "\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B"; // 千と千尋
    items[1].type = "\xE6\x98\xA0\xE7\x94\xBB";                         // 映画
    items[2].name = "Ame\xCC\x81lie";
    for (size_t i = 0; i < items.size(); i++)
        items[i].id = "id" + std::to_string(i);
    std::string table = format_listing(items);
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << table;
    auto col_at = [](const std::string &line, const std::string &text) {
        return display_width(line.substr(0, line.find(text)));
    };
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(col_at(lines[i], items[i - 1].id), col_at(lines[0], "ID")) << table;
    EXPECT_EQ(col_at(lines[2], items[1].type), col_at(lines[0], "KIND")) << table;

    // A name of 40 wide characters is 80 cells: cut to the 60 of the column,
    // and a wide character that would cross the edge goes whole.
    entry e;
    for (int i = 0; i < 40; i++)
        e.name += "\xE6\x97\xA5";
    e.id = "x";
    std::string cut = format_listing({e});
    std::string cut_row = cut.substr(cut.find('\n') + 1);
    std::string kept;
    for (int i = 0; i < 29; i++)
        kept += "\xE6\x97\xA5";
    EXPECT_EQ(cut_row.rfind(kept + "\xE2\x80\xA6  ", 0), 0u) << cut_row;
    EXPECT_LE(display_width(cut_row.substr(0, cut_row.find("\xE2\x80\xA6") + 3)), 60u);
}

// Sizes come from the server, each up to 2^63-1: their sum stops at what it
// can hold and says so, never wraps to a negative or a dash.
TEST(CliFormat, TotalsOfHugeSizesSaturate)
{
    std::vector<entry> items(3);
    for (auto &e : items) {
        e.name = "huge";
        e.id = "id";
        e.size = INT64_MAX;
    }
    std::string table = format_listing(items);
    EXPECT_NE(table.find("3 entries: 0 folders, 3 files (more than 8 EiB)\n"), std::string::npos)
        << table;
    items.resize(1);
    table = format_listing(items);
    EXPECT_NE(table.find("1 entry: 0 folders, 1 file (8.0 EiB)\n"), std::string::npos)
        << "one file alone is not more than it is: " << table;

    byte_total t;
    t.add(INT64_MAX - 1);
    t.add(1);
    EXPECT_FALSE(t.over);
    EXPECT_EQ(t.bytes, INT64_MAX);
    t.add(-1);
    EXPECT_FALSE(t.over) << "an unknown size adds nothing";
    t.add(1);
    EXPECT_TRUE(t.over);
    EXPECT_EQ(t.bytes, INT64_MAX);
    byte_total u;
    u.add(5);
    u.add(t);
    EXPECT_TRUE(u.over);
    EXPECT_EQ(u.human(), "more than 8 EiB");
}

// A listing past 64 KiB of table goes out in pieces, which together are the
// whole table.
TEST(CliFormat, LargeTablesAreWrittenInPieces)
{
    std::string listing = "{\"items\":[";
    std::vector<entry> items;
    for (int i = 0; i < 3000; i++) {
        std::string name = "\"Track " + std::to_string(i) + " of a long album name\"";
        listing += (i ? "," : "") + library_entry(name, std::to_string(1000 + i), "2001");
    }
    listing += "]}";
    ASSERT_TRUE(parse_listing(listing, &items));
    std::vector<std::string> pieces;
    ASSERT_TRUE(print_listing(listing, [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
    }));
    ASSERT_GT(pieces.size(), 2u);
    std::string whole;
    for (const auto &p : pieces) {
        EXPECT_FALSE(p.empty());
        whole += p;
    }
    EXPECT_EQ(whole, format_listing(items));
    // A writer that refuses stops the table at once.
    size_t calls = 0;
    EXPECT_TRUE(print_listing(listing, [&](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

// One long type must not widen every row of a large listing.
TEST(CliFormat, LongKindsAreCutToTheColumn)
{
    std::vector<entry> items(1000);
    for (size_t i = 0; i < items.size(); i++) {
        items[i].name = "n" + std::to_string(i);
        items[i].id = std::to_string(i);
        items[i].type = "Audio";
    }
    items[7].type = std::string(100000, 't');
    std::string table = format_listing(items);
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        ASSERT_LT(display_width(l), 120u) << l.substr(0, 200);
    EXPECT_NE(table.find(std::string(23, 't') + "\xE2\x80\xA6"), std::string::npos);
    EXPECT_NE(table.find("Audio"), std::string::npos);
}

} // namespace
