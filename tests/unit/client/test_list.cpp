// SPDX-License-Identifier: MIT
// Listing: top level, existence checks, paging, duplicates, empty folders.
#include <algorithm>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace test;

// The number lies well below 0x10000, where make_items starts, so the folder and its items do not
// share ids.
const std::string kFolder = hex_id(0xf0);

std::vector<ItemSpec> make_items(size_t from, size_t to, size_t pad = 0)
{
    std::vector<ItemSpec> v;
    for (size_t i = from; i < to; i++)
        v.push_back({hex_id(0x10000 + i), "Item " + std::to_string(i) + std::string(pad, 'x'), false, 2000,
                     static_cast<long long>(i)});
    return v;
}

using Asks = std::vector<std::pair<size_t, size_t>>; // StartIndex, Limit

// A folder of `items` entries as a server with its own habits serves it,
// whatever StartIndex and Limit are asked.
struct Shelf {
    size_t items;
    bool total = true;       // the answer carries TotalRecordCount
    bool total_once = false; // ... on the first page only
    long long claim = -1;    // the total the server claims (-1: the true one)
    size_t cap = 0;          // most entries one answer holds (0: as many as asked)
    size_t cap_from = 0;     // ... for the pages from this start on
    size_t ignore = 0;       // entries every answer holds, whatever is asked (0: as asked)
    size_t pad = 0;          // bytes added to each entry's name
    size_t too_large = 0;    // an answer past 32 MiB when more than this is asked (0: never)
    size_t too_large_from = std::string::npos; // ... or for every page from this start
    size_t pad_from = 0;     // the entries padded: from this index on
    size_t piece = 0;        // answers handed over in pieces of this size (0: at once)
    size_t renamed_above = 0; // names end in " (then)" when more than this is asked (0: never)

    std::string page(size_t start, size_t limit) const
    {
        size_t n = ignore ? ignore : cap && start >= cap_from && cap < limit ? cap : limit;
        size_t from = std::min(start, items), to = std::min(items, start + n);
        long long t = !total || (total_once && start > 0) ? -1 : claim >= 0 ? claim : static_cast<long long>(items);
        std::vector<ItemSpec> items = make_items(from, to);
        for (size_t i = from; i < to; i++) {
            if (i >= pad_from)
                items[i - from].name += std::string(pad, 'x');
            if (renamed_above && limit > renamed_above)
                items[i - from].name += " (then)";
        }
        return page_json(items, t);
    }
    Reply answer(const Request &r) const
    {
        static const std::string huge((32u << 20) + 1, ' ');
        auto [start, limit] = page_of(r.url);
        if ((too_large && limit > too_large) || start >= too_large_from)
            return Reply{200, huge};
        Reply rep{200, page(start, limit)};
        rep.piece = piece;
        return rep;
    }
};

class ListTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
        serve_item({kFolder, "Shelf", true});
    }
    // Serves shelf as kFolder's pages; user: as page_url's.
    void serve(const Shelf &shelf, const std::string &user = kUid)
    {
        srv.on_prefix("GET", pages_prefix(kFolder, user), [shelf](const Request &r) { return shelf.answer(r); });
    }
    void serve_folder(size_t n, bool with_total, const std::string &user = kUid)
    {
        serve(Shelf{n, with_total}, user);
    }
    Asks asked()
    {
        Asks v;
        for (const auto &r : srv.log())
            if (r.url.find("&StartIndex=") != std::string::npos)
                v.push_back(page_of(r.url));
        return v;
    }
};

