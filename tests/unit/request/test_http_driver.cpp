// SPDX-License-Identifier: MIT
// The request driver: choosing the interface, the Authorization line, the
// request as sent, answer collection, limits and one-line failure messages.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane-http-exports.h"
#include "lcjelly_doors.h"
#include "oom_child.h"

namespace {

// 33554432 bytes, the largest body the driver accepts: the tests expect exactly this many to pass
// and one more to give LCJELLY_HTTP_TOO_LARGE.
constexpr size_t kLimit = 32u * 1024u * 1024u;

// Compared character by character with the driver's message, both whole and as a cut prefix, so a
// change of wording there has to be made here too.
const std::string kNeedHeaders =
    "the transport must carry request headers: install a korvane_http-backed io "
    "(korvane_io_over_http) or call lcjelly_use_curl/lcjelly_use_fake; a bare korvane_io "
    "cannot authenticate to Jellyfin 12";

// Spells out the expected Authorization value without asking the driver, so that a whole-string
// comparison catches a changed field, order or quote. A null or empty token leaves out the Token
// part entirely.
std::string auth_value(const std::string &device, const char *token)
{
    std::string v = std::string("MediaBrowser Client=\"") + LCJELLY_CLIENT_ID +
                    "\", Device=\"NativeClient\", DeviceId=\"" + device + "\", Version=\"1.0\"";
    if (token && *token)
        v += std::string(", Token=\"") + token + "\"";
    return v;
}

// Settings as the driver reads them: only the device id matters.
struct Settings {
    // The same id is passed to auth_value wherever an expected line is built, so the two have to
    // change together.
    char device[16] = "dev-1";
    lcjelly_cfg cfg{};
    Settings() { cfg.device = device; }
};

// Unpacks the answer's header list, which is one block of NUL-terminated texts, name and value in
// turn, closed by an empty name. "A", "1", "B", "" and the closing NUL give the pairs (A, 1) and
// (B, empty). The pointer must not be null.
std::vector<std::pair<std::string, std::string>> pairs_of(const char *h)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Only an empty name ends the list. An empty value is consumed inside the loop, so it does not
    // cut the list short.
    while (*h) {
        std::string name = h;
        h += name.size() + 1;
        std::string value = h;
        h += value.size() + 1;
        out.emplace_back(name, value);
    }
    return out;
}

// The state of a record that holds no answer. The block's capacity is not looked at here; the test
// of the reused block checks it separately.
void expect_empty(const lcjelly_resp &r)
{
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.headers, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.code, 0);
}

// A hand-made korvane_http: records the request it was given and answers
// with scripted headers, body pieces, status, result and error text.
struct Hand {
    // The object passes itself as the context, which is how the static callbacks find their Hand
    // again. Since http, ctx and io point at one another inside the object, a copied Hand would
    // still lead to the first one.
    korvane_http http{sizeof(korvane_http), KORVANE_HTTP_ABI, this, request, free_buf};
    korvane_io_http_ctx ctx{KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx), &http, nullptr};
    // The table has no whole-answer callbacks, so the driver can reach this transport only through
    // the tagged context: io leads to ctx, and ctx to http.
    korvane_io io{&ctx, nullptr, nullptr, nullptr};

    // script
    long status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // Views, not copies: the bytes behind them must live until send returns. Because of that,
    // large bodies can be scripted without being duplicated.
    std::vector<std::string_view> pieces;
    int rc = 0;
    const char *err = nullptr;
    // When false, the transport goes on delivering after a callback has asked it to stop, which
    // shows whether the driver holds up against that.
    bool honour_stop = true;

    // observed
    int calls = 0;
    // A shallow copy of the request. Its pointers may be stale once the call is over, so
    // afterwards only its numbers and null checks are used; the texts are copied into the fields
    // below.
    korvane_http_request seen{};
    std::string method, url, body;
    bool body_null = true;
    std::vector<std::string> lines;
    std::vector<int> header_results, body_results;
    // The addresses of the error texts given to the driver, kept to recognise them in free_buf.
    // They are compared and not read.
    std::vector<void *> handed;
    int frees = 0;
    bool freed_foreign = false;

    // Plays one exchange in a fixed order: record the request, deliver the headers, deliver the
    // body pieces, then set the status and the error text. The status thus reaches the driver
    // through code only after the whole body; before that, it can learn it only from a ":status"
    // header.
    static int request(void *ctx, const korvane_http_request *rq, long *code, char **out_err)
    {
        Hand *h = static_cast<Hand *>(ctx);
        h->calls++;
        h->seen = *rq;
        h->method = rq->method;
        h->url = rq->url;
        h->body_null = rq->body == nullptr;
        // Copied by length, so a NUL inside the body would survive. A missing body turns into an
        // empty text, and body_null keeps the difference.
        h->body = rq->body ? std::string(static_cast<const char *>(rq->body), rq->body_len) : "";
        h->lines.clear();
        for (size_t i = 0; i < rq->header_count; i++)
            h->lines.emplace_back(rq->headers[i]);
        for (const auto &[n, v] : h->headers) {
            int res = rq->on_header(rq->user, n.c_str(), v.c_str());
            h->header_results.push_back(res);
            if (res && h->honour_stop)
                break;
        }
        for (std::string_view p : h->pieces) {
            int res = rq->on_body(rq->user, p.data(), p.size());
            // Each callback result is kept, so a test can see at which piece the driver first
            // asked to stop.
            h->body_results.push_back(res);
            if (res && h->honour_stop)
                break;
        }
        *code = h->status;
        // The text does not depend on rc, so a success that also carries an error text can be
        // scripted. strdup pairs with the free in free_buf.
        if (h->err) {
            *out_err = strdup(h->err);
            h->handed.push_back(*out_err);
        }
        return h->rc;
    }

    // Counts each release and checks that the pointer was handed out by request. A null pointer
    // matches none of them, so calling this without a text counts as foreign too.
    static void free_buf(void *ctx, void *p)
    {
        Hand *h = static_cast<Hand *>(ctx);
        h->frees++;
        bool ours = false;
        for (void *q : h->handed)
            ours = ours || q == p;
        // Once set, the flag stays set, so a later correct release cannot hide a wrong one.
        h->freed_foreign = h->freed_foreign || !ours;
        free(p);
    }

    // Runs one request through the same two steps as a real caller: pick the interface from the
    // table, then send with it. It returns the driver's result and leaves the record to the
    // caller, who has to free it after a success.
    int send(const char *u, const char *body_json, const char *token, lcjelly_resp *r,
             std::string *msg_out = nullptr)
    {
        lcjelly_transport t{};
        char msg[768] = "";
        EXPECT_EQ(lcjelly_transport_get(&io, &t, msg, sizeof msg), 0);
        int res = lcjelly_http(&t, u, body_json, &s.cfg, token, r, msg, sizeof msg);
        // Copied after a success too, so a test can print the message when a result is not the one
        // it expected.
        if (msg_out)
            *msg_out = msg;
        return res;
    }

    Settings s;
};

