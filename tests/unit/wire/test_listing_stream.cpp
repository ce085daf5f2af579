// SPDX-License-Identifier: MIT
// A folder listing written out as its pages are read, against the same pages
// held in an accumulator and written at the end: the same bytes, the same
// results and messages; and in-place reading of a collected body, against
// strict reading of its copy: the same documents accepted and refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "item_reader.h"
#include "lcjelly_json.h"
#include "lcjelly_wire.h"
#include "wire_test.h"

namespace {

using wiretest::fixture;

// A body as the request driver hands it over: writable, followed by zero
// padding.
std::vector<char> padded(const std::string &s)
{
    std::vector<char> v(s.begin(), s.end());
    v.resize(s.size() + wire::kInsituPad, '\0');
    return v;
}

struct outcome {
    int rc = 0;
    std::string msg;
    std::vector<size_t> page_n;
    std::vector<long long> total;
    std::string json; // the listing, when every page was read
    bool operator==(const outcome &) const = default;
};

void PrintTo(const outcome &o, std::ostream *os)
{
    *os << "rc " << o.rc << " msg \"" << o.msg << "\" json " << o.json.substr(0, 400);
}

// The accumulator's way: every page read (strictly) into one accumulator,
// the listing written at the end.
outcome held(const std::vector<std::string> &pages)
{
    outcome o;
    lcjelly_items acc{};
    lcjelly_items_guard g{&acc};
    for (const std::string &p : pages) {
        char msg[256] = "";
        size_t n = 999;
        long long total = 999;
        o.rc = lcjelly_parse_items_page(p.data(), p.size(), &acc, &n, &total, msg, sizeof msg);
        o.page_n.push_back(n);
        o.total.push_back(total);
        if (o.rc != 0) {
            o.msg = msg;
            return o;
        }
    }
    lcjelly_buf b{};
    lcjelly_buf_guard bg{&b};
    EXPECT_EQ(lcjelly_items_json(&b, &acc), 0);
    o.json = lcjelly_buf_str(&b);
    return o;
}

// The streamed way: each page read in place and written out at once.
outcome streamed(const std::vector<std::string> &pages)
{
    outcome o;
    lcjelly_items seen{};
    lcjelly_items_guard g{&seen};
    lcjelly_buf b{};
    lcjelly_buf_guard bg{&b};
    EXPECT_EQ(lcjelly_listing_open(&b), 0);
    for (const std::string &p : pages) {
        std::vector<char> body = padded(p);
        char msg[256] = "";
        size_t n = 999;
        long long total = 999;
        o.rc = lcjelly_listing_page(body.data(), p.size(), &seen, &b, &n, &total, msg, sizeof msg);
        o.page_n.push_back(n);
        o.total.push_back(total);
        if (o.rc != 0) {
            o.msg = msg;
            return o;
        }
    }
    EXPECT_EQ(lcjelly_listing_close(&b), 0);
    o.json = lcjelly_buf_str(&b);
    return o;
}

// The way the listing reads a page as its answer arrives: pieces of `piece`
// bytes (0: of sizes from a fixed random sequence) appended to a window
// that keeps only what the page stream has not used, as the request driver
// keeps it, then the last call.
outcome fed(const std::vector<std::string> &pages, size_t piece)
{
    outcome o;
    lcjelly_items seen{};
    lcjelly_items_guard g{&seen};
    lcjelly_buf b{};
    lcjelly_buf_guard bg{&b};
    EXPECT_EQ(lcjelly_listing_open(&b), 0);
    unsigned rnd = 12345;
    size_t held_most = 0;
    for (const std::string &p : pages) {
        lcjelly_page_stream ps;
        lcjelly_page_stream_start(&ps, &seen, &b);
        std::vector<char> w(p.size() + wire::kInsituPad, '\0');
        size_t n = 0;
        auto take = [&](size_t used) {
            EXPECT_LE(used, n);
            memmove(w.data(), w.data() + used, n - used);
            n -= used;
            memset(w.data() + n, 0, wire::kInsituPad);
        };
        for (size_t off = 0; off < p.size();) {
            rnd = rnd * 1103515245u + 12345u;
            size_t k = std::min(piece ? piece : 1 + (rnd >> 16) % 700, p.size() - off);
            memcpy(w.data() + n, p.data() + off, k);
            n += k;
            off += k;
            take(lcjelly_page_stream_feed(&ps, w.data(), n, false));
            held_most = std::max(held_most, n);
        }
        take(lcjelly_page_stream_feed(&ps, w.data(), n, true));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(ps.fed, p.size());
        char msg[256] = "";
        size_t pn = 999;
        long long total = 999;
        o.rc = lcjelly_page_stream_end(&ps, &pn, &total, msg, sizeof msg);
        o.page_n.push_back(pn);
        o.total.push_back(total);
        if (o.rc != 0) {
            o.msg = msg;
            return o;
        }
    }
    EXPECT_EQ(lcjelly_listing_close(&b), 0);
    o.json = lcjelly_buf_str(&b);
    return o;
}

// Every way of cutting the pages gives what reading them whole gives.
void expect_fed_as_whole(const std::vector<std::string> &pages)
{
    const outcome want = streamed(pages);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}, size_t{0},
                         ~size_t{0}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        EXPECT_EQ(fed(pages, piece), want);
    }
}

