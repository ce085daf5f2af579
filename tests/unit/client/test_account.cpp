// SPDX-License-Identifier: MIT
// A user's token kept by the host: the token session (APIKey with UserId)
// asks what a signed-in session asks, sign-in hands a token over, sign-out
// revokes one only when it is the named user's, validation checks the same.
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace test;

// Drives sign-in, sign-out and validation against a scripted server and checks return code, JSON
// answer, error text and the requests that went out. The fixture's SetUp installs answers for the
// public information, sign-in, user check and log-out routes, and a test replaces single routes
// before its calls. The log-out and /Users/Me handlers share one revoked flag, so a successful
// sign-out changes what later calls see until a test resets it. Tests that count requests clear
// the server's log first when earlier calls have filled it. The last test needs no server: it
// hands a session straight to lcjelly_finish to check masking.
constexpr const char kToken[] = "f00dfacef00dfacef00dfacef00dface";
constexpr const char kOther[] = "99999999999999999999999999999999";
// Carries the same server id as full_auth_answer, so a test using both cannot tell which of the
// two supplied server_id; the table in SignInAnswerTakesWhatTheServerGives uses differing ids for
// that.
const std::string kInfo = "{\"Id\":\"" + hex_id(0x5e) + "\",\"ServerName\":\"Living Room\",\"Version\":\"10.9.11\"}";

// APIKey together with UserId is what makes this a token session. The arguments are pasted in
// without JSON escaping, so they must not contain quotes or backslashes.
std::string token_settings(const std::string &uid = kUid, const std::string &token = kToken)
{
    return std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"" + token + "\",\"UserId\":\"" + uid +
           "\",\"DeviceId\":\"" + kDevice + "\"}";
}

std::string full_auth_answer(const std::string &token)
{
    return "{\"User\":{\"Name\":\"Alice\",\"Id\":\"" + std::string(kUid) + "\"},\"AccessToken\":\"" + token +
           "\",\"ServerId\":\"" + hex_id(0x5e) + "\"}";
}

class AccountTest : public ClientTest {
protected:
    // Set by the log-out handler and read at request time by both it and the /Users/Me handler. A
    // test that signs out successfully and wants to do so again must set it back to false, or the
    // next user check gets a 401.
    bool revoked = false;

    // Also called in the middle of the masking test to put the default routes back. It does not
    // reset the revoked flag, which matters to a test that calls it after a successful sign-out.
    void SetUp() override
    {
        ClientTest::SetUp();
        srv.on("GET", url("/System/Info/Public"), 200, kInfo);
        srv.on("POST", url("/Users/AuthenticateByName"), 200, full_auth_answer(kToken));
        serve_me(kUid);
        srv.on("POST", url("/Sessions/Logout"), [this](const Request &r) {
            // A wrong token and a second log-out get the same 401, so revoked turns true only for
            // a log-out that carried kToken.
            if (r.token() != kToken || revoked)
                return Reply{401, ""};
            revoked = true;
            return Reply{204, ""};
        });
    }
    // /Users/Me as the token's user id answers it; a revoked token is refused.
    void serve_me(const std::string &uid)
    {
        // The uid is captured by value because the handler runs after serve_me has returned; this
        // is captured so that revoked is read when the request arrives, not when the route is set.
        srv.on("GET", url("/Users/Me"), [this, uid](const Request &r) {
            if (r.token() != kToken || revoked)
                return Reply{401, ""};
            return Reply{200, "{\"Name\":\"Alice\",\"ServerId\":\"x\",\"Id\":\"" + uid + "\",\"HasPassword\":true}"};
        });
    }
    // Shared path of both operations. A cap of zero passes a null buffer, and json is then empty
    // whatever the operation did, so such a test has to look at lcjelly_result_json() instead.
    Answer call(int (*op)(const korvane_io *, const char *, char *, int), const std::string &settings,
                int cap = 1 << 16)
    {
        // Filled with a non-zero byte so that an empty json proves the operation wrote the
        // terminator itself. The vector keeps at least one element even when cap is zero.
        std::vector<char> out(cap > 0 ? static_cast<size_t>(cap) : 1, '\x7f');
        Answer a;
        a.rc = op(srv.io(), settings.c_str(), cap > 0 ? out.data() : nullptr, cap);
        a.json = cap > 0 ? std::string(out.data()) : std::string();
        a.error = lcjelly_last_error();
        return a;
    }
    Answer sign_in(const std::string &settings, int cap = 1 << 16) { return call(h_sign_in, settings, cap); }
    Answer sign_out(const std::string &settings) { return call(h_sign_out, settings); }
    // What went out, each request as its method, URL and body.
    std::vector<std::string> sent()
    {
        std::vector<std::string> v;
        // The body is appended only when the request has one, so a log-out without a body compares
        // as just "POST" and its URL.
        for (const auto &r : srv.log())
            v.push_back(r.method + " " + r.url + (r.has_body ? " " + r.body : ""));
        return v;
    }
};

