// SPDX-License-Identifier: MIT
// The search query record, and the reader of search and shelf answers: an
// items page or a bare array, held to a listing's rules (ids, duplicates,
// bounds), with the series or album of each entry in its "in" member.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lcjelly_wire.h"
#include "wire_test.h"

namespace {

// ---- the query ---------------------------------------------------------------

struct query_row {
    const char *json; // NULL: no query at all
    int rc;
    const char *msg;  // the message, or (rc 0) ignored
    // A refused row stops after its message, so these three are null and limit is 0 there by
    // aggregate initialisation. The loop reads them just for rows with rc 0, where nullptr means
    // the member must come back as null, not as an empty string.
    const char *text, *folder, *kinds;
    unsigned limit;
};

// The same 32 digits are spelled out in the raw string of the second row, which a constant can't
// be spliced into; change one and the other must follow.
const char kId[] = "0123456789abcdef0123456789abcdef";

// Each accepted row gives the whole record expected, so defaults are tested along with the member
// in question: 100 for an absent or null limit, null for a folder or kinds that is absent, null or
// empty. A refused row alters one thing in an otherwise good query, so that its message can come
// from that rule alone. In the row with two "text" members the first one stands.
TEST(SearchQuery, EachRuleOfTheQuery)
{
    const query_row rows[] = {
        // What a host sends, and the defaults.
        {R"({"text":"sintel"})", 0, "", "sintel", nullptr, nullptr, 100},
        {R"({"text":"a b&c=d","folder":"0123456789abcdef0123456789abcdef","kinds":["Movie","Episode"],"limit":5})",
         0, "", "a b&c=d", kId, "Movie,Episode", 5},
        {R"({"text":"x","folder":null,"kinds":null,"limit":null})", 0, "", "x", nullptr, nullptr, 100},
        {R"({"text":"x","folder":""})", 0, "", "x", nullptr, nullptr, 100},
        {R"({"text":"x","folder":4711})", 0, "", "x", "4711", nullptr, 100},
        {R"({"text":"x","kinds":[]})", 0, "", "x", nullptr, nullptr, 100},
        // Repeats go once, in the order first given.
        {R"({"text":"x","kinds":["Series","Audio","Series","MusicAlbum","Audio"]})", 0, "", "x", nullptr,
         "Series,Audio,MusicAlbum", 100},
        {R"({"text":"x","limit":1})", 0, "", "x", nullptr, nullptr, 1},
        {R"({"text":"x","limit":1000})", 0, "", "x", nullptr, nullptr, 1000},
        {R"({"text":"x","other":[1,2],"text":"second"})", 0, "", "x", nullptr, nullptr, 100},
        // The text.
        {nullptr, LCRCH_E_CONFIG, "search query is NULL"},
        {"", LCRCH_E_CONFIG, "search query is not a JSON object"},
        {"[\"x\"]", LCRCH_E_CONFIG, "search query is not a JSON object"},
        {"{\"text\":\"x\",}", LCRCH_E_CONFIG, "search query is not a JSON object"},
        {"{}", LCRCH_E_CONFIG, "search query has no text"},
        {R"({"text":null})", LCRCH_E_CONFIG, "search query has no text"},
        {R"({"text":42})", LCRCH_E_CONFIG, "search query has no text"},
        {R"({"Text":"x"})", LCRCH_E_CONFIG, "search query has no text"},
        {R"({"text":""})", LCRCH_E_CONFIG, "search text is empty"},
        {R"({"text":"a\u0000b"})", LCRCH_E_CONFIG, "search text holds a NUL character"},
        // The folder.
        {R"({"text":"x","folder":"0123456789abcdef0123456789abcde"})", LCRCH_E_CONFIG,
         "search folder is not an item id"},
        {R"({"text":"x","folder":"../../System/Info"})", LCRCH_E_CONFIG, "search folder is not an item id"},
        {R"({"text":"x","folder":true})", LCRCH_E_CONFIG, "search folder is not an item id"},
        {R"({"text":"x","folder":-1})", LCRCH_E_CONFIG, "search folder is not an item id"},
        // The kinds: the server's spellings only.
        {R"({"text":"x","kinds":"Movie"})", LCRCH_E_CONFIG, "search kinds is not an array"},
        {R"({"text":"x","kinds":["movie"]})", LCRCH_E_CONFIG,
         "search kinds holds a name that is not a server item kind"},
        {R"({"text":"x","kinds":["Movie,Series"]})", LCRCH_E_CONFIG,
         "search kinds holds a name that is not a server item kind"},
        {R"({"text":"x","kinds":["Movie&userId=1"]})", LCRCH_E_CONFIG,
         "search kinds holds a name that is not a server item kind"},
        {R"({"text":"x","kinds":["Movie\u0000"]})", LCRCH_E_CONFIG,
         "search kinds holds a name that is not a server item kind"},
        {R"({"text":"x","kinds":["Movie",3]})", LCRCH_E_CONFIG,
         "search kinds holds a name that is not a server item kind"},
        // The limit.
        {R"({"text":"x","limit":0})", LCRCH_E_CONFIG, "search limit is not 1 to 1000"},
        {R"({"text":"x","limit":1001})", LCRCH_E_CONFIG, "search limit is not 1 to 1000"},
        {R"({"text":"x","limit":-5})", LCRCH_E_CONFIG, "search limit is not 1 to 1000"},
        {R"({"text":"x","limit":10.0})", LCRCH_E_CONFIG, "search limit is not 1 to 1000"},
        {R"({"text":"x","limit":"10"})", LCRCH_E_CONFIG, "search limit is not 1 to 1000"},
        {R"({"text":"x","limit":18446744073709551615})", LCRCH_E_CONFIG, "search limit is not 1 to 1000"},
    };
    for (const query_row &r : rows) {
        SCOPED_TRACE(r.json ? r.json : "(NULL)");
        lcjelly_search_query q{};
        char msg[256] = "";
        // The record starts zeroed and the message empty, so a parser that failed without writing
        // a message would show up as "" against the row's text.
        int rc = lcjelly_search_query_parse(r.json, &q, msg, sizeof msg);
        EXPECT_EQ(rc, r.rc);
        if (rc == 0) {
            // The text helper turns a pointer into an optional string, so null against null is
            // equal and null against text is a plain mismatch; a strcmp on these pointers could
            // not take the null rows.
            EXPECT_EQ(wiretest::text(q.text), wiretest::text(r.text));
            EXPECT_EQ(wiretest::text(q.folder), wiretest::text(r.folder));
            EXPECT_EQ(wiretest::text(q.kinds), wiretest::text(r.kinds));
            EXPECT_EQ(q.limit, r.limit);
        } else {
            EXPECT_STREQ(msg, r.msg);
            // A refusal must hand back nothing, even when earlier members were good. For
            // {"text":"x","limit":0} the text is valid by itself, yet q.text has to be null once
            // the limit has failed the query.
            EXPECT_EQ(q.text, nullptr);
            EXPECT_EQ(q.folder, nullptr);
            EXPECT_EQ(q.kinds, nullptr);
        }
        // Runs after failures as well, so the free function has to accept a record whose pointers
        // are all null.
        lcjelly_search_query_free(&q);
    }
}

// Checks both sides of the text bound, 1024 bytes accepted and 1025 refused, then the bound on the
// query as a whole. One record serves all three calls, which is why the accepted text is freed
// before the next parse writes into it.
TEST(SearchQuery, TextAndQueryLengthsAreBounded)
{
    lcjelly_search_query q{};
    char msg[256] = "";
    std::string ok = "{\"text\":\"" + std::string(1024, 'a') + "\"}";
    ASSERT_EQ(lcjelly_search_query_parse(ok.c_str(), &q, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(strlen(q.text), 1024u);
    lcjelly_search_query_free(&q);
    std::string lng = "{\"text\":\"" + std::string(1025, 'a') + "\"}";
    EXPECT_EQ(lcjelly_search_query_parse(lng.c_str(), &q, msg, sizeof msg), LCRCH_E_CONFIG);
    EXPECT_STREQ(msg, "search text is longer than 1024 bytes");
    // A query padded past 64 KiB is refused before it is read.
    std::string big = "{\"text\":\"x\",\"pad\":\"" + std::string(64 * 1024, ' ') + "\"}";
    // The text is just "x" and unknown members are ignored elsewhere, so nothing but size can
    // refuse this one. The pad is 65536 spaces and the JSON around it adds 21 bytes, which puts
    // the query at 65557, over the 65536 allowed.
    EXPECT_EQ(lcjelly_search_query_parse(big.c_str(), &q, msg, sizeof msg), LCRCH_E_CONFIG);
    EXPECT_STREQ(msg, "search query is larger than 64 KiB");
}

// Only the sign of the result is tested: zero or more for a known kind, -1 for the rest. The match
// is exact in case and length, so "Movi", a prefix of a real kind, fails just as "Movies" does,
// and so does the empty name.
TEST(SearchQuery, KindsAreTheServersSpellings)
{
    for (const char *k : {"Movie", "Episode", "Series", "Audio", "MusicAlbum", "MusicArtist", "Video",
                          "AudioBook", "BoxSet", "Playlist", "Year"})
        EXPECT_GE(lcjelly_item_kind(k, strlen(k)), 0) << k;
    for (const char *k : {"movie", "MOVIE", "Movies", "Movi", "", "Album", "Track", "TvShow"})
        EXPECT_EQ(lcjelly_item_kind(k, strlen(k)), -1) << k;
}

// ---- the answers -------------------------------------------------------------

struct found_holder {
    // Zeroed at once so that the destructor can free it even if no read took place or the read
    // failed. The holder owns the strings inside, so pointers taken from f end with its scope.
    lcjelly_found f{};
    ~found_holder() { lcjelly_found_free(&f); }
};

struct read_result {
    int rc;
    std::string msg;
};

// Runs the reader with "latest" as the name of the answer, which is the word the expected messages
// begin with. The message is kept only on failure, so a success always compares as "". The bound
// of 100 is far above what most tests send; those about cutting pass their own.
read_result read(lcjelly_found *f, const std::string &body, lcjelly_found_form form, size_t most = 100)
{
    char msg[256] = "";
    read_result r;
    r.rc = lcjelly_parse_found(body.data(), body.size(), form, most, "latest", f, msg, sizeof msg);
    r.msg = r.rc ? msg : "";
    return r;
}

// Copies the ids in stored order, so one comparison covers which entries were kept, how many, and
// their sequence.
std::vector<std::string> ids(const lcjelly_found &f)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < f.items.n; i++)
        v.push_back(f.items.v[i].id);
    return v;
}

// Makes an id of the valid 32-digit form from a small number: hex(10) is 31 zeros and an "a". The
// buffer is 33 bytes for the digits and the closing NUL.
std::string hex(int n)
{
    char b[33];
    snprintf(b, sizeof b, "%032x", n);
    return b;
}

// The further members must bring their own leading comma, as in ",\"Type\":\"Later\"", since they
// are pasted straight after the name.
std::string obj(int n, const std::string &more = "")
{
    return "{\"Id\":\"" + hex(n) + "\",\"Name\":\"N" + std::to_string(n) + "\"" + more + "}";
}

TEST(FoundReader, TheArrayIsHeldToThePagesRules)
{
    // Not objects, no id, a bad id, a repeated id: passed over; the order
    // is the server's; the first of an id wins.
    const std::string elems = "[\"s\",7,null," + obj(3) + ",{\"Name\":\"no id\"},{\"Id\":\"" +
                              hex(9).substr(1) + "\"}," + obj(1) + "," + obj(3, ",\"Type\":\"Later\"") +
                              ",{\"Id\":12345,\"Name\":\"emby\"}," + obj(2) + "]";
    // The same elements go through both forms and must give the same entries. hex(9).substr(1) is
    // the bad id, with 31 digits instead of 32. The page claims a total of 99, which must neither
    // fail the read nor change the four entries found.
    for (lcjelly_found_form form : {LCJELLY_FOUND_ARRAY, LCJELLY_FOUND_PAGE}) {
        SCOPED_TRACE(form == LCJELLY_FOUND_ARRAY ? "bare array" : "items page");
        found_holder h;
        std::string body = form == LCJELLY_FOUND_ARRAY ? elems : "{\"Items\":" + elems + ",\"TotalRecordCount\":99}";
        read_result r = read(&h.f, body, form);
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(ids(h.f), (std::vector<std::string>{hex(3), hex(1), "12345", hex(2)}));
        // The first object with id 3 has no Type and the repeat says "Later". Null here proves
        // that the repeat was dropped whole and did not fill in what the first one lacked.
        EXPECT_EQ(h.f.items.v[0].type, nullptr);
    }
}

// The form is set by the caller and never guessed from the body: an items page is refused where an
// array is due, and the reverse. Member names are case-sensitive, so "items" is no Items. The
// array with a trailing comma holds one good object, yet nothing of it may be kept.
TEST(FoundReader, WhatIsNotTheAnswersShapeIsRefused)
{
    struct row {
        std::string body;
        lcjelly_found_form form;
        const char *msg;
    } const rows[] = {
        {"{\"Items\":[]}", LCJELLY_FOUND_ARRAY, "latest answered something that is not a JSON array"},
        {"null", LCJELLY_FOUND_ARRAY, "latest answered something that is not a JSON array"},
        {"[" + obj(1) + ",]", LCJELLY_FOUND_ARRAY, "latest answered something that is not a JSON array"},
        {"", LCJELLY_FOUND_ARRAY, "latest answered something that is not a JSON array"},
        {"[" + obj(1) + "]", LCJELLY_FOUND_PAGE, "latest answered something that is not a JSON object"},
        {"{\"items\":[]}", LCJELLY_FOUND_PAGE, "latest answer has no Items array"},
        {"{\"Items\":{}}", LCJELLY_FOUND_PAGE, "latest answer has no Items array"},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.body);
        found_holder h;
        read_result r = read(&h.f, w.body, w.form);
        EXPECT_EQ(r.rc, LCRCH_E_PROTOCOL);
        EXPECT_EQ(r.msg, w.msg);
        EXPECT_EQ(h.f.items.n, 0u);
    }
    found_holder h;
    // A null body of length 0 is a protocol error like any other unreadable one, and a null
    // message buffer of size 0 is allowed.
    EXPECT_EQ(lcjelly_parse_found(nullptr, 0, LCJELLY_FOUND_ARRAY, 10, "latest", &h.f, nullptr, 0),
              LCRCH_E_PROTOCOL);
    // An empty array is a good answer with no entries, unlike an empty body, which is refused
    // above.
    EXPECT_EQ(read(&h.f, "[]", LCJELLY_FOUND_ARRAY).rc, 0);
    EXPECT_EQ(h.f.items.n, 0u);
}

