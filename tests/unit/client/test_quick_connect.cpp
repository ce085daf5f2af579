// SPDX-License-Identifier: MIT
// Quick Connect: a request started in the form the server's release takes,
// polled until approved and traded for a token, and a code approved by a
// signed-in session; what each refusal answers, and the secret kept out of
// every message.
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace test;

// Within the 4 to 256 bytes a secret may have, and free of characters that need escaping in a URL
// or in JSON. The masking test spells its first two characters, 9f, in other forms and must change
// with it.
constexpr const char kSecret[] = "9f8f60264a92a01d2fe69c38d4d41e0760795e47a187fcc9762d21e1f6ef75f2";
constexpr const char kCode[] = "417302";
// Used both as the token the trade hands out and as the APIKey of token_settings.
constexpr const char kToken[] = "c0ffee00c0ffee00c0ffee00c0ffee00";

// The texts by cause: kNone for another product or a release without the feature, kOff when
// Enabled answers false or a request gets 401 for it, kBusy for a 503, kGone when the poll gets
// 404 or the trade 400.
constexpr const char kNone[] = "this server offers no Quick Connect";
constexpr const char kOff[] =
    "Quick Connect is turned off on this server (an administrator can turn it on in the dashboard)";
constexpr const char kBusy[] = "Quick Connect is unavailable on this server now";
constexpr const char kGone[] = "the Quick Connect request expired or is unknown; start again";

// A null product leaves ProductName out altogether, which is how a server that doesn't name itself
// is played.
std::string info_json(const std::string &version, const char *product = "Jellyfin Server")
{
    std::string j = "{\"Id\":\"" + hex_id(0x5e) + "\",\"ServerName\":\"Living Room\",\"Version\":\"" + version + "\"";
    if (product)
        j += std::string(",\"ProductName\":\"") + product + "\"";
    return j + "}";
}

std::string result_json(bool authenticated, const std::string &secret = kSecret, const std::string &code = kCode)
{
    return "{\"Authenticated\":" + std::string(authenticated ? "true" : "false") + ",\"Secret\":\"" + secret +
           "\",\"Code\":\"" + code +
           "\",\"DeviceId\":\"dev-0001\",\"DeviceName\":\"NativeClient\",\"AppName\":\"x\",\"AppVersion\":\"1.0\","
           "\"DateAdded\":\"2025-01-01T00:00:00Z\"}";
}

// Settings with no credentials: all start and poll need.
std::string bare_settings()
{
    return std::string("{\"FullUrl\":\"") + kBase + "\",\"DeviceId\":\"" + kDevice + "\"}";
}

// The UserId is what makes this a user's session: settings with an API key alone are refused by
// approve, and a UserId without APIKey is refused as a configuration error.
std::string token_settings()
{
    return std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"" + kToken + "\",\"UserId\":\"" + kUid +
           "\",\"DeviceId\":\"" + kDevice + "\"}";
}

// The secret is part of the route, so the poll has to send it exactly like this to get the answer
// set here.
const std::string kConnect = url("/QuickConnect/Connect?secret=") + kSecret;

