// SPDX-License-Identifier: MIT
// Sessions, sign-in, the token cache and its one re-sign-in, status mapping.
#include <string>

#include "client_fixture.h"

namespace {

using namespace test;

const std::string kViews = page_json({{hex_id(1), "Movies", true}, {hex_id(2), "Music", true}});

TEST_F(ClientTest, SignsInOnceThenUsesTheCachedToken)
{
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 200, kViews);
    const std::string s = user_settings();
    for (int i = 0; i < 3; i++) {
        Answer a = list(s, nullptr);
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_EQ(entries(a.json), 2);
    }
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 1);
    EXPECT_EQ(srv.count("GET", url("/UserViews")), 3);

    auto log = srv.log();
    ASSERT_EQ(log.size(), 4u);
    const Request &login = log[0];
    EXPECT_EQ(login.body, std::string("{\"Username\":\"alice\",\"Pw\":\"") + kPassword + "\"}");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_EQ(login.token(), "");
    std::string auth = login.header("Authorization");
    EXPECT_EQ(auth.rfind("MediaBrowser Client=\"", 0), 0u) << auth;
    EXPECT_NE(auth.find("\", Device=\"NativeClient\", DeviceId=\"dev-0001\", Version=\"1.0\""), std::string::npos) << auth;
    EXPECT_EQ(auth.find("Token"), std::string::npos);
    for (size_t i = 1; i < log.size(); i++) {
        EXPECT_EQ(log[i].token(), "tokA");
        EXPECT_EQ(log[i].header("Content-Type"), "");
        EXPECT_FALSE(log[i].has_body);
    }
}

TEST_F(ClientTest, EveryKeyOfTheAccountSeparatesCacheEntries)
{
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 200, kViews);
    const std::string variants[] = {
        user_settings(),
        user_settings("bob"),
        std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"alice\",\"Password\":\"other\",\"DeviceId\":\"dev-0001\"}",
        std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"alice\",\"Password\":\"" + kPassword + "\",\"DeviceId\":\"dev-0002\"}",
        std::string("{\"FullUrl\":\"") + kBase + "/\",\"UserName\":\"alice\",\"Password\":\"" + kPassword + "\",\"DeviceId\":\"dev-0001\"}",
    };
    for (const auto &s : variants)
        ASSERT_EQ(list(s, nullptr).rc, 0);
    // The last one normalises to the first one's address: a hit.
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 4);
}

TEST_F(ClientTest, StaleCachedTokenIsRenewedExactlyOnce)
{
    int logins = 0;
    std::string current = "tokA";
    srv.on("POST", url("/Users/AuthenticateByName"), [&](const Request &) {
        current = logins++ == 0 ? "tokA" : "tokB";
        return Reply{200, auth_answer(current)};
    });
    srv.on("GET", url("/UserViews"), [&](const Request &r) {
        return r.token() == current ? Reply{200, kViews} : Reply{401, "stale"};
    });
    const std::string s = user_settings();
    ASSERT_EQ(list(s, nullptr).rc, 0);
    current = "revoked"; // the server forgets tokA
    srv.clear_log();
    Answer a = list(s, nullptr);
    ASSERT_EQ(a.rc, 0) << a.error;
    auto log = srv.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].token(), "tokA");
    EXPECT_EQ(log[1].url, url("/Users/AuthenticateByName"));
    EXPECT_EQ(log[2].token(), "tokB");
    // The renewed token was cached.
    srv.clear_log();
    ASSERT_EQ(list(s, nullptr).rc, 0);
    EXPECT_EQ(srv.log().size(), 1u);
}

TEST_F(ClientTest, RefusalAfterRenewalIsReportedNotRetried)
{
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 401, "Unauthorized\nstack");
    const std::string s = user_settings();
    // A fresh sign-in never signs in again.
    Answer first = list(s, nullptr);
    EXPECT_EQ(first.rc, LCRCH_E_AUTH);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 1);
    // A cached token gets one renewal, then the second 401 is the answer.
    Answer second = list(s, nullptr);
    EXPECT_EQ(second.rc, LCRCH_E_AUTH);
    EXPECT_EQ(second.error, std::string("views: ") + kBase + "/UserViews answered HTTP 401: Unauthorized");
    EXPECT_EQ(error_of(second.json), second.error);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 2);
    EXPECT_EQ(srv.count("GET", url("/UserViews")), 3);
}