// ---- the token session ------------------------------------------------------

TEST_F(AccountTest, TokenSessionSendsExactlyTheRequestsOfASignedInSession)
{
    const std::string folder = hex_id(0xf0), item = hex_id(0xbeef);
    serve_login("tokA");
    // With /UserViews answering 404 the root listing goes on to /Users/{id}/Views, whose URL
    // carries the user id. That way the comparison also covers where a token session gets its id
    // from: the settings, not a sign-in answer.
    srv.on("GET", url("/UserViews"), 404, "");
    srv.on("GET", url(std::string("/Users/") + kUid + "/Views"), 200, page_json({{hex_id(1), "Movies", true}}));
    serve_item({folder, "Shelf", true});
    srv.on("GET", page_url(folder, 0), 200, page_json({{item, "Heat", false, 1995, 100}}, 1));
    serve_item({item, "Heat", false, 1995, 100, "Movie", "mkv"});
    srv.on("GET", playback_url(item), 200, "{\"MediaSources\":[{\"Id\":\"" + item + "\"}]}");
    const std::string entry = "{\"id\":\"" + item + "\"}";
    // Clears the log first, so each run returns only its own requests: root listing, folder
    // listing, then the stream address, in the same order for both kinds of session.
    auto run = [&](const std::string &settings) {
        srv.clear_log();
        EXPECT_EQ(list(settings, nullptr).rc, 0);
        EXPECT_EQ(list(settings, folder.c_str()).rc, 0);
        Answer s = stream(settings, entry.c_str());
        EXPECT_EQ(s.rc, 0) << s.error;
        return srv.log();
    };
    std::vector<Request> signed_in = run(user_settings());
    ASSERT_FALSE(signed_in.empty());
    EXPECT_EQ(signed_in[0].url, url("/Users/AuthenticateByName"));
    // The sign-in is the one request a token session does not make. Removing it lines the two logs
    // up, so index i means the same step in both.
    signed_in.erase(signed_in.begin());
    std::vector<Request> token = run(token_settings());
    // Has to be an ASSERT: the loop below indexes both logs by the size of one of them.
    ASSERT_EQ(token.size(), signed_in.size());
    for (size_t i = 0; i < token.size(); i++) {
        SCOPED_TRACE(token[i].url);
        EXPECT_EQ(token[i].method, signed_in[i].method);
        EXPECT_EQ(token[i].url, signed_in[i].url);
        EXPECT_EQ(token[i].body, signed_in[i].body);
        // Method, URL and body must match; the token is where the two sessions are meant to
        // differ, the issued one against the one from the settings.
        EXPECT_EQ(signed_in[i].token(), "tokA");
        EXPECT_EQ(token[i].token(), kToken);
    }
    // A token is never renewed by a sign-in: refused, it is the answer.
    srv.on("GET", url(std::string("/Users/") + kUid + "/Views"), 401, "");
    srv.clear_log();
    EXPECT_EQ(list(token_settings(), nullptr).rc, LCRCH_E_AUTH);
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
    // Without a UserId the key is an administrator's, as before.
    srv.on("GET", url("/Library/MediaFolders"), 200, page_json({{hex_id(1), "Movies", true}}));
    srv.clear_log();
    // The key is the same string as in the token session, so the absence of UserId alone is what
    // turns the root listing to /Library/MediaFolders.
    EXPECT_EQ(list(key_settings(kToken), nullptr).rc, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"GET " + url("/Library/MediaFolders")});
}

// ---- sign-in ----------------------------------------------------------------

