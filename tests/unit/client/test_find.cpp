// SPDX-License-Identifier: MIT
// Search and shelves: the requests of each session kind and release, the
// server's order kept, "in", the latest shelf's bare array, the bound of
// 100, the refusal of a session without a user, and the order of the
// checks.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace test;

// Runs searches and shelf calls against a scripted server and checks both the requests that go out
// and the entries, return codes and error texts that come back. A test registers answers on srv
// for exact URLs, makes the call through search() or shelf(), then reads the Answer and the
// server's log. The URL builders spell the expected requests out in full, so the order of the
// parameters is part of what is tested. Cached sign-ins outlive a call: a test that counts on a
// fresh sign-in forgets the tokens first, and one that counts requests per row clears the log.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kFolder = hex_id(0xf0);

// The search request of a signed-in session; middle: the kinds and folder.
std::string search_url(const std::string &term, const std::string &middle = "", int limit = 100)
{
    // term goes in as it stands, so callers pass words that need no encoding. middle must start
    // with "&", and it sits between Recursive and userId because the request is matched as one
    // string.
    return url("/Items?SearchTerm=" + term + "&Recursive=true" + middle + "&userId=" + kUid + "&Fields=" +
               kPageFields + "&Limit=" + std::to_string(limit));
}

std::string info(const std::string &version, const std::string &product = "Jellyfin Server")
{
    // A server's public information. Version and ProductName are the two members the choice of
    // shelf routes depends on.
    return "{\"Id\":\"" + hex_id(0x5e) + "\",\"ServerName\":\"home\",\"Version\":\"" + version +
           "\",\"ProductName\":\"" + product + "\"}";
}

// An item with what a search hit carries beside a listing's members.
std::string hit(int n, const std::string &name, const std::string &more = "")
{
    // more is pasted in after IsFolder, so it has to begin with a comma, as in
    // ",\"SeriesName\":\"Zeta\"".
    return "{\"Id\":\"" + hex_id(n) + "\",\"Name\":\"" + name + "\",\"Type\":\"Episode\",\"IsFolder\":false" +
           more + "}";
}

// The "items" of a listing document, each as its JSON text, in order.
std::vector<std::string> entry_texts(const std::string &json)
{
    std::vector<std::string> v;
    // at: the "[" or "," before an entry; entries hold no nested object.
    size_t at = json.find('[');
    // For an empty array the character after "[" is "]", so the loop does not start and the result
    // is empty.
    while (at != std::string::npos && at + 1 < json.size() && json[at + 1] == '{') {
        // The first "}" is taken as the entry's end, which holds only while no name or other value
        // contains one.
        size_t end = json.find('}', at + 1);
        // The entry runs from at + 1 to end inclusive, which is end - at characters: in [{"a":1}]
        // at is 0 and end is 7, giving the 7 characters {"a":1}.
        v.push_back(json.substr(at + 1, end - at));
        // Moves on to the comma after the entry. Whatever else follows, such as the closing "]",
        // ends the walk.
        at = end + 1 < json.size() && json[end + 1] == ',' ? end + 1 : std::string::npos;
    }
    return v;
}

std::string member(const std::string &entry, const char *key)
{
    // Text that does not parse gives no document. The yyjson calls below accept that NULL, so the
    // result is "?" and not a crash.
    yyjson_doc *d = yyjson_read(entry.data(), entry.size(), 0);
    yyjson_val *v = yyjson_obj_get(yyjson_doc_get_root(d), key);
    // A JSON null comes back as "null", while a missing member or one of another type, such as a
    // number, comes back as "?". A test that expects "null" therefore also proves that the member
    // is present.
    std::string s = yyjson_is_str(v) ? yyjson_get_str(v) : yyjson_is_null(v) ? "null" : "?";
    // yyjson_get_str points into the document, so the text had to be copied into s before this.
    yyjson_doc_free(d);
    return s;
}