// ---- choosing the interface -------------------------------------------------

int bare_get(void *, const char *, char **, long *, char **) { return 0; }
// In these tests no request is sent: it matters only whether the pointers in the table are set, so
// the outputs can stay untouched.
int bare_post(void *, const char *, const char *, const char *, char **, long *, char **)
{
    return 0;
}

TEST(TransportChoice, BackedTableUsesItsInterface)
{
    Hand h;
    h.io.http_get = bare_get; // whole-answer callbacks are left alone
    lcjelly_transport t{};
    char msg[64] = "";
    ASSERT_EQ(lcjelly_transport_get(&h.io, &t, msg, sizeof msg), 0);
    // The address is compared, since the driver has to use the caller's own interface and not a
    // copy or an adapter around it.
    EXPECT_EQ(t.h, &h.http);
}

TEST(TransportChoice, BareTablesGetTheAdapter)
{
    struct {
        const char *what;
        bool get, post, spoiled_ctx;
    } const cases[] = {
        {"get only", true, false, false},
        {"post only", false, true, false},
        {"both", true, true, false},
        {"tagged ctx with abi 2", true, false, true},
    };
    // Each table lacks a usable HTTP interface, either because its context is null or because the
    // interface behind a tagged context has abi 2. One callback is enough to get the adapter.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.http.abi = 2;
        korvane_io io{c.spoiled_ctx ? static_cast<void *>(&h.ctx) : nullptr,
                      c.get ? bare_get : nullptr, c.post ? bare_post : nullptr, nullptr};
        lcjelly_transport t{};
        char msg[64] = "";
        ASSERT_EQ(lcjelly_transport_get(&io, &t, msg, sizeof msg), 0);
        // The adapter lives inside the holder, so t.h points into t itself. Copying t would leave
        // the copy pointing at the first holder, and io has to outlive t because bare_ctx refers
        // to it.
        ASSERT_EQ(t.h, &t.bare);
        EXPECT_EQ(t.bare.struct_size, sizeof(korvane_http));
        EXPECT_EQ(t.bare.abi, 1u);
        EXPECT_EQ(t.bare.ctx, &t.bare_ctx);
        EXPECT_EQ(t.bare_ctx.io, &io);
        EXPECT_NE(t.bare.request, nullptr);
        EXPECT_NE(t.bare.free_buf, nullptr);
        // The adapter passes the HTTP-backed test itself.
        korvane_io_http_ctx wrap{KORVANE_IO_HTTP_MAGIC, sizeof wrap, t.h, nullptr};
        // Wrapped in a tagged context, the adapter is found again by the same lookup. This depends
        // on the size and abi fields checked above.
        EXPECT_EQ(korvane_http_from_ctx(&wrap), &t.bare);
    }
}

TEST(TransportChoice, NoUsableTableIsRefused)
{
    // This table can release memory but has no way to fetch anything, so it is refused just like a
    // null table.
    korvane_io neither{nullptr, nullptr, nullptr, [](void *, void *p) { free(p); }};
    const korvane_io *cases[] = {nullptr, &neither};
    for (const korvane_io *io : cases) {
        SCOPED_TRACE(io ? "neither callback" : "no io");
        lcjelly_transport t{};
        // Any non-null address will do here: it shows that a refusal sets t.h to null instead of
        // leaving an old value behind. The test does not read through it.
        t.h = reinterpret_cast<const korvane_http *>(&neither);
        char msg[512] = "";
        EXPECT_EQ(lcjelly_transport_get(io, &t, msg, sizeof msg), -1);
        EXPECT_EQ(msg, kNeedHeaders);
        EXPECT_EQ(t.h, nullptr);
    }
    // The message is cut to the caller's buffer, always terminated.
    char small[10];
    lcjelly_transport t{};
    EXPECT_EQ(lcjelly_transport_get(nullptr, &t, small, sizeof small), -1);
    // Ten bytes hold nine characters and the terminator, so the text must come out as "the trans".
    EXPECT_EQ(std::string(small), kNeedHeaders.substr(0, 9));
}

// ---- the Authorization value -----------------------------------------------

TEST(AuthHeader, WithAndWithoutToken)
{
    Settings s;
    // The first two must produce the same line without a Token part. The other two show that dots,
    // dashes, underscores and spaces pass through unchanged.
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
    // Sized for the value plus its terminator, which makes the two calls below the exact boundary:
    // full size succeeds, one byte less gives -1.
    std::vector<char> out(v.size() + 1);
    EXPECT_EQ(lcjelly_auth_header(&s.cfg, "abc", out.data(), out.size()), 0);
    EXPECT_EQ(out.data(), v);
    EXPECT_EQ(lcjelly_auth_header(&s.cfg, "abc", out.data(), out.size() - 1), -1);
}

TEST(AuthHeader, TokenThatWouldBreakTheLineIsRefused)
{
    Settings s;
    // Each token holds one kind of character that cannot stand in a quoted header value: quote,
    // backslash, line break, tab and DEL. The line break is the gravest, as what follows it would
    // be read as a separate header.
    const char *bad[] = {"a\"b", "a\\b", "a\r\nX-Injected: 1", "tab\there", "del\x7f"};
    for (const char *tok : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(tok)));
        char out[512];
        EXPECT_EQ(lcjelly_auth_header(&s.cfg, tok, out, sizeof out), -1);
        Hand h;
        lcjelly_resp r{};
        std::string msg;
        EXPECT_EQ(h.send("http://h/x", nullptr, tok, &r, &msg), -1);
        // The wording is the one used for a value that is too long. What matters here is that the
        // request stops before the transport is called and leaves the record empty.
        EXPECT_EQ(msg, "auth header overflow");
        EXPECT_EQ(h.calls, 0);
        expect_empty(r);
    }
}

