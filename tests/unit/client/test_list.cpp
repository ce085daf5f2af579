// SPDX-License-Identifier: MIT
// Listing: top level, existence checks, paging, duplicates, empty folders.
#include <algorithm>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace test;

const std::string kFolder = hex_id(0xf0);

std::vector<ItemSpec> make_items(size_t from, size_t to)
{
    std::vector<ItemSpec> v;
    for (size_t i = from; i < to; i++)
        v.push_back({hex_id(0x10000 + i), "Item " + std::to_string(i), false, 2000, static_cast<long long>(i)});
    return v;
}

class ListTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
        serve_item({kFolder, "Shelf", true});
    }
    // Serves n items under kFolder, honouring StartIndex; page is how many a
    // request gets (500, or more for a server that ignores Limit).
    // user: as page_url's.
    void serve_folder(size_t n, bool with_total, size_t page = 500, const std::string &user = kUid)
    {
        for (size_t start = 0; start <= n + 500; start += 500)
            srv.on("GET", page_url(kFolder, start, user), [=](const Request &) {
                size_t end = std::min(n, start + page);
                return Reply{200, page_json(make_items(std::min(start, n), end),
                                            with_total ? static_cast<long long>(n) : -1)};
            });
    }
    std::vector<size_t> starts_asked()
    {
        std::vector<size_t> v;
        for (const auto &r : srv.log()) {
            size_t at = r.url.find("StartIndex=");
            if (at != std::string::npos)
                v.push_back(std::stoul(r.url.substr(at + 11)));
        }
        return v;
    }
};

TEST_F(ListTest, TopLevelIsOneViewsRequestForAnyEmptyFolderId)
{
    srv.on("GET", url("/UserViews"), 200, page_json({{hex_id(1), "Movies", true}}));
    for (const char *folder : {static_cast<const char *>(nullptr), ""}) {
        srv.clear_log();
        Answer a = list(user_settings(), folder);
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_EQ(a.json, "{\"items\":[{\"name\":\"Movies\",\"path\":\"" + hex_id(1) +
                              "\",\"folder\":true,\"kind\":\"dir\",\"size\":-1,\"mtime_ms\":-1,\"id\":\"" +
                              hex_id(1) +
                              "\",\"parent_id\":null,\"title\":\"Movies\",\"year\":null,\"type\":\"Movie\","
                              "\"media_type\":null,\"container\":null,\"imdb\":null,\"tmdb\":null,\"available\":false}]}");
        EXPECT_EQ(srv.count("GET", url("/UserViews")), 1);
        EXPECT_EQ(srv.count_prefix("GET", kBase), 1);
    }
}

TEST_F(ListTest, ViewsFallBackToTheUserRouteWhereUserViewsIsMissing)
{
    srv.on("GET", url("/UserViews"), 404, "");
    srv.on("GET", url(std::string("/Users/") + kUid + "/Views"), 200, page_json({{hex_id(1), "Old", true}}));
    Answer a = list(user_settings(), nullptr);
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 1);

    srv.on("GET", url(std::string("/Users/") + kUid + "/Views"), 500, "down");
    Answer b = list(user_settings(), nullptr);
    EXPECT_EQ(b.rc, LCRCH_E_NETWORK);
    EXPECT_EQ(b.error, std::string("views: ") + kBase + "/Users/" + kUid + "/Views answered HTTP 500: down");

    srv.on("GET", url(std::string("/Users/") + kUid + "/Views"), 404, "");
    Answer c = list(user_settings(), nullptr);
    EXPECT_EQ(c.rc, LCRCH_E_PROTOCOL);
}

TEST_F(ListTest, PagingFollowsCountsAndTotals)
{
    struct {
        size_t items;
        bool total;
        size_t page;
        std::vector<size_t> starts;
    } const cases[] = {
        {1200, true, 500, {0, 500, 1000}},
        {1000, true, 500, {0, 500}},
        {1000, false, 500, {0, 500, 1000}},
        {500, false, 500, {0, 500}},
        {499, false, 500, {0}},
        {700, true, 700, {0}},     // a server that ignores Limit
        {1400, true, 700, {0, 700}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, total " << c.total << ", pages of " << c.page);
        lcjelly_forget_tokens();
        serve_folder(c.items, c.total, c.page);
        if (c.page != 500)
            srv.on("GET", page_url(kFolder, 700), [&](const Request &) {
                return Reply{200, page_json(make_items(700, std::min<size_t>(c.items, 1400)), c.total ? static_cast<long long>(c.items) : -1)};
            });
        srv.clear_log();
        Answer a = list(user_settings(), kFolder.c_str());
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_EQ(entries(a.json), static_cast<long>(c.items));
        EXPECT_EQ(starts_asked(), c.starts);
    }
}

TEST_F(ListTest, DuplicatesAcrossPagesKeepTheFirstOccurrence)
{
    std::vector<ItemSpec> first = make_items(0, 500), second = make_items(499, 999);
    second[0].name = "Changed";
    srv.on("GET", page_url(kFolder, 0), 200, page_json(first, 999));
    srv.on("GET", page_url(kFolder, 500), 200, page_json(second, 999));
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
        EXPECT_EQ(starts_asked().size(), 0u);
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

TEST_F(ListTest, EmptyFolderIsCheckedAgain)
{
    srv.on("GET", page_url(kFolder, 0), 200, page_json({}, 0));
    Answer a = list(user_settings(), kFolder.c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(a.json, "{\"items\":[]}");
    EXPECT_EQ(srv.count("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder)), 2);

    // Gone between the checks, or turned into a file.
    int looks = 0;
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder), [&](const Request &) {
        return looks++ % 2 == 0 ? Reply{200, item_json({kFolder, "Shelf", true})} : Reply{404, ""};
    });
    Answer gone = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(gone.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(gone.error, "folder " + kFolder + " does not exist");
    looks = 0;
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder), [&](const Request &) {
        return Reply{200, item_json({kFolder, "Shelf", looks++ % 2 == 0})};
    });
    Answer file = list(user_settings(), kFolder.c_str());
    EXPECT_EQ(file.error, "folder " + kFolder + " does not exist (it is a file)");
}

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
    EXPECT_EQ(starts_asked().size(), 1000u);
}

TEST_F(ListTest, ApiKeyLookupUsesTheItemsQuery)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    srv.on("GET", url("/Items?Ids=" + kFolder + "&Fields=ParentId%2CSize%2CContainer"), 200,
           page_json({{kFolder, "Shelf", true}}, 1));
    serve_folder(3, true, 500, "");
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
    for (size_t start = 0; start < 3000; start += 500)
        srv.on("GET", page_url(big, start), 200,
               page_json(std::vector<ItemSpec>(many.begin() + static_cast<long>(start),
                                               many.begin() + static_cast<long>(start + 500)),
                         3000));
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