// The schedule, and how far it goes: every page after a full first page
// with a total asks about 8 MiB worth at the first page's bytes per entry
// (5000 for entries as small as these), a capped server is followed at its
// cap, an answer past the body limit is asked again at half the size.
TEST_F(ListTest, PagesFollowTheScheduleAndItsBounds)
{
    // Entries of this test's make_items are about 120 bytes; padded to 4 KB
    // the pages after the first are near 2000, padded past 16 KB they stay 500.
    const size_t big = page_limit(Shelf{.items = 5000, .pad = 4000}.page(0, 500).size());
    ASSERT_GT(big, 1900u);
    ASSERT_LT(big, 2100u);
    ASSERT_EQ(page_limit(Shelf{.items = 1200, .pad = 17000}.page(0, 500).size()), 500u);
    auto pages_of = [](size_t from, size_t to, size_t size) {
        Asks v;
        for (size_t at = from; at < to; at += size)
            v.push_back({at, size});
        return v;
    };
    auto then = [](Asks a, const Asks &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string first_refused = "GET " + page_url(kFolder, 0) + ": response too large";
    const std::string refused_at_500 = "GET " + page_url(kFolder, 500) + ": response too large";
    struct {
        const char *what;
        Shelf shelf;
        Asks asks;
        long entries; // -1: the listing fails
        int rc;
        std::string error;
    } const cases[] = {
        {"full first page with a total", {.items = 1200}, {{0, 500}, {500, 5000}}, 1200, 0, ""},
        {"one full page, total reached", {.items = 500}, {{0, 500}}, 500, 0, ""},
        {"short first page", {.items = 12}, {{0, 500}}, 12, 0, ""},
        {"no total: pages of 500 to a short one", {.items = 1200, .total = false}, pages_of(0, 1500, 500), 1200, 0, ""},
        {"no total, a multiple of 500: an empty page ends", {.items = 1000, .total = false}, pages_of(0, 1500, 500), 1000, 0, ""},
        {"a server that ignores Limit: its total ends it", {.items = 700, .ignore = 700}, {{0, 500}}, 700, 0, ""},
        {"a server that ignores Limit, two answers", {.items = 1400, .ignore = 700}, {{0, 500}, {700, 5000}}, 1400, 0, ""},
        {"a server capped at 200", {.items = 1000, .cap = 200}, then({{0, 500}}, pages_of(200, 1000, 200)), 1000, 0, ""},
        {"a proxy capping at 3000", {.items = 7000, .cap = 3000}, {{0, 500}, {500, 5000}, {3500, 3000}, {6500, 3000}}, 7000, 0, ""},
        {"a short page with more to come, then an empty one",
         {.items = 800, .claim = 5000}, {{0, 500}, {500, 5000}, {800, 300}}, 800, 0, ""},
        {"entries of 4 KB", {.items = 5000, .pad = 4000}, then({{0, 500}}, pages_of(500, 5000, big)), 5000, 0, ""},
        {"entries past 16 KB", {.items = 1200, .pad = 17000}, pages_of(0, 1200, 500), 1200, 0, ""},
        {"too large above 1250: halved twice, kept",
         {.items = 7000, .too_large = 1250},
         then({{0, 500}, {500, 5000}, {500, 2500}}, pages_of(500, 7000, 1250)), 7000, 0, ""},
        {"too large at every size: halved to 500, then refused",
         {.items = 7000, .too_large_from = 500},
         {{0, 500}, {500, 5000}, {500, 2500}, {500, 1250}, {500, 625}, {500, 500}}, -1, LCRCH_E_NETWORK,
         refused_at_500},
        {"first page too large: refused at once", {.items = 7000, .too_large_from = 0}, {{0, 500}}, -1, LCRCH_E_NETWORK,
         first_refused},
        {"100000 entries", {.items = 100000}, then({{0, 500}}, pages_of(500, 100000, 5000)), 100000, 0, ""},
        {"one entry more than the bound", {.items = 100001}, then({{0, 500}}, pages_of(500, 100000, 5000)), -1,
         LCRCH_E_PROTOCOL, "folder has more than 100000 items"},
        {"capped at 10 with a total that never comes: the budget",
         {.items = 20000, .claim = 1000000000, .cap = 10}, then({{0, 500}}, pages_of(10, 9991, 10)), -1,
         LCRCH_E_PROTOCOL, "folder needs more than 1000 pages"},
        {"the budget counts a page asked again smaller",
         {.items = 20000, .claim = 1000000000, .cap = 10, .cap_from = 500, .too_large = 2500},
         then({{0, 500}, {500, 5000}, {500, 2500}}, pages_of(510, 10471, 10)), -1, LCRCH_E_PROTOCOL,
         "folder needs more than 1000 pages"},
        {"a total on the first page only: back to 500, a short page ends",
         {.items = 7000, .total_once = true},
         {{0, 500}, {500, 5000}, {5500, 500}, {6000, 500}, {6500, 500}, {7000, 500}}, 7000, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.shelf);
        srv.clear_log();
        Answer a = list(user_settings(), kFolder.c_str(), 1 << 26);
        EXPECT_EQ(a.rc, c.rc) << a.error;
        EXPECT_EQ(a.error, c.error);
        if (c.entries >= 0)
            EXPECT_EQ(entries(a.json), c.entries);
        else
            EXPECT_EQ(error_of(a.json), c.error);
        Asks got = asked();
        EXPECT_EQ(got.size(), c.asks.size());
        EXPECT_TRUE(got == c.asks) << testing::PrintToString(got);
    }
}

// Whichever pages a server's habits make the library ask, the listing is
// the same bytes: entries in the server's order, each id once.
TEST_F(ListTest, TheListingDoesNotDependOnThePages)
{
    const Shelf shelves[] = {
        {.items = 7000}, {.items = 7000, .total = false}, {.items = 7000, .total_once = true},
        {.items = 7000, .cap = 200}, {.items = 7000, .ignore = 7000}, {.items = 7000, .too_large = 1250},
        {.items = 7000, .piece = 1}, {.items = 7000, .piece = 4093},
    };
    std::string one_page;
    {
        std::string page = Shelf{.items = 7000}.page(0, 7000);
        ASSERT_EQ(lcjelly_parse_items(page.c_str(), nullptr, 0), 0);
        one_page = lcjelly_result_json();
    }
    ASSERT_EQ(entries(one_page), 7000);
    for (const Shelf &sh : shelves) {
        SCOPED_TRACE(testing::Message() << "cap " << sh.cap << ", ignore " << sh.ignore << ", too large above "
                                        << sh.too_large << ", total " << sh.total << ", once " << sh.total_once
                                        << ", pieces of " << sh.piece);
        serve(sh);
        Answer a = list(user_settings(), kFolder.c_str(), 1 << 24);
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_TRUE(a.json == one_page);
    }
}

// Entries that grow after the first page: the page of 5000 passes 32 MiB
// after thousands of its entries were read as it arrived. They are taken
// back (the server renamed them since), the page is asked again at half the
// size, and the listing is what one page of every entry, as it is now, makes.
TEST_F(ListTest, APageRefusedAfterPartOfItWasReadIsTakenBack)
{
    const Shelf shelf{.items = 5500, .pad = 7000, .pad_from = 500, .piece = 1 << 20, .renamed_above = 2500};
    ASSERT_GT(shelf.page(500, 5000).size(), 32u << 20);
    ASSERT_LT(shelf.page(500, 2500).size(), 32u << 20);
    serve(shelf);
    srv.clear_log();
    Answer a = list(user_settings(), kFolder.c_str(), 1 << 26);
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_TRUE(asked() == (Asks{{0, 500}, {500, 5000}, {500, 2500}, {3000, 2500}}))
        << testing::PrintToString(asked());
    std::string page = Shelf{.items = 5500, .pad = 7000, .pad_from = 500}.page(0, 5500);
    ASSERT_EQ(lcjelly_parse_items(page.c_str(), nullptr, 0), 0);
    EXPECT_TRUE(a.json == lcjelly_result_json());
    EXPECT_EQ(entries(a.json), 5500);
    EXPECT_EQ(a.json.find(" (then)"), std::string::npos);
}

// A cached token refused on a large page: the page is asked again after the
// new sign-in, and when that answer is too large, asked smaller.
TEST_F(ListTest, TooLargeAfterASignInAgainIsAskedSmaller)
{
    serve(Shelf{.items = 3000});
    ASSERT_EQ(list(user_settings(), kFolder.c_str()).rc, 0); // tokA is in the cache
    serve_login("tokB");
    const Shelf shelf{.items = 3000, .too_large = 2500};
    srv.on_prefix("GET", pages_prefix(kFolder), [shelf](const Request &r) {
        return r.token() == "tokA" && page_of(r.url).first > 0 ? Reply{401, ""} : shelf.answer(r);
    });
    srv.clear_log();
    Answer a = list(user_settings(), kFolder.c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 3000);
    EXPECT_TRUE(asked() == (Asks{{0, 500}, {500, 5000}, {500, 5000}, {500, 2500}})) << testing::PrintToString(asked());
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 1);
}