// The fixture of the request tests. It adds the search and shelf calls to ClientTest and a sign-in
// that hands out tokA, the token the checks on user sessions compare with.
class FindTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
    }
    // A null io stands for the scripted server's table, so this helper cannot pass a null table
    // on. The test of the exports calls lcjelly_search directly for that.
    Answer search(const std::string &settings, const char *query, const korvane_io *io = nullptr)
    {
        // The vector starts zeroed, so json is an empty string if the call writes nothing.
        std::vector<char> out(1 << 20);
        Answer a;
        a.rc = h_search(io ? io : srv.io(), settings.c_str(), query, out.data(), static_cast<int>(out.size()));
        a.json = out.data();
        // Read straight after the call, so that the text belongs to this answer and not to a later
        // one.
        a.error = lcjelly_last_error();
        return a;
    }
    // The counterpart of search() for shelves, always on the scripted server. name may be null,
    // which one test uses to see it refused.
    Answer shelf(const std::string &settings, const char *name)
    {
        std::vector<char> out(1 << 20);
        Answer a;
        a.rc = h_shelf(srv.io(), settings.c_str(), name, out.data(), static_cast<int>(out.size()));
        a.json = out.data();
        a.error = lcjelly_last_error();
        return a;
    }
    // The requests that went out, as "METHOD url".
    std::vector<std::string> asked()
    {
        std::vector<std::string> v;
        for (const auto &r : srv.log())
            v.push_back(r.method + " " + r.url);
        return v;
    }
};

// ---- search ------------------------------------------------------------------

TEST_F(FindTest, SearchAsksItemsWithEachPartOfTheQuery)
{
    struct {
        bool api_key;
        std::string query, want; // want: the query of the /Items request
    } const rows[] = {
        {false, R"({"text":"sintel"})",
         "SearchTerm=sintel&Recursive=true&userId=" + std::string(kUid) + "&Fields=" + kPageFields + "&Limit=100"},
        {true, R"({"text":"sintel"})", "SearchTerm=sintel&Recursive=true&Fields=" + std::string(kPageFields) + "&Limit=100"},
        // Nothing a value holds can add a parameter, end the query or the
        // path: every byte but the unreserved ones is encoded.
        {false,
         R"({"text":"a b&c=d/#?+%\u00e9\u0001","kinds":["Movie","Episode"],"folder":")" + kFolder + R"(","limit":7})",
         "SearchTerm=a%20b%26c%3Dd%2F%23%3F%2B%25%C3%A9%01&Recursive=true&IncludeItemTypes=Movie%2CEpisode&ParentId=" +
             kFolder + "&userId=" + kUid + "&Fields=" + kPageFields + "&Limit=7"},
        {true, R"({"text":"x","kinds":["MusicAlbum"],"folder":"4711","limit":1000})",
         "SearchTerm=x&Recursive=true&IncludeItemTypes=MusicAlbum&ParentId=4711&Fields=" + std::string(kPageFields) +
             "&Limit=1000"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.query);
        // Without this the later user row would find the first one's token in the cache, and the
        // POST expected below would not be sent.
        lcjelly_forget_tokens();
        const std::string at = url("/Items?" + r.want);
        srv.on("GET", at, 200, "{\"Items\":[],\"TotalRecordCount\":0}");
        // The rows share one server, so the log has to start empty for the exact comparison below.
        srv.clear_log();
        Answer a = search(r.api_key ? key_settings(kKey) : user_settings(), r.query.c_str());
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_EQ(a.json, "{\"items\":[]}");
        std::vector<std::string> want = {"GET " + at};
        // A user session signs in before it searches; an API key goes straight to the search.
        if (!r.api_key)
            want.insert(want.begin(), "POST " + url("/Users/AuthenticateByName"));
        EXPECT_EQ(asked(), want);
        // The last request is the search itself, which must carry the key or the token just handed
        // out.
        EXPECT_EQ(srv.log().back().token(), r.api_key ? kKey : "tokA");
    }
}

