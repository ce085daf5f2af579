// SPDX-License-Identifier: MIT
// /Items pages into the accumulator, its id set and growth, the item limit,
// the listing JSON and the exported page renderer.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "lcjelly.h"
#include "item_reader.h"
#include "lcjelly_wire.h"
#include "lcjelly_json.h"
#include "oom_child.h"
#include "wire_test.h"

namespace {

using wiretest::item_holder;

// Frees the accumulator when the test body ends, including the early return a failed ASSERT makes.
// Don't copy a holder: two destructors would then run on the same pointers.
struct acc_holder {
    lcjelly_items it{};
    ~acc_holder() { lcjelly_items_free(&it); }
};

// What one call of the page reader answered. msg is filled only for a nonzero rc, so tests can
// stream it into a failed assertion or compare it with the expected text.
struct page_result {
    int rc;
    std::string msg;
    size_t page_n;
    long long total;
};

// Runs one body through lcjelly_parse_items_page. The accumulator is the caller's, so successive
// calls act as successive pages of one folder.
page_result read_page(lcjelly_items *acc, const std::string &body)
{
    page_result r{};
    char msg[256] = "";
    // 999 is a value no case here expects, so an out-parameter the parser forgets to write shows
    // up as a mismatch. Zero would hide that for an empty page.
    r.page_n = 999;
    r.total = 999;
    r.rc = lcjelly_parse_items_page(body.data(), body.size(), acc, &r.page_n, &r.total, msg,
                                    sizeof msg);
    // On success the buffer's content is ignored. On failure it is copied out, since msg ends with
    // this function.
    r.msg = r.rc ? msg : "";
    return r;
}

// A page of bare items with the given ids (JSON values, already quoted).
std::string page_of(const std::vector<std::string> &id_values)
{
    // The values go in unquoted, so a caller chooses the JSON type: page_of({"\"1\"", "2"}) gives
    // {"Items":[{"Id":"1"},{"Id":2}]}, one string id and one number.
    std::string s = "{\"Items\":[";
    for (size_t i = 0; i < id_values.size(); i++) {
        if (i)
            s += ',';
        s += "{\"Id\":" + id_values[i] + "}";
    }
    return s + "]}";
}

// The decimal text of i as a JSON string, ready for page_of: 7 becomes "7" with its quotes.
std::string quoted_num(size_t i) { return "\"" + std::to_string(i) + "\""; }

// Renders the accumulator with the plain writer, which leaves the items in place. The checks use
// EXPECT because ASSERT needs a function returning void.
std::string listing(const lcjelly_items &it)
{
    lcjelly_buf b{};
    EXPECT_EQ(lcjelly_items_json(&b, &it), 0);
    // The text must be copied before the buffer that owns it is freed.
    std::string s = lcjelly_buf_str(&b);
    lcjelly_buf_free(&b);
    return s;
}

// Two ids made of hex digits only, equal in length and differing in every character, so neither
// can pass for the other.
constexpr const char *kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char *kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// ---- the page reader -------------------------------------------------------------

TEST(ItemsPage, Failures)
{
    // The two messages split the failures in order: first the body must parse as exactly one JSON
    // object, then that object must have an Items array. A trailing comma or a second document
    // after the first already fails the first step.
    const char *not_obj = "/Items answered something that is not a JSON object";
    const char *no_arr = "/Items answer has no Items array";
    // Member names match by case, so "items" is not found. When Items is given twice the first one
    // counts, which is why null followed by an array still fails.
    struct {
        std::string body;
        const char *msg;
    } const cases[] = {
        {"", not_obj},
        {"<html>", not_obj},
        {"[]", not_obj},
        {"null", not_obj},
        {R"({"Items":[],})", not_obj},
        {R"({"Items":[]}{})", not_obj},
        {"{}", no_arr},
        {R"({"Items":null})", no_arr},
        {R"({"Items":{}})", no_arr},
        {R"({"Items":"[]"})", no_arr},
        {R"({"items":[]})", no_arr},
        // The total is only read from a page that has its array.
        {R"({"TotalRecordCount":5,"Items":null,"Items":[]})", no_arr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        acc_holder a;
        page_result r = read_page(&a.it, c.body);
        EXPECT_EQ(r.rc, LCRCH_E_PROTOCOL);
        EXPECT_EQ(r.msg, c.msg);
        // A failed page must still set both out-parameters: no objects counted, and -1 for an
        // unknown total.
        EXPECT_EQ(r.page_n, 0u);
        EXPECT_EQ(r.total, -1);
        EXPECT_EQ(a.it.n, 0u);
    }
    // A null body of length 0 is treated as an empty one. The outputs start at 5 so that the reset
    // to 0 and -1 is visible.
    acc_holder a;
    size_t n = 5;
    long long total = 5;
    char msg[80];
    EXPECT_EQ(lcjelly_parse_items_page(nullptr, 0, &a.it, &n, &total, msg, sizeof msg),
              LCRCH_E_PROTOCOL);
    EXPECT_STREQ(msg, not_obj);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(total, -1);
}

TEST(ItemsPage, CountsAndTotals)
{
    // page_n counts the objects in the array, added the items that ended up in the accumulator,
    // and total is the server's count or -1 when unknown. For [{"Id":42},{"Id":"42"},{"Id":43}]
    // that is 3 objects but 2 items, as the number 42 and the text "42" are the same id. Fractions
    // are cut, 12.9 to 12, but -0.5 is unknown rather than 0, and so is 18446744073709551615,
    // which long long cannot hold.
    struct {
        std::string body;
        size_t page_n;
        size_t added;
        long long total;
    } const cases[] = {
        {R"({"Items":[],"TotalRecordCount":7})", 0, 0, 7},
        {R"({"Items":[]})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":"7"})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":12.9})", 0, 0, 12},
        {R"({"Items":[],"TotalRecordCount":null})", 0, 0, -1},
        // A negative count is unknown, as a malformed one is.
        {R"({"Items":[],"TotalRecordCount":-13})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":-1})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":-9223372036854775808})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":-0.5})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":18446744073709551615})", 0, 0, -1},
        {R"({"Items":[],"TotalRecordCount":0})", 0, 0, 0},
        // Non-objects are not counted; objects are, kept or not.
        {R"({"Items":["x",5,{"Name":"no id"},{"Id":"0123456789abcdef0123456789abcde"},)"
         R"({"Id":"0123456789abcdef0123456789abcdef"}],"TotalRecordCount":3})",
         3, 1, 3},
        {R"({"Items":[null,[],{"Id":true},{"Id":""},{"Id":"MOVIE-UUID"}]})", 3, 0, -1},
        {R"({"Items":[{"Id":42},{"Id":"42"},{"Id":43}]})", 3, 2, -1},
        {R"({"Items":[{"Id":"1"}],"Items":"later","TotalRecordCount":1})", 1, 1, 1},
        // An escaped NUL is part of the id, which then fails the rule (cut
        // at the NUL it would read as a valid "1234" or GUID).
        {R"({"Items":[{"Id":"1234\u0000abc"},{"Id":"0123456789abcdef0123456789abcdef\u0000"}]})",
         2, 0, -1},
        {R"({"Items":[{"Id":"1234\u0000"},{"Id":"1235"}]})", 2, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh accumulator for each case, so that n is exactly what this one page added.
        acc_holder a;
        page_result r = read_page(&a.it, c.body);
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(r.page_n, c.page_n);
        EXPECT_EQ(a.it.n, c.added);
        EXPECT_EQ(r.total, c.total);
    }
    // Both out-parameters may be left out.
    acc_holder a;
    std::string body = page_of({"\"1\"", "\"2\""});
    char msg[64];
    EXPECT_EQ(lcjelly_parse_items_page(body.data(), body.size(), &a.it, nullptr, nullptr, msg,
                                       sizeof msg),
              0);
    EXPECT_EQ(a.it.n, 2u);
}