TEST_F(ListTest, DuplicatesAcrossPagesKeepTheFirstOccurrence)
{
    std::vector<ItemSpec> first = make_items(0, 500), second = make_items(499, 999);
    second[0].name = "Changed";
    srv.on("GET", page_url(kFolder, 0), 200, page_json(first, 999));
    srv.on("GET", page_url(kFolder, 500, kUid, 5000), 200, page_json(second, 999));
    Answer a = list(user_settings(), kFolder.c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 999);
    EXPECT_NE(a.json.find("\"Item 499\""), std::string::npos);
    EXPECT_EQ(a.json.find("\"Changed\""), std::string::npos);
}

TEST_F(ListTest, ExistenceChecksBeforeAnyPage)
{
    const std::string file = hex_id(0xa1), gone = hex_id(0xa2);
    serve_item({file, "A file", false});
    struct {
        std::string id;
        int rc;
        std::string msg;
    } const cases[] = {
        {file, LCRCH_E_NOTFOUND, file + " is a file, not a folder"},
        {gone, LCRCH_E_NOTFOUND, "folder " + gone + " does not exist"},
        {std::string(31, 'a'), LCRCH_E_NOTFOUND, "folder id is not a Jellyfin item id"},
        {"12/../34", LCRCH_E_NOTFOUND, "folder id is not a Jellyfin item id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        srv.clear_log();
        Answer a = list(user_settings(), c.id.c_str());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.msg);
        EXPECT_EQ(asked().size(), 0u);
    }
    // An id the server maps to another item counts as missing.
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + gone), 200, item_json({file, "x", true}));
    EXPECT_EQ(list(user_settings(), gone.c_str()).error, "folder " + gone + " does not exist");
    // A lookup answered 410 is an HTTP failure with the lookup label.
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + gone), 410, "");
    Answer g = list(user_settings(), gone.c_str());
    EXPECT_EQ(g.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(g.error, "lookup: " + url(std::string("/Users/") + kUid + "/Items/" + gone) + " answered HTTP 410");
}

