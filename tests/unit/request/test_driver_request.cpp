// SPDX-License-Identifier: MIT
// The request as the driver builds it: the Authorization line and what the
// transport is given.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "driver_test.h"

namespace {

using namespace drivertest;

// The expected value is put together here independently of the driver, so the tests can compare
// whole strings. A null and an empty token give the same text, without a Token part.
std::string auth_value(const std::string &device, const char *token)
{
    std::string v = std::string("MediaBrowser Client=\"") + LCJELLY_CLIENT_ID +
                    "\", Device=\"NativeClient\", DeviceId=\"" + device + "\", Version=\"1.0\"";
    if (token && *token)
        v += std::string(", Token=\"") + token + "\"";
    return v;
}

// ---- the Authorization value -----------------------------------------------

TEST(AuthHeader, WithAndWithoutToken)
{
    Settings s;
    const char *tokens[] = {nullptr, "", "0123abcd.-_", "tok with spaces"};
    for (const char *tok : tokens) {
        SCOPED_TRACE(tok ? tok : "(null)");
        char out[512];
        ASSERT_EQ(lcjelly_auth_header(&s.cfg, tok, out, sizeof out), 0);
        EXPECT_EQ(out, auth_value("dev-1", tok));
    }
}

TEST(AuthHeader, FitsOnlyBelowTheAreaSize)
{
    Settings s;
    std::string v = auth_value("dev-1", "abc");
    // Room for the value and its terminator and nothing more: this size is accepted, and one byte
    // less is refused, not filled with a cut value.
    std::vector<char> out(v.size() + 1);
    EXPECT_EQ(lcjelly_auth_header(&s.cfg, "abc", out.data(), out.size()), 0);
    EXPECT_EQ(out.data(), v);
    EXPECT_EQ(lcjelly_auth_header(&s.cfg, "abc", out.data(), out.size() - 1), -1);
}

TEST(AuthHeader, TokenThatWouldBreakTheLineIsRefused)
{
    Settings s;
    // A quote or backslash would upset the quoted Token part, CR LF would start a header of its
    // own, and tab and DEL are control characters. The space is not among them: "tok with spaces"
    // is accepted above.
    const char *bad[] = {"a\"b", "a\\b", "a\r\nX-Injected: 1", "tab\there", "del\x7f"};
    for (const char *tok : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(tok)));
        char out[512];
        EXPECT_EQ(lcjelly_auth_header(&s.cfg, tok, out, sizeof out), -1);
        Hand h;
        lcjelly_resp r{};
        std::string msg;
        EXPECT_EQ(h.send("http://h/x", nullptr, tok, &r, &msg), -1);
        // The refusal shares its message with the value that is too long, so the text does not
        // tell which of the two happened. In both cases the transport is not called.
        EXPECT_EQ(msg, "auth header overflow");
        EXPECT_EQ(h.calls, 0);
        expect_empty(r);
    }
}

TEST(AuthHeader, LineBoundaryThroughTheDriver)
{
    // The value may be 496 characters; one more overflows the 512-byte line.
    Settings s;
    // The length without the token's characters, measured with a one-character token because an
    // empty one would leave out the whole Token part. Value length is then fixed plus token
    // length.
    size_t fixed = auth_value("dev-1", "x").size() - 1;
    for (size_t want : {size_t{496}, size_t{497}}) {
        SCOPED_TRACE(want);
        std::string tok(want - fixed, 't');
        ASSERT_EQ(auth_value("dev-1", tok.c_str()).size(), want);
        Hand h;
        lcjelly_resp r{};
        std::string msg;
        int rc = h.send("http://h/x", nullptr, tok.c_str(), &r, &msg);
        lcjelly_resp_guard g{&r};
        if (want == 496) {
            ASSERT_EQ(rc, 0) << msg;
            ASSERT_EQ(h.lines.size(), 1u);
            EXPECT_EQ(h.lines[0], "Authorization: " + auth_value("dev-1", tok.c_str()));
            // "Authorization: " is 15 characters, and 15 + 496 = 511 leaves one byte of the 512
            // for the terminator.
            EXPECT_EQ(h.lines[0].size(), 511u);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msg, "auth header overflow");
            EXPECT_EQ(h.calls, 0);
        }
    }
}

// ---- the request as sent ---------------------------------------------------