// Duplicates are dropped both within a page and against earlier pages, and a dropped duplicate
// changes nothing in the entry already held. page_n still counts it, so both pages answer 2
// although they add one item each.
TEST(ItemsPage, FirstOccurrenceWinsAcrossPages)
{
    acc_holder a;
    std::string p1 = std::string(R"({"Items":[{"Id":")") + kA +
                     R"(","Name":"one","ProductionYear":2001},{"Id":")" + kA +
                     R"(","Name":"again"}]})";
    std::string p2 = std::string(R"({"Items":[{"Id":")") + kB + R"(","Name":"two"},{"Id":")" +
                     kA + R"(","Name":"three","ProductionYear":1999}]})";
    page_result r1 = read_page(&a.it, p1);
    ASSERT_EQ(r1.rc, 0);
    EXPECT_EQ(r1.page_n, 2u);
    page_result r2 = read_page(&a.it, p2);
    ASSERT_EQ(r2.rc, 0);
    EXPECT_EQ(r2.page_n, 2u);
    ASSERT_EQ(a.it.n, 2u);
    EXPECT_STREQ(a.it.v[0].id, kA);
    EXPECT_STREQ(a.it.v[0].title, "one");
    // The second page offers 1999 for the same id; the year of the first occurrence stays.
    EXPECT_EQ(a.it.v[0].year, 2001);
    EXPECT_STREQ(a.it.v[1].id, kB);
    EXPECT_STREQ(a.it.v[1].title, "two");
}

// ---- growth of the array and the id set ------------------------------------------

TEST(IdSet, GrowthPoints)
{
    acc_holder a;
    // An empty accumulator has no set at all; the first item brings it.
    EXPECT_EQ(a.it.hcap, 0u);
    struct point {
        size_t after; // items held
        size_t hcap, cap;
    };
    // Must stay in ascending order of after: the loop compares only with the next point and would
    // never reach one placed too late.
    const point points[] = {{1, 128, 64},   {64, 128, 64},   {65, 256, 128},
                            {128, 256, 128}, {129, 512, 256}, {257, 1024, 512}};
    size_t next = 0;
    std::vector<std::string> all;
    for (size_t i = 1; i <= 257; i++) {
        all.push_back(quoted_num(i));
        // One item per page, so the capacities can be looked at after each single insertion.
        ASSERT_EQ(read_page(&a.it, page_of({quoted_num(i)})).rc, 0);
        ASSERT_EQ(a.it.n, i);
        if (next < std::size(points) && points[next].after == i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(a.it.hcap, points[next].hcap);
            EXPECT_EQ(a.it.cap, points[next].cap);
            next++;
        }
    }
    // Shows that each point was reached, since a skipped one would otherwise pass unnoticed.
    EXPECT_EQ(next, std::size(points));
    // Every id is still found after the rebuilds: a page of all of them adds
    // nothing.
    page_result r = read_page(&a.it, page_of(all));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.page_n, 257u);
    EXPECT_EQ(a.it.n, 257u);
    // Growth must also keep the order of arrival: index i holds the id i + 1.
    for (size_t i = 0; i < a.it.n; i++)
        ASSERT_EQ(a.it.v[i].id, std::to_string(i + 1));
}