std::string page_of(const std::vector<std::string> &items, const char *tail = "")
{
    std::string s = "{\"Items\":[";
    for (size_t i = 0; i < items.size(); i++)
        s += (i ? "," : "") + items[i];
    return s + "]" + tail + "}";
}

std::string hex_id(unsigned i)
{
    char b[40];
    snprintf(b, sizeof b, "%08x%024x", i, i * 2654435761u);
    return b;
}

TEST(StreamedListing, WritesWhatTheAccumulatorWrites)
{
    const std::string a = hex_id(1), b = hex_id(2), c = hex_id(3);
    const std::string track = "{\"Name\":\"Song\",\"Id\":\"" + a +
                              "\",\"Type\":\"Audio\",\"MediaType\":\"Audio\",\"Container\":\"flac\","
                              "\"ParentId\":\"" + b + "\",\"ProductionYear\":1999,"
                              "\"MediaSources\":[{\"Size\":1234}],"
                              "\"ProviderIds\":{\"IMDB\":\"tt1\",\"tmdb\":\"77\"}}";
    const struct {
        const char *what;
        std::vector<std::string> pages;
    } cases[] = {
        {"empty page", {"{\"Items\":[],\"TotalRecordCount\":0}"}},
        {"one full item", {page_of({track}, ",\"TotalRecordCount\":1")}},
        {"names to clean, fall back and escape",
         {page_of({"{\"Id\":\"" + a + "\",\"Name\":\"a/b\\u0001c\"}",
                   "{\"Id\":\"" + b + "\",\"Name\":\"..\"}", "{\"Id\":\"" + c + "\"}",
                   "{\"Id\":\"4\",\"Name\":\"say \\\"hi\\\" \\\\ \\u00e9\\u65e5\"}",
                   "{\"Id\":\"5\",\"Name\":\"" + std::string(1025, 'x') + "\"}",
                   "{\"Id\":\"6\",\"Name\":\"" + std::string(1024, '/') + "\"}",
                   "{\"Id\":\"7\",\"Name\":\"bad \\udc00 half\"}"})}},
        {"texts holding an escaped NUL end there, as their copies do",
         {page_of({"{\"Id\":\"" + a + "\",\"Name\":\"ab\\u0000cd\",\"Type\":\"Mo\\u0000vie\","
                   "\"Container\":\"\\u0000\",\"ParentId\":\"12\\u00003\"}"})}},
        {"integer ids, folders, sizes and years",
         {page_of({"{\"Id\":42,\"IsFolder\":true,\"Size\":9,\"ParentId\":7}",
                   "{\"Id\":\"43\",\"IsFolder\":\"TRUE\",\"MediaSources\":[{\"Size\":5.5}]}",
                   "{\"Id\":\"44\",\"Size\":-7,\"ProductionYear\":1799}",
                   "{\"Id\":\"45\",\"Size\":1e300,\"ProductionYear\":9999,\"Name\":\"t\"}"})}},
        {"dropped elements and duplicates on one page",
         {page_of({"\"str\"", "17", "{\"Name\":\"no id\"}", "{\"Id\":\"" + a.substr(1) + "\"}",
                   "{\"Id\":\"" + a + "\",\"Name\":\"first\"}", "{\"Id\":\"" + a + "\",\"Name\":\"again\"}",
                   "{\"Id\":\"" + b + "\",\"Id\":\"" + c + "\"}", "{\"Id\":\"" + b + "\"}", "null",
                   "{\"Id\":[1]}", "{\"Id\":\"" + c + "\"}"},
                  ",\"TotalRecordCount\":\"11\"")}},
        {"duplicates across pages keep the first",
         {page_of({"{\"Id\":\"" + a + "\",\"Name\":\"one\"}", "{\"Id\":\"" + b + "\"}"},
                  ",\"TotalRecordCount\":3"),
          page_of({"{\"Id\":\"" + b + "\",\"Name\":\"two\"}", "{\"Id\":\"" + c + "\"}",
                   "{\"Id\":\"" + a + "\"}"},
                  ",\"TotalRecordCount\":3")}},
        {"a later page that is no page", {page_of({track}), "{\"Items\":{}}"}},
        {"a later page that is no JSON", {page_of({track}), "{\"Items\":[}"}},
        {"real answers",
         {fixture("real/get_tracks0.json"), fixture("real/get_albums0.json"),
          fixture("real/get_music_root1.json"), fixture("real/get-media-folders.json"),
          fixture("real/tracks-nosource.json")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        outcome want = held(c.pages);
        EXPECT_EQ(streamed(c.pages), want);
        expect_fed_as_whole(c.pages);
    }
}

// Enough ids on one page and the next for the set to grow and be rebuilt
// several times, with the look-ahead meeting non-objects and integer ids
// between them.
TEST(StreamedListing, ManyIdsAcrossRebuilds)
{
    std::vector<std::string> first, second;
    for (unsigned i = 0; i < 3000; i++) {
        first.push_back("{\"Id\":\"" + hex_id(i) + "\",\"Name\":\"n" + std::to_string(i) + "\"}");
        if (i % 7 == 0)
            first.push_back(i % 2 ? "1" : "{\"Id\":" + std::to_string(i) + "}");
    }
    for (unsigned i = 1500; i < 4500; i++)
        second.push_back("{\"Id\":\"" + hex_id(i) + "\"}");
    std::vector<std::string> pages = {page_of(first, ",\"TotalRecordCount\":4500"), page_of(second)};
    outcome want = held(pages);
    ASSERT_EQ(want.rc, 0);
    EXPECT_EQ(streamed(pages), want);
    EXPECT_EQ(fed(pages, 0), want);
    EXPECT_EQ(fed(pages, 4096), want);
}

TEST(StreamedListing, ItemLimitAsTheAccumulator)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < LCJELLY_MAX_ITEMS; i++)
        items.push_back("{\"Id\":\"" + std::to_string(i + 1) + "\"}");
    std::vector<std::string> pages = {page_of(items, ",\"TotalRecordCount\":100001"),
                                      page_of({"{\"Id\":\"1\"}", "{\"Id\":\"x\"}"}),
                                      page_of({"{\"Id\":\"100001\"}"})};
    outcome want = held(pages);
    EXPECT_EQ(want.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(want.msg, "folder has more than 100000 items");
    EXPECT_EQ(streamed(pages), want);
    EXPECT_EQ(fed(pages, 65536), want);
}

// The listing bound, written out: the first entry that would take the
// listing past 256 MiB fails the page that brings it, at the same item as the
// accumulator (whose figures ItemsPage.ListingSizeLimit checks), and the
// listing written so far stays within the bound.
TEST(StreamedListing, SizeLimitAsTheAccumulator)
{
    const std::string title(60000, 't');
    auto page = [&](size_t first) {
        std::string s = "{\"Items\":[";
        for (size_t i = first; i < first + 500; i++)
            s += (i == first ? "" : ",") + std::string("{\"Id\":\"") + hex_id(static_cast<unsigned>(i)) +
                 "\",\"Name\":\"" + title + "\"}";
        return s + "]}";
    };
    const size_t entry = held({page(1)}).json.size() / 500 - 1;
    const size_t limit = size_t{256} * 1024 * 1024;
    const size_t fits = (limit - 12 + 1) / (entry + 1);

    lcjelly_items seen{};
    lcjelly_items_guard g{&seen};
    lcjelly_buf b{};
    lcjelly_buf_guard bg{&b};
    ASSERT_EQ(lcjelly_listing_open(&b), 0);
    int rc = 0;
    char msg[256] = "";
    size_t pages = 0;
    while (rc == 0 && seen.n < fits + 500) {
        std::vector<char> body = padded(page(1 + pages * 500));
        size_t n = 0;
        long long total = 0;
        rc = lcjelly_listing_page(body.data(), body.size() - wire::kInsituPad, &seen, &b, &n, &total,
                                  msg, sizeof msg);
        pages++;
    }
    EXPECT_EQ(rc, LCRCH_E_PROTOCOL);
    EXPECT_STREQ(msg, "listing is larger than 256 MiB");
    EXPECT_EQ(pages, fits / 500 + 1);
    EXPECT_EQ(seen.n, fits);
    EXPECT_LE(b.n + 2, limit);
}

// ---- reading in place ------------------------------------------------------------

const char *const kDocuments[] = {
    "{}", "[]", "{\"Items\":[]}", " \t\r\n{\"a\":1} \n", "{\"a\":1}x", "{\"a\":1}{}", "{\"a\":",
    "{\"a\":1,}", "[1,]", "{'a':1}", "// c\n{}", "/* c */{}", "{\"a\":NaN}", "{\"a\":Infinity}",
    "{\"a\":-0}", "{\"a\":01}", "{\"a\":1e999}", "{\"a\":18446744073709551616}", "{\"a\":.5}",
    "{\"a\":\"\\u0000\"}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\\udc00\\ud800\"}", "{\"a\":\"\\x41\"}",
    "{\"a\":\"\xff\"}", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "\xef\xbb\xbf{}",
    "{\"a\":tru}", "{\"a\":nul}", "{\"a\":true false}", "\"just a string\"", "12", "", " ",
    "{\"a\":\"tab\there\"}", "{\"Items\":[{\"Id\":\"1\"}],\"TotalRecordCount\":1}",
};

TEST(InSitu, AcceptsAndRefusesWhatStrictReadingDoes)
{
    std::vector<std::string> docs(std::begin(kDocuments), std::end(kDocuments));
    docs.push_back(std::string("{\"a\":\"x\0y\"}", 11)); // a raw NUL inside a string
    docs.push_back(std::string("{}\0", 3));               // a NUL after the document
    docs.push_back(std::string("{\"a\":1", 6) + std::string(3, '\0') + "}");
    docs.push_back(fixture("real/get_tracks0.json"));
    for (const std::string &d : docs) {
        SCOPED_TRACE(d.substr(0, 60));
        wire::doc strict(wire::read_json(d.data(), d.size()));
        std::vector<char> body = padded(d);
        wire::doc insitu(wire::read_json_insitu(body.data(), d.size()));
        EXPECT_EQ(strict.get() != nullptr, insitu.get() != nullptr);
        // As a page: the same result, message and items.
        lcjelly_items a{}, b{};
        lcjelly_items_guard ga{&a}, gb{&b};
        char ma[256] = "", mb[256] = "";
        size_t na = 9, nb = 9;
        long long ta = 9, tb = 9;
        std::vector<char> again = padded(d);
        int ra = lcjelly_parse_items_page(d.data(), d.size(), &a, &na, &ta, ma, sizeof ma);
        int rb = lcjelly_parse_items_page_insitu(again.data(), d.size(), &b, &nb, &tb, mb, sizeof mb);
        EXPECT_EQ(ra, rb);
        EXPECT_STREQ(ma, mb);
        EXPECT_EQ(na, nb);
        EXPECT_EQ(ta, tb);
        ASSERT_EQ(a.n, b.n);
        for (size_t i = 0; i < a.n; i++)
            EXPECT_STREQ(a.v[i].id, b.v[i].id);
    }
}

// A page read as its answer arrives, against the same page read whole: the
// same result and message, count, total and listing, whatever the page's
// shape and wherever the pieces are cut.
TEST(StreamedListing, PagesFedInPiecesAsWhole)
{
    const std::string a = hex_id(1), b = hex_id(2);
    const std::string ia = "{\"Id\":\"" + a + "\",\"Name\":\"A\"}", ib = "{\"Id\":\"" + b + "\"}";
    std::vector<std::string> docs(std::begin(kDocuments), std::end(kDocuments));
    docs.push_back(std::string("{\"Items\":[\"x\0y\"]}", 17));
    docs.push_back(std::string("{\"Items\":[]}\0", 13));
    const std::string shapes[] = {
        "{\"TotalRecordCount\":2,\"Items\":[" + ia + "," + ib + "]}",
        " {\n \"Items\" :\t[ " + ia + " ,\r\n" + ib + " ] , \"TotalRecordCount\" : 2 } \n",
        "{\"Items\":{},\"Items\":[" + ia + "]}",
        "{\"Items\":[" + ia + "],\"Items\":[" + ib + "],\"TotalRecordCount\":1,\"TotalRecordCount\":9}",
        "{\"It\\u0065ms\":[" + ia + "]}",
        "{\"Items\\u0000\":[" + ia + "]}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":-5}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":\"3\"}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":2.75}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":{\"a\":[1,{\"b\":\"]}\"}]}}",
        "{\"Items\":[ ]}",
        "{\"Items\":[" + ia + ",]}",
        "{\"Items\":[" + ia + " " + ib + "]}",
        "{\"Items\":[," + ia + "]}",
        "{\"Items\":[" + ia + ",," + ib + "]}",
        "{\"Items\":[1,-2.5e3,true,false,null,\"s\",[],[[1],{}],{\"Id\":\"\\\"]}\"}," + ia + "]}",
        "{\"Items\":[01]}", "{\"Items\":[1-2]}", "{\"Items\":[-]}", "{\"Items\":[truex]}",
        "{\"Items\":[nul]}", "{\"Items\":[1.]}", "{\"Items\":[\"a\\q\"]}",
        "{\"Items\":[{\"Id\":\"" + a + "\",\"Name\":\"a\\\"]},{\\\\\"}]}",
        "{\"Items\":[" + ia + "]", "{\"Items\":[" + ia, "{\"Items\":[" + ia + "]}}",
        "{\"Items\":[" + ia + "]} x", "{\"Items\":[" + ia + "],}", "{\"Items\":[" + ia + "] \"b\":1}",
        "{\"Items\" [" + ia + "]}", "{\"Items\":[" + ia + "]\"TotalRecordCount\":1}",
        "{,\"Items\":[]}", "{\"a\":1,\"Items\":[" + ia + "],\"b\":[1,2,{\"c\":\"d\"}]}",
        "[" + ia + "]", "{\"Items\":7}", "{\"Items\":\"[]\"}", "{\"items\":[" + ia + "]}",
        "{\"Items\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
        "{\"a\":1-2,\"Items\":[]}", "{\"a\":truex,\"Items\":[]}", "{\"TotalRecordCount\":5e,\"Items\":[]}",
        "{\"a\\u0001\":1,\"Items\":[" + ia + "]}", "{\"a\x01\":1,\"Items\":[" + ia + "]}",
        "{\"It\xc3\xa8ms\":[" + ia + "],\"Items\":[]}", "{\"Items\":[" + ia + "],\"TotalRecordCount\":01}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":-0}", "{\"Items\":[" + ia + "],\"TotalRecordCount\":-}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":123456789012345678901}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":999999999999999999}",
        "{\"Items\":[" + ia + "],\"TotalRecordCount\":12,\"StartIndex\":1.5e3}",
        "{\"Items\":[],\"TotalRecordCount\":1.5.5}", "{\"Items\":[],\"a\":nullnull}",
        "{\"Items\":[" + ia + "],\"x\":\"" + std::string(300, '\\') + "\"}",
        "{\"Items\":[" + ia + "],\"x\":\"" + std::string(301, '\\') + "\"}",
    };
    for (const std::string &d : shapes)
        docs.push_back(d);
    for (const std::string &d : docs) {
        SCOPED_TRACE(d.substr(0, 80));
        expect_fed_as_whole({d});
    }
    // Runs of elements longer than one read, elements longer than a run,
    // and an item refused in the middle of a page that is whole, or not.
    std::vector<std::string> many, long_ones;
    for (unsigned i = 0; i < 6000; i++)
        many.push_back("{\"Id\":\"" + hex_id(i + 10) + "\",\"Name\":\"n" + std::to_string(i) + "\"}");
    for (unsigned i = 0; i < 5; i++)
        long_ones.push_back("{\"Id\":\"" + hex_id(i + 10) + "\",\"Name\":\"" + std::string(150000 + i, 'l') + "\"}");
    for (unsigned i = 0; i < 6000; i += 7) // objects inside that begin as elements do
        many[i].insert(many[i].size() - 1, ",\"S\":[{\"Id\":\"a\"},{\"Id\":\"b\"}]");
    std::string bad_late = page_of(many);
    bad_late.insert(bad_late.size() - 2, ",x");
    for (const auto &pages : {std::vector<std::string>{page_of(many, ",\"TotalRecordCount\":6000")},
                              std::vector<std::string>{page_of(long_ones)},
                              std::vector<std::string>{page_of(many), bad_late}, std::vector<std::string>{bad_late}}) {
        const outcome want = streamed(pages);
        for (size_t piece : {size_t{0}, size_t{1000}, size_t{65536}, ~size_t{0}}) {
            SCOPED_TRACE(testing::Message() << pages.size() << " pages, pieces of " << piece);
            EXPECT_EQ(fed(pages, piece), want);
        }
    }
}