TEST_F(AccountTest, SignInReadsTheServerFirstAndAnswersTheToken)
{
    Answer a = sign_in(user_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    // The user name is the server's "Alice", not the "alice" of the settings that the request body
    // below carries.
    EXPECT_EQ(a.json, std::string("{\"token\":\"") + kToken + "\",\"user_id\":\"" + kUid +
                          "\",\"user_name\":\"Alice\",\"server_id\":\"" + hex_id(0x5e) +
                          "\",\"server_name\":\"Living Room\",\"server_version\":\"10.9.11\"}");
    EXPECT_EQ(lcjelly_result_json(), a.json);
    EXPECT_EQ(a.error, "");
    auto log = srv.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method + " " + log[0].url, "GET " + url("/System/Info/Public"));
    // Neither request may carry a token, since none has been issued when they are sent.
    EXPECT_EQ(log[0].token(), "");
    EXPECT_EQ(log[1].url, url("/Users/AuthenticateByName"));
    EXPECT_EQ(log[1].body, std::string("{\"Username\":\"alice\",\"Pw\":\"") + kPassword + "\"}");
    EXPECT_EQ(log[1].token(), "");
    EXPECT_NE(log[1].header("Authorization").find(std::string("DeviceId=\"") + kDevice + "\""), std::string::npos);
}