// An empty first page may also mean that the folder has vanished since the lookup. The client
// therefore looks it up a second time and returns an empty list only if it is still a folder.
TEST_F(ListTest, EmptyFolderIsCheckedAgain)
{
    srv.on("GET", page_url(kFolder, 0), 200, page_json({}, 0));
    Answer a = list(user_settings(), kFolder.c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(a.json, "{\"items\":[]}");
    // One lookup before the page and one after it.
    EXPECT_EQ(srv.count("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder)), 2);

    // Gone between the checks, or turned into a file.
    int looks = 0;
    // Even-numbered looks find the folder and odd ones do not, so the first check passes and the
    // one after the empty page fails. The counter is captured by reference, which lets the test
    // reset it.
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder), [&](const Request &) {
        return looks++ % 2 == 0 ? Reply{200, item_json({kFolder, "Shelf", true})} : Reply{404, ""};
    });
    Answer gone = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(gone.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(gone.error, "folder " + kFolder + " does not exist");
    // Back to an even count, so that the next call's first look finds a folder again.
    looks = 0;
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder), [&](const Request &) {
        return Reply{200, item_json({kFolder, "Shelf", looks++ % 2 == 0})};
    });
    Answer file = list(user_settings(), kFolder.c_str());
    // The wording differs from the first check's "is a file, not a folder", which shows that the
    // second check produced it.
    EXPECT_EQ(file.error, "folder " + kFolder + " does not exist (it is a file)");
}