// Random pages of names made of the bytes a scan must not be fooled by
// (escaped quotes and backslashes, brackets and braces inside strings, runs
// of backslashes across the places pieces are cut), some of them spoiled by
// one byte changed, dropped or doubled: fed in pieces, each reads as whole.
TEST(StreamedListing, RandomPagesFedAsWhole)
{
    static const char *const bits[] = {"a", "\\\"", "\\\\", "]", "}", "[", "{", ",", "\\u0041", "\\/",
                                       "\\n", "\u00e9", " ", ":", "\\\\\\\"", "x\\\\"};
    unsigned r = 7;
    auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 8; };
    for (int round = 0; round < 320; round++) {
        const bool large = round >= 300; // past a run: cut by guesses while pieces arrive
        std::vector<std::string> items;
        size_t count = large ? 3000 + next() % 2000 : next() % 40;
        for (size_t i = 0; i < count; i++) {
            std::string name;
            for (size_t k = next() % 30; k > 0; k--)
                name += bits[next() % (sizeof bits / sizeof *bits)];
            // Some hold objects that begin as an element does: a place
            // where a run seems to end, and does not.
            std::string nested = next() % 4 == 0 ? ",\"Sub\":[{\"Id\":\"q\"},{\"Id\":\"r\"}]" : "";
            std::string item = "{\"Id\":\"" + hex_id(static_cast<unsigned>(next() % 50)) + "\",\"Name\":\"" + name +
                               "\"" + nested + ",\"UserData\":{\"Played\":true,\"Key\":[1,{\"k\":\"" + name +
                               "\"}]}}";
            items.push_back(next() % 9 == 0 ? "\"" + name + "\"" : item);
        }
        std::string page = page_of(items, next() % 2 ? ",\"TotalRecordCount\":40" : "");
        if (next() % 3 == 0 && !page.empty()) { // spoil it
            size_t at = next() % page.size();
            switch (next() % 3) {
            case 0: page[at] = static_cast<char>("\"\\{}[],: x"[next() % 11]); break;
            case 1: page.erase(at, 1); break;
            default: page.insert(at, 1, page[at]); break;
            }
        }
        SCOPED_TRACE(page.substr(0, 200));
        const outcome want = streamed({page});
        for (size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{0}, size_t{300}, size_t{16384}}) {
            if (large && piece < 300)
                continue;
            EXPECT_EQ(fed({page}, piece), want) << "pieces of " << piece;
        }
    }
}

