// SPDX-License-Identifier: MIT
// Secrets in error texts: every form a server or a transport can echo one in
// (as sent, as the excerpt shows it, JSON-escaped with and without \uXXXX,
// percent-encoded), found before the excerpt is cut, and every token the
// call held, the refused one too.
#include <string>

#include "client_fixture.h"

namespace {

using namespace test;

// Escapes just the quote, the backslash and bytes below 0x20, so the UTF-8 bytes of a password
// reach the settings unchanged. The loop variable has to be unsigned: where plain char is signed,
// 0xc3 would be negative, pass the test for control bytes and be written as an escape.
std::string json_text(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The password goes through json_text, so that one holding a quote or a backslash leaves the
// settings valid JSON and is read back as the bytes the test compares with.
std::string settings_with_password(const std::string &pw)
{
    return std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"alice\",\"Password\":\"" +
           json_text(pw) + "\",\"DeviceId\":\"" + kDevice + "\"}";
}

// What the message says before the server's own text; a test appends the excerpt it expects.
const std::string kViewsFailed = std::string("views: ") + kBase + "/UserViews answered HTTP 500: ";

TEST_F(ClientTest, EchoedPasswordIsMaskedInEveryForm)
{
    // UTF-8, two bytes for each umlaut. A hex escape in a literal swallows every hex digit after
    // it; here s and r end the escapes.
    const std::string umlauts = "p\xc3\xa4ss-w\xc3\xb6rd";
    // Each body spells its password in one form, and shown is the text after masking and then
    // cutting to 160 bytes. With 155 x in front, the mask and " t" fill the 160; with 158, two of
    // the three stars still fit. The surrogate pair case has twelve characters standing for four
    // bytes of the password, so a match can't go byte by byte.
    struct {
        const char *what;
        std::string password;
        std::string body;
        std::string shown; // the excerpt in the message
    } const cases[] = {
        {"as sent, non-ASCII shown as spaces", umlauts, "bad password " + umlauts + " here",
         "bad password *** here"},
        {"as sent, a tab shown as a space", "tab\there", "pw tab\there!", "pw ***!"},
        {"already cleaned by the server", "tab\there", "pw tab here!", "pw ***!"},
        {"JSON-escaped quote and backslash", "q\"uo\\te",
         "{\"Message\":\"wrong pw q\\\"uo\\\\te\"}", "{\"Message\":\"wrong pw ***\"}"},
        {"JSON, \\u for non-ASCII", umlauts, "{\"pw\":\"p\\u00e4ss-w\\u00f6rd\"}",
         "{\"pw\":\"***\"}"},
        {"JSON the .NET way", "a+b<c>d\xc3\xa4", "{\"pw\":\"a\\u002Bb\\u003Cc\\u003Ed\\u00E4\"}",
         "{\"pw\":\"***\"}"},
        {"JSON, a surrogate pair", "key\xf0\x9f\x98\x80key", "[\"key\\ud83d\\ude00key\"]",
         "[\"***\"]"},
        {"JSON, a control escape", "line\nbreak", "{\"pw\":\"line\\nbreak\"}", "{\"pw\":\"***\"}"},
        {"percent-encoded", "p@ss w/rd%", "GET /x?pw=p%40ss%20w%2Frd%25&y", "GET /x?pw=***&y"},
        {"form-encoded, lower-case hex", "p@ss w/rd%", "pw=p%40ss+w%2frd%25", "pw=***"},
        {"cut by the excerpt's end", "hunter2-long", std::string(155, 'x') + "hunter2-long tail",
         std::string(155, 'x') + "*** t"},
        {"the mask cut too", "hunter2-long", std::string(158, 'x') + "hunter2-long",
         std::string(158, 'x') + "**"},
        {"cut after JSON-escaping", "q\"uo\\te-long", std::string(150, 'x') + "q\\\"uo\\\\te-long",
         std::string(150, 'x') + "***"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the token of the case before, so that each case signs in with its own password.
        lcjelly_forget_tokens();
        serve_login("tokA");
        srv.on("GET", url("/UserViews"), 500, c.body);
        Answer a = list(settings_with_password(c.password), nullptr);
        EXPECT_EQ(a.rc, LCRCH_E_NETWORK);
        EXPECT_EQ(a.error, kViewsFailed + c.shown);
        // The JSON handed to the caller repeats the message, so a secret has to be gone from both.
        EXPECT_EQ(error_of(a.json), a.error);
    }
}

TEST_F(ClientTest, TextWithoutASecretIsShownAsItWas)
{
    serve_login("tokA");
    // Near misses of every form: a password's prefix, a wrong escape, a
    // percent sign that encodes something else.
    const std::string body = "p\\u00e4ss-w\\u00f6r p%41ss-w\xc3\xb6rd hunter tab\tthere";
    // The expected text below differs from this one only by the excerpt's cleaning: each byte of
    // the two-byte umlaut becomes a space, hence two spaces in "w  rd", and the tab becomes one.
    srv.on("GET", url("/UserViews"), 500, body);
    Answer a = list(settings_with_password("p\xc3\xa4ss-w\xc3\xb6rd"), nullptr);
    EXPECT_EQ(a.error, kViewsFailed + "p\\u00e4ss-w\\u00f6r p%41ss-w  rd hunter tab there");
    // Secrets shorter than 4 bytes are never masked.
    lcjelly_forget_tokens();
    serve_login("tokA");
    srv.on("GET", url("/UserViews"), 500, "pw a\\\"b is wrong");
    // The password is three bytes, though its escaped form in the body is four: the limit counts
    // the secret itself and not the spelling found.
    Answer s = list(settings_with_password("a\"b"), nullptr);
    EXPECT_EQ(s.error, kViewsFailed + "pw a\\\"b is wrong");
}

TEST_F(ClientTest, TransportErrorTextIsMaskedBeforeItIsCut)
{
    serve_login("tokA");
    Reply down;
    down.fail = true;
    down.err = std::string(150, 'e') + "p%40ss%20w%2Frd%25 and more";
    // The handler holds down by reference, which is fine as long as the call is made inside this
    // test.
    srv.on("GET", url("/UserViews"), [&](const Request &) { return down; });
    Answer a = list(settings_with_password("p@ss w/rd%"), nullptr);
    EXPECT_EQ(a.rc, LCRCH_E_NETWORK);
    // 150 e, the mask and " and mo" make 160 bytes. Cut first, the text would end in "p%40ss%20w",
    // a piece of the password that no longer matches as a whole.
    EXPECT_EQ(a.error, "GET " + url("/UserViews") + ": " + std::string(150, 'e') + "*** and mo");
}

// A cached token the server refuses is replaced by a new sign-in; a server
// that echoes the refused one later in the call must not show it either.
class RefusedTokenTest : public ClientTest {
protected:
    // Sign-ins answered so far by the handler below; it decides which token the next one gets.
    int logins = 0;

    // Leaves tokOLD-1 cached by one successful call. A test then puts its own answers on the same
    // routes, which replace these. The ASSERT in here ends this helper only, not the test that
    // calls it.
    void cache_refused_token()
    {
        srv.on("POST", url("/Users/AuthenticateByName"), [this](const Request &) {
            return Reply{200, auth_answer(logins++ == 0 ? "tokOLD-1" : "tokNEW-2")};
        });
        srv.on("GET", url("/UserViews"), 200, page_json({{hex_id(1), "Movies", true}}));
        ASSERT_EQ(list(user_settings(), nullptr).rc, 0);
    }
};

TEST_F(RefusedTokenTest, IsMaskedInTheRepeatedRequestsAnswer)
{
    cache_refused_token();
    // The 401 makes the call sign in again and repeat the request with tokNEW-2. The answer to
    // that quotes both tokens, so the call has to remember the refused one beside the one in use.
    srv.on("GET", url("/UserViews"), [](const Request &r) {
        return r.token() == "tokOLD-1" ? Reply{401, "no"}
                                       : Reply{500, "token tokOLD-1 expired, use tokNEW-2"};
    });
    Answer a = list(user_settings(), nullptr);
    EXPECT_EQ(a.rc, LCRCH_E_NETWORK);
    EXPECT_EQ(a.error, kViewsFailed + "token *** expired, use ***");
    // One sign-in from cache_refused_token and one for the renewal: a second failure doesn't lead
    // to a third.
    EXPECT_EQ(srv.count("POST", url("/Users/AuthenticateByName")), 2);
}

TEST_F(RefusedTokenTest, IsMaskedInTheSignInThatReplacesIt)
{
    cache_refused_token();
    srv.on("GET", url("/UserViews"), 401, "");
    // Takes the place of the handler that would give tokNEW-2, so the renewal itself fails and the
    // message is the sign-in's, starting with "login: ".
    srv.on("POST", url("/Users/AuthenticateByName"), 500, "session tokOLD-1 is gone");
    Answer a = list(user_settings(), nullptr);
    EXPECT_EQ(a.error, std::string("login: ") + kBase +
                           "/Users/AuthenticateByName answered HTTP 500: session *** is gone");
}

TEST_F(RefusedTokenTest, IsMaskedInATransportErrorAfterTheSignIn)
{
    cache_refused_token();
    // Refuses the old token with a 401 and fails the transport for any other, so the error text
    // comes from the repeated request, after the sign-in has replaced tokOLD-1.
    srv.on("GET", url("/UserViews"), [](const Request &r) {
        if (r.token() == "tokOLD-1")
            return Reply{401, ""};
        Reply down;
        down.fail = true;
        down.err = "proxy still holds tokOLD-1";
        return down;
    });
    Answer a = list(user_settings(), nullptr);
    EXPECT_EQ(a.error, "GET " + url("/UserViews") + ": proxy still holds ***");
}

} // namespace