// "274991" and "802880" differ but agree in the low 32 bits of their hash,
// which the set keeps beside each entry to skip most comparisons: both
// must be held, each must still be found as a duplicate, and so after the
// set has been rebuilt around them.
TEST(IdSet, IdsWhoseHashesAgreeInTheLowBitsStayDistinct)
{
    acc_holder a;
    // Four ids with two distinct values. The last two are repeats, one as a string and one as a
    // number, and each has to be matched to its own entry despite the shared low hash bits.
    page_result r = read_page(&a.it, page_of({"\"274991\"", "\"802880\"", "\"274991\"", "802880"}));
    ASSERT_EQ(r.rc, 0) << r.msg;
    ASSERT_EQ(a.it.n, 2u);
    EXPECT_STREQ(a.it.v[0].id, "274991");
    EXPECT_STREQ(a.it.v[1].id, "802880");
    std::vector<std::string> more;
    // 300 further ids make 302 items. Half full means at least 604 slots, so the set is rebuilt
    // past 512 to 1024 with the colliding pair inside.
    for (size_t i = 1; i <= 300; i++)
        more.push_back(quoted_num(i));
    ASSERT_EQ(read_page(&a.it, page_of(more)).rc, 0);
    ASSERT_EQ(a.it.n, 302u);
    EXPECT_EQ(a.it.hcap, 1024u);
    // Both ids of the pair are found again and only "802881" is new, so it lands at index 302.
    r = read_page(&a.it, page_of({"802880", "\"274991\"", "\"802881\""}));
    ASSERT_EQ(r.rc, 0) << r.msg;
    ASSERT_EQ(a.it.n, 303u);
    EXPECT_STREQ(a.it.v[302].id, "802881");
}

// lcjelly_acc_grow makes room for a wanted number of items in total, not for that many more.
// Starting at 64 it doubles until the number fits: 300 passes 64, 128 and 256 and ends at 512.
// Wanting 0 allocates nothing.
TEST(IdSet, AccGrow)
{
    struct {
        size_t want;
        size_t cap;
    } const from_empty[] = {{0, 0}, {1, 64}, {64, 64}, {65, 128}, {300, 512}};
    for (const auto &c : from_empty) {
        SCOPED_TRACE(c.want);
        acc_holder a;
        ASSERT_EQ(lcjelly_acc_grow(&a.it, c.want), 0);
        EXPECT_EQ(a.it.cap, c.cap);
        EXPECT_EQ(a.it.n, 0u);
        EXPECT_EQ(a.it.hcap, 0u); // only the array grows
    }
    acc_holder a;
    ASSERT_EQ(lcjelly_acc_grow(&a.it, 64), 0);
    // Asking for what is already there must not move the array, so the pointer has to stay the
    // same.
    lcjelly_item *v = a.it.v;
    EXPECT_EQ(lcjelly_acc_grow(&a.it, 64), 0);
    EXPECT_EQ(a.it.v, v);
    // An item holds several pointers, so the byte size for either count is beyond size_t. The call
    // must answer -1 and leave the array and its capacity as they were.
    EXPECT_EQ(lcjelly_acc_grow(&a.it, SIZE_MAX), -1);
    EXPECT_EQ(lcjelly_acc_grow(&a.it, SIZE_MAX / 2), -1);
    EXPECT_EQ(a.it.cap, 64u);
    EXPECT_EQ(a.it.v, v);
}

// Items a caller appends itself are entered into the set when it is rebuilt;
// the rebuilt set must still be at most half full, however many there are.
TEST(IdSet, RebuildCoversAppendedItems)
{
    acc_holder a;
    // The slots have to exist before items are parsed straight into them below. This reserves the
    // array only and leaves the set empty.
    ASSERT_EQ(lcjelly_acc_grow(&a.it, 200), 0);
    for (size_t i = 0; i < 200; i++) {
        std::string body = "{\"Id\":\"" + std::to_string(1000 + i) + "\"}";
        char msg[64];
        ASSERT_EQ(lcjelly_parse_item(body.data(), body.size(), &a.it.v[i], msg, sizeof msg), 0);
        // Raised only after the slot was filled, so n never covers an item that failed to parse.
        a.it.n++;
    }
    // The first page read after the manual appends builds the set from nothing. With 201 items,
    // half full means at least 402 slots, hence 512; a set sized for the one new id alone could
    // not hold the others.
    page_result r = read_page(&a.it, page_of({"\"1\""}));
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(a.it.n, 201u);
    EXPECT_EQ(a.it.hcap, 512u);
    // "1000" and "1199" are the first and the last item appended by hand. Both are found as
    // duplicates, so only "2" is added, at index 201.
    r = read_page(&a.it, page_of({"\"1\"", "\"1000\"", "\"1199\"", "\"2\""}));
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(a.it.n, 202u);
    EXPECT_STREQ(a.it.v[201].id, "2");
}