// Taken back to a mark, the listing and its id set are as they were: an id
// kept is still a duplicate, an id taken back may come again.
TEST(StreamedListing, TakenBackToAMark)
{
    auto ids = [](std::initializer_list<unsigned> v) {
        std::vector<std::string> items;
        for (unsigned i : v)
            items.push_back("{\"Id\":\"" + hex_id(i) + "\",\"Name\":\"n" + std::to_string(i) + "\"}");
        return page_of(items);
    };
    lcjelly_items seen{};
    lcjelly_items_guard g{&seen};
    lcjelly_buf b{};
    lcjelly_buf_guard bg{&b};
    ASSERT_EQ(lcjelly_listing_open(&b), 0);
    auto read = [&](const std::string &p) {
        std::vector<char> body = padded(p);
        char msg[256] = "";
        size_t n = 0;
        long long total = 0;
        ASSERT_EQ(lcjelly_listing_page(body.data(), p.size(), &seen, &b, &n, &total, msg, sizeof msg), 0) << msg;
    };
    read(ids({1, 2, 3}));
    const lcjelly_listing_mark m = lcjelly_listing_mark_of(&b, &seen);
    const std::string at_mark = lcjelly_buf_str(&b);
    std::vector<unsigned> many;
    for (unsigned i = 4; i < 400; i++) // enough for the set to grow past the mark
        many.push_back(i);
    std::string p = "{\"Items\":[";
    for (unsigned i : many)
        p += (i == 4 ? "" : ",") + std::string("{\"Id\":\"") + hex_id(i) + "\"}";
    read(p + "]}");
    lcjelly_listing_back(&b, &seen, &m);
    EXPECT_EQ(lcjelly_buf_str(&b), at_mark);
    EXPECT_EQ(seen.n, 3u);
    read(ids({2, 5, 3, 7, 5}));
    ASSERT_EQ(lcjelly_listing_close(&b), 0);
    EXPECT_EQ(std::string(lcjelly_buf_str(&b)), held({ids({1, 2, 3}), ids({5, 7})}).json);
}