class QuickConnectTest : public ClientTest {
protected:
    // Sets up a server on which everything works and the request is still waiting for approval; a
    // test then replaces the one answer it is about. Initiate answers both GET and POST, so the
    // choice of method shows in the log and not as a failure. The table tests call this again for
    // each case to put the replaced answers back.
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_release("10.9.11");
        srv.on("GET", url("/QuickConnect/Enabled"), 200, "true");
        srv.on("GET", url("/QuickConnect/Initiate"), 200, result_json(false));
        srv.on("POST", url("/QuickConnect/Initiate"), 200, result_json(false));
        srv.on("GET", kConnect, 200, result_json(false));
        srv.on("POST", url("/Users/AuthenticateWithQuickConnect"), 200,
               "{\"User\":{\"Name\":\"Alice\",\"Id\":\"" + std::string(kUid) + "\"},\"AccessToken\":\"" + kToken +
                   "\",\"ServerId\":\"" + hex_id(0x5e) + "\"}");
        srv.on("POST", url("/QuickConnect/Authorize?code=") + kCode, 200, "true");
        serve_login("tokA");
    }
    // Replaces the public info answer, from which the library takes product and release.
    void serve_release(const std::string &version, const char *product = "Jellyfin Server")
    {
        srv.on("GET", url("/System/Info/Public"), 200, info_json(version, product));
    }
    // Reads the buffer and the last error inside the function, so after the library call made in
    // its argument list has filled them. The error is copied at once, before a later call can
    // change it. The callers' buffers start out zeroed, so one left untouched reads as an empty
    // string.
    Answer run(int rc, const std::vector<char> &out)
    {
        Answer a;
        a.rc = rc;
        a.json = out.data();
        a.error = lcjelly_last_error();
        return a;
    }
    Answer start(const std::string &settings = bare_settings())
    {
        std::vector<char> out(1 << 16);
        return run(h_qc_start(srv.io(), settings.c_str(), out.data(), static_cast<int>(out.size())), out);
    }
    // The secret is a plain pointer, so that a test can pass null.
    Answer poll(const char *secret = kSecret, const std::string &settings = bare_settings())
    {
        std::vector<char> out(1 << 16);
        return run(h_qc_poll(srv.io(), settings.c_str(), secret, out.data(), static_cast<int>(out.size())), out);
    }
    Answer approve(const std::string &settings, const char *code = kCode)
    {
        std::vector<char> out(1 << 16);
        return run(h_qc_approve(srv.io(), settings.c_str(), code, out.data(), static_cast<int>(out.size())), out);
    }
    // What went out: method, URL, and " +body" for one that had a body.
    std::vector<std::string> sent()
    {
        // Cuts kBase off each URL, which therefore has to start with it. The mark for a body
        // depends on has_body and not on the text, so a POST without a body differs from one with
        // an empty body.
        std::vector<std::string> v;
        for (const auto &r : srv.log())
            v.push_back(r.method + " " + r.url.substr(strlen(kBase)) + (r.has_body ? " +" + r.body : ""));
        return v;
    }
};

// ---- start -------------------------------------------------------------------

TEST_F(QuickConnectTest, StartTakesTheFormOfTheReleaseItReports)
{
    const std::vector<std::string> get = {"GET /System/Info/Public", "GET /QuickConnect/Enabled",
                                          "GET /QuickConnect/Initiate"};
    // The same three requests with only the last one's method changed: both forms first ask for
    // the release and for Enabled.
    std::vector<std::string> post = get;
    post.back() = "POST /QuickConnect/Initiate";
    const std::vector<std::string> none = {"GET /System/Info/Public"};
    // Releases 10.8.x take GET and those from 10.9 on take POST; the rest stop after the first
    // request. The numbers have to be compared as numbers: as text, 10.10.7 would sort before
    // 10.9.0 and get GET. A suffix such as -rc5 is accepted and the product's case ignored, but a
    // version without a minor number, like "10", is not enough.
    struct {
        const char *version, *product;
        std::vector<std::string> requests;
    } const cases[] = {
        {"10.8.13", "Jellyfin Server", get},
        {"10.8.0", "Jellyfin Server", get},
        {"10.9.0", "Jellyfin Server", post},
        {"10.9.11", "Jellyfin Server", post},
        {"10.10.7", "Jellyfin Server", post},
        {"10.11.11", "Jellyfin Server", post},
        {"12.0.0", "Jellyfin Server", post},
        {"12.0.0-rc5", "jellyfin server", post},
        {"10.7.7", "Jellyfin Server", none},
        {"4.8.10.0", "Emby Server", none},
        {"10.9.11", nullptr, none},           // a server that does not say it is Jellyfin
        {"10.9.11", "Emby Server", none},
        {"ten.nine", "Jellyfin Server", none},
        {"10", "Jellyfin Server", none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + (c.product ? c.product : "(no product)"));
        serve_release(c.version, c.product);
        // The log grows over the cases, and the comparison below is with this case's requests
        // alone.
        srv.clear_log();
        Answer a = start();
        EXPECT_EQ(sent(), c.requests);
        // The list of requests doubles as the expected outcome: a case that stops after the info
        // request is a refusal, all others must succeed.
        if (c.requests == none) {
            EXPECT_EQ(a.rc, LCRCH_E_NOTSUPPORTED);
            EXPECT_EQ(a.error, kNone);
            EXPECT_EQ(error_of(a.json), kNone);
            continue;
        }
        ASSERT_EQ(a.rc, 0) << a.error;
        EXPECT_EQ(a.json, std::string("{\"code\":\"") + kCode + "\",\"secret\":\"" + kSecret + "\",\"poll_seconds\":5}");
        // On success the library keeps the same JSON that it wrote to the buffer. After a refusal
        // this text is empty, as StartRefusals checks.
        EXPECT_EQ(lcjelly_result_json(), a.json);
        for (const auto &r : srv.log()) {
            // The library's header, without a token: the server takes the
            // device from it.
            EXPECT_EQ(r.token(), "") << r.url;
            EXPECT_NE(r.header("Authorization").find(std::string("DeviceId=\"") + kDevice + "\""), std::string::npos);
            EXPECT_FALSE(r.has_body) << r.url;
        }
    }
}