TEST(FoundReader, AServerThatSendsMoreIsCutAtTheBound)
{
    std::string body = "[";
    for (int i = 1; i <= 250; i++)
        body += (i > 1 ? "," : "") + obj(i);
    // Duplicates and bad elements before the bound do not count toward it.
    body = "[" + obj(1) + ",{}," + body.substr(1) + "]";
    // The body now starts with id 1, an empty object and id 1 again, followed by 2 to 250. Were
    // the two skipped elements counted, the first 100 would end at id 98 instead of 100.
    found_holder h;
    ASSERT_EQ(read(&h.f, body, LCJELLY_FOUND_ARRAY, 100).rc, 0);
    ASSERT_EQ(h.f.items.n, 100u);
    EXPECT_EQ(h.f.items.v[0].id, hex(1));
    EXPECT_EQ(h.f.items.v[99].id, hex(100));
    found_holder one;
    ASSERT_EQ(read(&one.f, body, LCJELLY_FOUND_ARRAY, 1).rc, 0);
    EXPECT_EQ(ids(one.f), std::vector<std::string>{hex(1)});
}

std::string found_json(const lcjelly_found &f, bool with_in)
{
    lcjelly_buf b{};
    EXPECT_EQ(lcjelly_found_json(&b, &f, with_in), 0);
    // The text must be copied before the buffer is freed, since it belongs to the buffer.
    std::string s = lcjelly_buf_str(&b);
    lcjelly_buf_free(&b);
    return s;
}