// The limit applies to items held, not to objects seen. It is tested at exactly full, with pages
// that add nothing, with one new id too many, and with a single page that crosses it.
TEST(ItemsPage, ItemLimit)
{
    acc_holder a;
    std::vector<std::string> ids;
    ids.reserve(LCJELLY_MAX_ITEMS);
    for (size_t i = 1; i <= LCJELLY_MAX_ITEMS; i++)
        ids.push_back(quoted_num(i));
    page_result r = read_page(&a.it, page_of(ids));
    ASSERT_EQ(r.rc, 0) << r.msg;
    ASSERT_EQ(a.it.n, size_t{LCJELLY_MAX_ITEMS});

    // A full accumulator still takes pages that bring nothing new.
    r = read_page(&a.it,
                  R"({"Items":[{"Id":"5"},{"Id":100000},{"Id":"x"},{"Name":"n"},"s"],)"
                  R"("TotalRecordCount":100000})");
    EXPECT_EQ(r.rc, 0) << r.msg;
    // Four of the five elements are objects. Two of them are duplicates, the number 100000
    // matching the text "100000", one has an invalid id and one has none, so nothing needs a slot.
    EXPECT_EQ(r.page_n, 4u);
    EXPECT_EQ(r.total, 100000);
    EXPECT_EQ(a.it.n, size_t{LCJELLY_MAX_ITEMS});

    // The first new valid id is refused.
    r = read_page(&a.it, page_of({"\"7\"", "\"bad\"", "\"100001\"", "\"100002\""}));
    EXPECT_EQ(r.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(r.msg, "folder has more than 100000 items");
    EXPECT_EQ(a.it.n, size_t{LCJELLY_MAX_ITEMS});
    EXPECT_STREQ(a.it.v[LCJELLY_MAX_ITEMS - 1].id, "100000");

    // One page of 100001 new ids keeps the first 100000 and fails.
    acc_holder b;
    ids.push_back(quoted_num(LCJELLY_MAX_ITEMS + 1));
    r = read_page(&b.it, page_of(ids));
    EXPECT_EQ(r.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(r.msg, "folder has more than 100000 items");
    EXPECT_EQ(b.it.n, size_t{LCJELLY_MAX_ITEMS});
}

TEST(ItemsPage, ListingSizeLimit)
{
    // Pages of 500 items with long titles (a name that long is replaced by
    // the id), all of one entry length: the listing stops at the first
    // item that would take its JSON past 256 MiB, on the page that brings
    // it, so no more than that is ever held.
    const std::string title(60000, 't');
    // Zero-padded to 32 hex digits, so that each id has the same length and with it each entry.
    // The 33rd byte is for the NUL.
    auto id_of = [](size_t i) {
        char id[33];
        snprintf(id, sizeof id, "%032zx", i);
        return std::string(id);
    };
    // 500 items with consecutive ids starting at first. Pages must not overlap, or duplicates
    // would be dropped and the counts below would be off.
    auto page = [&](size_t first) {
        std::string s = "{\"Items\":[";
        for (size_t i = first; i < first + 500; i++)
            s += (i == first ? "" : ",") + std::string("{\"Id\":\"") + id_of(i) + "\",\"Name\":\"" +
                 title + "\"}";
        return s + "]}";
    };
    // The length of one entry is measured from a real listing, so the test doesn't depend on the
    // exact members an entry has.
    size_t entry;
    {
        acc_holder one;
        ASSERT_EQ(read_page(&one.it, page(1)).rc, 0);
        // For entries of E bytes the listing has 500 * E bytes, 499 commas and 12 bytes of frame,
        // that is 500 * E + 511. The division gives E + 1 with 11 left over, and subtracting 1
        // leaves E.
        entry = listing(one.it).size() / 500 - 1; // less "{"items":[" and "]}", each with its comma
    }
    const size_t limit = size_t{256} * 1024 * 1024;
    // n entries take n * entry + (n - 1) + 12 bytes. Solved for the largest n within the limit,
    // this gives the division here. With a little over 60000 bytes an entry, about 4450 items fit.
    const size_t fits = (limit - 12 + 1) / (entry + 1);
    acc_holder a;
    page_result r{};
    size_t pages = 0;
    // The bound on n ends the loop even if the limit is never reported, so that case fails the
    // checks below instead of filling memory.
    while (r.rc == 0 && a.it.n < fits + 500) {
        r = read_page(&a.it, page(1 + pages * 500));
        pages++;
    }
    EXPECT_EQ(r.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(r.msg, "listing is larger than 256 MiB");
    // The first fits / 500 pages go in whole and the next one fails part way. With about 4450
    // items that is the ninth page, and the items it brought before the limit are kept.
    EXPECT_EQ(pages, fits / 500 + 1);
    EXPECT_EQ(a.it.n, fits);
}

// ---- the listing JSON ------------------------------------------------------------

TEST(ListingJson, SmallAccumulator)
{
    acc_holder a;
    EXPECT_EQ(listing(a.it), R"({"items":[]})");

    ASSERT_EQ(read_page(&a.it, std::string(R"({"Items":[{"Id":")") + kA +
                                   R"(","Name":"Films","IsFolder":true,"Type":"CollectionFolder"}]})")
                  .rc,
              0);
    const std::string folder =
        std::string(R"({"name":"Films","path":")") + kA +
        R"(","folder":true,"kind":"dir","size":-1,"mtime_ms":-1,"id":")" + kA +
        R"(","parent_id":null,"title":"Films","year":null,"type":"CollectionFolder",)"
        R"("media_type":null,"container":null,"imdb":null,"tmdb":null,"available":false})";
    EXPECT_EQ(listing(a.it), "{\"items\":[" + folder + "]}");

    ASSERT_EQ(read_page(&a.it, R"({"Items":[{"Id":7,"Name":"Clip","ParentId":"p",)"
                               R"("Type":"Video","MediaType":"Video","Container":"mp4",)"
                               R"("Size":1000000007,"ProductionYear":1800,)"
                               R"("ProviderIds":{"Imdb":"tt1","Tmdb":"2"}}]})")
                  .rc,
              0);
    const std::string file =
        R"({"name":"Clip","path":"7","folder":false,"kind":"file","size":1000000007,)"
        R"("mtime_ms":-1,"id":"7","parent_id":"p","title":"Clip","year":1800,"type":"Video",)"
        R"("media_type":"Video","container":"mp4","imdb":"tt1","tmdb":"2","available":true})";
    // Entries come out in the order they were read, and the second page extends the first. The
    // numeric id 7 is written as text.
    EXPECT_EQ(listing(a.it), "{\"items\":[" + folder + "," + file + "]}");
}