TEST_F(QuickConnectTest, StartSendsNoCredentialTheSettingsHold)
{
    const std::string with_pw = std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"alice\",\"Password\":\"" +
                                kPassword + "\",\"DeviceId\":\"" + kDevice + "\"}";
    // A password, a server key and a user's token: whichever the settings hold, start acts as a
    // device nobody has signed in on.
    for (const std::string &s : {with_pw, key_settings("adminkey-0123456789"), token_settings()}) {
        SCOPED_TRACE(s);
        srv.clear_log();
        Answer a = start(s);
        ASSERT_EQ(a.rc, 0) << a.error;
        // Info, Enabled and Initiate; a fourth entry would mean that start had signed in.
        ASSERT_EQ(srv.log().size(), 3u);
        for (const auto &r : srv.log()) {
            EXPECT_EQ(r.token(), "") << r.url;
            // The token check alone would miss a password put into the header, so it is searched
            // for by its text.
            EXPECT_EQ(r.header("Authorization").find(kPassword), std::string::npos);
        }
    }
    // The settings are still checked.
    EXPECT_EQ(start("{\"DeviceId\":\"x\"}").rc, LCRCH_E_CONFIG);
    // Start has no use for the UserId, yet a bad combination is reported just as it would be
    // elsewhere.
    EXPECT_EQ(start(std::string("{\"FullUrl\":\"") + kBase + "\",\"UserId\":\"" + kUid + "\"}").error,
              "UserId needs APIKey");
}

