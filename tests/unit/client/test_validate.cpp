// SPDX-License-Identifier: MIT
// Server validation: public information, credentials, the answer members.
#include <string>

#include "client_fixture.h"

namespace {

using namespace test;

// Calls validate() against scripted replies and checks the code, the answer JSON and the requests
// made. Validation reads the server's public information without a token, then tests the
// credentials: a user name by signing in, an API key by asking /System/Info. A failure in the
// first step ends the run before any sign-in. The fixture makes public information and sign-in
// succeed, and tests replace the reply they want to see fail.
const std::string kInfo = "{\"Id\":\"srv-1\",\"ServerName\":\"Den \\\"TV\\\"\",\"Version\":\"10.9.11\",\"ProductName\":\"Jellyfin Server\"}";

class ValidateTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
        srv.on("GET", url("/System/Info/Public"), 200, kInfo);
    }
};

TEST_F(ValidateTest, AnswerMembers)
{
    Answer a = validate(user_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    // The quotes in ServerName must come out escaped again, and ProductName is not passed on.
    EXPECT_EQ(a.json, std::string("{\"FullUrl\":\"") + kBase +
                          "\",\"ID\":\"srv-1\",\"ServerName\":\"Den \\\"TV\\\"\",\"ServerVersion\":\"10.9.11\"}");
    EXPECT_EQ(srv.log()[0].token(), "");

    std::string with_id = user_settings();
    // Position 1 is just after the opening brace. Settings that already hold an ID get none back.
    with_id.insert(1, "\"ID\":\"known\",");
    Answer b = validate(with_id);
    ASSERT_EQ(b.rc, 0) << b.error;
    EXPECT_EQ(b.json.find("\"ID\""), std::string::npos) << b.json;

    std::string empty_id = user_settings();
    // An ID of one space counts as missing, so the server's own is returned.
    empty_id.insert(1, "\"ID\":\" \",");
    EXPECT_NE(validate(empty_id).json.find("\"ID\":\"srv-1\""), std::string::npos);

    // With no ServerName in the reply the member is left out, not written as null or empty.
    srv.on("GET", url("/System/Info/Public"), 200, "{\"Id\":\"s\",\"Version\":\"4.8\"}");
    Answer c = validate(user_settings());
    EXPECT_EQ(c.json, std::string("{\"FullUrl\":\"") + kBase + "\",\"ID\":\"s\",\"ServerVersion\":\"4.8\"}");
}

TEST_F(ValidateTest, SignInFillsTheCache)
{
    ASSERT_EQ(validate(user_settings()).rc, 0);
    srv.on("GET", url("/UserViews"), 200, page_json({}));
    ASSERT_EQ(list(user_settings(), nullptr).rc, 0);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 1);
    // Validation itself always checks against the server.
    ASSERT_EQ(validate(user_settings()).rc, 0);
    // The token cached by the first validation is still there, yet the count rises from 1 to 2:
    // validate() signs in afresh and does not rely on the cache.
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 2);
}

TEST_F(ValidateTest, ApiKeyIsCheckedAlone)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The body is not JSON and the check still passes, so the status alone decides whether the key
    // is good.
    srv.on("GET", url("/System/Info"), 200, "not even json");
    std::string both = key_settings(key);
    // With both a user name and a key in the settings, the key wins and no sign-in is sent.
    both.insert(1, "\"UserName\":\"alice\",");
    Answer a = validate(both);
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
    EXPECT_EQ(srv.log().back().token(), key);

    srv.on("GET", url("/System/Info"), 401, "");
    Answer refused = validate(key_settings(key));
    EXPECT_EQ(refused.rc, LCRCH_E_AUTH);
    EXPECT_EQ(refused.error, std::string("APIKey check: ") + kBase + "/System/Info answered HTTP 401");
    srv.on("GET", url("/System/Info"), 404, "");
    EXPECT_EQ(validate(key_settings(key)).rc, LCRCH_E_PROTOCOL);
}

TEST_F(ValidateTest, PublicInformationFailures)
{
    // A 404 or 400 counts as a network error here, whereas a 404 from the API key check is a
    // protocol error. The two rows with status 200 fail on their body: one is not JSON, the other
    // has an Id but no Version. Of a body with several lines the message keeps the first, so
    // "slow\ndown" ends as "slow".
    struct {
        long status;
        std::string body;
        int rc;
        std::string msg;
    } const cases[] = {
        {404, "", LCRCH_E_NETWORK, std::string("server info: ") + kBase + "/System/Info/Public answered HTTP 404"},
        {400, "", LCRCH_E_NETWORK, std::string("server info: ") + kBase + "/System/Info/Public answered HTTP 400"},
        {401, "", LCRCH_E_AUTH, std::string("server info: ") + kBase + "/System/Info/Public answered HTTP 401"},
        {429, "slow\ndown", LCRCH_E_RATE, std::string("server info: ") + kBase + "/System/Info/Public answered HTTP 429: slow"},
        {302, "", LCRCH_E_PROTOCOL, std::string("server info: ") + kBase + "/System/Info/Public answered HTTP 302"},
        {200, "<html><body>router</body></html>", LCRCH_E_PROTOCOL,
         "System/Info/Public answered something that is not a JSON object"},
        {200, "{\"Id\":\"x\"}", LCRCH_E_PROTOCOL,
         "System/Info/Public has no Id / Version: not a Jellyfin/Emby server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        srv.on("GET", url("/System/Info/Public"), c.status, c.body);
        Answer a = validate(user_settings());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.msg);
        EXPECT_EQ(error_of(a.json), c.msg);
    }
    // The log is not cleared between rows, so this covers all of them.
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
}

TEST_F(ValidateTest, SettingsAndTransportComeFirst)
{
    Answer a = validate("{\"FullUrl\":\"h\"}");
    EXPECT_EQ(a.rc, LCRCH_E_CONFIG);
    EXPECT_EQ(a.error, "APIKey or UserName is required");
    char out[256];
    // Calls the handler directly to pass a null transport; the error JSON lands in the caller's
    // buffer.
    EXPECT_EQ(lcrch_get()->validate(nullptr, user_settings().c_str(), out, sizeof out), LCRCH_E_NETWORK);
    EXPECT_STREQ(out, "{\"error\":\"no transport\"}");
    // Settings and transport are both unusable here, and the settings error is the one reported.
    EXPECT_EQ(lcrch_get()->validate(nullptr, "[]", out, sizeof out), LCRCH_E_CONFIG);
    EXPECT_STREQ(out, "{\"error\":\"settings are not a JSON object\"}");
}

} // namespace