// The documents of a series take one block in turn: it grows only for a
// document that needs more, a smaller one reuses it, and a document read
// while another holds it gets memory of its own. Each reads as alone.
TEST(InSitu, DocumentsOfASeriesShareOneBlock)
{
    auto array = [](size_t n) {
        std::string s = "[";
        for (size_t i = 0; i < n; i++)
            s += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
        return s + "]";
    };
    lcjelly_doc_block blk{};
    const yyjson_alc alc = wire::block_alc(&blk);
    auto read = [&](const std::string &text, std::vector<char> *body) {
        *body = padded(text);
        return wire::read_json_insitu(body->data(), text.size(), &alc);
    };
    std::vector<char> b1, b2, b3, b4;
    {
        wire::doc d(read(array(1000), &b1));
        ASSERT_NE(d.get(), nullptr);
        EXPECT_EQ(yyjson_arr_size(d.root()), 1000u);
        EXPECT_TRUE(blk.busy);
        // A second document while the first holds the block.
        wire::doc e(read(array(10), &b2));
        ASSERT_NE(e.get(), nullptr);
        EXPECT_EQ(yyjson_arr_size(e.root()), 10u);
        EXPECT_NE(static_cast<void *>(e.get()), blk.p);
    }
    EXPECT_FALSE(blk.busy);
    void *first = blk.p;
    const size_t cap = blk.cap;
    {
        wire::doc d(read(array(300), &b3)); // smaller: the same block
        EXPECT_EQ(static_cast<void *>(d.get()), first);
        EXPECT_STREQ(yyjson_get_str(yyjson_arr_get(d.root(), 299)), "299");
    }
    EXPECT_EQ(blk.cap, cap);
    {
        wire::doc d(read(array(5000), &b4)); // larger: the block grows
        ASSERT_NE(d.get(), nullptr);
        EXPECT_STREQ(yyjson_get_str(yyjson_arr_get(d.root(), 4999)), "4999");
        EXPECT_GT(blk.cap, cap);
    }
    // Values denser than the reader's estimate make it grow the block
    // while reading.
    std::string dense = "[" + std::string(200000, '1');
    for (size_t i = 1; i < dense.size(); i++)
        if (i % 2 == 0)
            dense[i] = ',';
    dense.back() = '1';
    dense += "]";
    {
        std::vector<char> b5;
        wire::doc d(read(dense, &b5));
        ASSERT_NE(d.get(), nullptr);
        EXPECT_EQ(yyjson_arr_size(d.root()), 100000u);
        EXPECT_EQ(static_cast<void *>(d.get()), blk.p);
    }
    EXPECT_FALSE(blk.busy);
    free(blk.p);
}

// Names are cleaned without checking their UTF-8 again, since the reading
// refuses any text that is not well-formed: every such string makes the
// whole page unreadable, never a name.
TEST(InSitu, TextsThatAreNotUtf8NeverReachAName)
{
    for (const char *name : {"\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
                             "\"a\xe2\x82\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\""}) {
        SCOPED_TRACE(name);
        std::string page = "{\"Items\":[{\"Id\":\"1\",\"Name\":" + std::string(name) + "}]}";
        EXPECT_EQ(held({page}).rc, LCRCH_E_PROTOCOL);
        EXPECT_EQ(streamed({page}).rc, LCRCH_E_PROTOCOL);
    }
}

} // namespace