TEST_F(QuickConnectTest, StartRefusals)
{
    // Each case replaces one answer of the working server. The count of requests tells how far
    // start got before it stopped: 1 after the info, 2 after Enabled, 3 after Initiate. Initiate
    // is always POST here because SetUp serves 10.9.11.
    struct {
        const char *what;
        const char *method, *route;
        long status;
        std::string body;
        int rc;
        std::string error;
        size_t requests;
    } const cases[] = {
        {"turned off", "GET", "/QuickConnect/Enabled", 200, "false", LCRCH_E_NOTSUPPORTED, kOff, 2},
        {"Enabled not a boolean", "GET", "/QuickConnect/Enabled", 200, "\"true\"", LCRCH_E_PROTOCOL,
         "QuickConnect/Enabled answered something that is not true or false", 2},
        {"Enabled unavailable", "GET", "/QuickConnect/Enabled", 503, "", LCRCH_E_NETWORK, kBusy, 2},
        {"Enabled absent", "GET", "/QuickConnect/Enabled", 404, "", LCRCH_E_NOTSUPPORTED,
         "Quick Connect: " + url("/QuickConnect/Enabled") + " answered HTTP 404", 2},
        {"Initiate refused: off", "POST", "/QuickConnect/Initiate", 401, "Quick connect is disabled",
         LCRCH_E_NOTSUPPORTED, kOff, 3},
        {"Initiate unavailable", "POST", "/QuickConnect/Initiate", 503, "", LCRCH_E_NETWORK, kBusy, 3},
        {"Initiate fails", "POST", "/QuickConnect/Initiate", 500, "oops", LCRCH_E_NETWORK,
         "Quick Connect: " + url("/QuickConnect/Initiate") + " answered HTTP 500: oops", 3},
        {"no code", "POST", "/QuickConnect/Initiate", 200, "{\"Secret\":\"" + std::string(kSecret) + "\"}",
         LCRCH_E_PROTOCOL, "QuickConnect/Initiate answer has no Secret / Code", 3},
        {"no secret", "POST", "/QuickConnect/Initiate", 200, "{\"Code\":\"123456\"}", LCRCH_E_PROTOCOL,
         "QuickConnect/Initiate answer has no Secret / Code", 3},
        {"code a number", "POST", "/QuickConnect/Initiate", 200,
         "{\"Code\":123456,\"Secret\":\"" + std::string(kSecret) + "\"}", LCRCH_E_PROTOCOL,
         "QuickConnect/Initiate answer has no Secret / Code", 3},
        {"code with a dash", "POST", "/QuickConnect/Initiate", 200, result_json(false, kSecret, "123-456"),
         LCRCH_E_PROTOCOL, "QuickConnect/Initiate returned a malformed Code", 3},
        {"secret with a quote", "POST", "/QuickConnect/Initiate", 200, result_json(false, "abc\\\"def"),
         LCRCH_E_PROTOCOL, "QuickConnect/Initiate returned a malformed Secret", 3},
        {"secret too short to mask", "POST", "/QuickConnect/Initiate", 200, result_json(false, "abc"),
         LCRCH_E_PROTOCOL, "QuickConnect/Initiate returned a malformed Secret", 3},
        {"secret too long", "POST", "/QuickConnect/Initiate", 200, result_json(false, std::string(257, 'a')),
         LCRCH_E_PROTOCOL, "QuickConnect/Initiate returned a malformed Secret", 3},
        {"secret with a NUL", "POST", "/QuickConnect/Initiate", 200, result_json(false, "abcd\\u0000efgh"),
         LCRCH_E_PROTOCOL, "QuickConnect/Initiate returned a malformed Secret", 3},
        {"not an object", "POST", "/QuickConnect/Initiate", 200, "[]", LCRCH_E_PROTOCOL,
         "QuickConnect/Initiate answered something that is not a JSON object", 3},
        {"not a server", "GET", "/System/Info/Public", 200, "{}", LCRCH_E_PROTOCOL,
         "System/Info/Public has no Id / Version: not a Jellyfin/Emby server", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back what the case before replaced. Without it the "false" from the first case
        // would stop every later one at Enabled.
        SetUp();
        srv.on(c.method, url(c.route), c.status, c.body);
        srv.clear_log();
        Answer a = start();
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(error_of(a.json), c.error);
        EXPECT_EQ(srv.log().size(), c.requests);
        // The error JSON goes to the caller's buffer only; the kept result stays empty.
        EXPECT_STREQ(lcjelly_result_json(), "");
    }
    // The secret is 4 to 256 bytes.
    SetUp();
    // The upper edge, one byte less than the 257 refused above. The code A1 shows that letters are
    // accepted and that a code need not have six characters.
    const std::string longest(256, 'Z');
    srv.on("POST", url("/QuickConnect/Initiate"), 200, result_json(false, longest, "A1"));
    Answer a = start();
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(a.json, "{\"code\":\"A1\",\"secret\":\"" + longest + "\",\"poll_seconds\":5}");
}

// ---- poll --------------------------------------------------------------------

TEST_F(QuickConnectTest, PollWaitsThenTradesTheSecretForAToken)
{
    // SetUp's answer is still unapproved. Waiting is a success with authenticated false, not an
    // error, and costs a single request: neither the server's info nor the trade is asked for.
    Answer wait = poll();
    ASSERT_EQ(wait.rc, 0) << wait.error;
    EXPECT_EQ(wait.json, "{\"authenticated\":false}");
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /QuickConnect/Connect?secret=" + std::string(kSecret)});

    srv.on("GET", kConnect, 200, result_json(true));
    srv.clear_log();
    Answer done = poll();
    ASSERT_EQ(done.rc, 0) << done.error;
    // Put together from two answers: token and user come from the trade, the server's name and
    // version from the public info.
    EXPECT_EQ(done.json, std::string("{\"authenticated\":true,\"token\":\"") + kToken + "\",\"user_id\":\"" + kUid +
                             "\",\"user_name\":\"Alice\",\"server_id\":\"" + hex_id(0x5e) +
                             "\",\"server_name\":\"Living Room\",\"server_version\":\"10.9.11\"}");
    // The trade comes last and carries the secret in its body, while the poll has it in the URL.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "GET /QuickConnect/Connect?secret=" + std::string(kSecret),
                          "GET /System/Info/Public",
                          "POST /Users/AuthenticateWithQuickConnect +{\"Secret\":\"" + std::string(kSecret) + "\"}",
                      }));
    for (const auto &r : srv.log()) {
        EXPECT_EQ(r.token(), "") << r.url;
        EXPECT_NE(r.header("Authorization").find(std::string("DeviceId=\"") + kDevice + "\""), std::string::npos);
    }
    // A server that names no user: null.
    srv.on("POST", url("/Users/AuthenticateWithQuickConnect"), 200,
           std::string("{\"User\":{\"Id\":\"") + kUid + "\"},\"AccessToken\":\"" + kToken + "\"}");
    // This answer also lacks ServerId, so the server_id expected below can only come from the
    // public info.
    Answer unnamed = poll();
    ASSERT_EQ(unnamed.rc, 0) << unnamed.error;
    EXPECT_NE(unnamed.json.find("\"user_name\":null,\"server_id\":\"" + hex_id(0x5e) + "\""), std::string::npos);
}