TEST_F(FindTest, HitsComeInTheServersOrderWithWhatTheyBelongTo)
{
    // Not name order: the server ranks them.
    srv.on("GET", search_url("zeta"), 200,
           "{\"Items\":[" + hit(3, "Zeta Two", ",\"SeriesName\":\"Zeta\"") + "," +
               hit(1, "Alpha", ",\"Album\":\"Zeta Album\",\"Type\":\"Audio\"") + "," + hit(3, "again") + "," +
               hit(2, "Mid") + "],\"TotalRecordCount\":3}");
    Answer a = search(user_settings(), R"({"text":"zeta"})");
    ASSERT_EQ(a.rc, 0) << a.error;
    std::vector<std::string> e = entry_texts(a.json);
    // Four hits come in, with ids 3, 1, 3 and 2. The second one with id 3 is dropped and the first
    // keeps its place, which leaves three.
    ASSERT_EQ(e.size(), 3u) << a.json;
    EXPECT_EQ(member(e[0], "id"), hex_id(3));
    EXPECT_EQ(member(e[1], "id"), hex_id(1));
    EXPECT_EQ(member(e[2], "id"), hex_id(2));
    // "in" is the series name for the first hit, the album for the second, and null for the third,
    // which has neither.
    EXPECT_EQ(member(e[0], "in"), "Zeta");
    EXPECT_EQ(member(e[1], "in"), "Zeta Album");
    EXPECT_EQ(member(e[2], "in"), "null");
    // Pins the place of "in" as well as its value: right after "available" and last in the entry.
    EXPECT_NE(e[0].find(",\"available\":false,\"in\":\"Zeta\"}"), std::string::npos) << e[0];

    // A hit is an entry like any other: it resolves to a stream.
    serve_item({hex_id(3), "Zeta Two", false, 2001, 5});
    srv.on("GET", playback_url(hex_id(3)), 200, "{\"MediaSources\":[{\"Id\":\"" + hex_id(3) + "\",\"Size\":5}]}");
    // The entry's text is passed on unchanged, as a caller would hand a hit back.
    Answer s = stream(user_settings(), e[0].c_str());
    ASSERT_EQ(s.rc, 0) << s.error;
    EXPECT_EQ(member(s.json, "id"), hex_id(3));
}

TEST_F(FindTest, ASearchKeepsNoMoreThanItsLimit)
{
    std::string page = "{\"Items\":[";
    for (int i = 1; i <= 30; i++)
        page += (i > 1 ? "," : "") + hit(i, "N" + std::to_string(i));
    // The server sends 30 hits although 20 were asked for, so the cut to 20 must happen in the
    // library. The ids differ, so dropped duplicates cannot account for it.
    srv.on("GET", search_url("n", "", 20), 200, page + "]}");
    Answer a = search(user_settings(), R"({"text":"n","limit":20})");
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 20);
}

TEST_F(FindTest, SearchFailures)
{
    // The folder of the query appears as ParentId, and the whole URL is repeated in the HTTP error
    // texts below.
    const std::string at = search_url("x", "&ParentId=" + kFolder);
    const std::string q = R"({"text":"x","folder":")" + kFolder + "\"}";
    struct {
        long status;
        std::string body;
        int rc;
        std::string msg;
    } const rows[] = {
        {400, "Invalid parent id\nat ...", LCRCH_E_NOTFOUND, "search: " + at + " answered HTTP 400: Invalid parent id"},
        {500, "", LCRCH_E_NETWORK, "search: " + at + " answered HTTP 500"},
        {401, "", LCRCH_E_AUTH, "search: " + at + " answered HTTP 401"},
        {200, "[]", LCRCH_E_PROTOCOL, "search answered something that is not a JSON object"},
        {200, "{\"Items\":null}", LCRCH_E_PROTOCOL, "search answer has no Items array"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        // Lets each row begin with a new sign-in, so the 401 row is refused with a fresh token and
        // not with one kept from the row before.
        lcjelly_forget_tokens();
        srv.on("GET", at, r.status, r.body);
        Answer a = search(user_settings(), q.c_str());
        EXPECT_EQ(a.rc, r.rc);
        // The first row's body has two lines and only the first reaches the message. The same text
        // must appear as the last error and inside the JSON answer.
        EXPECT_EQ(a.error, r.msg);
        EXPECT_EQ(error_of(a.json), r.msg);
    }
}