// Each case goes through lcjelly_parse_item and the entry writer, with no accumulator between. The
// folder case carries two sizes: its own 9 is passed over and the 5 of its media source is used.
TEST(ListingJson, EntryRules)
{
    struct {
        std::string item;
        std::string want;
    } const cases[] = {
        // A title without a year is not available.
        {R"({"Id":"1","Name":"T"})",
         R"({"name":"T","path":"1","folder":false,"kind":"file","size":-1,"mtime_ms":-1,)"
         R"("id":"1","parent_id":null,"title":"T","year":null,"type":null,"media_type":null,)"
         R"("container":null,"imdb":null,"tmdb":null,"available":false})"},
        // Nor is a year without a title; the id is the name.
        {R"({"Id":"2","ProductionYear":1999,"Size":0})",
         R"({"name":"2","path":"2","folder":false,"kind":"file","size":0,"mtime_ms":-1,)"
         R"("id":"2","parent_id":null,"title":null,"year":1999,"type":null,"media_type":null,)"
         R"("container":null,"imdb":null,"tmdb":null,"available":false})"},
        // A folder takes the size of a media source it carries.
        {R"({"Id":"3","IsFolder":true,"Size":9,"MediaSources":[{"Size":5}]})",
         R"({"name":"3","path":"3","folder":true,"kind":"dir","size":5,"mtime_ms":-1,)"
         R"("id":"3","parent_id":null,"title":null,"year":null,"type":null,"media_type":null,)"
         R"("container":null,"imdb":null,"tmdb":null,"available":false})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        item_holder h;
        char msg[64];
        ASSERT_EQ(lcjelly_parse_item(c.item.data(), c.item.size(), &h.e, msg, sizeof msg), 0);
        EXPECT_EQ(wiretest::entry_json(h.e), c.want);
    }
}

// The same Name yields two texts. For name, control characters and DEL become an underscore and a
// slash becomes U+2215, while quotes and backslashes stay and are only escaped. The title keeps
// the characters as they came. The literal for AC/DC is split because the D after \x95 would be
// read as another hex digit.
TEST(ListingJson, Escaping)
{
    struct {
        std::string name_json;
        std::string name_out, title_out;
    } const cases[] = {
        {R"("say \"hi\"\u0001")", R"("say \"hi\"_")", R"("say \"hi\"\u0001")"},
        {R"("AC/DC")", "\"AC\xe2\x88\x95" "DC\"", R"("AC/DC")"},
        {R"("a\\b\tc\nd\re\u007f\b\f")", R"("a\\b_c_d_e___")",
         R"("a\\b\tc\nd\re\u007f\u0008\u000c")"},
        {R"("\u00e9\u4e2d")", "\"\xc3\xa9\xe4\xb8\xad\"", "\"\xc3\xa9\xe4\xb8\xad\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name_json);
        std::string body = R"({"Id":"1","Type":"a\"b","Name":)" + c.name_json + "}";
        item_holder h;
        char msg[64];
        ASSERT_EQ(lcjelly_parse_item(body.data(), body.size(), &h.e, msg, sizeof msg), 0);
        std::string j = wiretest::entry_json(h.e);
        // 8 is the length of {"name": so the comparison covers the start of the entry up to the
        // closing quote of the name.
        EXPECT_EQ(j.substr(0, 8 + c.name_out.size()), "{\"name\":" + c.name_out);
        // Searching up to the following "year" member makes sure the title ends where it should,
        // not just that it starts right.
        EXPECT_NE(j.find(",\"title\":" + c.title_out + ",\"year\""), std::string::npos) << j;
        EXPECT_NE(j.find(R"(,"type":"a\"b",)"), std::string::npos) << j;
        // What is written reads back as the same texts.
        yyjson_doc *d = wire::read_json(j.data(), j.size());
        ASSERT_NE(d, nullptr) << j;
        yyjson_val *root = yyjson_doc_get_root(d);
        EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(root, "name")), h.e.name);
        EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(root, "title")), h.e.title);
        yyjson_doc_free(d);
    }
}