TEST_F(QuickConnectTest, PollRefusals)
{
    // Route is a full URL here, since kConnect already holds the base; StartRefusals has paths and
    // adds the base in its loop. The same status can mean different things by request: 404 on the
    // poll and 400 on the trade both end in kGone.
    struct {
        const char *what;
        const char *method;
        std::string route;
        long status;
        std::string body;
        int rc;
        std::string error;
    } const cases[] = {
        {"expired or unknown", "GET", kConnect, 404, "", LCRCH_E_NOTFOUND, kGone},
        {"turned off since", "GET", kConnect, 401, "", LCRCH_E_NOTSUPPORTED, kOff},
        {"unavailable", "GET", kConnect, 503, "", LCRCH_E_NETWORK, kBusy},
        {"no Authenticated", "GET", kConnect, 200, "{\"Secret\":\"x\"}", LCRCH_E_PROTOCOL,
         "QuickConnect/Connect answer has no Authenticated"},
        {"Authenticated a string", "GET", kConnect, 200, "{\"Authenticated\":\"true\"}", LCRCH_E_PROTOCOL,
         "QuickConnect/Connect answer has no Authenticated"},
        {"not approved after all", "POST", url("/Users/AuthenticateWithQuickConnect"), 400, "", LCRCH_E_NOTFOUND,
         kGone},
        {"sign-in unavailable", "POST", url("/Users/AuthenticateWithQuickConnect"), 503, "", LCRCH_E_NETWORK, kBusy},
        {"sign-in without a token", "POST", url("/Users/AuthenticateWithQuickConnect"), 200,
         "{\"User\":{\"Id\":\"" + std::string(kUid) + "\"}}", LCRCH_E_PROTOCOL,
         "AuthenticateWithQuickConnect answer has no AccessToken / User.Id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Has to come before the case's own answer. The sign-in cases need an approved request to
        // get as far as the trade, and the cases about the poll then replace this line.
        srv.on("GET", kConnect, 200, result_json(true));
        srv.on(c.method, c.route, c.status, c.body);
        Answer a = poll();
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(error_of(a.json), c.error);
    }
    // A secret that is no secret's text goes nowhere.
    SetUp();
    const std::string longer(257, 'a');
    // One of each kind: null, empty, under 4 bytes, a space, a quote, a percent sign, and 257
    // bytes. The cast gives the list a single element type; a bare nullptr beside the strings
    // wouldn't compile.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "abc", "has space0", "a\"quote", "per%41cent",
                            longer.c_str()}) {
        SCOPED_TRACE(bad ? bad : "(null)");
        srv.clear_log();
        Answer a = poll(bad);
        EXPECT_EQ(a.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(a.error, "the Quick Connect secret is not valid");
        // The secret would become part of a URL, so it is checked before anything is sent.
        EXPECT_TRUE(srv.log().empty());
    }
}