TEST_F(AccountTest, SignInAnswerTakesWhatTheServerGives)
{
    // Each row replaces both server answers. In the second row the ids differ: the sign-in's "s2"
    // wins over the public "s1", the missing ServerName becomes null, and the name falls back to
    // "alice" from the settings. In the third row the sign-in has no ServerId, so "s1" is used,
    // and quotes and backslashes must come out escaped again.
    struct {
        const char *what;
        std::string info, auth, answer_tail; // the answer after the token and user id
    } const cases[] = {
        {"no ServerId in the sign-in: the public one", kInfo,
         "{\"User\":{\"Name\":\"Alice\",\"Id\":\"" + std::string(kUid) + "\"},\"AccessToken\":\"tokB\"}",
         "\"user_name\":\"Alice\",\"server_id\":\"" + hex_id(0x5e) +
             "\",\"server_name\":\"Living Room\",\"server_version\":\"10.9.11\"}"},
        {"no user name: the one signed in with", "{\"Id\":\"s1\",\"Version\":\"4.8.0\"}",
         "{\"User\":{\"Id\":\"" + std::string(kUid) + "\"},\"AccessToken\":\"tokB\",\"ServerId\":\"s2\"}",
         "\"user_name\":\"alice\",\"server_id\":\"s2\",\"server_name\":null,\"server_version\":\"4.8.0\"}"},
        {"names that need escaping", "{\"Id\":\"s1\",\"ServerName\":\"Den \\\"TV\\\"\",\"Version\":\"10.8.13\"}",
         "{\"User\":{\"Name\":\"a\\\\b\",\"Id\":\"" + std::string(kUid) + "\"},\"AccessToken\":\"tokB\"}",
         "\"user_name\":\"a\\\\b\",\"server_id\":\"s1\",\"server_name\":\"Den \\\"TV\\\"\","
         "\"server_version\":\"10.8.13\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        srv.on("GET", url("/System/Info/Public"), 200, c.info);
        srv.on("POST", url("/Users/AuthenticateByName"), 200, c.auth);
        Answer a = sign_in(user_settings());
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_EQ(a.json, "{\"token\":\"tokB\",\"user_id\":\"" + std::string(kUid) + "\"," + c.answer_tail);
        EXPECT_TRUE(one_document(a.json));
    }
}

TEST_F(AccountTest, SignInRefusesKeysAndKeepsThePasswordFromStrangers)
{
    // The requests column tells how far a sign-in got. Unsuitable settings are refused with 0
    // requests; a bad public answer stops it after 1, before the password would be sent.
    struct {
        const char *what;
        std::string settings;
        int rc;
        std::string error;
        size_t requests;
        std::string info;
        long info_status;
    } const cases[] = {
        {"an API key", key_settings("k3y-0123"), LCRCH_E_CONFIG, "sign-in needs UserName and Password", 0, kInfo, 200},
        {"a user's token", token_settings(), LCRCH_E_CONFIG, "sign-in needs UserName and Password", 0, kInfo, 200},
        {"a key beside the name", std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"a\",\"APIKey\":\"k3y-0123\"}",
         LCRCH_E_CONFIG, "sign-in needs UserName and Password", 0, kInfo, 200},
        {"no credentials", std::string("{\"FullUrl\":\"") + kBase + "\"}", LCRCH_E_CONFIG,
         "APIKey or UserName is required", 0, kInfo, 200},
        {"not a server of the family", user_settings(), LCRCH_E_PROTOCOL,
         "System/Info/Public answered something that is not a JSON object", 1, "<html>", 200},
        {"no server there", user_settings(), LCRCH_E_NETWORK,
         "server info: " + url("/System/Info/Public") + " answered HTTP 404", 1, "", 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        srv.on("GET", url("/System/Info/Public"), c.info_status, c.info);
        srv.clear_log();
        Answer a = sign_in(c.settings);
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.error);
        // The same text must reach the host both ways, through the last error and inside the JSON
        // answer.
        EXPECT_EQ(error_of(a.json), c.error);
        EXPECT_EQ(srv.log().size(), c.requests);
        EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
    }
    // The last row left this route at 404; without a good answer here the sign-in would stop
    // before the POST that the next checks are about.
    srv.on("GET", url("/System/Info/Public"), 200, kInfo);
    srv.on("POST", url("/Users/AuthenticateByName"), 401, "Invalid user or password");
    Answer refused = sign_in(user_settings());
    EXPECT_EQ(refused.rc, LCRCH_E_AUTH);
    EXPECT_EQ(refused.error, "login: " + url("/Users/AuthenticateByName") + " answered HTTP 401: Invalid user or password");
    // An HTTP 200 is not enough: a token containing "+" is refused as a protocol error instead of
    // being handed to the host.
    srv.on("POST", url("/Users/AuthenticateByName"), 200, "{\"AccessToken\":\"a+b\",\"User\":{\"Id\":\"1\"}}");
    Answer bad = sign_in(user_settings());
    EXPECT_EQ(bad.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(bad.error, "AuthenticateByName returned a malformed AccessToken");
}

// The server logs out every other token of the user and device id at a
// sign-in: the cached one is dropped, and the new one is not cached in its
// place (the host keeps it).
TEST_F(AccountTest, SignInDropsTheCachedTokenOfTheSameAccount)
{
    // Three tokens tell the outcomes apart. The listing caches tokA, the sign-in obtains tokB, and
    // the server then issues tokC. A last listing sent with tokA would mean the old token was
    // kept, and one sent with tokB that the new one was cached.
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 200, page_json({}));
    ASSERT_EQ(list(user_settings(), nullptr).rc, 0);
    srv.on("POST", url("/Users/AuthenticateByName"), 200, full_auth_answer("tokB"));
    ASSERT_EQ(sign_in(user_settings()).rc, 0);
    serve_login("tokC");
    srv.clear_log();
    ASSERT_EQ(list(user_settings(), nullptr).rc, 0);
    auto log = srv.log();
    // Two requests mean that the listing had to sign in again; a cached token would have left only
    // the listing itself.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].url, url("/Users/AuthenticateByName"));
    EXPECT_EQ(log[1].token(), "tokC");
}

TEST_F(AccountTest, SignInAnswerTooLargeForTheBufferStaysInTheResult)
{
    // The token alone has 32 characters, so the answer cannot fit in 32 bytes. The buffer gets an
    // empty string rather than a cut-off document, while the complete answer stays in the thread's
    // result, so the issued token is not lost.
    Answer a = sign_in(user_settings(), 32);
    EXPECT_EQ(a.rc, LCRCH_E_BUFFER);
    EXPECT_EQ(a.json, "");
    EXPECT_EQ(a.error, "output buffer too small");
    EXPECT_NE(std::string(lcjelly_result_json()).find(kToken), std::string::npos);
    // Without a buffer the handler door says the same; the answer waits.
    Answer b = sign_in(user_settings(), 0);
    EXPECT_EQ(b.rc, LCRCH_E_BUFFER);
    EXPECT_TRUE(one_document(lcjelly_result_json()));
}

// ---- sign-out ---------------------------------------------------------------

TEST_F(AccountTest, SignOutChecksTheUserThenRevokes)
{
    Answer a = sign_out(token_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(a.json, "{}");
    auto log = srv.log();
    // The order matters as much as the count: the user check has to come before the revocation,
    // which cannot be taken back.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method + " " + log[0].url, "GET " + url("/Users/Me"));
    EXPECT_EQ(log[1].method + " " + log[1].url, "POST " + url("/Sessions/Logout"));
    for (const auto &r : log)
        EXPECT_EQ(r.token(), kToken);
    // The log-out is a POST without a body that still names a JSON content type.
    EXPECT_FALSE(log[1].has_body);
    EXPECT_EQ(log[1].header("Content-Type"), "application/json");
    EXPECT_TRUE(revoked);
    // Revoked, the token is refused at the check and nothing more is sent.
    srv.clear_log();
    // The first sign-out set the revoked flag, so /Users/Me now answers 401 and the log-out is not
    // attempted.
    Answer again = sign_out(token_settings());
    EXPECT_EQ(again.rc, LCRCH_E_AUTH);
    EXPECT_EQ(again.error, "user check: " + url("/Users/Me") + " answered HTTP 401");
    EXPECT_EQ(srv.log().size(), 1u);
}

TEST_F(AccountTest, SignOutNeverTouchesAKeyWithoutAUser)
{
    const std::string refusal = "sign-out needs a user's token, not an API key";
    const std::string both = std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"alice\",\"Password\":\"" +
                             kPassword + "\",\"APIKey\":\"" + kToken + "\"}";
    // The keys are kToken on purpose: the log-out route would accept it, so a revocation sent by
    // mistake would show in the flag checked after the loop. The third settings have name,
    // password and key but no UserId, and that is still not a user's token.
    for (const std::string &s : {key_settings(kToken), user_settings(), both}) {
        SCOPED_TRACE(s);
        srv.clear_log();
        Answer a = sign_out(s);
        EXPECT_EQ(a.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(a.error, refusal);
        EXPECT_EQ(error_of(a.json), refusal);
        EXPECT_TRUE(srv.log().empty()); // not even a sign-in
    }
    EXPECT_FALSE(revoked);
}

TEST_F(AccountTest, SignOutRefusesATokenOfAnotherUser)
{
    // The code depends on what went wrong: AUTH when the server refuses the token or names another
    // user, PROTOCOL when a 200 answer yields no usable user id, NETWORK for a 503. None of them
    // may lead to a log-out.
    struct {
        const char *what;
        long status;
        std::string body;
        int rc;
        std::string error;
    } const cases[] = {
        {"another user", 200, "{\"Id\":\"" + std::string(kOther) + "\"}", LCRCH_E_AUTH,
         "the token belongs to another user"},
        {"a key with no user (Jellyfin answers 400)", 400, "", LCRCH_E_AUTH,
         "user check: " + url("/Users/Me") + " answered HTTP 400"},
        {"no Id", 200, "{\"Name\":\"Alice\"}", LCRCH_E_PROTOCOL, "Users/Me answer has no user Id"},
        {"not an object", 200, "[]", LCRCH_E_PROTOCOL, "Users/Me answered something that is not a JSON object"},
        {"an Id that is no id", 200, "{\"Id\":\"../x\"}", LCRCH_E_PROTOCOL, "Users/Me answer has no user Id"},
        {"server trouble", 503, "busy", LCRCH_E_NETWORK, "user check: " + url("/Users/Me") + " answered HTTP 503: busy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This fixed answer replaces the handler from serve_me, so the token is not looked at here
        // and the row alone decides the outcome.
        srv.on("GET", url("/Users/Me"), c.status, c.body);
        srv.clear_log();
        Answer a = sign_out(token_settings());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(srv.count("POST", url("/Sessions/Logout")), 0);
        // One request also shows that none of these answers leads to reading /Users/{id}, as a 404
        // from /Users/Me does.
        EXPECT_EQ(srv.log().size(), 1u);
    }
    EXPECT_FALSE(revoked);
}

TEST_F(AccountTest, UserIdsCompareAsTheSameGuidInEitherForm)
{
    // Upper case with dashes against the server's lower case without them; the second check swaps
    // the dashes and mixes the case.
    const std::string dashed = "01234567-89AB-CDEF-0123-456789ABCDEF";
    serve_me("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(sign_out(token_settings(dashed)).rc, 0);
    revoked = false;
    serve_me("01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(sign_out(token_settings("0123456789ABCDEF0123456789abcdef")).rc, 0);
    // Without this reset the next check would still get AUTH, but from the 401 of a revoked token
    // and not from the comparison of ids it is meant to test.
    revoked = false;
    // Differs from the dashed id only in its last digit, "e" against "f", so a comparison that
    // stops early would let it through.
    serve_me("0123456789abcdef0123456789abcdee");
    EXPECT_EQ(sign_out(token_settings(dashed)).rc, LCRCH_E_AUTH);
    // Short ids are not GUIDs and must match as text: "012" and "12" are different users even
    // though they are equal as numbers.
    serve_me("12");
    EXPECT_EQ(sign_out(token_settings("012")).rc, LCRCH_E_AUTH);
}

TEST_F(AccountTest, SignOutFailuresOfTheRevocation)
{
    // The fixed answers in this test do not set the revoked flag, so the user check keeps passing
    // and each sign-out gets as far as the log-out.
    srv.on("POST", url("/Sessions/Logout"), 403, "Forbidden");
    Answer a = sign_out(token_settings());
    EXPECT_EQ(a.rc, LCRCH_E_AUTH);
    EXPECT_EQ(a.error, "sign-out: " + url("/Sessions/Logout") + " answered HTTP 403: Forbidden");
    srv.on("POST", url("/Sessions/Logout"), 404, "");
    // A 404 here is a protocol error, whereas at the public information it counts as no server
    // being there and gives a network error.
    EXPECT_EQ(sign_out(token_settings()).rc, LCRCH_E_PROTOCOL);
    // A 200 is accepted as well as the 204 that the fixture's route gives.
    srv.on("POST", url("/Sessions/Logout"), 200, "");
    EXPECT_EQ(sign_out(token_settings()).rc, 0);
}

// Emby-family servers have no /Users/Me: the user the settings name is read
// instead, then the token is revoked as on Jellyfin.
TEST_F(AccountTest, WithoutUsersMeTheNamedUserIsRead)
{
    srv.on("GET", url("/Users/Me"), 404, "");
    const std::string user_url = url(std::string("/Users/") + kUid);
    srv.on("GET", user_url, 200, "{\"Name\":\"alice\",\"Id\":\"" + std::string(kUid) + "\"}");
    Answer a = sign_out(token_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    // The second look-up is made only after the 404, and the log-out still comes last.
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + url("/Users/Me"), "GET " + user_url,
                                                "POST " + url("/Sessions/Logout")}));
    // The sign-out above succeeded. Resetting the flag lets the final check prove that none of the
    // three refusals below revoked the token.
    revoked = false;
    srv.on("GET", user_url, 200, "{\"Id\":\"" + std::string(kOther) + "\"}");
    Answer other = sign_out(token_settings());
    EXPECT_EQ(other.rc, LCRCH_E_AUTH);
    EXPECT_EQ(other.error, "the token belongs to another user");
    // Now both look-ups answer 404. There is no further fallback: an unconfirmed user counts as
    // refused, and the message names the second URL.
    srv.on("GET", user_url, 404, "");
    Answer gone = sign_out(token_settings());
    EXPECT_EQ(gone.rc, LCRCH_E_AUTH);
    EXPECT_EQ(gone.error, "user check: " + user_url + " answered HTTP 404");
    srv.on("GET", user_url, 200, "{}");
    EXPECT_EQ(sign_out(token_settings()).error, "Users/{UserId} answer has no user Id");
    EXPECT_FALSE(revoked);
}

// ---- validation of a token session -----------------------------------------

TEST_F(AccountTest, ValidationChecksTheTokensUser)
{
    // Answers only to kToken, so the validation passes only if it really sends the token with this
    // request.
    srv.on("GET", url("/System/Info"), [](const Request &r) {
        return r.token() == kToken ? Reply{200, "{}"} : Reply{401, ""};
    });
    Answer a = validate(token_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(a.json, std::string("{\"FullUrl\":\"") + kBase + "\",\"ID\":\"" + hex_id(0x5e) +
                          "\",\"ServerName\":\"Living Room\",\"ServerVersion\":\"10.9.11\"}");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + url("/System/Info/Public"), "GET " + url("/System/Info"),
                                                "GET " + url("/Users/Me")}));
    // The same token now belongs to another user. The server information still succeeds, so the
    // refusal can come only from the user check.
    serve_me(kOther);
    Answer other = validate(token_settings());
    EXPECT_EQ(other.rc, LCRCH_E_AUTH);
    EXPECT_EQ(other.error, "the token belongs to another user");
    // An administrator's key is checked as before, without a user.
    srv.clear_log();
    ASSERT_EQ(validate(key_settings(kToken)).rc, 0);
    // The route still names the other user, so a user check made here by mistake would also have
    // failed the validation.
    EXPECT_EQ(srv.count("GET", url("/Users/Me")), 0);
    EXPECT_FALSE(revoked);
}

// ---- secrets in messages ----------------------------------------------------

TEST_F(AccountTest, EverySecretIsMaskedInTheNewOperationsMessages)
{
    const std::string pw_json = std::string("{\"Message\":\"bad pw ") + kPassword + "\"}";
    // The token with three of its characters percent-encoded: %66%30%30 stands for "f00". Masking
    // has to find the secret when only part of it is encoded, and replace all of it.
    const std::string tok_pct = "token=f00dface%66%30%30dfacef00dfacef00dface";
    // Each row makes one route answer 500 with a body that quotes a secret. The expected text
    // keeps the words around it and shows *** in its place.
    struct {
        const char *what;
        bool sign_in; // else sign-out
        const char *method;
        std::string route;
        std::string body;
        std::string shown;
    } const cases[] = {
        {"the password, at the sign-in", true, "POST", "/Users/AuthenticateByName", pw_json,
         "login: " + url("/Users/AuthenticateByName") + " answered HTTP 500: {\"Message\":\"bad pw ***\"}"},
        {"the device id, at the public information", true, "GET", "/System/Info/Public",
         std::string("device ") + kDevice + " is banned",
         "server info: " + url("/System/Info/Public") + " answered HTTP 500: device *** is banned"},
        {"the token, at the user check", false, "GET", "/Users/Me", std::string("token ") + kToken + " unknown",
         "user check: " + url("/Users/Me") + " answered HTTP 500: token *** unknown"},
        {"the token percent-encoded, at the revocation", false, "POST", "/Sessions/Logout", tok_pct,
         "sign-out: " + url("/Sessions/Logout") + " answered HTTP 500: token=***"},
        {"the device id, at the revocation", false, "POST", "/Sessions/Logout", std::string("{\"d\":\"") + kDevice + "\"}",
         "sign-out: " + url("/Sessions/Logout") + " answered HTTP 500: {\"d\":\"***\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the routes the previous row broke; otherwise a later row could stop at an
        // earlier step and report the wrong message.
        SetUp();
        srv.on(c.method, url(c.route), 500, c.body);
        Answer a = c.sign_in ? sign_in(user_settings()) : sign_out(token_settings());
        EXPECT_EQ(a.rc, LCRCH_E_NETWORK);
        EXPECT_EQ(a.error, c.shown);
        EXPECT_EQ(error_of(a.json), c.shown);
    }
    // A transport that fails quoting the token.
    SetUp();
    // A failure below HTTP has no status, so the message starts with the method and URL instead of
    // the step's name. The transport's own text is masked too.
    srv.on("POST", url("/Sessions/Logout"), [](const Request &) {
        Reply r;
        r.fail = true;
        r.err = std::string("proxy: bad session ") + kToken;
        return r;
    });
    Answer down = sign_out(token_settings());
    EXPECT_EQ(down.error, "POST " + url("/Sessions/Logout") + ": proxy: bad session ***");
}

// The token a call obtained for the host, and a secret the host passed in,
// are masked by the frame like the session's own token.
TEST(AccountFrame, IssuedTokenAndCarriedSecretAreMasked)
{
    lcjelly_cfg cfg{};
    char base[] = "http://h", pw[] = "", dev[] = "dev-0001";
    cfg.base = base;
    cfg.password = pw;
    cfg.device = dev;
    char issued[] = "issued-token-0001";
    // Both secrets are set on the session by hand and appear nowhere in cfg, so only issued and
    // carried can be the reason they are masked.
    lcjelly_sess s{};
    s.cfg = &cfg;
    s.issued = issued;
    s.carried = "carried-secret-0002";
    // The issued token appears as it is, the carried secret with its dash written as %2D, so one
    // message covers both the plain and the encoded form.
    char msg[256] = "kept issued-token-0001 and carried%2Dsecret-0002 out";
    lcjelly_buf none{};
    char out[256];
    // The code passed in comes back unchanged, and the masked message goes both to the last error
    // and, as an error object, to the output buffer.
    EXPECT_EQ(lcjelly_finish(LCRCH_E_NETWORK, &none, msg, &cfg, &s, out, sizeof out), LCRCH_E_NETWORK);
    EXPECT_STREQ(lcjelly_last_error(), "kept *** and *** out");
    EXPECT_STREQ(out, "{\"error\":\"kept *** and *** out\"}");
}

} // namespace