TEST_F(ClientTest, FailedReSignInReturnsItsOwnCode)
{
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 200, kViews);
    const std::string s = user_settings();
    ASSERT_EQ(list(s, nullptr).rc, 0);
    srv.on("GET", url("/UserViews"), 403, "");
    srv.on("POST", url("/Users/AuthenticateByName"), 401, "");
    Answer a = list(s, nullptr);
    EXPECT_EQ(a.rc, LCRCH_E_AUTH);
    EXPECT_EQ(a.error, std::string("login: ") + kBase + "/Users/AuthenticateByName answered HTTP 401");
    // The stale entry is gone: the next call signs in (and fails) at once.
    srv.clear_log();
    EXPECT_EQ(list(s, nullptr).rc, LCRCH_E_AUTH);
    EXPECT_EQ(srv.log()[0].method, "POST");
}

// A transport that followed a redirect to another host says so with
// ":redirected-to"; the message then names that host (redacted, printable),
// since it is the one that answered.
TEST_F(ClientTest, MessagesNameTheHostARedirectLedTo)
{
    const std::string login = std::string("login: ") + kBase + "/Users/AuthenticateByName";
    struct row {
        const char *what;
        std::string to;
        std::string want;
    } rows[] = {
        {"an origin", "https://other.example:8920",
         login + " was redirected to another host, https://other.example:8920, which answered "
                 "HTTP 401: Invalid username or password"},
        {"a host's transport that gives a whole URL",
         "http://u:pw@other.example/x?api_key=t0ken-t0ken&a=1",
         login + " was redirected to another host, http://other.example/x?api_key=***&a=1, which "
                 "answered HTTP 401: Invalid username or password"},
        {"control bytes", "http://other[2J.example", 
         login + " was redirected to another host, http://other [2J.example, which answered HTTP "
                 "401: Invalid username or password"},
        {"the password in it", std::string("http://") + kPassword + ".example",
         login + " was redirected to another host, http://***.example, which answered HTTP 401: "
                 "Invalid username or password"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        lcjelly_forget_tokens();
        srv.on("POST", url("/Users/AuthenticateByName"), [&](const Request &) {
            return Reply{401, "Invalid username or password", false, "", {{":redirected-to", r.to}}};
        });
        Answer a = list(user_settings(), nullptr);
        EXPECT_EQ(a.rc, LCRCH_E_AUTH);
        EXPECT_EQ(a.error, r.want);
    }
    // Later lookups name it too; without the pseudo-header, as ever.
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), [](const Request &) {
        return Reply{500, "down", false, "", {{":redirected-to", "http://cache.example:80"}}};
    });
    EXPECT_EQ(list(user_settings(), nullptr).error,
              std::string("views: ") + kBase +
                  "/UserViews was redirected to another host, http://cache.example:80, which "
                  "answered HTTP 500: down");
    srv.on("GET", url("/UserViews"), 500, "down");
    EXPECT_EQ(list(user_settings(), nullptr).error,
              std::string("views: ") + kBase + "/UserViews answered HTTP 500: down");
}

TEST_F(ClientTest, ApiKeySessionsNeverSignIn)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    srv.on("GET", url("/Library/MediaFolders"), 200, kViews);
    const std::string s = key_settings(key);
    Answer a = list(s, nullptr);
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(entries(a.json), 2);
    EXPECT_EQ(srv.log()[0].token(), key);

    srv.on("GET", url("/Library/MediaFolders"), 401, "");
    Answer refused = list(s, nullptr);
    EXPECT_EQ(refused.rc, LCRCH_E_AUTH);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
    EXPECT_EQ(srv.count("GET", url("/UserViews")), 0);
}

TEST_F(ClientTest, LeastRecentlyUsedAccountMakesRoomForTheSeventeenth)
{
    srv.on("POST", url("/Users/AuthenticateByName"), [](const Request &r) {
        size_t at = r.body.find("\"Username\":\"") + 12;
        std::string user = r.body.substr(at, r.body.find('"', at) - at);
        return Reply{200, auth_answer("tok-" + user)};
    });
    srv.on("GET", url("/UserViews"), 200, kViews);
    auto logins_of = [&](const std::string &user) {
        int n = 0;
        for (const auto &r : srv.log())
            if (r.method == "POST" && r.body.find("\"" + user + "\"") != std::string::npos)
                n++;
        return n;
    };
    for (int u = 1; u <= 16; u++)
        ASSERT_EQ(list(user_settings("u" + std::to_string(u)), nullptr).rc, 0);
    // Touch u1 so that u2 becomes the oldest.
    ASSERT_EQ(list(user_settings("u1"), nullptr).rc, 0);
    ASSERT_EQ(list(user_settings("u17"), nullptr).rc, 0);
    ASSERT_EQ(list(user_settings("u1"), nullptr).rc, 0);
    ASSERT_EQ(list(user_settings("u3"), nullptr).rc, 0);
    ASSERT_EQ(list(user_settings("u2"), nullptr).rc, 0);
    EXPECT_EQ(logins_of("u1"), 1);
    EXPECT_EQ(logins_of("u3"), 1);
    EXPECT_EQ(logins_of("u17"), 1);
    EXPECT_EQ(logins_of("u2"), 2);
}