TEST_F(FindTest, TheQueryIsCheckedAfterTheSettingsAndBeforeAnythingElse)
{
    // Bad settings first, then the query, whatever the transport.
    Answer bad = search("{\"FullUrl\":\"ftp://x\"}", R"({"text":""})");
    EXPECT_EQ(bad.rc, LCRCH_E_CONFIG);
    EXPECT_EQ(bad.error, "FullUrl scheme is not http or https");
    // A table with no function set. The query's errors must come out the same with it as with a
    // working one, which shows that the query is checked before the transport.
    korvane_io bare{};
    // The cast gives both elements of the list the same type, which the braced list needs.
    for (const korvane_io *io : {srv.io(), static_cast<const korvane_io *>(&bare)}) {
        Answer empty = search(user_settings(), R"({"text":""})", io);
        EXPECT_EQ(empty.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(empty.error, "search text is empty");
        EXPECT_EQ(error_of(empty.json), "search text is empty");
        EXPECT_EQ(search(user_settings(), nullptr, io).error, "search query is NULL");
        EXPECT_EQ(search(key_settings(kKey), R"({"text":"x","limit":0})", io).rc, LCRCH_E_CONFIG);
    }
    // Not even a sign-in went out for the refused queries.
    EXPECT_EQ(srv.log().size(), 0u);
}

// ---- shelves -----------------------------------------------------------------

struct release_row {
    const char *version, *product;
    // Whether the resume and latest shelves use the routes that name the user in the query instead
    // of the path.
    bool newer;
};

// 10.8 and 10.9 lie on either side of the change. 10.10.7 counts as newer, which a comparison of
// the versions as text would get wrong, since "10.10" sorts before "10.9".
constexpr release_row kReleases[] = {
    {"10.8.13", "Jellyfin Server", false}, {"10.9.11", "Jellyfin Server", true},
    {"10.10.7", "Jellyfin Server", true},  {"10.11.11", "Jellyfin Server", true},
    {"12.0.0", "Jellyfin Server", true},   {"3.5.2.0", "Emby Server", false},
    {"4.8.10.0", "Emby Server", false},
};

// For "resume" a newer server is asked /UserItems/Resume?userId=..., an older one
// /Users/<id>/Items/Resume?... with no userId parameter. "next_up" has one route for both, so
// newer has no effect on it.
std::string shelf_url(const std::string &shelf, bool newer)
{
    const std::string tail = "Fields=" + std::string(kPageFields) + "&Limit=100";
    const std::string uid = kUid;
    if (shelf == "next_up")
        return url("/Shows/NextUp?userId=" + uid + "&" + tail);
    const std::string route = shelf == "resume" ? "Resume" : "Latest";
    if (newer)
        return url((shelf == "resume" ? "/UserItems/Resume" : "/Items/Latest") + std::string("?userId=") + uid + "&" +
                   tail);
    return url("/Users/" + uid + "/Items/" + route + "?" + tail);
}

TEST_F(FindTest, EachReleaseGetsItsShelfRoutes)
{
    for (const auto &rel : kReleases)
        for (const std::string name : {"resume", "next_up", "latest"}) {
            SCOPED_TRACE(std::string(rel.version) + " " + name);
            srv.on("GET", url("/System/Info/Public"), 200, info(rel.version, rel.product));
            const std::string at = shelf_url(name, rel.newer);
            // Latest is answered with a bare array and the other two with a page object, the form
            // the library demands of each.
            srv.on("GET", at, 200, name == "latest" ? "[" + hit(1, "New") + "]" : page_json({{hex_id(1), "On"}}));
            srv.clear_log();
            Answer a = shelf(user_settings(), name.c_str());
            ASSERT_EQ(a.rc, 0) << a.error;
            EXPECT_EQ(entries(a.json), 1);
            // Signed in from the cache after the first: the release's
            // information, read without a token, then the shelf.
            std::vector<Request> log = srv.log();
            // Only the first call of the loop signs in. Its POST is taken off so that the checks
            // below hold for every round.
            if (!log.empty() && log[0].method == "POST")
                log.erase(log.begin());
            // An ASSERT, because the lines below index both requests.
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0].url, url("/System/Info/Public"));
            EXPECT_EQ(log[0].token(), "");
            EXPECT_EQ(log[1].url, at);
            EXPECT_EQ(log[1].token(), "tokA");
        }
}