TEST(FoundReader, InIsTheSeriesElseTheAlbumElseNull)
{
    const std::string body =
        "{\"Items\":[" + obj(1, ",\"Type\":\"Episode\",\"SeriesName\":\"Series A\",\"Album\":\"not this\"") + "," +
        obj(2, ",\"Type\":\"Audio\",\"SeriesName\":\"\",\"Album\":\"Album \\\"1\\\"/B\"") + "," +
        obj(3, ",\"Type\":\"Movie\",\"SeriesName\":null,\"Album\":7") + "," +
        obj(4, ",\"SeriesName\":\"first\",\"SeriesName\":\"second\"") + "]}";
    found_holder h;
    ASSERT_EQ(read(&h.f, body, LCJELLY_FOUND_PAGE).rc, 0);
    ASSERT_EQ(h.f.items.n, 4u);
    // The in array runs parallel to items.v, one slot for each entry. The second entry has an
    // empty SeriesName, which counts as absent and lets the album through; the third has null and
    // a number, so neither serves and the slot is null.
    EXPECT_STREQ(h.f.in[0], "Series A");
    EXPECT_STREQ(h.f.in[1], "Album \"1\"/B");
    EXPECT_EQ(h.f.in[2], nullptr);
    EXPECT_STREQ(h.f.in[3], "first");

    // Each entry is the listing's, byte for byte, with "in" after it.
    const std::string with = found_json(h.f, true);
    const std::string without = found_json(h.f, false);
    std::string want = "{\"items\":[", plain = "{\"items\":[";
    // These are the JSON spellings of the four values: quotes are escaped, the slash is not. The
    // list is indexed by entry, which the assertion on four items above keeps within range.
    const char *in_json[] = {"\"Series A\"", "\"Album \\\"1\\\"/B\"", "null", "\"first\""};
    for (size_t i = 0; i < h.f.items.n; i++) {
        std::string e = wiretest::entry_json(h.f.items.v[i]);
        plain += (i ? "," : "") + e;
        // Dropping the closing brace of the plain entry lets "in" be added as its last member
        // before the brace is put back.
        want += (i ? "," : "") + e.substr(0, e.size() - 1) + ",\"in\":" + in_json[i] + "}";
    }
    EXPECT_EQ(with, want + "]}");
    EXPECT_EQ(without, plain + "]}");
    // The expected texts above are built with a helper; this literal fixes the actual bytes where
    // the listing's last member meets "in".
    EXPECT_NE(with.find("\"available\":false,\"in\":\"Series A\"}"), std::string::npos);

    found_holder none;
    // A result that was never filled still writes a complete object with an empty array.
    EXPECT_EQ(found_json(none.f, true), "{\"items\":[]}");
}

} // namespace