// Pages of mixed entries (folders, files, escapes, missing members) read
// twice: the writer that releases each entry as it goes must write what the
// plain writer writes, and leave nothing behind.
std::string mixed_page(size_t from, size_t count)
{
    std::string s = "{\"Items\":[";
    for (size_t i = from; i < from + count; i++) {
        if (i != from)
            s += ',';
        s += "{\"Id\":\"" + std::to_string(i) + "\",\"Name\":\"n\\\"" + std::to_string(i) +
             "/\\u0001\",\"IsFolder\":" + (i % 3 ? "false" : "true") +
             (i % 2 ? ",\"ProductionYear\":2001,\"Size\":" + std::to_string(i * 1000) : "") +
             (i % 5 ? ",\"Type\":\"Audio\",\"ProviderIds\":{\"Imdb\":\"tt1\"}" : "") + "}";
    }
    return s + "]}";
}

// The capacity appending a text of n bytes piece by piece ends with.
size_t piecewise_cap(size_t n)
{
    size_t cap = 256;
    while (cap < n + 1)
        cap *= 2;
    return cap;
}

TEST(ListingJson, DrainingWriterMatchesAndEmptiesTheAccumulator)
{
    // Both accumulators are fed the same three pages, 900 items in all. One is drained, the other
    // serves the plain writer as the reference.
    acc_holder kept, drained;
    for (size_t from : {1u, 301u, 601u}) {
        ASSERT_EQ(read_page(&kept.it, mixed_page(from, 300)).rc, 0);
        ASSERT_EQ(read_page(&drained.it, mixed_page(from, 300)).rc, 0);
    }
    ASSERT_EQ(drained.it.n, 900u);
    lcjelly_buf b{};
    ASSERT_EQ(lcjelly_items_json_drain(&b, &drained.it), 0);
    // The expected text comes from kept, since drained has no items left by now.
    EXPECT_EQ(std::string(lcjelly_buf_str(&b)), listing(kept.it));
    // Both writers reserve room for the listing up front: never more than
    // the pieces would have grown the buffer to.
    EXPECT_EQ(b.cap, piecewise_cap(b.n));
    lcjelly_buf_free(&b);
    // The buffer is used again after lcjelly_buf_free without being set up anew, so that call has
    // to leave it empty and usable.
    ASSERT_EQ(lcjelly_items_json(&b, &kept.it), 0);
    EXPECT_EQ(b.cap, piecewise_cap(b.n));
    lcjelly_buf_free(&b);
    // The holder still runs lcjelly_items_free on this accumulator at the end of the test. The
    // cleared count and pointers keep it from releasing the entries twice.
    EXPECT_EQ(drained.it.n, 0u);
    EXPECT_EQ(drained.it.v, nullptr);
    EXPECT_EQ(drained.it.h, nullptr);
    EXPECT_EQ(drained.it.hcap, 0u);

    // Draining an accumulator that never held anything writes the empty listing and is no error.
    lcjelly_items none{};
    ASSERT_EQ(lcjelly_items_json_drain(&b, &none), 0);
    EXPECT_STREQ(lcjelly_buf_str(&b), "{\"items\":[]}");
    lcjelly_buf_free(&b);
}

// Entries as short as an entry can be: the room reserved for a listing up
// front must never exceed what it takes, or the buffer would grow past
// where appending piece by piece leaves it.
TEST(ListingJson, ReservedRoomNeverPassesTheListing)
{
    char none[] = "";
    // Each choice takes the shorter spelling: true rather than false, "dir" rather than "file",
    // one digit for the year instead of null, and one digit for the size instead of -1.
    lcjelly_item e{};
    e.id = e.name = e.title = e.parent_id = e.type = e.media_type = e.container = e.imdb =
        e.tmdb = none;
    e.is_folder = 1;
    e.year = 5;
    e.size = 0;
    std::vector<lcjelly_item> v(1500, e);
    for (size_t n = 0; n <= v.size(); n++) {
        // A view of the first n entries of v. The vector owns the array and the texts all point at
        // the local none, so this must not be passed to lcjelly_items_free, nor to the draining
        // writer.
        lcjelly_items it{v.data(), n, v.size(), nullptr, 0};
        lcjelly_buf b{};
        ASSERT_EQ(lcjelly_items_json(&b, &it), 0);
        // Checked for each length from 0 to 1500, so the listing passes through the sizes at which
        // the capacity doubles. A reservation too large by even a little would show at one of
        // them.
        ASSERT_EQ(b.cap, piecewise_cap(b.n)) << n << " entries";
        lcjelly_buf_free(&b);
    }
}

#if LCJELLY_OOM_CHILD
// Out of memory half way: -1, and every entry released all the same. The
// child's address space is capped just above what it holds: an entry
// written takes more room than releasing its item gives back, so the
// listing cannot grow far.
void drain_without_memory()
{
    lcjelly_items it{};
    // 80 pages of 500 make 40000 items, read before the limit is set so that only the writer runs
    // short of memory.
    for (size_t from = 1; from < 40000; from += 500)
        if (read_page(&it, mixed_page(from, 500)).rc != 0)
            _exit(2);
    lcjelly_buf b{};
    oom_child_limit(64u << 10);
    int rc = lcjelly_items_json_drain(&b, &it);
    // Failure must be reported and the accumulator emptied as well; either one alone is not
    // enough.
    _exit(rc == -1 && it.n == 0 && it.v == nullptr && it.h == nullptr ? 0 : 1);
}

TEST(ListingJson, DrainingWriterOutOfMemory)
{
    // EXPECT_EXIT evaluates the call in a child, so the memory cap doesn't touch the process
    // running the other tests.
    EXPECT_EXIT(drain_without_memory(), testing::ExitedWithCode(0), "");
}
#endif