// Tests the choice alone, without a server. The minor number is compared as a number and a suffix
// such as "-rc1" does no harm; a version without a minor number ("10", "10.") or with a leading
// letter gets the old routes. Emby gets them whatever its version and however its name is cased,
// while a missing product leaves the decision to the version.
TEST(ShelfRoutes, TheReleaseDecides)
{
    struct {
        const char *version, *product;
        bool newer;
    } const rows[] = {
        {"10.9.0", "Jellyfin Server", true},   {"10.9.0-rc1", nullptr, true},
        {"10.10", nullptr, true},              {"11.0.0", nullptr, true},
        {"100000000.1", nullptr, true},        {"10.8.99", "Jellyfin Server", false},
        {"10", nullptr, false},                {"10.", nullptr, false},
        {"v10.9", nullptr, false},             {"", nullptr, false},
        {"10.9.11", "Emby Server", false},     {"10.9.11", "EMBY", false},
        {"4.7.1", nullptr, false},             {"12.0.0", "Jellyfin", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.version) + " / " + (r.product ? r.product : "no product"));
        lcjelly_info i{};
        // The struct's members are not const but the rows hold string literals, so the function
        // under test must not write to them, and nothing here may be freed.
        i.version = const_cast<char *>(r.version);
        i.product = const_cast<char *>(r.product);
        EXPECT_EQ(lcjelly_shelf_new_routes(&i), r.newer);
    }
}

TEST_F(FindTest, LatestIsABareArrayHeldToAPagesRules)
{
    srv.on("GET", url("/System/Info/Public"), 200, info("10.10.7"));
    const std::string at = shelf_url("latest", true);
    // Five elements, two entries: the one with a malformed id and the bare number are skipped, and
    // the second B repeats an id already taken.
    srv.on("GET", at, 200,
           "[" + hit(2, "B") + ",{\"Id\":\"nope\"},7," + hit(1, "A") + "," + hit(2, "B again") + "]");
    Answer a = shelf(user_settings(), "latest");
    ASSERT_EQ(a.rc, 0) << a.error;
    std::vector<std::string> e = entry_texts(a.json);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(member(e[0], "name"), "B");
    EXPECT_EQ(member(e[1], "name"), "A");
    // The listing's form exactly: no member after "available".
    EXPECT_EQ(e[0].substr(e[0].size() - 19), ",\"available\":false}");

    // The forms are not interchangeable: latest refuses a page object, and resume below refuses an
    // array, even an empty one.
    srv.on("GET", at, 200, page_json({{hex_id(1), "A"}}));
    Answer page = shelf(user_settings(), "latest");
    EXPECT_EQ(page.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(page.error, "latest answered something that is not a JSON array");
    srv.on("GET", shelf_url("resume", true), 200, "[]");
    EXPECT_EQ(shelf(user_settings(), "resume").error, "resume answered something that is not a JSON object");
    srv.on("GET", shelf_url("next_up", true), 503, "");
    Answer down = shelf(user_settings(), "next_up");
    EXPECT_EQ(down.rc, LCRCH_E_NETWORK);
    // The message says "next up" with a space, not the shelf's name "next_up".
    EXPECT_EQ(down.error, "next up: " + shelf_url("next_up", true) + " answered HTTP 503");
    // Takes effect at once because the release's information is read again for each shelf call.
    srv.on("GET", url("/System/Info/Public"), 200, "{\"Id\":\"x\"}");
    EXPECT_EQ(shelf(user_settings(), "resume").error,
              "System/Info/Public has no Id / Version: not a Jellyfin/Emby server");
}

TEST_F(FindTest, AShelfHoldsAtMostAHundred)
{
    srv.on("GET", url("/System/Info/Public"), 200, info("10.9.11"));
    std::vector<ItemSpec> many;
    for (int i = 1; i <= 150; i++)
        many.push_back({hex_id(i), "E" + std::to_string(i)});
    // The server answers with 150 entries although the request says Limit=100.
    srv.on("GET", shelf_url("resume", true), 200, page_json(many, 150));
    Answer a = shelf(user_settings(), "resume");
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 100);
    // Ids count up from 1, so a last id of 100 shows that the first hundred were kept, in order.
    EXPECT_EQ(member(entry_texts(a.json).back(), "id"), hex_id(100));
}