TEST_F(ClientTest, ForgetTokensMakesEveryAccountSignInAgain)
{
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 200, kViews);
    ASSERT_EQ(list(user_settings(), nullptr).rc, 0);
    lcjelly_forget_tokens();
    ASSERT_EQ(list(user_settings(), nullptr).rc, 0);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 2);
}

TEST_F(ClientTest, SignInFailuresMapToCodes)
{
    struct {
        long status;
        int rc;
    } const cases[] = {{404, LCRCH_E_PROTOCOL}, {400, LCRCH_E_PROTOCOL}, {429, LCRCH_E_RATE},
                       {503, LCRCH_E_NETWORK},  {302, LCRCH_E_PROTOCOL}, {401, LCRCH_E_AUTH},
                       {408, LCRCH_E_NETWORK}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        srv.on("POST", url("/Users/AuthenticateByName"), c.status, "");
        Answer a = list(user_settings(), nullptr);
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, std::string("login: ") + kBase + "/Users/AuthenticateByName answered HTTP " +
                               std::to_string(c.status));
    }
    srv.on("POST", url("/Users/AuthenticateByName"), 200, "{\"AccessToken\":\"a+b\",\"User\":{\"Id\":\"1\"}}");
    Answer bad = list(user_settings(), nullptr);
    EXPECT_EQ(bad.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(bad.error, "AuthenticateByName returned a malformed AccessToken");
    srv.on("POST", url("/Users/AuthenticateByName"), [](const Request &) {
        return Reply{0, "", true, "connect: refused\r\nmore"};
    });
    Answer down = list(user_settings(), nullptr);
    EXPECT_EQ(down.rc, LCRCH_E_NETWORK);
    EXPECT_EQ(down.error, std::string("POST ") + kBase + "/Users/AuthenticateByName: connect: refused");
}

TEST(StatusMapping, Table)
{
    struct {
        long code;
        int nf, rc;
    } const cases[] = {
        {200, -2, 0},   {204, -2, 0},   {299, -2, 0},   {401, -2, -1},  {403, -2, -1},
        {404, -2, -2},  {410, -5, -5},  {429, -2, -3},  {500, -2, -4},  {599, -2, -4},
        {999, -2, -4},  {0, -2, -4},    {408, -2, -4},  {400, -2, -2},  {400, -4, -4},
        {100, -2, -5},  {302, -2, -5},  {405, -2, -5},  {418, -2, -5},  {-1, -2, -5},
        {199, -2, -5},  {300, -2, -5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(lcjelly_map_status(c.code, c.nf), c.rc);
    }
}

TEST_F(ClientTest, SecretsNeverReachAnErrorText)
{
    serve_login("tokSECRET1");
    srv.on("GET", url("/UserViews"), 500,
           std::string("boom: pw ") + kPassword + " device " + kDevice + " token tokSECRET1");
    Answer a = list(user_settings(), nullptr);
    EXPECT_EQ(a.rc, LCRCH_E_NETWORK);
    for (const std::string &secret : {std::string(kPassword), std::string(kDevice), std::string("tokSECRET1")}) {
        EXPECT_EQ(a.error.find(secret), std::string::npos) << a.error;
        EXPECT_EQ(a.json.find(secret), std::string::npos) << a.json;
    }
    EXPECT_EQ(a.error, std::string("views: ") + kBase + "/UserViews answered HTTP 500: boom: pw *** device *** token ***");
    EXPECT_EQ(error_of(a.json), a.error);

    const std::string key = "key-of-the-admin";
    srv.on("GET", url("/Library/MediaFolders"), 500, "bad key key-of-the-admin");
    Answer k = list(key_settings(key), nullptr);
    EXPECT_EQ(k.error.find(key), std::string::npos) << k.error;
}

} // namespace