// The folder's lookup succeeds here, so each failure comes from the page request itself. An HTTP
// status is reported with the "list:" label and the address, a transport failure with the method
// and the address instead.
TEST_F(ListTest, PageFailures)
{
    srv.on("GET", page_url(kFolder, 0), 404, "");
    Answer nf = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(nf.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(nf.error, "list: " + page_url(kFolder, 0) + " answered HTTP 404");
    srv.on("GET", page_url(kFolder, 0), 200, "<html>");
    Answer html = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(html.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(html.error, "/Items answered something that is not a JSON object");
    // Status 0 and an empty body, with the failure flag set and the transport's own text.
    srv.on("GET", page_url(kFolder, 0), [](const Request &) { return Reply{0, "", true, "timed out"}; });
    Answer net = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(net.rc, LCRCH_E_NETWORK);
    EXPECT_EQ(net.error, "GET " + page_url(kFolder, 0) + ": timed out");
}

TEST_F(ListTest, ServerThatNeverEndsRunsOutOfPages)
{
    // Full pages of the same ids, no total: only the page budget stops it.
    for (size_t start = 0; start < 500 * 1000; start += 500)
        srv.on("GET", page_url(kFolder, start), 200, page_json(make_items(0, 500)));
    Answer a = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(a.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(a.error, "folder needs more than 1000 pages");
    EXPECT_EQ(asked().size(), 1000u);
}

TEST_F(ListTest, ApiKeyLookupUsesTheItemsQuery)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    srv.on("GET", url("/Items?Ids=" + kFolder + "&Fields=ParentId%2CSize%2CContainer"), 200,
           page_json({{kFolder, "Shelf", true}}, 1));
    serve_folder(3, true, "");
    Answer a = list(key_settings(key), kFolder.c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 3);
    EXPECT_EQ(srv.count_prefix("GET", url("/Users/")), 0);
    // An API key names no user: its requests stay as they always were.
    for (const auto &r : srv.log())
        EXPECT_EQ(r.url.find("serId="), std::string::npos) << r.url;
}

} // namespace

namespace {

using namespace test;

// These tests call lcjelly_list directly, because what matters is the thread's result text between
// two calls.
class ListReuseTest : public ClientTest {};

TEST_F(ListReuseTest, LargeAnswersFollowOneAnotherOnOneThread)
{
    // A listing large enough that the next call on this thread writes its
    // answer into the previous answer's memory.
    const std::string big = hex_id(0xb16), small = hex_id(0x5a1);
    serve_login("tokA");
    serve_item({big, "Big", true});
    serve_item({small, "Small", true});
    std::vector<ItemSpec> many;
    for (size_t i = 0; i < 3000; i++)
        many.push_back({hex_id(0x20000 + i), "Track " + std::to_string(i), false, 1999, 4096});
    // Pages of 500, then the rest in one of 5000.
    srv.on("GET", page_url(big, 0), 200, page_json(std::vector<ItemSpec>(many.begin(), many.begin() + 500), 3000));
    srv.on("GET", page_url(big, 500, kUid, 5000), 200,
           page_json(std::vector<ItemSpec>(many.begin() + 500, many.end()), 3000));
    srv.on("GET", page_url(small, 0), 200, page_json({{hex_id(7), "Only", false, 2001}}, 1));
    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    const std::string s = user_settings();

    ASSERT_EQ(lcjelly_list(s.c_str(), big.c_str(), nullptr, 0), 0);
    const std::string first = lcjelly_result_json();
    ASSERT_GT(first.size(), 256u * 1024);
    ASSERT_EQ(entries(first), 3000);
    ASSERT_EQ(lcjelly_list(s.c_str(), big.c_str(), nullptr, 0), 0);
    EXPECT_EQ(std::string(lcjelly_result_json()), first);

    std::vector<char> out(first.size() + 1);
    ASSERT_EQ(lcjelly_list(s.c_str(), big.c_str(), out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(std::string(out.data()), first);
    EXPECT_EQ(std::string(lcjelly_result_json()), first);

    ASSERT_EQ(lcjelly_list(s.c_str(), small.c_str(), nullptr, 0), 0);
    EXPECT_EQ(entries(lcjelly_result_json()), 1);
    ASSERT_EQ(lcjelly_list(s.c_str(), big.c_str(), nullptr, 0), 0);
    srv.on("GET", page_url(big, 0), 500, "");
    EXPECT_EQ(lcjelly_list(s.c_str(), big.c_str(), nullptr, 0), LCRCH_E_NETWORK);
    EXPECT_STREQ(lcjelly_result_json(), "");
    lcjelly_set_io(nullptr);
}

} // namespace
