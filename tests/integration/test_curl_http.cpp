// The libcurl transport against the stand-in server on loopback: the order
// of what reaches the sinks, stops, redirects and the Authorization header,
// connection reuse, concurrent requests, time limits, broken answers and TLS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "curl_http.h"
#include "standin.h"
#include "yyjson.h"

namespace {

using lcjelly_cli::curl_http;
using lcjelly_cli::curl_options;
using clock_type = std::chrono::steady_clock;

// One request as a test states it, plus the point at which the sinks should stop it. run() turns
// it into a korvane_http_request and passes the limits on unchanged, 0 included. The stop
// positions count sink calls from 0, so the default of -1 matches no call.
struct ask {
    std::string method = "GET";
    std::string url;
    std::vector<const char *> headers;
    // An absent body leaves the request's body pointer null, while an empty string gives a
    // non-null pointer with length 0; PostsExactlyTheGivenBytes tells the two apart.
    std::optional<std::string> body;
    long timeout_ms = 0, connect_timeout_ms = 0, stall_ms = 0;
    int stop_at_header = -1; // sink answers "stop" at this header call (0 = ":status")
    int stop_at_piece = -1;  // ... at this body piece
};

// What one exchange returned and what the sinks saw, in order of arrival. Body pieces are kept
// apart rather than joined, so a test can tell a streamed body from a buffered one.
struct outcome {
    int rc = 0;
    long code = 0;
    std::string err;
    std::vector<std::pair<std::string, std::string>> headers; // ":status" included
    std::vector<std::string> pieces;
    // Stays 0 as long as the transport respects a sink's non-zero return; a later call to either
    // sink is counted here and not recorded.
    int calls_after_stop = 0;
    bool stopped = false;

    std::string body() const
    {
        std::string b;
        for (const auto &p : pieces)
            b += p;
        return b;
    }
    std::vector<std::string> header_values(const std::string &name) const
    {
        // Names compare without regard to case, and repeated headers each give a value, in the
        // order received.
        std::vector<std::string> v;
        for (const auto &[n, val] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0)
                v.push_back(val);
        return v;
    }
};

struct sink_state {
    const ask *s;
    outcome *o;
};

// Records the header first and then decides, so the header that triggers the stop is part of the
// outcome. With stop_at_header = 0 the first call makes the size 1, and 1 - 1 = 0 matches.
int on_header(void *user, const char *name, const char *value)
{
    auto *st = static_cast<sink_state *>(user);
    if (st->o->stopped) {
        st->o->calls_after_stop++;
        return 1;
    }
    st->o->headers.emplace_back(name, value);
    if (static_cast<int>(st->o->headers.size()) - 1 == st->s->stop_at_header) {
        st->o->stopped = true;
        return 1;
    }
    return 0;
}

// Follows the same pattern as on_header, counting body pieces instead, and shares its stopped
// flag: a stop asked for by one sink makes a call to the other count as late.
int on_body(void *user, const void *data, size_t n)
{
    auto *st = static_cast<sink_state *>(user);
    if (st->o->stopped) {
        st->o->calls_after_stop++;
        return 1;
    }
    st->o->pieces.emplace_back(static_cast<const char *>(data), n);
    if (static_cast<int>(st->o->pieces.size()) - 1 == st->s->stop_at_piece) {
        st->o->stopped = true;
        return 1;
    }
    return 0;
}

// Performs one blocking exchange. The request borrows its strings, header array and body from s,
// and the sinks write into the local outcome through st, so nothing is copied up front and s must
// stay alive during the call.
outcome run(const korvane_http *h, const ask &s)
{
    outcome o;
    sink_state st{&s, &o};
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = s.method.c_str();
    rq.url = s.url.c_str();
    rq.headers = s.headers.empty() ? nullptr : s.headers.data();
    rq.header_count = s.headers.size();
    if (s.body) {
        rq.body = s.body->data();
        rq.body_len = s.body->size();
    }
    rq.timeout_ms = s.timeout_ms;
    rq.connect_timeout_ms = s.connect_timeout_ms;
    rq.stall_ms = s.stall_ms;
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &st;
    char *err = nullptr;
    o.rc = h->request(h->ctx, &rq, &o.code, &err);
    // The message belongs to the transport, so it is copied and then handed back through the same
    // table's free_buf rather than freed directly.
    if (err) {
        o.err = err;
        h->free_buf(h->ctx, err);
    }
    return o;
}

// A parsed JSON answer, released with the object.
struct json {
    // Null when the text is not valid JSON. The yyjson accessors accept null, so str() then
    // returns an empty string, as it does for a missing key or a value that is not a string; a
    // test that must tell these apart checks doc.
    yyjson_doc *doc = nullptr;
    explicit json(const std::string &text) : doc(yyjson_read(text.data(), text.size(), 0)) {}
    ~json() { yyjson_doc_free(doc); }
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
    std::string str(const char *key) const
    {
        const char *s = yyjson_get_str(yyjson_obj_get(root(), key));
        return s ? s : "";
    }
};

// The request header named name as the server received it, from an echo.
std::string echoed_header(const json &echo, const char *name)
{
    // The echo lists headers as an array of [name, value] pairs, which keeps duplicates; the first
    // match is returned.
    yyjson_val *arr = yyjson_obj_get(echo.root(), "headers");
    size_t i, max;
    yyjson_val *pair;
    yyjson_arr_foreach(arr, i, max, pair)
    {
        if (strcasecmp(yyjson_get_str(yyjson_arr_get(pair, 0)), name) == 0)
            return yyjson_get_str(yyjson_arr_get(pair, 1));
    }
    // A marker instead of an empty string, so that a header sent with an empty value is not
    // mistaken for one that was never sent.
    return "<absent>";
}

// GoogleTest builds a new fixture for each test, so the server's and the transport's connection
// counts start afresh. The server is declared first and therefore destroyed last, after the
// transport that talks to it.
class CurlHttp : public ::testing::Test {
protected:
    test::standin srv;
    curl_http t{curl_options{}};