TEST(AuthHeader, LineBoundaryThroughTheDriver)
{
    // The value may be 496 characters; one more overflows the 512-byte line.
    Settings s;
    // The part of the value that does not depend on the token. One character is put in and taken
    // off again, because with an empty token the Token field itself would be missing from the
    // count.
    size_t fixed = auth_value("dev-1", "x").size() - 1;
    for (size_t want : {size_t{496}, size_t{497}}) {
        SCOPED_TRACE(want);
        std::string tok(want - fixed, 't');
        // Guards the arithmetic of the test itself: if the fixed part grew beyond what was
        // counted, the boundary below would no longer be the one meant.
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
            // 15 characters of "Authorization: " and 496 of value make 511, and the terminator
            // fills the 512-byte line. With 497 there would be no room for it.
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
    // Covers the three kinds of body: none, empty and filled. An empty body is still a body, so it
    // gives POST with two header lines, while a null pointer gives GET with one.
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
        // Released at once, since everything checked below was recorded by the transport and does
        // not point into the answer.
        lcjelly_resp_free(&r);
        EXPECT_EQ(h.method, c.method);
        EXPECT_EQ(h.url, "http://h:8096/Users/AuthenticateByName");
        ASSERT_EQ(h.lines.size(), c.lines);
        EXPECT_EQ(h.lines[0], "Authorization: " + auth_value("dev-1", "tok"));
        if (c.lines == 2) {
            EXPECT_EQ(h.lines[1], "Content-Type: application/json");
        }
        // h.body alone cannot show this, as it is "" for a null body and for an empty one.
        EXPECT_EQ(h.body_null, c.body_json == nullptr);
        EXPECT_EQ(h.body, c.body_json ? c.body_json : "");
        EXPECT_EQ(h.seen.body_len, c.body_json ? strlen(c.body_json) : 0u);
        // The size tells the transport which layout of the request it was given, so it has to be
        // filled in and not left at zero.
        EXPECT_EQ(h.seen.struct_size, sizeof(korvane_http_request));
        EXPECT_EQ(h.seen.username, nullptr);
        EXPECT_EQ(h.seen.password, nullptr);
        // The driver sets no time limits: all three stay 0. The same goes for the flags and for
        // user name and password, since the sign-in goes by the Authorization line.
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
    // Routes, call counters and the last request are held by the scripted transport and not by an
    // object of this test. The reset keeps out what earlier tests left, and the one at the end
    // does the same for later tests.
    fake_reset_impl();
    ASSERT_EQ(fake_set_impl("GET", "http://h/System/Info/Public", 200, R"({"Id":"1"})"), 0);
    ASSERT_EQ(fake_set_impl("POST", "http://h/Users/AuthenticateByName", 200, "{}"), 0);
    Settings s;
    lcjelly_transport t{};
    char msg[768] = "";
    ASSERT_EQ(lcjelly_transport_get(lcjelly_io_fake(), &t, msg, sizeof msg), 0);
    // The scripted transport offers a real HTTP interface behind its table, so the driver must
    // take that one and not build an adapter. Only so can the header checks below work.
    EXPECT_EQ(t.h, lcjelly_http_fake());

    lcjelly_resp r{};
    ASSERT_EQ(lcjelly_http(&t, "http://h/System/Info/Public", nullptr, &s.cfg, nullptr, &r, msg,
                           sizeof msg),
              0)
        << msg;
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(std::string(r.body, r.len), R"({"Id":"1"})");
    EXPECT_EQ(r.headers[0], '\0');
    // One record is used for all requests in this test, and each answer is released before the
    // next request fills it.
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
    // Each header is recorded with a newline after it, in the order sent, so the comparison also
    // fails on an extra line or a changed order.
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
    // The earlier sign-in counted as 1. Going to 2 proves that the empty text was not taken for a
    // missing body and sent as a GET.
    EXPECT_EQ(fake_calls_impl("POST", "http://h/Users/AuthenticateByName"), 2);
    EXPECT_STREQ(fake_last_body_impl("http://h/Users/AuthenticateByName"), "");

    // A failing route: the transport's text is the message tail.
    ASSERT_EQ(fake_fail_impl("GET", "http://h/down", "connect: refused"), 0);
    EXPECT_EQ(lcjelly_http(&t, "http://h/down", nullptr, &s.cfg, "tk", &r, msg, sizeof msg), -1);
    // The driver adds the method, the URL and one colon; the rest is the transport's text,
    // including its own colon.
    EXPECT_STREQ(msg, "GET http://h/down: connect: refused");
    expect_empty(r);
    fake_reset_impl();
}

// ---- the answer --------------------------------------------------------------

TEST(DriverAnswer, HeadersInOrderWithoutStatusPseudoHeader)
{
    Hand h;
    h.status = 203; // what counts, not the pseudo-header
    h.headers = {{":status", "200"},
                 {"Content-Type", "application/json"},
                 {"X-Empty", ""},
                 {"Set-Cookie", "a=1"},
                 {"Set-Cookie", "b=2"}};
    // Four bytes of content with a NUL at index 2. Anything in the path that treated the body as a
    // C string would stop after "ab".
    static const char raw[] = "ab\0c";
    // Delivered as "ab", nothing, then NUL and c. An empty piece has to be harmless in the middle
    // of a body, and the lengths 2 + 0 + 2 must add up to r.len.
    h.pieces = {std::string_view(raw, 2), std::string_view(), std::string_view(raw + 2, 2)};
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(r.code, 203);
    ASSERT_EQ(r.len, 4u);
    EXPECT_EQ(std::string(r.body, r.len), std::string(raw, 4));
    // The body is terminated one byte past its length, so text bodies can be read as C strings
    // although len does not count that byte.
    EXPECT_EQ(r.body[r.len], '\0');
    auto got = pairs_of(r.headers);
    decltype(got) want = {{"Content-Type", "application/json"},
                          {"X-Empty", ""},
                          {"Set-Cookie", "a=1"},
                          {"Set-Cookie", "b=2"}};
    EXPECT_EQ(got, want);
    // A non-zero result would ask the transport to stop, so even the dropped ":status" line has to
    // be answered with 0.
    for (int res : h.header_results)
        EXPECT_EQ(res, 0);
}

TEST(DriverAnswer, NothingDeliveredGivesEmptyTexts)
{
    Hand h;
    h.status = 0; // a transport that reports no status
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(r.code, 0);
    // A success gives real, empty texts for body and headers. Null is kept for a record without an
    // answer, as expect_empty checks.
    ASSERT_NE(r.body, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_STREQ(r.body, "");
    ASSERT_NE(r.headers, nullptr);
    EXPECT_EQ(r.headers[0], '\0');
}

TEST(DriverAnswer, ManyHeadersGrowTheList)
{
    Hand h;
    std::vector<std::pair<std::string, std::string>> want;
    // The value of header i is i bytes long, from empty to 299. Together the values take 44850
    // bytes, and the comparison of all pairs shows that nothing is lost or moved when the list
    // grows.
    for (int i = 0; i < 300; i++)
        want.emplace_back("X-H" + std::to_string(i), std::string(static_cast<size_t>(i), 'v'));
    h.headers = want;
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(pairs_of(r.headers), want);
}

TEST(DriverAnswer, RecordIsClearedBeforeEachRequest)
{
    Hand h;
    h.pieces = {"first"};
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_free(&r);
    expect_empty(r);
    lcjelly_resp_free(&r); // harmless twice
    // The record is free again, but its numbers are spoiled by hand. As the next request fails,
    // only a reset by the driver itself can bring code and len back to 0.
    r.code = 99;
    r.len = 7;
    h.rc = -1;
    EXPECT_EQ(h.send("http://h/x", nullptr, nullptr, &r), -1);
    expect_empty(r);
}

TEST(DriverAnswer, NoTransport)
{
    Settings s;
    // A holder that has not been through lcjelly_transport_get has no interface. It must be
    // refused like a null holder, with a message and a cleared record.
    lcjelly_transport empty{};
    const lcjelly_transport *cases[] = {nullptr, &empty};
    for (const lcjelly_transport *t : cases) {
        SCOPED_TRACE(t ? "empty holder" : "no holder");
        lcjelly_resp r{};
        r.code = 5;
        char msg[64] = "";
        EXPECT_EQ(lcjelly_http(t, "http://h/x", nullptr, &s.cfg, nullptr, &r, msg, sizeof msg),
                  -1);
        EXPECT_STREQ(msg, "no transport");
        expect_empty(r);
    }
}

// ---- limits ---------------------------------------------------------------------

TEST(DriverLimits, UrlOfEightKiB)
{
    // 8192 characters are the most allowed, not counting the terminator. The values lie just
    // below, at and just above that limit, and then far beyond it.
    for (size_t n : {size_t{8191}, size_t{8192}, size_t{8193}, size_t{20000}}) {
        SCOPED_TRACE(n);
        std::string url = "http://h/Items?x=";
        url.resize(n, 'a');
        Hand h;
        lcjelly_resp r{};
        std::string msg;
        int rc = h.send(url.c_str(), nullptr, nullptr, &r, &msg);
        lcjelly_resp_free(&r);
        if (n <= 8192) {
            EXPECT_EQ(rc, 0) << msg;
            // An accepted URL reaches the transport in full, not cut to some smaller buffer.
            EXPECT_EQ(h.url.size(), n);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msg, "request URL longer than 8 KiB");
            // The length is checked before anything is sent, so a refused URL causes no call at
            // all.
            EXPECT_EQ(h.calls, 0);
        }
    }
}

TEST(DriverLimits, BodyOfThirtyTwoMiB)
{
    // 44 MiB shared by all cases. They take views of it, so six large bodies need only this one
    // block, and static keeps it alive for those views.
    static const std::string big(kLimit + (12u << 20), 'b');
    auto split = [](size_t total, size_t piece) {
        std::vector<std::string_view> v;
        // The last piece takes what is left. kLimit + 1 in steps of 65536 gives 512 full pieces
        // and one of a single byte, which alone crosses the limit.
        for (size_t at = 0; at < total; at += piece)
            v.emplace_back(big.data() + at, std::min(piece, total - at));
        return v;
    };
    struct {
        const char *what;
        size_t total, piece;
        bool honour_stop;
    } const cases[] = {
        {"limit in one piece", kLimit, kLimit, true},
        {"limit in 64 KiB pieces", kLimit, 65536, true},
        {"limit in uneven pieces", kLimit, 1000003, true},
        {"one more in one piece", kLimit + 1, kLimit + 1, true},
        {"one more as a last 1-byte piece", kLimit + 1, 65536, true},
        {"more, transport ignores the stop", kLimit + (12u << 20), 4u << 20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.pieces = split(c.total, c.piece);
        h.honour_stop = c.honour_stop;
        lcjelly_resp r{};
        std::string msg;
        int rc = h.send("http://h/Items?api_key=k3y", nullptr, "tok", &r, &msg);
        // The guard covers both outcomes: it releases the body of an accepted answer and has an
        // empty record when the answer was refused.
        lcjelly_resp_guard g{&r};
        if (c.total <= kLimit) {
            ASSERT_EQ(rc, 0) << msg;
            ASSERT_EQ(r.len, c.total);
            EXPECT_EQ(r.body[r.len], '\0');
            // Every byte of big is the same, so this shows that all of them were written, but not
            // that the pieces were put in the right order.
            EXPECT_EQ(memcmp(r.body, big.data(), r.len), 0);
            for (int res : h.body_results)
                EXPECT_EQ(res, 0);
            continue;
        }
        EXPECT_EQ(rc, LCJELLY_HTTP_TOO_LARGE);
        EXPECT_EQ(msg, "GET http://h/Items?api_key=***: response too large");
        expect_empty(r);
        // The piece that crossed the limit asked to stop, and so did every
        // piece the transport delivered after it.
        size_t crossing = 0;
        // Finds the first piece that takes the sum over the limit. With 4 MiB pieces, eight make
        // exactly 32 MiB and still fit, so crossing ends at index 8.
        for (size_t sum = 0; (sum += h.pieces[crossing].size()) <= kLimit;)
            crossing++;
        // A transport that obeys makes no call after the crossing piece, hence crossing + 1
        // results. The one that ignores the stop delivers all 11 pieces, and those at index 8, 9
        // and 10 must each be refused.
        ASSERT_EQ(h.body_results.size(), c.honour_stop ? crossing + 1 : h.pieces.size());
        for (size_t i = 0; i < h.body_results.size(); i++)
            EXPECT_EQ(h.body_results[i] != 0, i >= crossing) << i;
    }
}

// ---- failures ---------------------------------------------------------------------

TEST(DriverFailure, TransportTextReducedToOneLine)
{
    const std::string long_text(300, 'x');
    // tail is the part after the method and URL. Leading line breaks are skipped, the text ends at
    // the next CR or LF, at most 160 characters stay, and a tab or a byte above 0x7f becomes a
    // space. Text made only of line breaks leaves an empty tail, not "transport failure", which
    // stands for a missing text.
    struct {
        const char *what;
        const char *err;
        int rc;
        std::string tail;
    } const cases[] = {
        {"no text", nullptr, -1, "transport failure"},
        {"any non-zero result", "boom", 7, "boom"},
        {"leading CR LF, cut at LF", "\r\nconnection refused\nretry later", -1,
         "connection refused"},
        {"cut at CR", "timed out\rafter 30 s", -1, "timed out"},
        {"300 characters", long_text.c_str(), -1, std::string(160, 'x')},
        {"tabs and high bytes", "bad\tbyte\x80\xff" "end", -1, "bad byte  end"},
        {"only line breaks", "\r\n\n", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.rc = c.rc;
        h.err = c.err;
        // Whatever was collected before the failure is dropped.
        h.headers = {{"X-A", "1"}};
        h.pieces = {"partial"};
        lcjelly_resp r{};
        std::string msg;
        // Any non-zero number from the transport comes back as -1, including the 7 of the second
        // case.
        EXPECT_EQ(h.send("http://h/Items", nullptr, "tok", &r, &msg), -1);
        EXPECT_EQ(msg, "GET http://h/Items: " + c.tail);
        expect_empty(r);
        // A text is released once, and without a text there must be no call. freed_foreign adds
        // that the pointer released is the one the transport gave out.
        EXPECT_EQ(h.frees, c.err ? 1 : 0);
        EXPECT_FALSE(h.freed_foreign);
    }
}

TEST(DriverFailure, ErrorTextAfterSuccessIsReleasedOnce)
{
    Hand h;
    // rc stays 0, so this text must not fail the request. It still belongs to the transport and
    // would leak if the driver released it only after failures.
    h.err = "informational";
    h.pieces = {"ok"};
    lcjelly_resp r{};
    ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
    lcjelly_resp_guard g{&r};
    EXPECT_EQ(std::string(r.body, r.len), "ok");
    EXPECT_EQ(h.frees, 1);
    EXPECT_FALSE(h.freed_foreign);
}

TEST(DriverFailure, SecretsInTheUrlAreRedacted)
{
    const char *url = "http://me:hunter22@h:8096/Items?api_key=SECRETKEY&ParentId=7&Pw=PASSWORD1";
    // The name and password before the host vanish without a trace, while a secret in the query
    // keeps its name and loses its value. ParentId is no secret and stays, which keeps the message
    // useful.
    const char *shown = "http://h:8096/Items?api_key=***&ParentId=7&Pw=***";
    // Both ways of failing after the request was sent build their message with the URL in it, so
    // both have to redact it.
    for (bool too_large : {false, true}) {
        SCOPED_TRACE(too_large ? "too large" : "transport failure");
        Hand h;
        std::string big;
        if (too_large) {
            big.assign(kLimit + 1, 'z');
            // The piece is a view of big, so big is filled first and is declared outside the
            // branch to outlive the request.
            h.pieces = {big};
        } else {
            h.rc = -1;
            h.err = "reset by peer";
        }
        lcjelly_resp r{};
        std::string msg;
        EXPECT_EQ(h.send(url, "{}", "TOKENVALUE", &r, &msg), too_large ? LCJELLY_HTTP_TOO_LARGE : -1);
        EXPECT_EQ(msg, std::string("POST ") + shown + ": " +
                           (too_large ? "response too large" : "reset by peer"));
        for (const char *secret : {"hunter22", "SECRETKEY", "PASSWORD1", "TOKENVALUE"})
            EXPECT_EQ(msg.find(secret), std::string::npos) << secret;
        // The transport itself was given the URL unchanged.
        EXPECT_EQ(h.url, url);
    }
}

TEST(DriverFailure, MessageIsCutToTheBuffer)
{
    Hand h;
    h.rc = -1;
    h.err = "a long explanation of what went wrong";
    lcjelly_transport t{};
    char msg[16];
    ASSERT_EQ(lcjelly_transport_get(&h.io, &t, msg, sizeof msg), 0);
    lcjelly_resp r{};
    EXPECT_EQ(lcjelly_http(&t, "http://h/x", nullptr, &h.s.cfg, nullptr, &r, msg, sizeof msg),
              -1);
    EXPECT_STREQ(msg, "GET http://h/x:");
}

#if LCJELLY_OOM_CHILD
// In a child whose address space is capped: the collector cannot grow to
// hold the body, and the answer must not pass for a shorter one.
[[noreturn]] void collect_without_memory(const std::string &big)
{
    Hand h;
    // 32 pieces of 1 MiB that point into big. Copies would use up the memory the cap is meant to
    // take from the collector alone, and the fixed piece size needs big.size() to be a multiple of
    // 1 MiB.
    for (size_t at = 0; at < big.size(); at += 1 << 20)
        h.pieces.emplace_back(big.data() + at, 1 << 20);
    lcjelly_resp r{};
    std::string msg;
    // Gets the memory for the message while there is still some, so that copying "out of memory"
    // into it does not itself need an allocation.
    msg.reserve(256);
    // Set after the script is ready and below the 32 MiB of the body, so what runs out of memory
    // is the collection and not the preparation.
    oom_child_limit(24u << 20);
    int rc = h.send("http://h/x", nullptr, nullptr, &r, &msg);
    // Shows that the collector reported its failure to the transport at the piece it could not
    // store, which ended the delivery.
    bool stopped = !h.body_results.empty() && h.body_results.back() != 0;
    // The parent sees only the exit code, so each condition has to be part of it. _exit also skips
    // destructors and exit handlers, which should not run with memory capped.
    _exit(rc == -1 && msg == "out of memory" && !r.body && !r.headers && stopped ? 0 : 1);
}

TEST(DriverFailure, CollectorOutOfMemory)
{
    // Allocated before the child's statement runs, and therefore not under its cap.
    static const std::string big(kLimit, 'm');
    EXPECT_EXIT(collect_without_memory(big), testing::ExitedWithCode(0), "");
}
#endif

// ---- bare tables ---------------------------------------------------------------

struct Bare {
    // A table with whole-answer callbacks only. Its context is the object itself and no tagged
    // HTTP record, so the driver has to put its adapter in front. The pointer to itself also means
    // that a Bare must not be copied.
    korvane_io io{this, get, post, release};
    int rc = 0;
    // Null stands for a callback that hands out no text at all, which is different from an empty
    // one.
    const char *answer = nullptr;
    const char *err = nullptr;
    long status = 200;

    int gets = 0, posts = 0, releases = 0;
    std::string url, body, ctype;

    // Keeps null as null, since strdup must not be given a null pointer. The copies are made with
    // malloc, so that free can release them.
    static char *dup(const char *s) { return s ? strdup(s) : nullptr; }
    // Sets all outputs whatever rc says, so a case can fail and still hand out an answer, or
    // succeed and still hand out an error text. The signature has no place for headers, so the
    // Authorization line cannot arrive here.
    static int get(void *ctx, const char *url, char **out_body, long *code, char **out_err)
    {
        Bare *b = static_cast<Bare *>(ctx);
        b->gets++;
        b->url = url;
        *out_body = dup(b->answer);
        *out_err = dup(b->err);
        *code = b->status;
        return b->rc;
    }
    static int post(void *ctx, const char *url, const char *body, const char *ctype,
                    char **out_body, long *code, char **out_err)
    {
        Bare *b = static_cast<Bare *>(ctx);
        b->posts++;
        b->url = url;
        // Assigning a null pointer to a string is not allowed, so this relies on the adapter
        // coming here only with a body. Requests without one, or with an empty one, go to get.
        b->body = body;
        b->ctype = ctype;
        *out_body = dup(b->answer);
        *out_err = dup(b->err);
        *code = b->status;
        return b->rc;
    }
    // Counts what comes back through the table's own release callback. The cases expect this for
    // answer texts only.
    static void release(void *ctx, void *p)
    {
        static_cast<Bare *>(ctx)->releases++;
        free(p);
    }
};

TEST(BareAdapter, Paths)
{
    // msg_or_body is the expected body when result is 0 and the whole message otherwise. A request
    // whose callback is missing fails without any call, and an empty POST body goes by get.
    // releases follows the answer text: a failure with only an error text expects 0, and one that
    // also hands out an answer expects 1.
    struct {
        const char *what;
        bool get, post, free_buf;
        const char *body_json;
        int rc;
        const char *answer, *err;
        long status;
        // expected
        int result;
        const char *msg_or_body;
        int gets, posts, releases;
    } const cases[] = {
        {"get answers", true, false, true, nullptr, 0, "hello", nullptr, 418, 0, "hello", 1, 0,
         1},
        {"get without answer text", true, true, true, nullptr, 0, nullptr, nullptr, 204, 0, "",
         1, 0, 0},
        {"post answers", true, true, true, "{\"a\":1}", 0, "{}", nullptr, 200, 0, "{}", 0, 1,
         1},
        {"post without free_buf", false, true, false, "{}", 0, "posted", nullptr, 201, 0,
         "posted", 0, 1, 0},
        {"empty post body goes by get", true, true, true, "", 0, "g", nullptr, 200, 0, "g", 1,
         0, 1},
        {"post on a get-only table", true, false, true, "{}", 0, "never", nullptr, 200, -1,
         "POST http://h/p: transport failure", 0, 0, 0},
        {"get on a post-only table", false, true, true, nullptr, 0, "never", nullptr, 200, -1,
         "GET http://h/p: transport failure", 0, 0, 0},
        {"fails with a text", true, true, true, nullptr, 3, nullptr, "no route to host\nx",
         0, -1, "GET http://h/p: no route to host", 1, 0, 0},
        {"fails without a text", true, true, true, "{}", -1, nullptr, nullptr, 0, -1,
         "POST http://h/p: transport failure", 0, 1, 0},
        {"fails but hands out an answer too", true, true, true, nullptr, -1, "stale", "down",
         0, -1, "GET http://h/p: down", 1, 0, 1},
        {"succeeds with an error text too", true, true, true, nullptr, 0, "fine", "note", 200,
         0, "fine", 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bare b;
        // Callbacks are taken out before the table is handed over, so the driver sees the reduced
        // table from the start.
        if (!c.get)
            b.io.http_get = nullptr;
        if (!c.post)
            b.io.http_post = nullptr;
        if (!c.free_buf)
            b.io.free_buf = nullptr;
        b.rc = c.rc;
        b.answer = c.answer;
        b.err = c.err;
        b.status = c.status;
        Settings s;
        lcjelly_transport t{};
        char msg[768] = "";
        ASSERT_EQ(lcjelly_transport_get(&b.io, &t, msg, sizeof msg), 0);
        lcjelly_resp r{};
        // A token is given although the table cannot carry it: the adapter has to work without
        // passing the header line on, and that must not fail the request.
        int rc = lcjelly_http(&t, "http://h/p", c.body_json, &s.cfg, "tok", &r, msg, sizeof msg);
        lcjelly_resp_guard g{&r};
        EXPECT_EQ(rc, c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(r.body, r.len), c.msg_or_body);
            EXPECT_EQ(r.code, c.status);
            // Whole-answer callbacks report no headers, but a successful answer still has a list,
            // which is empty and not null.
            ASSERT_NE(r.headers, nullptr);
            EXPECT_EQ(r.headers[0], '\0');
        } else {
            EXPECT_STREQ(msg, c.msg_or_body);
            expect_empty(r);
        }
        EXPECT_EQ(b.gets, c.gets);
        EXPECT_EQ(b.posts, c.posts);
        EXPECT_EQ(b.releases, c.releases);
        // Where the needed callback is missing nothing was called, so there is no recorded URL to
        // compare.
        if (c.gets + c.posts) {
            EXPECT_EQ(b.url, "http://h/p");
        }
        if (c.posts) {
            EXPECT_EQ(b.body, c.body_json);
            // The adapter has to supply the content type as an argument, because here it does not
            // travel in a header line.
            EXPECT_EQ(b.ctype, "application/json");
        }
    }
}

TEST(BareAdapter, TooLargeAnswerIsCaught)
{
    static const std::string big(kLimit + 1, 'q');
    for (size_t n : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(n);
        Bare b;
        // The callback returns no length, so the adapter has to find the end by the terminator. A
        // copy of exactly n bytes puts it in the right place for both sizes.
        std::string answer = big.substr(0, n);
        b.answer = answer.c_str();
        Settings s;
        lcjelly_transport t{};
        char msg[768] = "";
        ASSERT_EQ(lcjelly_transport_get(&b.io, &t, msg, sizeof msg), 0);
        lcjelly_resp r{};
        int rc = lcjelly_http(&t, "http://h/big", nullptr, &s.cfg, nullptr, &r, msg, sizeof msg);
        lcjelly_resp_guard g{&r};
        if (n == kLimit) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(r.len, kLimit);
        } else {
            EXPECT_EQ(rc, LCJELLY_HTTP_TOO_LARGE);
            EXPECT_STREQ(msg, "GET http://h/big: response too large");
        }
        // The table's text is given back in both cases. A refused answer of more than 32 MiB would
        // be a costly leak.
        EXPECT_EQ(b.releases, 1);
    }
}

// ---- a body read as it arrives ---------------------------------------------------

// Takes every whole line of what it is given, as a page reader takes whole
// elements, and the rest with the last call.
struct LineReader {
    std::vector<std::string> lines;
    int calls = 0, lasts = 0;
    // Starts true and can only turn false, so one call without proper padding is enough to fail
    // the check after the request.
    bool padded = true;
    // The largest amount offered in one call, which shows how much of the body the driver held at
    // once.
    size_t widest = 0;
    // Returns how many bytes it has used; the driver offers the rest again in front of the next
    // ones. Given "one\ntw" it stores "one" and returns 4, and "tw" comes back as "two\n" with the
    // following piece.
    static size_t read(void *ctx, char *data, size_t n, bool last)
    {
        auto *r = static_cast<LineReader *>(ctx);
        r->calls++;
        r->widest = std::max(r->widest, n);
        // Reads past n on purpose: the driver promises LCJELLY_BODY_PAD zero bytes behind the data
        // on every call, not just behind the finished body.
        for (size_t i = 0; i < LCJELLY_BODY_PAD; i++)
            r->padded = r->padded && data[n + i] == '\0';
        size_t used = 0;
        // Searches only the n bytes given, so the padding is not taken for data. Each newline
        // found moves used behind it, and the search ends when the rest has none.
        while (const void *nl = memchr(data + used, '\n', n - used)) {
            size_t e = static_cast<size_t>(static_cast<const char *>(nl) - data);
            r->lines.emplace_back(data + used, e - used);
            used = e + 1;
        }
        // Nothing will follow, so text without a closing newline counts as a line of its own and
        // everything is reported as used. Before the last call such a rest has to be left for
        // later.
        if (last) {
            r->lasts++;
            if (used < n)
                r->lines.emplace_back(data + used, n - used);
            used = n;
        }
        return used;
    }
};

// One GET of url through h with lr reading the body: the driver's result,
// its message in msg.
int read_through(Hand &h, LineReader &lr, const char *url, lcjelly_resp &r, char (&msg)[768])
{
    // The record points at lr and is itself a local; both need to last only until the request
    // returns.
    const lcjelly_body_reader reader{LineReader::read, &lr};
    lcjelly_transport t{};
    // The value -100 keeps a failed set-up apart from the -1 of a failed request.
    if (lcjelly_transport_get(&h.io, &t, msg, sizeof msg) != 0)
        return -100;
    const lcjelly_secrets k{&h.s.cfg, nullptr, nullptr};
    return lcjelly_http_with(&t, url, nullptr, &k, &r, msg, sizeof msg, &reader);
}

TEST(DriverReader, ReadsA2xxBodyAsItArrives)
{
    // With ":status" first, each of the four pieces causes a call and the end adds the last one,
    // so 5. Without it the driver learns the status only after the body, so the reader gets
    // everything in one call that is also the last. A 404 does not reach the reader, and its body
    // stays in the answer.
    struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> headers;
        long status;
        int calls, lasts;
        std::vector<std::string> lines;
        std::string left; // what the answer keeps
    } const cases[] = {
        {"2xx, status first", {{":status", "200"}}, 200, 5, 1, {"one", "two", "three", "four"}, ""},
        {"status only at the end", {}, 200, 1, 1, {"one", "two", "three", "four"}, ""},
        {"not 2xx: collected whole", {{":status", "404"}}, 404, 0, 0, {}, "one\ntw" "o\nthree\nfour"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h;
        h.headers = c.headers;
        h.status = c.status;
        // The cuts fall inside "two" and "four", so these lines come out right only if unused
        // bytes are kept between calls. The final "four" has no newline and depends on the last
        // call.
        h.pieces = {"one\ntw", "o\n", "three\nfo", "ur"};
        LineReader lr;
        char msg[768] = "";
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        ASSERT_EQ(read_through(h, lr, "http://h/Items", r, msg), 0) << msg;
        EXPECT_EQ(r.code, c.status);
        EXPECT_EQ(lr.calls, c.calls);
        EXPECT_EQ(lr.lasts, c.lasts);
        EXPECT_EQ(lr.lines, c.lines);
        EXPECT_TRUE(lr.padded);
        // A body that went to the reader may leave no block behind, and a string must not be built
        // from a null pointer.
        EXPECT_EQ(std::string(r.body ? r.body : "", r.len), c.left);
    }
}

// A transport that hands a whole answer over at once: the reader still
// gets it a slice at a time, so the driver never holds it whole.
TEST(DriverReader, AWholeAnswerIsReadInSlices)
{
    std::string body;
    // The lines are numbered, so one that is lost, doubled or out of place at a slice border makes
    // the joined text differ.
    for (int i = 0; body.size() < (3u << 20); i++)
        body += "line " + std::to_string(i) + "\n";
    Hand h;
    h.headers = {{":status", "200"}};
    h.pieces = {body};
    LineReader lr;
    char msg[768] = "";
    lcjelly_resp r{};
    lcjelly_resp_guard g{&r};
    ASSERT_EQ(read_through(h, lr, "http://h/Items", r, msg), 0) << msg;
    std::string joined;
    // LineReader takes the newlines off. The body ends with one, so adding one to each line gives
    // back exactly the same text.
    for (const std::string &l : lr.lines)
        joined += l + "\n";
    EXPECT_EQ(joined, body);
    // A slice of 256 KiB plus the start of a line left over from the one before. Lines here have
    // at most six digits, 12 bytes with the newline, so the rest carried over stays below 16.
    EXPECT_LE(lr.widest, (256u << 10) + 16);
    // The body has 3 MiB, so a block under 1 MiB shows that it was not collected behind the
    // reader's back.
    EXPECT_LT(r.cap, 1u << 20);
}

TEST(DriverReader, EveryByteCountsAgainstTheLimit)
{
    // A reader that keeps nothing does not let a body past 32 MiB through.
    static const std::string line = std::string((1u << 20) - 1, 'l') + "\n";
    Hand h;
    h.headers = {{":status", "200"}};
    // Each piece is 1 MiB with its newline. 32 of them reach the limit exactly, and the 33rd goes
    // past it although the block was emptied each time.
    h.pieces.assign(33, line);
    LineReader lr;
    char msg[768] = "";
    lcjelly_resp r{};
    EXPECT_EQ(read_through(h, lr, "http://h/big", r, msg), LCJELLY_HTTP_TOO_LARGE);
    EXPECT_STREQ(msg, "GET http://h/big: response too large");
    // Everything up to the limit was read before the refusal, so a reader has to expect that a
    // request fails after it has already taken data.
    EXPECT_EQ(lr.lines.size(), 32u);
    // After a failure there is no last call, so a reader cannot depend on one to finish or tidy
    // up.
    EXPECT_EQ(lr.lasts, 0);
    expect_empty(r);
}

// ---- the body block: padded, sized from Content-Length, lent on -------------

void expect_padded(const lcjelly_resp &r)
{
    ASSERT_NE(r.body, nullptr);
    // Has to hold before the loop, which would otherwise read beyond the block. A failed ASSERT
    // leaves only this function, and the calling test goes on.
    ASSERT_GE(r.cap, r.len + LCJELLY_BODY_PAD);
    for (size_t i = 0; i < LCJELLY_BODY_PAD; i++)
        EXPECT_EQ(r.body[r.len + i], '\0') << i;
}

TEST(DriverBody, ContentLengthSizesTheBlock)
{
    static const std::string chunk(1000, 'b');
    // Measures the capacity reached without an announced length, so the table needs no knowledge
    // of how the driver grows its block. EXPECT is used because ASSERT cannot return from a
    // function that has a result.
    const size_t grown = [] {
        // What growth alone gives for 100 chunks of 1000 bytes.
        Hand h;
        h.pieces.assign(100, chunk);
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        EXPECT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
        return r.cap;
    }();
    // A usable length gives exactly that size plus the padding; the name matches in any case, and
    // blanks around the number are ignored. Trailing letters, a sign, no digits, a number too
    // large to hold or one over the limit (33554433 is one more) count as no announcement, so the
    // capacity must equal grown.
    const struct {
        const char *name, *value;
        size_t pieces;
        size_t cap; // 0: as growth alone gives
    } cases[] = {
        {"Content-Length", "100000", 100, 100000 + LCJELLY_BODY_PAD},
        {"content-length", " 100000\t", 100, 100000 + LCJELLY_BODY_PAD},
        {"Content-Length", "100000", 0, 100000 + LCJELLY_BODY_PAD}, // announced, nothing came
        {"Content-Length", "12abc", 100, 0},
        {"Content-Length", "-100000", 100, 0},
        {"Content-Length", "", 100, 0},
        {"Content-Length", "33554433", 100, 0},          // past the body limit: not reserved
        {"Content-Length", "99999999999999999999999", 100, 0},
        {"Content-Length", "10", 100, 0},                // smaller than the body: growth goes on
        {"X-Content-Length", "100000", 100, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        Hand h;
        h.headers = {{c.name, c.value}};
        h.pieces.assign(c.pieces, chunk);
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        // The request succeeds even where the announced length and the body differ, as with 10
        // announced and 100000 received: the number guides the allocation and is not checked
        // against the data.
        ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
        // For the case with no pieces this is 0, while the capacity still shows the announced
        // size.
        EXPECT_EQ(r.len, c.pieces * chunk.size());
        EXPECT_EQ(std::string(r.body, r.len), std::string(c.pieces * chunk.size(), 'b'));
        expect_padded(r);
        if (c.cap) {
            EXPECT_EQ(r.cap, c.cap);
        } else {
            EXPECT_EQ(r.cap, grown);
        }
        // The header is still handed over as it came.
        EXPECT_EQ(pairs_of(r.headers), h.headers);
    }
}

// The announced length is only a reservation: a body past the limit is
// still refused, whatever was announced.
TEST(DriverBody, AnnouncedLengthDoesNotLiftTheLimit)
{
    static const std::string half(kLimit / 2, 'h');
    Hand h;
    // Exactly the limit, so it is small enough to be reserved. The two halves of 16777216 bytes
    // then fill it, and the single x is the byte too many.
    h.headers = {{"Content-Length", "33554432"}};
    h.pieces = {half, half, "x"};
    lcjelly_resp r{};
    std::string msg;
    EXPECT_EQ(h.send("http://h/big", nullptr, nullptr, &r, &msg), LCJELLY_HTTP_TOO_LARGE);
    EXPECT_EQ(msg, "GET http://h/big: response too large");
    expect_empty(r);
}

TEST(DriverBody, EmptyAndOneChunkBodiesArePadded)
{
    // No piece at all, one empty piece, one filled piece, and an empty one between two others.
    // Padding must be there even when the body callback was not called or brought nothing.
    for (std::vector<std::string_view> pieces :
         {std::vector<std::string_view>{}, {""}, {"{\"a\":1}"}, {"x", "", "yz"}}) {
        Hand h;
        h.pieces = pieces;
        lcjelly_resp r{};
        lcjelly_resp_guard g{&r};
        ASSERT_EQ(h.send("http://h/x", nullptr, nullptr, &r), 0);
        std::string want;
        for (std::string_view p : pieces)
            want += p;
        EXPECT_EQ(std::string(r.body, r.len), want);
        expect_padded(r);
    }
}

// A record that still holds an answer lends its block to the next request:
// the pages of a listing are collected into one block.
TEST(DriverBody, AnEarlierAnswersBlockIsReused)
{
    static const std::string big(5000, 'B');
    Hand h;
    h.headers = {{"Server", "one"}};
    h.pieces = {big};
    lcjelly_resp r{};
    lcjelly_resp_guard g{&r};
    ASSERT_EQ(h.send("http://h/1", nullptr, nullptr, &r), 0);
    // Only the address is kept, to be compared after the next request. It is not read, as the
    // record may release or move the block.
    const char *block = r.body;
    size_t cap = r.cap;

    h.status = 404;
    h.headers = {{"Server", "two"}};
    h.pieces = {"small"};
    // The record is not freed in between, since that would leave nothing to lend. The result is 0
    // despite the 404, because an HTTP error status is still a complete answer.
    ASSERT_EQ(h.send("http://h/2", nullptr, nullptr, &r), 0);
    EXPECT_EQ(r.body, block);
    // The capacity stays that of the 5000-byte answer although only 5 bytes are needed now: the
    // block is not shrunk.
    EXPECT_EQ(r.cap, cap);
    EXPECT_EQ(std::string(r.body, r.len), "small");
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(pairs_of(r.headers), h.headers);
    // The old answer left its bytes behind the new, shorter one, so the padding has to be written
    // again after "small".
    expect_padded(r);

    // Larger than the block: it grows, the content is the new answer's only.
    h.pieces = {big, big};
    // 10000 bytes do not fit the block made for 5000. The address is not compared this time, as
    // growing may move it.
    ASSERT_EQ(h.send("http://h/3", nullptr, nullptr, &r), 0);
    EXPECT_EQ(std::string(r.body, r.len), big + big);
    expect_padded(r);

    // A failure releases the lent block with the rest.
    h.rc = -1;
    std::string msg;
    EXPECT_EQ(h.send("http://h/4", nullptr, nullptr, &r, &msg), -1);
    EXPECT_EQ(msg, "GET http://h/4: transport failure");
    expect_empty(r);
    // Checked by itself because expect_empty leaves the capacity out. A capacity left over without
    // a block would mislead the next request that wants to reuse it.
    EXPECT_EQ(r.cap, 0u);
}

} // namespace