TEST_F(FindTest, AnApiKeyHasNoShelvesAndAnUnknownShelfIsRefused)
{
    Answer a = shelf(key_settings(kKey), "resume");
    EXPECT_EQ(a.rc, LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(a.error, "shelves belong to a user: sign in (lcjelly login)");
    EXPECT_EQ(error_of(a.json), a.error);
    // Names must match exactly: another case, a hyphen or a trailing space is refused like a null
    // or empty name. The cast on nullptr gives the list one element type.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "Resume", "next-up", "latest "}) {
        SCOPED_TRACE(bad ? bad : "(NULL)");
        Answer b = shelf(user_settings(), bad);
        EXPECT_EQ(b.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(b.error, "shelf is not resume, next_up or latest");
    }
    // Both refusals come before any request, the sign-in included.
    EXPECT_EQ(srv.log().size(), 0u);
}

// A session that has a user without signing in (a user's token kept by the
// host) asks the shelves and names the user in a search as a sign-in does.
TEST_F(FindTest, ASessionWithAUserButNoSignInUsesTheUsersRoutes)
{
    lcjelly_cfg cfg{};
    char msg[256] = "";
    ASSERT_EQ(lcjelly_cfg_parse(key_settings(kKey).c_str(), 1, &cfg, msg, sizeof msg), 0) << msg;
    lcjelly_cfg_guard cg{&cfg};
    lcjelly_transport t{};
    ASSERT_EQ(lcjelly_transport_get(srv.io(), &t, msg, sizeof msg), 0) << msg;
    lcjelly_sess s{};
    ASSERT_EQ(lcjelly_sess_open(&s, &t, &cfg, msg, sizeof msg), 0) << msg;
    // The starting point of the test: a session opened with an API key has no user.
    ASSERT_EQ(s.user_id, nullptr);
    // Setting the user by hand makes the state under test, a user without a sign-in. The session
    // gets a heap copy of the id, not a pointer to the constant.
    s.user_id = strdup(kUid);

    // An old release, so the user's id has to show up in the path of the shelf request.
    srv.on("GET", url("/System/Info/Public"), 200, info("10.8.13"));
    srv.on("GET", shelf_url("resume", false), 200, page_json({{hex_id(1), "On"}}));
    lcjelly_buf out{};
    EXPECT_EQ(lcjelly_do_shelf(&s, LCJELLY_SHELF_RESUME, &out, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(entries(lcjelly_buf_str(&out)), 1);
    // Frees the shelf's answer before the same buffer takes the search's.
    lcjelly_buf_free(&out);

    lcjelly_search_query q{};
    ASSERT_EQ(lcjelly_search_query_parse(R"({"text":"on"})", &q, msg, sizeof msg), 0);
    srv.on("GET", search_url("on"), 200, page_json({{hex_id(1), "On"}}));
    EXPECT_EQ(lcjelly_do_search(&s, &q, &out, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(entries(lcjelly_buf_str(&out)), 1);
    lcjelly_buf_free(&out);
    lcjelly_search_query_free(&q);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
    for (const auto &r : srv.log()) {
        // The release's information is read without a token, so it is left out of this check.
        if (r.url != url("/System/Info/Public")) {
            EXPECT_EQ(r.token(), kKey);
        }
    }
    lcjelly_sess_close(&s);
}

// A user's token kept by the host (APIKey with UserId): the user's shelves
// and a search naming the user, with the token and no sign-in.
TEST_F(FindTest, ATokenSessionHasItsUsersShelves)
{
    const std::string token = "tokU-0123";
    const std::string s = std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"" + token +
                          "\",\"UserId\":\"" + kUid + "\",\"DeviceId\":\"" + kDevice + "\"}";
    srv.on("GET", url("/System/Info/Public"), 200, info("10.11.11"));
    srv.on("GET", shelf_url("latest", true), 200, "[" + hit(1, "New") + "]");
    srv.on("GET", search_url("new"), 200, page_json({{hex_id(1), "New"}}));
    EXPECT_EQ(entries(shelf(s, "latest").json), 1);
    EXPECT_EQ(entries(search(s, R"({"text":"new"})").json), 1);
    // The shelf reads the release's information first; the search needs none and sends a single
    // request. No POST stands in the list, so the token was used as given.
    EXPECT_EQ(asked(), (std::vector<std::string>{"GET " + url("/System/Info/Public"), "GET " + shelf_url("latest", true),
                                                 "GET " + search_url("new")}));
    // Index 0 is the release's information, which carries no token; the shelf and the search
    // follow it.
    EXPECT_EQ(srv.log()[1].token(), token);
    EXPECT_EQ(srv.log()[2].token(), token);
}

// The exports: the host's table for that call, NULL for the installed one;
// without a buffer the answer waits in the thread's result.
TEST_F(FindTest, TheExportsRunOnTheCallsTableOrTheInstalledOne)
{
    // A second server at the same URLs. Its different item name shows which of the two answered a
    // call.
    ScriptServer installed;
    installed.on("POST", url("/Users/AuthenticateByName"), 200, auth_answer("tokB"));
    installed.on("GET", search_url("x"), 200, page_json({{hex_id(9), "Installed"}}));
    srv.on("GET", search_url("x"), 200, page_json({{hex_id(1), "Mine"}}));
    ASSERT_EQ(lcjelly_set_io(installed.io()), 0);
    const std::string s = user_settings();
    char out[8192];
    // A table given with the call wins over the installed one.
    ASSERT_EQ(lcjelly_search(srv.io(), s.c_str(), R"({"text":"x"})", out, sizeof out), 0) << out;
    EXPECT_EQ(member(entry_texts(out)[0], "name"), "Mine");
    // Both servers share one base URL, so the token from the first call could be reused for the
    // second. Forgetting it makes the installed server see a sign-in and a search, the two
    // requests counted below.
    lcjelly_forget_tokens();
    ASSERT_EQ(lcjelly_search(nullptr, s.c_str(), R"({"text":"x"})", nullptr, 0), 0) << lcjelly_last_error();
    EXPECT_EQ(member(entry_texts(lcjelly_result_json())[0], "name"), "Installed");
    EXPECT_EQ(installed.log().size(), 2u);

    EXPECT_EQ(lcjelly_shelf(nullptr, key_settings(kKey).c_str(), "latest", out, sizeof out), LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(error_of(out), "shelves belong to a user: sign in (lcjelly login)");
    // Takes the table out while the local server it belongs to still exists; later calls would
    // otherwise reach a destroyed object.
    ASSERT_EQ(lcjelly_set_io(nullptr), 0);
    // Nothing installed and no table given: no transport, after the
    // arguments were found sound.
    EXPECT_EQ(lcjelly_shelf(nullptr, s.c_str(), "latest", out, sizeof out), LCRCH_E_NETWORK);
    // With no transport either, the unknown name is what gets reported, so the name is checked
    // first.
    EXPECT_EQ(lcjelly_shelf(nullptr, s.c_str(), "oldest", out, sizeof out), LCRCH_E_CONFIG);
}

} // namespace
