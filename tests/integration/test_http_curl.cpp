// SPDX-License-Identifier: MIT
// The hosts' libcurl transport against the stand-in server on loopback: what
// reaches the sinks and in which order, stops, the redirect rules for every
// method and origin, odd and over-long answers, stalls and time limits,
// connection reuse, many threads on one instance, creation errors and TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "curl_fixture.h"
#include "lcjelly.h"
#include "lcrch.h"

namespace {

using namespace curltest;

// The echo route answers with a JSON account of the request it received, so one exchange checks
// both directions: what the sinks were given and what the transport put on the wire.
TEST_F(HttpCurl, DeliversStatusThenHeadersInOrderThenBody)
{
    // The null in the middle is deliberate: the list has three slots but two header lines, and
    // both must arrive, so a null entry is skipped and does not end the list.
    const char *lines[] = {"X-One: 1", nullptr, "X-Two: two words"};
    ask s{.url = at("/_test/echo?x=1"), .headers = {lines, lines + 3}};
    outcome o = run(t.h, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    ASSERT_FALSE(o.headers.empty());
    EXPECT_EQ(o.headers[0], (std::pair<std::string, std::string>{":status", "200"}));
    EXPECT_EQ(o.header_values(":status").size(), 1u);
    // A header the server sends twice reaches the sink as two calls in the order sent, not joined
    // into one value.
    EXPECT_EQ(o.header_values("X-Echo"), (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ(o.header_values("Content-Length").size(), 1u);
    EXPECT_EQ(o.header_values("Content-Length")[0], std::to_string(o.body().size()));

    json echo(o.body());
    ASSERT_TRUE(echo.doc) << o.body();
    EXPECT_EQ(echo.str("method"), "GET");
    EXPECT_EQ(echo.str("path"), "/_test/echo?x=1");
    EXPECT_EQ(echoed_header(echo, "X-One"), "1");
    EXPECT_EQ(echoed_header(echo, "X-Two"), "two words");
    // "<absent>" is how a header the server did not receive reads here. The User-Agent below was
    // not among the lines given, so it is the transport's default.
    EXPECT_EQ(echoed_header(echo, "Expect"), "<absent>");
    EXPECT_EQ(echoed_header(echo, "User-Agent"), "lcjelly/1.0");
}

TEST_F(HttpCurl, StreamsChunkedBodyInSeveralPieces)
{
    // Four pieces 50 ms apart. Two or more sink calls are enough for the check, because
    // neighbouring pieces may be joined on the way; a single call would mean the body was
    // collected first.
    outcome o = run(t.h, {.url = at("/_test/chunked?pieces=4&pause=0.05")});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.body(), "piece 0;piece 1;piece 2;piece 3;");
    EXPECT_GE(o.pieces.size(), 2u) << "the body was buffered, not streamed";
}

TEST_F(HttpCurl, PostsExactlyTheGivenBytes)
{
    // The first body is built with a length of 7, which cuts "trailing" off and leaves {"a":1}. An
    // empty body and no body are different inputs, but both must go out as a POST with
    // Content-Length 0.
    struct row {
        const char *what;
        std::optional<std::string> body;
        std::string want_body, want_len;
    } rows[] = {
        {"json body", std::string("{\"a\":1}trailing", 7), "{\"a\":1}", "7"},
        {"empty body", std::string(), "", "0"},
        {"no body at all", std::nullopt, "", "0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const char *ct[] = {"Content-Type: application/json"};
        outcome o = run(t.h, {.method = "POST", .url = at("/_test/echo"), .headers = {ct, ct + 1},
                              .body = r.body});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        EXPECT_EQ(echo.str("method"), "POST");
        EXPECT_EQ(echo.str("body"), r.want_body);
        EXPECT_EQ(echoed_header(echo, "Content-Length"), r.want_len);
        EXPECT_EQ(echoed_header(echo, "Content-Type"), "application/json");
    }
}

TEST_F(HttpCurl, AnyStatusIsAnAnswer)
{
    // rc tells whether an exchange took place and code what the server said, so a 404 or 503 still
    // gives rc 0. The body is not checked here, since a 204 has none.
    for (int code : {204, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(code);
        outcome o = run(t.h, {.url = at("/_test/status?code=" + std::to_string(code) + "&body=why")});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, code);
        EXPECT_EQ(o.headers.at(0).second, std::to_string(code));
    }
}

TEST_F(HttpCurl, HonoursASinksStop)
{
    {
        SCOPED_TRACE("stop at :status");
        // Index 0 is the ":status" call. Stopping there is the caller's choice and not a failure:
        // rc stays 0, the code is already set, and no further header or body call may follow.
        outcome o = run(t.h, {.url = at("/_test/echo"), .stop_at_header = 0});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(o.headers.size(), 1u);
        EXPECT_TRUE(o.pieces.empty());
        EXPECT_EQ(o.calls_after_stop, 0);
    }
    {
        SCOPED_TRACE("stop at the first body piece");
        // The server would go on for six pieces. The sink stops at the first, so exactly one is
        // recorded and the rest of the body is not delivered.
        outcome o = run(t.h, {.url = at("/_test/chunked?pieces=6&pause=0.05"), .stop_at_piece = 0});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.pieces.size(), 1u);
        EXPECT_EQ(o.calls_after_stop, 0);
    }
    // The transport is still usable afterwards.
    EXPECT_EQ(run(t.h, {.url = at("/_test/echo")}).code, 200);
}

TEST_F(HttpCurl, AnOddStatusLineIsReadAsLibcurlReadsIt)
{
    // Whatever the status line looks like, the caller gets the plain three-digit ":status" value,
    // and the headers and body after it come through as usual.
    outcome o = run(t.h, {.url = at("/_test/raw?kind=odd")});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    EXPECT_EQ(o.header_values(":status"), (std::vector<std::string>{"200"}));
    EXPECT_EQ(o.header_values("X-Odd"), (std::vector<std::string>{"yes"}));
    EXPECT_EQ(o.body(), "raw body\n");
}

TEST_F(HttpCurl, AnOverlongHeaderLineSaysSo)
{
    // The limit of 100 KiB is 102400 bytes: a value of 200000 is past it, while 90000 plus the
    // header's name still fits.
    outcome o = run(t.h, {.url = at("/_test/raw?kind=long&n=200000")});
    EXPECT_NE(o.rc, 0);
    EXPECT_EQ(o.err, "the server sent a header line longer than 100 KiB; not accepted");
    // One just below libcurl's limit is an ordinary answer.
    outcome fine = run(t.h, {.url = at("/_test/raw?kind=long&n=90000")});
    EXPECT_EQ(fine.rc, 0) << fine.err;
    EXPECT_EQ(fine.header_values("X-Long").at(0).size(), 90000u);
}

// ---- redirects ---------------------------------------------------------------

// Every redirect status, for GET and POST, to the same origin and to another
// host name (localhost: the same server under a name the caller did not use).
TEST_F(HttpCurl, RedirectRulesForEveryStatusMethodAndOrigin)
{
    // Two headers that carry secrets and one that describes the body. Redirects treat them by
    // different rules: the secrets depend on the origin, Content-Type on what becomes of the body.
    const char *lines[] = {"Authorization: MediaBrowser Token=\"sekrit\"",
                           "Content-Type: application/json", "Cookie: session=sekrit"};
    // Both names lead to the same process and port, so its one log shows what was sent under
    // either name. Only the host part makes the target a different origin.
    const std::string elsewhere = srv.base("http", "localhost");
    const std::string other_host = "localhost:" + std::to_string(srv.port());
    // same_method resends the request as it was, to_get turns it into a GET without a body, and
    // refused ends the exchange with an error before anything goes to the new host.
    enum want { same_method, to_get, refused };
    struct row {
        int code;
        const char *method;
        bool other_origin;
        want w;
    } rows[] = {
        {301, "GET", false, same_method}, {302, "GET", false, same_method},
        {303, "GET", false, same_method}, {307, "GET", false, same_method},
        {308, "GET", false, same_method}, {301, "GET", true, same_method},
        {302, "GET", true, same_method},  {303, "GET", true, same_method},
        {307, "GET", true, same_method},  {308, "GET", true, same_method},
        {301, "POST", false, to_get},     {302, "POST", false, to_get},
        {303, "POST", false, to_get},     {307, "POST", false, same_method},
        {308, "POST", false, same_method}, {301, "POST", true, to_get},
        {302, "POST", true, to_get},      {303, "POST", true, to_get},
        {307, "POST", true, refused},     {308, "POST", true, refused},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.method + (r.other_origin ? " elsewhere" : " same"));
        bool post = strcmp(r.method, "POST") == 0;
        // The server's log grows from row to row, so the count is taken before the request. A
        // refused row must leave it unchanged, which shows that the body was not sent and then
        // merely reported as an error.
        int posts_elsewhere = logged(t.h, srv.base(), other_host, "POST");
        // The same-origin rows use a relative Location and the others a full URL, so both forms
        // get resolved. enc keeps the target in one piece as a query value.
        std::string target = (r.other_origin ? elsewhere : std::string()) + "/_test/echo";
        outcome o = run(t.h, {.method = r.method,
                              .url = at("/_test/redirect?code=" + std::to_string(r.code) +
                                        "&to=" + enc(target)),
                              .headers = {lines, lines + 3},
                              .body = post ? std::optional<std::string>("{\"Pw\":\"sekrit\"}")
                                           : std::nullopt});
        if (r.w == refused) {
            EXPECT_NE(o.rc, 0);
            EXPECT_EQ(o.err, "redirect would resend the request and its body to another host; "
                             "not followed");
            // The sinks hear nothing of a refused redirect, not even its 3xx status, so a caller
            // cannot take it for an answer.
            EXPECT_TRUE(o.headers.empty() && o.pieces.empty());
            EXPECT_EQ(logged(t.h, srv.base(), other_host, "POST"), posts_elsewhere);
            continue;
        }
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        // The sinks see only the final answer.
        EXPECT_EQ(o.header_values(":status"), (std::vector<std::string>{"200"}));
        EXPECT_TRUE(o.header_values("Location").empty());
        json echo(o.body());
        ASSERT_TRUE(echo.doc) << o.body();
        // For example, a 302 on a POST arrives as a GET with no body and no Content-Type. A 303 on
        // a GET stays a GET but loses Content-Type too, which is why the check below looks at the
        // code as well.
        bool keeps = r.w == same_method;
        EXPECT_EQ(echo.str("method"), keeps ? r.method : "GET");
        EXPECT_EQ(echo.str("body"), keeps && post ? "{\"Pw\":\"sekrit\"}" : "");
        // A request turned into a body-less GET loses its Content-Type too.
        EXPECT_EQ(echoed_header(echo, "Content-Type"),
                  keeps && r.code != 303 ? "application/json" : "<absent>");
        // Method and status play no part here: Authorization and Cookie stay on the host the
        // caller named and are dropped on the other one, even where the request is otherwise
        // repeated unchanged.
        const char *auth = r.other_origin ? "<absent>" : "MediaBrowser Token=\"sekrit\"";
        EXPECT_EQ(echoed_header(echo, "Authorization"), auth);
        EXPECT_EQ(echoed_header(echo, "Cookie"), r.other_origin ? "<absent>" : "session=sekrit");
    }
}

TEST_F(HttpCurl, CredentialsNeverFollowAfterLeavingTheNamedHost)
{
    const char *auth[] = {"Authorization: MediaBrowser Token=\"sekrit\""};
    // A redirect on localhost that leads back to the host first named. The first row wraps it in
    // another redirect, so the path is named host, localhost, named host, and the inner target is
    // encoded twice to survive both query strings.
    std::string back = at("/_test/redirect?to=" + enc(at("/_test/echo")), "localhost");
    struct row {
        const char *what;
        ask s;
        const char *want_auth;
    } rows[] = {
        {"other host, then back", {.url = at("/_test/redirect?code=307&to=" + enc(back)),
                                   .headers = {auth, auth + 1}}, "<absent>"},
        {"transport credentials stay home",
         {.url = at("/_test/redirect?to=" + enc(at("/_test/echo", "localhost"))),
          .username = "alice", .password = "wonderland"}, "<absent>"},
        {"transport credentials on the named host",
         {.url = at("/_test/redirect?to=/_test/echo"), .username = "alice",
          .password = "wonderland"}, "Basic YWxpY2U6d29uZGVybGFuZA=="},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = run(t.h, r.s);
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        // In the first row the last hop is the named host again, yet the header stays away: once
        // dropped on leaving, it is not put back. The user name and password given to the
        // transport follow the same rule as a header line.
        EXPECT_EQ(echoed_header(echo, "Authorization"), r.want_auth);
    }
}

TEST_F(HttpCurl, RedirectTargetsThatAreNeverFollowed)
{
    // The first three name schemes other than http and https. The last has an opening bracket
    // without its closing one, so no host can be read from it and the message is a different one.
    struct row {
        const char *what;
        std::string location;
        const char *want_err;
    } rows[] = {
        {"ftp", "ftp://127.0.0.1/x", "redirect to an address that is not http or https"},
        {"file", "file:///etc/passwd", "redirect to an address that is not http or https"},
        {"javascript", "javascript:alert(1)", "redirect to an address that is not http or https"},
        {"no usable Location", "http://[::1", "redirect without a usable Location"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = run(t.h, {.url = at("/_test/redirect?to=" + enc(r.location))});
        EXPECT_NE(o.rc, 0);
        EXPECT_EQ(o.err, r.want_err);
        // The redirect's own headers are held back until it is known whether it will be followed,
        // so a refusal leaves the sinks untouched.
        EXPECT_TRUE(o.headers.empty());
    }
    // A 3xx without Location is the answer, its held-back headers and all.
    outcome bare = run(t.h, {.url = at("/_test/status?code=302&body=here")});
    ASSERT_EQ(bare.rc, 0) << bare.err;
    EXPECT_EQ(bare.code, 302);
    EXPECT_EQ(bare.headers.at(0), (std::pair<std::string, std::string>{":status", "302"}));
    EXPECT_EQ(bare.header_values("Content-Type"), (std::vector<std::string>{"text/plain"}));
    EXPECT_EQ(bare.body(), "here");

    // The fixture's transport is at its default here, and the message gives the limit in force: 5
    // for this one and 3 for the transport made below.
    outcome loop = run(t.h, {.url = at("/_test/loop")});
    EXPECT_NE(loop.rc, 0);
    EXPECT_EQ(loop.err, "more than 5 redirects");

    transport three({.max_redirects = 3});
    EXPECT_EQ(run(three.h, {.url = at("/_test/loop")}).err, "more than 3 redirects");
    // Exactly as many hops as allowed is fine.
    std::string two = at("/_test/redirect?to=" + enc("/_test/redirect?to=/_test/echo"));
    EXPECT_EQ(run(three.h, {.url = two}).code, 200);
}

TEST_F(HttpCurl, WithFollowingSwitchedOffTheRedirectIsTheAnswer)
{
    // Zero switches following off, unlike -1, which asks for the default. The 302 then goes to the
    // sinks like any other answer, with its Location for the caller to use.
    transport plain({.max_redirects = 0});
    ASSERT_NE(plain.h, nullptr) << plain.error;
    outcome o = run(plain.h, {.url = at("/_test/loop")});
    EXPECT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 302);
    EXPECT_EQ(o.header_values(":status"), (std::vector<std::string>{"302"}));
    EXPECT_EQ(o.header_values("Location").size(), 1u);
}

// ---- time limits -------------------------------------------------------------

TEST_F(HttpCurl, HeaderBytesArrivingSlowlyAreNoStall)
{
    // Eight bytes of one header line, 250 ms apart: the line completes after
    // 2 s, far past the stall limit, yet bytes never stop moving.
    transport tr({.stall_ms = 700});
    // The whole line takes 8 times 0.25 s, about 2 s, against a limit of 0.7 s. Each gap is well
    // below the limit, so a stall clock that waited for complete lines would fail here and one
    // that counts bytes does not.
    outcome o = run(tr.h, {.url = at("/_test/raw?kind=slow&n=8&every=0.25")});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.header_values("X-Slow"), (std::vector<std::string>{"ssssssss"}));
    EXPECT_EQ(o.body(), "raw body\n");
}

TEST_F(HttpCurl, TimeLimitsEndStuckExchanges)
{
    // Each limit is set once on the request and once as the transport's default. The last row
    // sends a piece every 0.1 s for about 10 s, so it does not stall and just the whole-exchange
    // limit can end it.
    struct row {
        const char *what;
        topt opt;
        ask s;
        const char *want_err_part;
    } rows[] = {
        {"stall limit from the request", {}, {.url = at("/_test/stall"), .stall_ms = 600}, "stalled"},
        {"stall limit by default", {.stall_ms = 600}, {.url = at("/_test/stall")}, "stalled"},
        {"server never answers", {.stall_ms = 600}, {.url = at("/_test/silent")}, "stalled"},
        {"header line never ends", {.stall_ms = 600},
         {.url = at("/_test/raw?kind=slow&n=2&every=30")}, "stalled"},
        {"whole-exchange limit", {}, {.url = at("/_test/stall"), .timeout_ms = 700}, "timed out"},
        {"whole-exchange limit by default", {.timeout_ms = 700},
         {.url = at("/_test/chunked?pieces=100&pause=0.1")}, "timed out"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The default limits are options given at creation, so each row needs a transport of its
        // own.
        transport tr(r.opt);
        auto t0 = clock_type::now();
        outcome o = run(tr.h, r.s);
        auto took = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - t0);
        EXPECT_NE(o.rc, 0);
        EXPECT_NE(o.err.find(r.want_err_part), std::string::npos) << o.err;
        // The limits are 0.6 and 0.7 s. A bound of 20 s leaves room for a slow machine and is
        // still far below the time the server would hold on.
        EXPECT_LT(took.count(), 20) << "the server holds the answer for 60 s";
    }
}

TEST_F(HttpCurl, BrokenExchangesFailWithOneLine)
{
    int closed_port;
    {
        // The inner block ends the server before its port number is used, so connecting there is
        // refused.
        test::standin gone; // a port that was just in use and is now closed
        closed_port = gone.port();
    }
    // Three different points of failure: after part of the body has arrived, at connecting, and at
    // the URL itself, whose scheme is not one the transport speaks.
    struct row {
        const char *what;
        std::string url;
    } rows[] = {
        {"dropped mid-body", at("/_test/drop")},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/"},
        {"not http", "ftp://127.0.0.1/"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = run(t.h, {.url = r.url});
        EXPECT_NE(o.rc, 0);
        EXPECT_FALSE(o.err.empty());
        // Whatever the cause, the text must have no line break, so a host can print it or log it
        // as one line.
        EXPECT_EQ(o.err.find_first_of("\r\n"), std::string::npos) << o.err;
    }
}

TEST_F(HttpCurl, RefusesMalformedRequests)
{
    char *err = nullptr;
    long code = 0;
    korvane_http_request rq{};
    // One byte short of the full record. Method and URL are in order, so the size alone is the
    // reason for the refusal. The request is made by hand to get at this field.
    rq.struct_size = sizeof rq - 1;
    rq.method = "GET";
    rq.url = "http://127.0.0.1/";
    EXPECT_NE(t.h->request(t.h->ctx, &rq, &code, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "bad request");
    // A message from a request belongs to the transport and goes back through its free_buf, unlike
    // one from korvane_http_curl_new, which is released with free().
    t.h->free_buf(t.h->ctx, err);

    EXPECT_EQ(run(t.h, {.method = "GE T", .url = at("/_test/echo")}).err, "bad method");
    // One array entry with a line break inside would reach the server as two headers, so the entry
    // is refused as a whole.
    const char *smuggle[] = {"X-A: 1\r\nX-Injected: 1"};
    EXPECT_EQ(run(t.h, {.url = at("/_test/echo"), .headers = {smuggle, smuggle + 1}}).err,
              "bad header line");
    // Reading the log is itself a GET and counts itself, so 1 means that neither of the two
    // requests to this server was sent.
    EXPECT_EQ(logged(t.h, srv.base(), host(), "GET"), 1) << "nothing but the log request was sent";
}

// ---- connections and threads ---------------------------------------------------

TEST_F(HttpCurl, OneConnectionServesAWholeListing)
{
    // The plug-in, installed over this transport, lists the 10000-item folder:
    // a sign-in, a look-up and 3 pages (500, 5000, 4500), all on one connection.
    ASSERT_EQ(lcjelly_set_io(korvane_io_over_http(t.h, nullptr)), 0);
    // A token left from another test would save the sign-in, and the request count below relies on
    // it taking place.
    lcjelly_forget_tokens();
    std::string settings = "{\"FullUrl\":\"" + srv.base() +
                           "\",\"UserName\":\"alice\",\"Password\":\"wonderland\","
                           "\"DeviceId\":\"reuse-test\"}";
    // The answer for 10000 entries has to fit into one buffer, hence 16 MiB.
    std::vector<char> out(16u << 20);
    int rc = lcjelly_list(settings.c_str(), "e8632dddcd99ea5999f5d2199f4f59f2", out.data(),
                          static_cast<int>(out.size()));
    // The installed io is shared by the whole process, so it is taken out before the ASSERT. A
    // failure would otherwise leave the test with the plug-in still pointing at this fixture's
    // transport.
    lcjelly_set_io(nullptr);
    ASSERT_EQ(rc, 0) << lcjelly_last_error();
    json listing(out.data());
    EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(listing.root(), "items")), 10000u);
    // Sign-in, look-up and three pages make 5. The lower bound matters for the next check: one
    // connection proves reuse only if several requests were made.
    EXPECT_GE(stat("requests"), 5);
    EXPECT_EQ(stat("connections"), 1);
}

TEST_F(HttpCurl, ManyThreadsOnOneInstanceEachGetTheirOwnAnswer)
{
    constexpr int kThreads = 8, kEach = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int ti = 0; ti < kThreads; ti++)
        threads.emplace_back([&, ti] {
            for (int j = 0; j < kEach; j++) {
                // The thread and round numbers make each path unique, so an answer that reached
                // the wrong thread cannot match.
                std::string path = "/_test/echo?t=" + std::to_string(ti) + "&j=" + std::to_string(j);
                outcome o = run(t.h, {.url = at(path)});
                json echo(o.body());
                // Threads add to an atomic count and the verdict is given once after the joins,
                // which keeps 120 results down to one check.
                if (o.rc != 0 || o.code != 200 || !echo.doc || echo.str("path") != path)
                    wrong++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads times 15 requests, plus the log request itself: 121. Fewer would mean a lost
    // request, more a repeated one.
    EXPECT_EQ(logged(t.h, srv.base(), host(), "GET"), kThreads * kEach + 1);
    // Connections are pooled: far fewer than one per request.
    EXPECT_LE(stat("connections"), kThreads + 2);
}

TEST_F(HttpCurl, ProxyAndUserAgentOptions)
{
    int closed_port;
    {
        // Started and stopped just to learn a port on which nothing listens any more. A proxy
        // there makes every request sent through it fail, which tells the two routes apart.
        test::standin gone;
        closed_port = gone.port();
    }
    // The environment names a proxy that is not there.
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_port);
    // An exception list from the surrounding environment could exempt the loopback address, and
    // the first row would then succeed without the proxy.
    for (const char *v : {"no_proxy", "NO_PROXY"})
        unsetenv(v);
    // Lower case matters: libcurl does not read HTTP_PROXY in capitals for plain http.
    setenv("http_proxy", dead.c_str(), 1);
    // For both options a null pointer asks for the default and an empty string for none: no proxy
    // at all, or no User-Agent header. The expected agents follow from that.
    struct row {
        const char *what;
        const char *proxy, *user_agent;
        bool ok;
        const char *want_agent;
    } rows[] = {
        {"environment rules by default", nullptr, nullptr, false, nullptr},
        {"\"\" ignores the environment", "", nullptr, true, "lcjelly/1.0"},
        {"a proxy named explicitly", dead.c_str(), nullptr, false, nullptr},
        {"own user agent", "", "player/2.1", true, "player/2.1"},
        {"no user agent", "", "", true, "<absent>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        korvane_http_curl_options o{};
        o.struct_size = sizeof o;
        // In a zeroed record this field would read 0, which means that redirects are not followed;
        // -1 keeps the default.
        o.max_redirects = -1;
        o.proxy = r.proxy;
        o.user_agent = r.user_agent;
        char *err = nullptr;
        const korvane_http *h = korvane_http_curl_new(&o, &err);
        ASSERT_NE(h, nullptr) << err;
        outcome out = run(h, {.url = at("/_test/echo")});
        // Freed before the result is judged, so that neither the continue nor a failing ASSERT
        // below leaves the transport behind.
        korvane_http_curl_free(h);
        if (!r.ok) {
            EXPECT_NE(out.rc, 0);
            continue;
        }
        ASSERT_EQ(out.rc, 0) << out.err;
        json echo(out.body());
        EXPECT_EQ(echoed_header(echo, "User-Agent"), r.want_agent);
    }
    // The variable belongs to the process, and later tests with default options would go to the
    // dead proxy.
    unsetenv("http_proxy");
}

// ---- creation ------------------------------------------------------------------

TEST(HttpCurlNew, RefusesBadOptionsWithOneLine)
{
    // Each row has one bad field and leaves the rest zero, which is valid for them, so the message
    // can name just that field. A struct_size of 0 is filled in by the loop; the first row sets 8
    // to be too short.
    struct row {
        const char *what;
        korvane_http_curl_options o;
        const char *want;
    } rows[] = {
        {"short record", {.struct_size = 8}, "korvane_http_curl: options record too short"},
        {"negative limit", {.stall_ms = -1}, "korvane_http_curl: a time limit is negative"},
        {"redirects below -1", {.max_redirects = -2},
         "korvane_http_curl: max_redirects must be -1 or 0 to 100"},
        {"redirects above 100", {.max_redirects = 101},
         "korvane_http_curl: max_redirects must be -1 or 0 to 100"},
        {"tiny buffer", {.recv_buffer = 100},
         "korvane_http_curl: recv_buffer must be 0 or 1024 to 10485760 bytes"},
        {"CA file missing", {.ca_file = "/nonexistent/ca.pem"},
         "korvane_http_curl: the CA file cannot be read"},
        {"CA directory missing", {.ca_dir = "/nonexistent/certs"},
         "korvane_http_curl: the CA directory cannot be read"},
    };
    // Taken by value because the loop writes struct_size into its copy.
    for (auto r : rows) {
        SCOPED_TRACE(r.what);
        if (r.o.struct_size == 0)
            r.o.struct_size = sizeof r.o;
        char *err = nullptr;
        const korvane_http *h = korvane_http_curl_new(&r.o, &err);
        EXPECT_EQ(h, nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err, r.want);
        // There is no transport whose free_buf could take the message back, so it is released with
        // plain free().
        free(err);
        // h is null here, and freeing null is allowed, so a caller can clean up without asking
        // whether creation worked.
        korvane_http_curl_free(h);
    }
    // NULL options: every default; NULL out_err is allowed.
    const korvane_http *h = korvane_http_curl_new(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // A caller can check the table's version and size through these two fields before it uses the
    // functions in it.
    EXPECT_EQ(h->abi, KORVANE_HTTP_ABI);
    EXPECT_EQ(h->struct_size, sizeof(korvane_http));
    korvane_http_curl_free(h);
    // What it did not make is left alone.
    korvane_http_curl_free(korvane_http_fake());
    korvane_http_curl_free(nullptr);
}

// ---- TLS --------------------------------------------------------------------


TEST_F(HttpCurlTls, VerifiesCertificatesAndHostNames)
{
    // The tests connect by loopback address. The first certificate covers it and the second names
    // another host altogether, so trust in the issuer and the match of the host can be tested
    // apart.
    std::string good = make_cert("good", "IP:127.0.0.1,DNS:localhost");
    std::string other = make_cert("other", "DNS:elsewhere.invalid");
    std::string good_dir = make_ca_dir("good");
    // The null ca_file and ca_dir entries are placeholders that show which option a row is about.
    // The real paths are put in by index below, so reordering the rows means changing those
    // indexes too.
    struct row {
        const char *what;
        std::string cert;
        topt opt;
        bool ok;
    } rows[] = {
        {"unknown CA refused", good, {}, false},
        {"CA file given", good, {.ca_file = nullptr}, true},
        {"CA directory given", good, {.ca_dir = nullptr}, true},
        {"insecure", good, {.insecure = 1}, true},
        {"CA given, wrong host", other, {.ca_file = nullptr}, false},
        {"insecure, wrong host", other, {.insecure = 1}, true},
        {"any value but 1 verifies", good, {.insecure = 2}, false},
    };
    // The options hold bare pointers into these strings, which therefore have to live until the
    // loop is done.
    std::string good_pem = good + ".pem", other_pem = other + ".pem";
    rows[1].opt.ca_file = good_pem.c_str();
    rows[2].opt.ca_dir = good_dir.c_str();
    // The issuer of the second certificate is trusted in this row, so the host name is the one
    // thing left that can make it fail.
    rows[4].opt.ca_file = other_pem.c_str();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The certificate is a start argument of the server, so each row starts its own.
        test::standin srv(tls_args(r.cert));
        ASSERT_TRUE(srv.up());
        transport tr(r.opt);
        ASSERT_NE(tr.h, nullptr) << tr.error;
        outcome o = run(tr.h, {.url = srv.base("https") + "/_test/echo"});
        if (r.ok) {
            EXPECT_EQ(o.rc, 0) << o.err;
            EXPECT_EQ(o.code, 200);
        } else {
            EXPECT_NE(o.rc, 0);
            // When verification fails, no part of an answer may reach the body sink, and the
            // message stays on one line.
            EXPECT_TRUE(o.pieces.empty());
            EXPECT_EQ(o.err.find('\n'), std::string::npos);
        }
    }
}

TEST_F(HttpCurlTls, RedirectsBetweenPlainAndTls)
{
    // Valid for both the address and localhost, so TLS itself succeeds in each block and the
    // redirect rules alone decide the outcome.
    std::string cert = make_cert("cert", "IP:127.0.0.1,DNS:localhost");
    std::string pem = cert + ".pem";
    test::standin plain, tls(tls_args(cert));
    ASSERT_TRUE(plain.up() && tls.up());
    transport tr({.ca_file = pem.c_str()});
    ASSERT_NE(tr.h, nullptr) << tr.error;
    const char *lines[] = {"Authorization: MediaBrowser Token=\"sekrit\""};

    {
        SCOPED_TRACE("https to http is refused");
        // Going from https to plain http would send the request unencrypted. It is refused even
        // though the host is the same and a GET has no body that would be resent.
        outcome o = run(tr.h, {.url = tls.base("https") + "/_test/redirect?to=" +
                                      enc(plain.base() + "/_test/echo"),
                               .headers = {lines, lines + 1}});
        EXPECT_NE(o.rc, 0);
        EXPECT_EQ(o.err, "redirect from https to plain http refused");
        // Asking the plain server for its log is the one GET it has seen, so the redirected
        // request did not arrive.
        EXPECT_EQ(logged(tr.h, plain.base(), "127.0.0.1:" + std::to_string(plain.port()), "GET"), 1)
            << "nothing but the log request reached the plain server";
    }
    {
        SCOPED_TRACE("http to https on the same host name, another port: the POST goes on");
        // Scheme and port both change here but the host name does not, and the name is what
        // counts. So the 308 keeps method and body and Authorization goes along.
        outcome o = run(tr.h, {.method = "POST",
                               .url = plain.base() + "/_test/redirect?code=308&to=" +
                                      enc(tls.base("https") + "/_test/echo"),
                               .headers = {lines, lines + 1}, .body = std::string("{\"Pw\":\"x\"}")});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        EXPECT_EQ(echo.str("method"), "POST");
        EXPECT_EQ(echo.str("body"), "{\"Pw\":\"x\"}");
        EXPECT_EQ(echoed_header(echo, "Authorization"), "MediaBrowser Token=\"sekrit\"");
    }
    {
        SCOPED_TRACE("http to https on another host name is elsewhere");
        // Same server and certificate as in the block above, but reached as localhost: the changed
        // name is enough to drop Authorization, while the GET itself is still followed.
        outcome o = run(tr.h, {.url = plain.base() + "/_test/redirect?to=" +
                                      enc(tls.base("https", "localhost") + "/_test/echo"),
                               .headers = {lines, lines + 1}});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        EXPECT_EQ(echoed_header(echo, "Authorization"), "<absent>");
    }
}

// Two sources in one process, each with its own transport (one of them
// trusting only its own CA) and its own table, used from two threads at once
// through the handler door.
TEST_F(HttpCurlTls, OneTablePerSource)
{
    std::string cert = make_cert("cert", "IP:127.0.0.1");
    std::string pem = cert + ".pem";
    // The servers have different users, so a request sent to the wrong one, or with the other's
    // sign-in, is turned down and counted as wrong.
    test::standin plain({"--user", "bob", "--password", "builder"}), tls(tls_args(cert));
    ASSERT_TRUE(plain.up() && tls.up());
    // ta keeps the default trust and tb is given the test CA, which is what sets the two apart in
    // the last check.
    transport ta, tb({.ca_file = pem.c_str()});
    ASSERT_NE(tb.h, nullptr) << tb.error;
    // The threads get pointers to these tables, so they have to stay in scope until both joins are
    // done.
    korvane_io io_a, io_b;
    korvane_io_http_ctx ctx_a, ctx_b;
    ASSERT_EQ(korvane_io_over_http_init(&io_a, &ctx_a, ta.h, nullptr), 0);
    ASSERT_EQ(korvane_io_over_http_init(&io_b, &ctx_b, tb.h, nullptr), 0);
    std::string sa = "{\"FullUrl\":\"" + plain.base() +
                     "\",\"UserName\":\"bob\",\"Password\":\"builder\",\"DeviceId\":\"a\"}";
    std::string sb = "{\"FullUrl\":\"" + tls.base("https") +
                     "\",\"UserName\":\"alice\",\"Password\":\"wonderland\",\"DeviceId\":\"b\"}";
    const lcrch_handler *door = lcrch_get();
    std::atomic<int> wrong{0};
    // Runs in both threads at once: shared are the handler and the counter, while the buffer is
    // each thread's own. Five rounds cover the sign-in and later calls, and each listing must hold
    // exactly 4 items.
    auto lister = [&](const korvane_io *io, const std::string &settings) {
        std::vector<char> out(1 << 20);
        for (int i = 0; i < 5; i++) {
            int rc = door->list(io, settings.c_str(), "", out.data(), static_cast<int>(out.size()));
            json j(out.data());
            if (rc != 0 || yyjson_arr_size(yyjson_obj_get(j.root(), "items")) != 4)
                wrong++;
        }
    };
    std::thread a(lister, &io_a, sa), b(lister, &io_b, sb);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // The plain source's table cannot reach the TLS source: its transport
    // does not trust that CA.
    std::vector<char> out(1 << 16);
    // These settings worked through io_b a moment ago, so the failure comes from the transport
    // behind io_a and not from the address or the password.
    EXPECT_NE(door->list(&io_a, sb.c_str(), "", out.data(), static_cast<int>(out.size())), 0);
}

// nghttpd (HTTP/2 only, over TLS) on a free loopback port, stopped with the
// object.
class h2_server {
public:
    h2_server(const std::string &dir, const std::string &cert)
    {
        // nghttpd is given its port on the command line, so a free one is found first: binding to
        // port 0 lets the kernel choose, getsockname tells the number, and closing the socket
        // frees it for the server.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            close(fd);
            // Leaves pid_ at -1 and port_ at 0. The destructor then has nothing to stop, and the
            // test's check of listening() reports the failure.
            return;
        }
        close(fd);
        port_ = ntohs(a.sin_port);
        std::string port = std::to_string(port_), key = cert + ".key", pem = cert + ".pem";
        std::vector<std::string> argv = {"/usr/sbin/nghttpd", "-d", dir, port, key, pem};
        std::vector<char *> cargv;
        for (auto &s : argv)
            cargv.push_back(s.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Output and error text go to /dev/null, so the server's messages do not mix with the
        // test's.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Starting the process does not mean it accepts connections yet. This tries every 50 ms,
        // up to 100 times or about 5 s, and gives up at once if the spawn failed.
        for (int i = 0; pid_ > 0 && i < 100 && !listening(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~h2_server()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits without a limit after SIGTERM, which also collects the exit status so that no
            // zombie process is left.
            waitpid(pid_, nullptr, 0);
        }
    }
    h2_server(const h2_server &) = delete;
    h2_server &operator=(const h2_server &) = delete;
    // Probes by connecting and hanging up again; no TLS or HTTP is spoken, so true means that the
    // port accepts connections and no more.
    bool listening() const
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A server that speaks only HTTP/2 answers: the transport offers it over
// TLS, and many threads share its connections.
TEST_F(HttpCurlTls, Http2WhereTheServerOffersIt)
{
    // A missing program is a matter of the machine and not of the transport, so the test is
    // skipped instead of failed.
    if (access("/usr/sbin/nghttpd", X_OK) != 0)
        GTEST_SKIP() << "nghttpd is not installed (scripts/setup.sh installs nghttp2-server)";
    std::string cert = make_cert("h2", "IP:127.0.0.1");
    std::filesystem::create_directory(dir / "htdocs");
    {
        FILE *f = fopen((dir / "htdocs" / "page.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Written without a line break: the text is exactly 12 bytes, the content-length expected
        // below.
        fputs("{\"Items\":[]}", f);
        // Closing flushes the text to disk, which has to happen before the server is asked for the
        // page.
        fclose(f);
    }
    h2_server srv((dir / "htdocs").string(), cert);
    ASSERT_TRUE(srv.listening());
    std::string pem = cert + ".pem";
    transport tr({.ca_file = pem.c_str()});
    ASSERT_NE(tr.h, nullptr) << tr.error;

    outcome o = run(tr.h, {.url = srv.base() + "/page.json"});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    // HTTP/2 has no status line, yet the first header call is the same ":status" as over HTTP/1.1,
    // so a sink need not know which version was used.
    EXPECT_EQ(o.headers.at(0), (std::pair<std::string, std::string>{":status", "200"}));
    EXPECT_EQ(o.header_values("content-length"), (std::vector<std::string>{"12"}));
    EXPECT_EQ(o.body(), "{\"Items\":[]}");
    EXPECT_EQ(run(tr.h, {.url = srv.base() + "/missing"}).code, 404);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // 8 threads with 10 requests each, 80 in all, run at once on one transport. Every answer must
    // be complete and intact, so a mix-up of streams on a shared connection would be counted.
    for (int ti = 0; ti < 8; ti++)
        threads.emplace_back([&] {
            for (int j = 0; j < 10; j++) {
                outcome r = run(tr.h, {.url = srv.base() + "/page.json"});
                if (r.rc != 0 || r.code != 200 || r.body() != "{\"Items\":[]}")
                    wrong++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