TEST(DriverRequest, RecordAsBuilt)
{
    // The null pointer, not the length, decides the method: no body gives GET, while an empty text
    // gives POST with a Content-Type line.
    struct {
        const char *body_json;
        const char *method;
        size_t lines;
    } const cases[] = {
        {nullptr, "GET", 1},
        {"", "POST", 2},
        {R"({"Username":"u","Pw":"p"})", "POST", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body_json ? c.body_json : "(no body)");
        Hand h;
        lcjelly_resp r{};
        ASSERT_EQ(h.send("http://h:8096/Users/AuthenticateByName", c.body_json, "tok", &r), 0);
        // The answer is not needed: the checks below look at what the transport recorded, so the
        // record can be released first.
        lcjelly_resp_free(&r);
        EXPECT_EQ(h.method, c.method);
        EXPECT_EQ(h.url, "http://h:8096/Users/AuthenticateByName");
        ASSERT_EQ(h.lines.size(), c.lines);
        EXPECT_EQ(h.lines[0], "Authorization: " + auth_value("dev-1", "tok"));
        if (c.lines == 2) {
            EXPECT_EQ(h.lines[1], "Content-Type: application/json");
        }
        // A null body and an empty one both read as "" in h.body, so the flag is what tells them
        // apart.
        EXPECT_EQ(h.body_null, c.body_json == nullptr);
        EXPECT_EQ(h.body, c.body_json ? c.body_json : "");
        EXPECT_EQ(h.seen.body_len, c.body_json ? strlen(c.body_json) : 0u);
        EXPECT_EQ(h.seen.struct_size, sizeof(korvane_http_request));
        EXPECT_EQ(h.seen.username, nullptr);
        EXPECT_EQ(h.seen.password, nullptr);
        // Zeros and nulls are part of what is checked: the driver sets no timeouts, flags or user
        // name of its own, and the sign-in data travels in the header line.
        EXPECT_EQ(h.seen.timeout_ms, 0);
        EXPECT_EQ(h.seen.connect_timeout_ms, 0);
        EXPECT_EQ(h.seen.stall_ms, 0);
        EXPECT_EQ(h.seen.flags, 0u);
        EXPECT_NE(h.seen.on_header, nullptr);
        EXPECT_NE(h.seen.on_body, nullptr);
    }
}

TEST(DriverRequest, ThroughTheScriptedTransport)
{
    // The scripted transport's calls take no handle, so its routes, counters and last request are
    // shared state. Resetting here and at the end keeps this test apart from others that use it.
    fake_reset_impl();
    ASSERT_EQ(fake_set_impl("GET", "http://h/System/Info/Public", 200, R"({"Id":"1"})"), 0);
    ASSERT_EQ(fake_set_impl("POST", "http://h/Users/AuthenticateByName", 200, "{}"), 0);
    Settings s;
    lcjelly_transport t{};
    char msg[768] = "";
    ASSERT_EQ(lcjelly_transport_get(lcjelly_io_fake(), &t, msg, sizeof msg), 0);
    EXPECT_EQ(t.h, lcjelly_http_fake());

    lcjelly_resp r{};
    ASSERT_EQ(lcjelly_http(&t, "http://h/System/Info/Public", nullptr, &s.cfg, nullptr, &r, msg,
                           sizeof msg),
              0)
        << msg;
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(std::string(r.body, r.len), R"({"Id":"1"})");
    EXPECT_EQ(r.headers[0], '\0');
    // The same record serves the next request, so each answer is released once it has been
    // checked.
    lcjelly_resp_free(&r);
    EXPECT_STREQ(fake_last_url_impl(), "http://h/System/Info/Public");
    EXPECT_EQ(fake_last_headers_impl(), "Authorization: " + auth_value("dev-1", nullptr) + "\n");

    const char *sign_in = R"({"Username":"me","Pw":"pw"})";
    ASSERT_EQ(lcjelly_http(&t, "http://h/Users/AuthenticateByName", sign_in, &s.cfg, "tk", &r,
                           msg, sizeof msg),
              0)
        << msg;
    EXPECT_EQ(std::string(r.body, r.len), "{}");
    lcjelly_resp_free(&r);
    // The recorded headers are one text with a newline after each line, and the order counts:
    // Authorization first, then Content-Type.
    EXPECT_EQ(fake_last_headers_impl(), "Authorization: " + auth_value("dev-1", "tk") +
                                            "\nContent-Type: application/json\n");
    EXPECT_STREQ(fake_last_body_impl("http://h/Users/AuthenticateByName"), sign_in);
    EXPECT_EQ(fake_calls_impl("POST", "http://h/Users/AuthenticateByName"), 1);
    EXPECT_EQ(fake_calls_impl("GET", "http://h/System/Info/Public"), 1);

    // An empty POST body still goes out as a POST.
    ASSERT_EQ(lcjelly_http(&t, "http://h/Users/AuthenticateByName", "", &s.cfg, "tk", &r, msg,
                           sizeof msg),
              0);
    lcjelly_resp_free(&r);
    // The counter runs on from the earlier POST, so 2 means that this request went out once more
    // as a POST.
    EXPECT_EQ(fake_calls_impl("POST", "http://h/Users/AuthenticateByName"), 2);
    EXPECT_STREQ(fake_last_body_impl("http://h/Users/AuthenticateByName"), "");

    // A failing route: the transport's text is the message tail.
    ASSERT_EQ(fake_fail_impl("GET", "http://h/down", "connect: refused"), 0);
    EXPECT_EQ(lcjelly_http(&t, "http://h/down", nullptr, &s.cfg, "tk", &r, msg, sizeof msg), -1);
    // Only the first colon comes from the driver; the one inside "connect: refused" belongs to the
    // transport's text and is kept.
    EXPECT_STREQ(msg, "GET http://h/down: connect: refused");
    expect_empty(r);
    fake_reset_impl();
}

} // namespace