// Covers both ends of long long. LLONG_MIN is the hard one, as its magnitude doesn't fit the type
// and it cannot simply be negated before printing.
TEST(ListingJson, Numbers)
{
    char id[] = "1", name[] = "n";
    struct {
        long long size;
        int year;
        const char *want;
    } const cases[] = {
        {-1, 0, R"("size":-1,"mtime_ms":-1)"},
        {0, 0, R"("size":0,"mtime_ms":-1)"},
        {10, 9999, R"("size":10,"mtime_ms":-1)"},
        {LLONG_MAX, 2000, R"("size":9223372036854775807,"mtime_ms":-1)"},
        {LLONG_MIN, 0, R"("size":-9223372036854775808,"mtime_ms":-1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        // Built by hand, with its texts in local arrays, so there is nothing to free. The members
        // left at null stand for missing texts.
        lcjelly_item e{};
        e.id = id;
        e.name = name;
        e.size = c.size;
        e.year = c.year;
        std::string j = wiretest::entry_json(e);
        EXPECT_NE(j.find(c.want), std::string::npos) << j;
        // A year of 0 means unknown and is written as null. The commas around it in the search
        // below keep a longer number from matching.
        std::string year = c.year ? "\"year\":" + std::to_string(c.year) : "\"year\":null";
        EXPECT_NE(j.find("," + year + ","), std::string::npos) << j;
    }
}

// ---- the exported renderer -------------------------------------------------------

const char *kOnePage = R"({"Items":[{"Id":"12","Name":"A"}],"TotalRecordCount":1})";
// The exact listing for kOnePage. Its length also sets the edge cases for the output buffer.
const std::string kOneListing =
    R"({"items":[{"name":"A","path":"12","folder":false,"kind":"file","size":-1,)"
    R"("mtime_ms":-1,"id":"12","parent_id":null,"title":"A","year":null,"type":null,)"
    R"("media_type":null,"container":null,"imdb":null,"tmdb":null,"available":false}]})";

// The listing is published for lcjelly_result_json in each case, even when copying fails. Without
// a buffer, or with a capacity of 0 or less, the copy is skipped and that is no error. The copy
// needs room for the NUL, so a capacity of n fails and n + 1 is enough.
TEST(ParseItemsExport, OutputBuffer)
{
    const int n = static_cast<int>(kOneListing.size());
    struct {
        const char *what;
        bool buffer;
        int cap;
        int rc;
        bool filled;
    } const cases[] = {
        {"no buffer", false, 0, 0, false},
        {"no buffer, capacity given", false, 4096, 0, false},
        {"zero capacity", true, 0, 0, false},
        {"negative capacity", true, -1, 0, false},
        {"4 bytes", true, 4, LCRCH_E_BUFFER, false},
        {"length", true, n, LCRCH_E_BUFFER, false},
        {"length + 1", true, n + 1, 0, true},
        {"large", true, 4096, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves an old result and error behind, so the checks below show that the call replaced
        // both.
        lcjelly_publish(-4, "stale", "stale");
        // Filled with 'x' to tell a buffer that was not touched from one that was emptied.
        std::string out(4096, 'x');
        int rc = lcjelly_parse_items(kOnePage, c.buffer ? out.data() : nullptr, c.cap);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(lcjelly_result_json(), kOneListing);
        EXPECT_STREQ(lcjelly_last_error(), rc ? "output buffer too small" : "");
        if (c.filled) {
            EXPECT_STREQ(out.c_str(), kOneListing.c_str());
        } else if (rc == LCRCH_E_BUFFER) {
            // A buffer that is too small gets an empty string, not a cut-off listing that could be
            // taken for JSON.
            EXPECT_EQ(out[0], '\0');
        } else {
            EXPECT_EQ(out[0], 'x');
        }
    }
}

// A failure must clear the result of an earlier call as well as set the error, so a caller can't
// read an old listing as the answer to this body.
TEST(ParseItemsExport, Failures)
{
    struct {
        const char *body;
        const char *err;
    } const cases[] = {
        {nullptr, "body is NULL"},
        {"", "/Items answered something that is not a JSON object"},
        {"[1]", "/Items answered something that is not a JSON object"},
        {R"({"Items":5})", "/Items answer has no Items array"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        lcjelly_publish(0, nullptr, "stale");
        char out[512];
        EXPECT_EQ(lcjelly_parse_items(c.body, out, sizeof out), LCRCH_E_PROTOCOL);
        EXPECT_STREQ(lcjelly_last_error(), c.err);
        EXPECT_STREQ(lcjelly_result_json(), "");
    }
    char out[64];
    // The success after the failures must in turn clear the error text.
    EXPECT_EQ(lcjelly_parse_items(R"({"Items":[]})", out, sizeof out), 0);
    EXPECT_STREQ(out, R"({"items":[]})");
    EXPECT_STREQ(lcjelly_last_error(), "");
}

// ---- real server answers ------------------------------------------------------------

struct shown {
    std::string name;
    bool folder;
    long long year; // 0: null
    long long size;
    wiretest::opt container;
};

// The entries of a listing JSON, read back as a host would.
std::vector<shown> entries_of(const std::string &json)
{
    std::vector<shown> out;
    yyjson_doc *d = wire::read_json(json.data(), json.size());
    EXPECT_NE(d, nullptr) << json;
    yyjson_val *items = yyjson_obj_get(yyjson_doc_get_root(d), "items");
    EXPECT_TRUE(yyjson_is_arr(items));
    size_t idx, max;
    yyjson_val *e;
    yyjson_arr_foreach(items, idx, max, e)
    {
        shown s;
        // yyjson returns text that belongs to the document, so it is copied before the document is
        // freed. name has to be a string in each entry, as yyjson_get_str gives NULL otherwise;
        // container may be null and goes through wiretest::text for that reason.
        s.name = yyjson_get_str(yyjson_obj_get(e, "name"));
        s.folder = yyjson_get_bool(yyjson_obj_get(e, "folder"));
        // yyjson_get_sint gives 0 for a null, which is how a missing year becomes 0 in shown.
        s.year = yyjson_get_sint(yyjson_obj_get(e, "year"));
        s.size = yyjson_get_sint(yyjson_obj_get(e, "size"));
        s.container = wiretest::text(yyjson_get_str(yyjson_obj_get(e, "container")));
        out.push_back(s);
    }
    yyjson_doc_free(d);
    return out;
}

TEST(RealAnswers, Pages)
{
    // total is the server's own figure and need not match the page: get_music_root1.json holds 6
    // objects and says 7. The three albums share a name and differ by id, so all of them are kept.
    struct {
        const char *file;
        size_t page_n;
        long long total;
        std::vector<shown> entries;
    } const cases[] = {
        {"get_albums0.json", 3, 3,
         {{"American Football", true, 1999, -1, {}},
          {"American Football", true, 1998, -1, {}},
          {"American Football", true, 2016, -1, {}}}},
        {"get_music_root1.json", 6, 7,
         {{"Collections", true, 0, -1, {}},
          {"Movies", true, 0, -1, {}},
          {"Music videos", true, 0, -1, {}},
          {"SoundCloud", true, 0, -1, {}},
          {"TuneIn", true, 0, -1, {}},
          {"TV shows", true, 0, -1, {}}}},
        {"get_tracks0.json", 3, 3,
         {{"The One With the Tambourine", false, 1998, -1, "mp3"},
          {"Letters and Packages", false, 1998, -1, "mp3"},
          {"Five Silent Miles", false, 1998, -1, "mp3"}}},
        // Synthetic pages: their placeholder ids ("TRACK-UUID",
        // "COLLECTION-FOLDER-UUID") are no item ids and their entries drop.
        {"tracks-nosource.json", 1, -1, {}},
        {"get-media-folders.json", 1, 0, {}},
    };
    acc_holder all;
    size_t kept = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string body = wiretest::fixture(std::string("real/") + c.file);
        acc_holder a;
        page_result r = read_page(&a.it, body);
        ASSERT_EQ(r.rc, 0) << r.msg;
        EXPECT_EQ(r.page_n, c.page_n);
        EXPECT_EQ(r.total, c.total);
        EXPECT_EQ(a.it.n, c.entries.size());

        // The same body goes through the exported renderer too. No buffer is given, so the listing
        // is fetched with lcjelly_result_json.
        ASSERT_EQ(lcjelly_parse_items(body.c_str(), nullptr, 0), 0);
        std::vector<shown> got = entries_of(lcjelly_result_json());
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].name, c.entries[i].name);
            EXPECT_EQ(got[i].folder, c.entries[i].folder);
            EXPECT_EQ(got[i].year, c.entries[i].year);
            EXPECT_EQ(got[i].size, c.entries[i].size);
            EXPECT_EQ(got[i].container, c.entries[i].container);
        }
        // A second reading into the shared accumulator, which collects the pages of all cases for
        // the check after the loop.
        ASSERT_EQ(read_page(&all.it, body).rc, 0);
        kept += c.entries.size();
    }
    // The real pages share no id, so one accumulator keeps every entry.
    EXPECT_EQ(all.it.n, kept);
}