// ---- approve -----------------------------------------------------------------

TEST_F(QuickConnectTest, ApproveAsASignedInUser)
{
    const std::vector<std::string> checks = {"GET /System/Info/Public", "GET /QuickConnect/Enabled"};
    // By name and password: the server is known and Quick Connect on before
    // the password goes.
    Answer a = approve(user_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(a.json, "{}");
    std::vector<std::string> want = checks;
    want.push_back("POST /Users/AuthenticateByName +{\"Username\":\"alice\",\"Pw\":\"" + std::string(kPassword) + "\"}");
    // No " +" at the end: the code travels in the URL and this POST has no body.
    want.push_back("POST /QuickConnect/Authorize?code=" + std::string(kCode));
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(srv.log().back().token(), "tokA");
    // The type is sent even though there is no body, and sent() wouldn't show it.
    EXPECT_EQ(srv.log().back().header("Content-Type"), "application/json");
    // A token session: no sign-in.
    srv.clear_log();
    // The two checks are made for a token session too; only the sign-in falls away.
    a = approve(token_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    want = checks;
    want.push_back("POST /QuickConnect/Authorize?code=" + std::string(kCode));
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(srv.log().back().token(), kToken);
    // A cached token the server refused is renewed once.
    srv.on("POST", url("/QuickConnect/Authorize?code=") + kCode,
           [](const Request &r) { return r.token() == "tokA" ? Reply{401, ""} : Reply{200, "true"}; });
    // The first approval above left tokA cached. It is now answered with 401, so the library signs
    // in again, gets tokB and repeats the approval with it.
    serve_login("tokB");
    a = approve(user_settings());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(srv.log().back().token(), "tokB");
}

TEST_F(QuickConnectTest, ApproveRefusals)
{
    const std::string authorize = url("/QuickConnect/Authorize?code=") + kCode;
    // Refused before any request.
    for (const auto &c : std::vector<std::pair<std::string, const char *>>{
             {key_settings("adminkey-0123456789"), kCode}}) {
        // The settings alone decide this refusal: the code is a good one, and the log has to stay
        // empty.
        srv.clear_log();
        Answer a = approve(c.first, c.second);
        EXPECT_EQ(a.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(a.error, "approving a Quick Connect code needs a user's session, not an API key");
        EXPECT_TRUE(srv.log().empty());
    }
    // Spaces and dashes are refused and not stripped, even where the digits would give the right
    // code, 417302. The last entry has 33 characters.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "417 302", "417-302", "123456789012345678901234567890123"}) {
        SCOPED_TRACE(bad ? bad : "(null)");
        srv.clear_log();
        Answer a = approve(token_settings(), bad);
        EXPECT_EQ(a.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(a.error, "the Quick Connect code is not valid");
        EXPECT_TRUE(srv.log().empty());
    }
    // A 401 ends in an error here because token_settings holds no password to sign in again with;
    // compare the renewal in ApproveAsASignedInUser. A 403 keeps the server's own words, while 404
    // and 503 get fixed texts.
    struct {
        const char *what;
        const char *method;
        std::string route;
        long status;
        std::string body;
        int rc;
        std::string error;
    } const cases[] = {
        {"unknown code", "POST", authorize, 404, "", LCRCH_E_NOTFOUND, "the Quick Connect code is unknown or expired"},
        {"not allowed", "POST", authorize, 403, "Unknown user id", LCRCH_E_AUTH,
         "Quick Connect approval: " + authorize + " answered HTTP 403: Unknown user id"},
        {"token refused", "POST", authorize, 401, "", LCRCH_E_AUTH,
         "Quick Connect approval: " + authorize + " answered HTTP 401"},
        {"unavailable", "POST", authorize, 503, "", LCRCH_E_NETWORK, kBusy},
        {"turned off", "GET", url("/QuickConnect/Enabled"), 200, "false", LCRCH_E_NOTSUPPORTED, kOff},
        {"an Emby server", "GET", url("/System/Info/Public"), 200, info_json("4.8.10.0", "Emby Server"),
         LCRCH_E_NOTSUPPORTED, kNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Brings back the working server, so that each case fails through its own answer and not
        // through one left from before.
        SetUp();
        srv.on(c.method, c.route, c.status, c.body);
        srv.clear_log();
        Answer a = approve(token_settings());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.error);
        EXPECT_EQ(error_of(a.json), c.error);
    }
    // With a password, a server without Quick Connect never sees it.
    SetUp();
    serve_release("4.8.10.0", "Emby Server");
    srv.clear_log();
    EXPECT_EQ(approve(user_settings()).rc, LCRCH_E_NOTSUPPORTED);
    // Counted by route, because the return code alone doesn't tell whether the sign-in went out
    // before the refusal.
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 0);
}

// A bare table sends no header (the server would know no device) and turns
// a POST without a body into a GET: none of the three goes through one.
TEST_F(QuickConnectTest, ABareTableIsRefusedBeforeAnyRequest)
{
    // Static, because a lambda turned into a plain function pointer can't capture a local
    // variable. It is initialized only once, hence the separate reset for a repeated run.
    static int calls;
    calls = 0;
    // Both functions count the call and then fail with -1, so a request that got through would
    // show in calls whatever the library made of the failure.
    const korvane_io bare = {
        nullptr,
        [](void *, const char *, char **, long *, char **) { return ++calls, -1; },
        [](void *, const char *, const char *, const char *, char **, long *, char **) { return ++calls, -1; },
        nullptr,
    };
    std::vector<char> out(4096);
    const int n = static_cast<int>(out.size());
    for (int rc : {h_qc_start(&bare, bare_settings().c_str(), out.data(), n),
                   h_qc_poll(&bare, bare_settings().c_str(), kSecret, out.data(), n),
                   h_qc_approve(&bare, token_settings().c_str(), kCode, out.data(), n)}) {
        EXPECT_EQ(rc, LCRCH_E_NOTSUPPORTED);
        // With position 0, rfind can match only at the start of the text, so this checks a prefix
        // and leaves the rest of the message free.
        EXPECT_EQ(std::string(lcjelly_last_error()).rfind("the transport must carry request headers", 0), 0u)
            << lcjelly_last_error();
    }
    EXPECT_EQ(calls, 0);
}

// ---- the secret in messages ----------------------------------------------------

// Whether any piece of eight bytes or more of secret shows in text.
bool shows_part(const std::string &text, const std::string &secret)
{
    // Written as i + 8 <= size and not size - 8, which would wrap around for a secret under eight
    // bytes; for such a one the loop doesn't run and the answer is false. The 64 bytes of kSecret
    // give 57 pieces, from i = 0 to 56.
    for (size_t i = 0; i + 8 <= secret.size(); i++)
        if (text.find(secret.substr(i, 8)) != std::string::npos)
            return true;
    return false;
}

TEST_F(QuickConnectTest, TheSecretIsMaskedInEveryMessage)
{
    const std::string s = kSecret;
    // The rest of the secret stays plain, so the match has to cope with encoded and plain
    // characters in one run.
    const std::string pct = "%39%66" + s.substr(2); // "9f" percent-encoded
    struct {
        const char *what;
        const char *method;
        std::string route;
        std::string body;
        std::string shown;
    } const cases[] = {
        {"quoted by the poll", "GET", kConnect, "no request " + s,
         "Quick Connect: " + url("/QuickConnect/Connect?secret=***") + " answered HTTP 500: no request ***"},
        {"JSON-escaped", "GET", kConnect, "{\"Secret\":\"\\u0039f" + s.substr(2) + "\"}",
         "Quick Connect: " + url("/QuickConnect/Connect?secret=***") + " answered HTTP 500: {\"Secret\":\"***\"}"},
        {"percent-encoded", "GET", kConnect, "secret=" + pct,
         "Quick Connect: " + url("/QuickConnect/Connect?secret=***") + " answered HTTP 500: secret=***"},
        {"echoed by the sign-in", "POST", url("/Users/AuthenticateWithQuickConnect"), "{\"Secret\":\"" + s + "\"}",
         "Quick Connect sign-in: " + url("/Users/AuthenticateWithQuickConnect") +
             " answered HTTP 500: {\"Secret\":\"***\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Approved, so that the last case reaches the sign-in; the others replace this answer.
        srv.on("GET", kConnect, 200, result_json(true));
        srv.on(c.method, c.route, 500, c.body);
        Answer a = poll();
        EXPECT_EQ(a.rc, LCRCH_E_NETWORK);
        EXPECT_EQ(a.error, c.shown);
        EXPECT_EQ(error_of(a.json), c.shown);
    }
    // A transport that fails quoting the request.
    SetUp();
    // The failure text quotes the URL, and the library puts the URL in front of that text itself,
    // so the secret turns up twice in one message.
    srv.on("GET", kConnect, [](const Request &r) {
        Reply rep;
        rep.fail = true;
        rep.err = "proxy refused " + r.url;
        return rep;
    });
    Answer down = poll();
    EXPECT_EQ(down.error, "GET " + url("/QuickConnect/Connect?secret=***") + ": proxy refused " +
                              url("/QuickConnect/Connect?secret=***"));
    // An address so long that the quoted request is cut inside the secret:
    // no part of it is left.
    const std::string base = std::string(kBase) + "/" + std::string(440, 'p');
    // The secret starts 470 bytes after the end of kBase: the slash, 440 p and the 29 characters
    // of the path up to "secret=".
    const std::string long_settings = "{\"FullUrl\":\"" + base + "\",\"DeviceId\":\"" + kDevice + "\"}";
    srv.on("GET", base + "/QuickConnect/Connect?secret=" + s, 500, "");
    Answer cut = poll(kSecret, long_settings);
    EXPECT_EQ(cut.rc, LCRCH_E_NETWORK);
    // Shows that the message gets as far as the secret's place. If it ended earlier, the next
    // check would pass without testing anything.
    EXPECT_NE(cut.error.find("/QuickConnect/Connect?secret="), std::string::npos) << cut.error;
    EXPECT_FALSE(shows_part(cut.error, s)) << cut.error;
    // The same address with a failing transport, whose message is built in the other form, "GET",
    // the URL and then the error text.
    srv.on("GET", base + "/QuickConnect/Connect?secret=" + s, [](const Request &) {
        Reply rep;
        rep.fail = true;
        rep.err = "down";
        return rep;
    });
    cut = poll(kSecret, long_settings);
    EXPECT_FALSE(shows_part(cut.error, s)) << cut.error;
    // The redaction of 1.0 is as it was: it has no key for the secret.
    EXPECT_EQ(std::string(lcjelly_redact(kConnect.c_str())), kConnect);
}

} // namespace