    void SetUp() override { ASSERT_TRUE(srv.up()) << "stand-in server did not start"; }
    std::string at(const std::string &path, const char *host = "127.0.0.1") const
    {
        return srv.base("http", host) + path;
    }
    long stat(const char *key)
    {
        // Asking for the statistics is itself a request through t, so it takes part in the
        // connection count it reads.
        outcome o = run(t.http(), {.url = at("/_test/stats")});
        json j(o.body());
        return static_cast<long>(yyjson_get_sint(yyjson_obj_get(j.root(), key)));
    }
};

TEST_F(CurlHttp, DeliversStatusThenHeadersInOrderThenBody)
{
    // The null entry in the middle must be skipped without ending the list: the count is 3, and
    // X-Two has to arrive as well.
    const char *lines[] = {"X-One: 1", nullptr, "X-Two: two words"};
    ask s{.url = at("/_test/echo?x=1"), .headers = {lines, lines + 3}};
    outcome o = run(t.http(), s);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    ASSERT_FALSE(o.headers.empty());
    EXPECT_EQ(o.headers[0], (std::pair<std::string, std::string>{":status", "200"}));
    EXPECT_EQ(o.header_values(":status").size(), 1u);
    EXPECT_EQ(o.header_values("X-Echo"), (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ(o.header_values("Content-Length").size(), 1u);
    // The declared length must equal the joined pieces, which shows that no byte was lost or added
    // on the way to the sink.
    EXPECT_EQ(o.header_values("Content-Length")[0], std::to_string(o.body().size()));

    json echo(o.body());
    ASSERT_TRUE(echo.doc) << o.body();
    EXPECT_EQ(echo.str("method"), "GET");
    EXPECT_EQ(echo.str("path"), "/_test/echo?x=1");
    EXPECT_EQ(echoed_header(echo, "X-One"), "1");
    EXPECT_EQ(echoed_header(echo, "X-Two"), "two words");
    EXPECT_EQ(echoed_header(echo, "Expect"), "<absent>");
}

TEST_F(CurlHttp, StreamsChunkedBodyInSeveralPieces)
{
    outcome o = run(t.http(), {.url = at("/_test/chunked?pieces=4&pause=0.05")});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.body(), "piece 0;piece 1;piece 2;piece 3;");
    // Four pieces are sent 0.05 s apart, but neighbouring ones may arrive in one read, so two is
    // the lowest count that still proves streaming.
    EXPECT_GE(o.pieces.size(), 2u) << "the body was buffered, not streamed";
}

TEST_F(CurlHttp, PostsExactlyTheGivenBytes)
{
    struct row {
        const char *what;
        std::string method;
        std::optional<std::string> body;
        // The first body is the 7 characters {"a":1}, hence a Content-Length of 7. The empty and
        // the absent body must look the same to the server: a POST that states a length of 0.
        std::string want_body, want_len;
    } rows[] = {
        {"json body", "POST", std::string("{\"a\":1}trailing", 7), "{\"a\":1}", "7"},
        {"empty body", "POST", std::string(), "", "0"},
        {"no body at all", "POST", std::nullopt, "", "0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const char *ct[] = {"Content-Type: application/json"};
        outcome o = run(t.http(), {.method = r.method, .url = at("/_test/echo"), .headers = {ct, ct + 1},
                                   .body = r.body});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        EXPECT_EQ(echo.str("method"), "POST");
        EXPECT_EQ(echo.str("body"), r.want_body);
        EXPECT_EQ(echoed_header(echo, "Content-Length"), r.want_len);
        EXPECT_EQ(echoed_header(echo, "Content-Type"), "application/json");
    }
}

TEST_F(CurlHttp, AnyStatusIsAnAnswer)
{
    // Error statuses are not transport failures: rc stays 0 and the status travels in code and in
    // the ":status" entry. No 3xx is listed, because this transport follows redirects.
    for (int code : {204, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(code);
        outcome o = run(t.http(), {.url = at("/_test/status?code=" + std::to_string(code) + "&body=why")});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, code);
        EXPECT_EQ(o.headers.at(0).second, std::to_string(code));
    }
}

TEST_F(CurlHttp, HonoursASinksStop)
{
    {
        SCOPED_TRACE("stop at :status");
        // A stop is the caller's wish and not an error, so rc is 0, and the status is reported
        // although neither a further header nor the body was delivered.
        outcome o = run(t.http(), {.url = at("/_test/echo"), .stop_at_header = 0});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(o.headers.size(), 1u);
        EXPECT_TRUE(o.pieces.empty());
        EXPECT_EQ(o.calls_after_stop, 0);
    }
    {
        SCOPED_TRACE("stop at the first body piece");
        // Six pieces with pauses leave most of the body outstanding when the first one is refused,
        // so a transport that carried on would show up in calls_after_stop.
        outcome o = run(t.http(), {.url = at("/_test/chunked?pieces=6&pause=0.05"), .stop_at_piece = 0});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.pieces.size(), 1u);
        EXPECT_EQ(o.calls_after_stop, 0);
    }
    // The transport is still usable afterwards.
    EXPECT_EQ(run(t.http(), {.url = at("/_test/echo")}).code, 200);
}

TEST_F(CurlHttp, FollowsRedirectsKeepingCredentialsWithTheirOrigin)
{
    const char *auth[] = {"Authorization: MediaBrowser Token=\"sekrit\""};
    struct row {
        const char *what;
        std::string url;
        const char *want_auth;
    } rows[] = {
        {"same origin", at("/_test/redirect?to=/_test/echo%3Fhop%3D1"), "MediaBrowser Token=\"sekrit\""},
        {"other host", at("/_test/redirect?to=") + at("/_test/echo%3Fhop%3D2", "localhost"), "<absent>"},
        {"other host, then back", at("/_test/redirect?code=307&to=") +
             at("/_test/redirect%3Fto%3D" + at("/_test/echo", "127.0.0.1"), "localhost"),
         "<absent>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = run(t.http(), {.url = r.url, .headers = {auth, auth + 1}});
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        // The sinks see only the final answer.
        EXPECT_EQ(o.header_values(":status"), (std::vector<std::string>{"200"}));
        // A Location here would mean that headers of an intermediate 3xx had leaked to the sinks.
        EXPECT_TRUE(o.header_values("Location").empty());
        json echo(o.body());
        EXPECT_EQ(echoed_header(echo, "Authorization"), r.want_auth);
    }
}

TEST_F(CurlHttp, RedirectRulesForMethodsAndLimits)
{
    {
        SCOPED_TRACE("303 turns a POST into a GET without body");
        const char *ct[] = {"Content-Type: application/json"};
        outcome o = run(t.http(), {.method = "POST", .url = at("/_test/redirect?code=303&to=/_test/echo"),
                                   .headers = {ct, ct + 1}, .body = std::string("{}")});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        EXPECT_EQ(echo.str("method"), "GET");
        // The header described the body, so it has to go when the body does.
        EXPECT_EQ(echoed_header(echo, "Content-Type"), "<absent>");
    }
    {
        SCOPED_TRACE("307 keeps the POST and its body");
        outcome o = run(t.http(), {.method = "POST", .url = at("/_test/redirect?code=307&to=/_test/echo"),
                                   .body = std::string("keep")});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        EXPECT_EQ(echo.str("method"), "POST");
        EXPECT_EQ(echo.str("body"), "keep");
    }
    {
        SCOPED_TRACE("an endless chain ends");
        outcome o = run(t.http(), {.url = at("/_test/loop")});
        EXPECT_NE(o.rc, 0);
        // The text includes the default limit, so changing that default in curl_options means
        // changing this line too.
        EXPECT_EQ(o.err, "more than 5 redirects");
    }
    {
        SCOPED_TRACE("with following switched off the 3xx is the answer");
        // A limit of 0 means "do not follow", not "fail at the first redirect": the sinks get the
        // 302 with its Location.
        curl_http plain(curl_options{.max_redirects = 0});
        outcome o = run(plain.http(), {.url = at("/_test/loop")});
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 302);
        EXPECT_EQ(o.header_values("Location").size(), 1u);
    }
}

TEST_F(CurlHttp, ReusesOneConnectionForSuccessiveRequests)
{
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(run(t.http(), {.url = at("/_test/echo?i=" + std::to_string(i))}).code, 200);
    EXPECT_EQ(t.connections_opened(), 1u);
    // The server's own count must agree. It stays at 1 even with the statistics request included,
    // since that one reuses the connection too.
    EXPECT_EQ(stat("connections"), 1);
}

TEST_F(CurlHttp, ConcurrentRequestsEachGetTheirOwnAnswer)
{
    constexpr int kThreads = 8, kEach = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int ti = 0; ti < kThreads; ti++)
        threads.emplace_back([&, ti] {
            for (int j = 0; j < kEach; j++) {
                // Each of the 8 * 15 = 120 requests has its own path, so an answer delivered to
                // the wrong thread is seen in the echoed path.
                std::string path = "/_test/echo?t=" + std::to_string(ti) + "&j=" + std::to_string(j);
                outcome o = run(t.http(), {.url = at(path)});
                json echo(o.body());
                // Threads add to an atomic counter, and the one assertion runs after the join.
                if (o.rc != 0 || o.code != 200 || !echo.doc || echo.str("path") != path)
                    wrong++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Connections are pooled: far fewer than one per request.
    EXPECT_LE(t.connections_opened(), static_cast<unsigned long>(kThreads) + 2);
}

TEST_F(CurlHttp, TimeLimitsEndStuckExchanges)
{
    // Each row pairs transport-wide options with one request, so the same stall limit is tried
    // from both places. "silent" covers a server that sends no answer and "stall" one whose answer
    // gets stuck; the message must name the limit that struck.
    struct row {
        const char *what;
        curl_options opt;
        ask s;
        const char *want_err_part;
    } rows[] = {
        {"stall limit from the request", {}, {.url = at("/_test/stall"), .stall_ms = 600}, "stalled"},
        {"stall limit by default", {.stall_ms = 600}, {.url = at("/_test/stall")}, "stalled"},
        {"server never answers", {.stall_ms = 600}, {.url = at("/_test/silent")}, "stalled"},
        {"whole-exchange limit", {}, {.url = at("/_test/stall"), .timeout_ms = 700}, "timed out"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Options are fixed at construction, so each row needs a transport of its own.
        curl_http tr(r.opt);
        auto t0 = clock_type::now();
        outcome o = run(tr.http(), r.s);
        // The cast drops fractions of a second, which does not matter with a bound of 20 s against
        // limits under 1 s.
        auto took = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - t0);
        EXPECT_NE(o.rc, 0);
        EXPECT_NE(o.err.find(r.want_err_part), std::string::npos) << o.err;
        EXPECT_LT(took.count(), 20) << "the server holds the answer for 60 s";
    }
}

TEST_F(CurlHttp, BrokenExchangesFailWithOneLine)
{
    // The inner scope ends the server before the port is used, so the connection attempt meets a
    // port that was valid a moment ago but has no listener.
    int closed_port;
    {
        test::standin gone; // a port that was just in use and is now closed
        closed_port = gone.port();
    }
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
        outcome o = run(t.http(), {.url = r.url});
        EXPECT_NE(o.rc, 0);
        EXPECT_FALSE(o.err.empty());
        // The message must fit on one line, so line breaks of either kind are rejected.
        EXPECT_EQ(o.err.find_first_of("\r\n"), std::string::npos) << o.err;
    }
}

TEST_F(CurlHttp, RefusesMalformedRequests)
{
    char *err = nullptr;
    long code = 0;
    korvane_http_request rq{};
    // One byte short of the full structure must be refused. run() fills in the right size itself,
    // so this request is built by hand.
    rq.struct_size = sizeof rq - 1;
    rq.method = "GET";
    rq.url = "http://127.0.0.1/";
    const korvane_http *h = t.http();
    EXPECT_NE(h->request(h->ctx, &rq, &code, &err), 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "bad request");
    h->free_buf(h->ctx, err);

    // A space would split the method in the HTTP request line, so the name is rejected with its
    // own message.
    outcome o = run(h, {.method = "GE T", .url = at("/_test/echo")});
    EXPECT_NE(o.rc, 0);
    EXPECT_EQ(o.err, "bad method");
}

// ---- TLS --------------------------------------------------------------------

class CurlTls : public ::testing::Test {
protected:
    // Holds the keys and certificates of one test. There is no shared server here, because the
    // certificate is a start-up argument and each row starts its own.
    std::filesystem::path dir;

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/lcjelly-tls-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A self-signed certificate for the given subjectAltName.
    std::string make_cert(const std::string &name, const std::string &san)
    {
        // The name and the subjectAltName go into a shell command unquoted, so they must contain
        // no spaces or shell characters. Being self-signed, the certificate can also serve as its
        // own CA file.
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -days 2 -subj /CN=standin -addext subjectAltName=" + san +
                          " -keyout " + (dir / (name + ".key")).string() +
                          " -out " + (dir / (name + ".pem")).string() + " 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        // Returned without an extension: callers add ".pem" or ".key", and one row adds ".missing"
        // to name a file that does not exist.
        return (dir / name).string();
    }
};

TEST_F(CurlTls, VerifiesCertificatesAndHostNames)
{
    std::string good = make_cert("good", "IP:127.0.0.1,DNS:localhost");
    std::string other = make_cert("other", "DNS:elsewhere.invalid");
    struct row {
        const char *what;
        std::string cert;
        curl_options opt;
        bool ok;
    } rows[] = {
        {"unknown CA refused", good, {}, false},
        {"CA given", good, {.cacert = good + ".pem"}, true},
        {"insecure", good, {.insecure = true}, true},
        {"CA given, wrong host", other, {.cacert = other + ".pem"}, false},
        {"insecure, wrong host", other, {.insecure = true}, true},
        {"CA file missing", good, {.cacert = good + ".missing"}, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        test::standin srv({"--tls-cert", r.cert + ".pem", "--tls-key", r.cert + ".key"});
        ASSERT_TRUE(srv.up());
        curl_http tr(r.opt);
        outcome o = run(tr.http(), {.url = srv.base("https") + "/_test/echo"});
        if (r.ok) {
            EXPECT_EQ(o.rc, 0) << o.err;
            EXPECT_EQ(o.code, 200);
        } else {
            EXPECT_NE(o.rc, 0);
            // A refused certificate must end the exchange before any of the body reaches the sink.
            EXPECT_TRUE(o.pieces.empty());
            EXPECT_EQ(o.err.find('\n'), std::string::npos);
        }
    }
}

} // namespace