// Wraps nine single-item answers in one Items array, to show that full item objects are read like
// the entries of a page. Entries keep the order of files, so got[4] belongs to infest.json.
TEST(RealAnswers, SingleItemsAsOnePage)
{
    const char *files[] = {"movie-with-external-subtitles.json", "thrown_away.json",
                           "where_the_bands_are.json", "zombie_christmas.json", "infest.json",
                           "this_is_christmas.json", "yesterday_when_i_was_mad.json", "ash.json",
                           "track0.json"};
    std::string body = "{\"Items\":[";
    for (size_t i = 0; i < std::size(files); i++)
        body += (i ? "," : "") + wiretest::fixture(std::string("real/") + files[i]);
    body += "],\"TotalRecordCount\":9}";
    acc_holder a;
    page_result r = read_page(&a.it, body);
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(r.page_n, 9u);
    ASSERT_EQ(a.it.n, 9u);
    std::vector<shown> got = entries_of(listing(a.it));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].name, "The 40 Year Old Virgin");
    // This size needs more than 32 bits, so a narrower type anywhere between parsing and listing
    // would change it.
    EXPECT_EQ(got[0].size, 22210344622LL);
    // A container that names several formats stays one string, commas included.
    EXPECT_EQ(got[2].container, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(got[4].name, "Infest");
    EXPECT_TRUE(got[4].folder);
    EXPECT_EQ(got[6].name, "Yesterday, When I Was Mad [Disc 2]");
}

} // namespace
