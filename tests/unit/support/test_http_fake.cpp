// SPDX-License-Identifier: MIT
// The scripted HTTP transport: routes of each kind, file ranges and HEAD,
// delivery and stopping sinks, counters, the last-request description, the
// route limit and use from several threads at once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane-http-exports.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

/* One exchange through the scripted interface, with sinks that record what
 * arrives and can ask to stop. */
struct Call {
    // request
    std::string method = "GET";
    // Routes are matched on the exact text, query included, so it has to equal the scripted URL.
    std::string url;
    // Borrowed pointers: the strings must live until run() returns. Null entries are allowed, and
    // tests use them on purpose.
    std::vector<const char *> lines;
    // Null means that the request carries no credentials.
    const char *username = nullptr;
    // An empty body is sent as a null pointer with length 0.
    std::string body;
    bool with_header_sink = true, with_body_sink = true;
    // The default of -1 matches no index, so the sink does not ask to stop.
    int stop_at_header = -1; // index of the header call (0: ":status") that asks to stop
    int stop_at_piece = -1;  // index of the body piece that asks to stop
    // answer
    int rc = -2;
    // Starts at a value that no test expects from the transport, so a code left unwritten shows
    // up. The -2 for rc serves the same purpose.
    long code = -1;
    std::string err;
    // Tells a null error pointer from an empty message, which err alone could not show.
    bool err_set = false;
    Headers headers; // ":status" included, as delivered
    // One entry for each sink call, so tests can check how a body was cut up as well as what it
    // says.
    std::vector<std::string> pieces;
    // what a sink may do while it runs
    void (*during_body)(Call &) = nullptr;

    // Static so that it fits the C callback type; the Call travels through the user pointer. The
    // header is recorded before the stop is decided, so the one that triggers the stop is still in
    // the list. With stop_at_header 0, the first append makes the size 1, 1 - 1 equals 0, and the
    // sink returns 1.
    static int on_header(void *u, const char *n, const char *v)
    {
        Call *c = static_cast<Call *>(u);
        c->headers.emplace_back(n, v);
        return static_cast<int>(c->headers.size()) - 1 == c->stop_at_header;
    }
    static int on_body(void *u, const void *d, size_t n)
    {
        Call *c = static_cast<Call *>(u);
        // Recorded before the hook runs, so during_body already sees the current piece in pieces.
        c->pieces.emplace_back(static_cast<const char *>(d), n);
        if (c->during_body)
            c->during_body(*c);
        // Works like the header sink, counting body pieces; the hook has run by then even when
        // this piece asks to stop.
        return static_cast<int>(c->pieces.size()) - 1 == c->stop_at_piece;
    }

    // Builds the request from the fields, performs it and stores the answer. The request borrows
    // pointers into this object, which is fine because the exchange ends before the function
    // returns. headers and pieces are not cleared, so a second run on the same Call appends to the
    // first; use a new Call when they are to be checked. Returning *this lets a test write
    // run().code.
    Call &run()
    {
        korvane_http_request rq{};
        // The transport compares this with the size it needs and refuses a shorter record, so it
        // must be set on every request.
        rq.struct_size = sizeof rq;
        rq.method = method.c_str();
        rq.url = url.c_str();
        rq.headers = lines.empty() ? nullptr : lines.data();
        rq.header_count = lines.size();
        rq.body = body.empty() ? nullptr : body.data();
        rq.body_len = body.size();
        rq.username = username;
        rq.on_header = with_header_sink ? on_header : nullptr;
        rq.on_body = with_body_sink ? on_body : nullptr;
        rq.user = this;
        const korvane_http *h = korvane_http_fake();
        char *e = nullptr;
        rc = h->request(h->ctx, &rq, &code, &e);
        // The pointer is judged and its text copied before the buffer goes back, since e must not
        // be read after that.
        err_set = e != nullptr;
        err = e ? e : "";
        // The message came from the transport, so it is returned through the transport's own
        // function, not through free. The call is made for a null message too.
        h->free_buf(h->ctx, e);
        return *this;
    }

    // Joins the pieces in order of arrival, for tests that care about the content and not the
    // cuts.
    std::string whole_body() const
    {
        std::string s;
        for (const auto &p : pieces)
            s += p;
        return s;
    }
    /* The delivered headers after ":status", as "Name: value\n" lines. */
    std::string header_text() const
    {
        std::string s;
        // Index 0 is ":status", which tests check through code or headers. With nothing delivered
        // the loop does not run and the text is empty.
        for (size_t i = 1; i < headers.size(); i++)
            s += headers[i].first + ": " + headers[i].second + "\n";
        return s;
    }
};

// A finished GET in one expression. The user pointer given to the transport refers to this local,
// which is enough because the sinks run inside run().
Call get(const std::string &url, std::vector<const char *> lines = {})
{
    Call c;
    c.url = url;
    c.lines = std::move(lines);
    c.run();
    return c;
}

// A view into the string, without a copy: it is valid while the string exists unchanged.
const unsigned char *bytes(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The scripting functions take no handle, so routes and counters are shared by the whole process.
// Resetting on both sides keeps a test from inheriting routes or counts and from leaving its own
// behind.
class FakeHttp : public ::testing::Test {
protected:
    void SetUp() override { korvane_fake_reset(); }
    void TearDown() override { korvane_fake_reset(); }
};

/* ---- file routes ------------------------------------------------------------------ */

std::string file_of(size_t n)
{
    // Byte i holds i modulo 256, so up to 256 bytes each value names its own offset. A range that
    // starts one byte off then differs in content and not just in length.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(i);
    return s;
}

TEST_F(FakeHttp, FileRouteAnswersRangesAndHead)
{
    const char *const k200 = "Content-Length: 100\nAccept-Ranges: bytes\n";
    const char *const k416 = "Content-Range: bytes */100\n";
    // In these rows support 0 ignores the Range line and sends the whole file, 1 cuts an end past
    // the file back to the last byte, and 2 answers 416 for such an end. The 7 behaves like 1.
    struct {
        size_t len;
        int support;
        const char *line; // nullptr: no Range line
        long status;
        const char *headers;
        size_t first, count; // bytes of the file in the body
    } const cases[] = {
        {100, 1, nullptr, 200, k200, 0, 100},
        {100, 1, "Range: bytes=10-19", 206, "Content-Range: bytes 10-19/100\nContent-Length: 10\n", 10, 10},
        {100, 1, "Range: bytes=90-200", 206, "Content-Range: bytes 90-99/100\nContent-Length: 10\n", 90, 10},
        {100, 1, "Range: bytes=100-", 416, k416, 0, 0},
        {100, 1, "Range: bytes=0-", 206, "Content-Range: bytes 0-99/100\nContent-Length: 100\n", 0, 100},
        {100, 1, "Range: bytes=5", 206, "Content-Range: bytes 5-99/100\nContent-Length: 95\n", 5, 95},
        {100, 1, "Range: bytes=99-99", 206, "Content-Range: bytes 99-99/100\nContent-Length: 1\n", 99, 1},
        {100, 1, "RANGE:bytes=1-2", 206, "Content-Range: bytes 1-2/100\nContent-Length: 2\n", 1, 2},
        {100, 1, "Range: items=0-5", 200, k200, 0, 100},
        {100, 1, "Range: Bytes=0-5", 200, k200, 0, 100},
        {100, 1, "Ranges: bytes=0-5", 200, k200, 0, 100},
        // An end below the start cannot be satisfied, like a start past the end.
        {100, 1, "Range: bytes=10-5", 416, k416, 0, 0},
        {100, 1, "Range: bytes=5-3", 416, k416, 0, 0},
        {100, 1, "Range: bytes=5--3", 416, k416, 0, 0},
        {100, 0, "Range: bytes=5-3", 200, k200, 0, 100},
        {100, 2, "Range: bytes=90-200", 416, k416, 0, 0},
        {100, 2, "Range: bytes=90-99", 206, "Content-Range: bytes 90-99/100\nContent-Length: 10\n", 90, 10},
        {100, 7, "Range: bytes=90-200", 206, "Content-Range: bytes 90-99/100\nContent-Length: 10\n", 90, 10},
        {100, 0, "Range: bytes=10-19", 200, k200, 0, 100},
        {0, 1, nullptr, 200, "Content-Length: 0\nAccept-Ranges: bytes\n", 0, 0},
        {0, 1, "Range: bytes=0-", 416, "Content-Range: bytes */0\n", 0, 0},
    };
    for (const auto &c : cases) {
        // HEAD must give the same status and headers as GET for every row; just the body differs.
        for (const char *method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " len " + std::to_string(c.len) + " support " +
                         std::to_string(c.support) + " " + (c.line ? c.line : "(no range)"));
            const std::string data = file_of(c.len);
            // Scripts the same URL again in each round. That replaces the data but keeps the
            // counter, which the totals at the end rely on.
            ASSERT_EQ(korvane_fake_file("http://h/f", bytes(data), data.size(), c.support), 0);
            Call call;
            call.method = method;
            call.url = "http://h/f";
            if (c.line)
                call.lines = {c.line};
            call.run();
            EXPECT_EQ(call.rc, 0);
            EXPECT_FALSE(call.err_set);
            EXPECT_EQ(call.code, c.status);
            ASSERT_FALSE(call.headers.empty());
            EXPECT_EQ(call.headers[0], (std::pair<std::string, std::string>{":status",
                                                                            std::to_string(c.status)}));
            EXPECT_EQ(call.header_text(), c.headers);
            const bool head = strcmp(method, "HEAD") == 0;
            // The expected body is cut from the file itself, and for HEAD it is empty although
            // Content-Length still gives the size.
            EXPECT_EQ(call.whole_body(), head ? "" : data.substr(c.first, c.count));
            if (head || c.count == 0) {
                EXPECT_TRUE(call.pieces.empty()); // an empty body makes no call
            }
        }
    }
    // The 21 rows run with two methods each, 42 requests in all. The HEAD requests were answered
    // by the GET route and are counted there, so no count appears under HEAD.
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/f"), 2u * (sizeof cases / sizeof cases[0]));
    EXPECT_EQ(korvane_fake_calls("HEAD", "http://h/f"), 0u);
}

// A first number below zero is the suffix form: the last N bytes, never a
// read in front of the stored file.
TEST_F(FakeHttp, SuffixRangeServesTheTailOfTheFile)
{
    const char *const k416 = "Content-Range: bytes */100\n";
    const char *const kWhole = "Content-Range: bytes 0-99/100\nContent-Length: 100\n";
    // A suffix of 10 starts at 100 - 10 = 90. A suffix longer than the file starts at 0, under
    // support 2 as well, and so does a number too large for 64 bits. Whatever follows the suffix,
    // as in "-500-10", has no effect. "-0" asks for no bytes and is refused, as is a suffix of an
    // empty file.
    struct {
        size_t len;
        int support;
        const char *line;
        long status;
        const char *headers;
        size_t first, count;
    } const cases[] = {
        {100, 1, "Range: bytes=-10", 206, "Content-Range: bytes 90-99/100\nContent-Length: 10\n", 90, 10},
        {100, 1, "Range: bytes=-1", 206, "Content-Range: bytes 99-99/100\nContent-Length: 1\n", 99, 1},
        {100, 1, "Range: bytes=-99", 206, "Content-Range: bytes 1-99/100\nContent-Length: 99\n", 1, 99},
        {100, 1, "Range: bytes=-100", 206, kWhole, 0, 100},
        {100, 1, "Range: bytes=-500", 206, kWhole, 0, 100},
        {100, 1, "Range: bytes=-99999999999999999999", 206, kWhole, 0, 100},
        {100, 1, "Range: bytes=-500-10", 206, kWhole, 0, 100},
        {100, 1, "Range: bytes= -10", 206, "Content-Range: bytes 90-99/100\nContent-Length: 10\n", 90, 10},
        {100, 2, "Range: bytes=-500", 206, kWhole, 0, 100},
        {100, 2, "Range: bytes=-10", 206, "Content-Range: bytes 90-99/100\nContent-Length: 10\n", 90, 10},
        {100, 1, "Range: bytes=-0", 416, k416, 0, 0},
        {100, 2, "Range: bytes=-0", 416, k416, 0, 0},
        {0, 1, "Range: bytes=-5", 416, "Content-Range: bytes */0\n", 0, 0},
        {100, 0, "Range: bytes=-500", 200, "Content-Length: 100\nAccept-Ranges: bytes\n", 0, 100},
        // A lone "-" has no number: the ordinary rule reads it as from 0.
        {100, 1, "Range: bytes=-", 206, kWhole, 0, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + " support " + std::to_string(c.support) + " " + c.line);
        const std::string data = file_of(c.len);
        // Replaces the file for each row, since the rows differ in length and support.
        ASSERT_EQ(korvane_fake_file("http://h/f", bytes(data), data.size(), c.support), 0);
        Call call = get("http://h/f", {c.line});
        EXPECT_EQ(call.rc, 0);
        EXPECT_EQ(call.code, c.status);
        EXPECT_EQ(call.header_text(), c.headers);
        // substr with count 0 gives an empty string, which covers the rows answered with 416.
        EXPECT_EQ(call.whole_body(), data.substr(c.first, c.count));
    }
}

TEST_F(FakeHttp, RangeLineIsTheFirstOneNamedRange)
{
    const std::string data = file_of(100);
    ASSERT_EQ(korvane_fake_file("http://h/f", bytes(data), data.size(), 1), 0);
    // The null entry and the Accept line must be passed over, and the lower-case "range" wins over
    // the later "Range". Bytes 3 to 4 are two bytes from offset 3; the other line would give 7 and
    // 8.
    Call c = get("http://h/f", {nullptr, "Accept: */*", "range:   bytes=3-4", "Range: bytes=7-8"});
    EXPECT_EQ(c.code, 206);
    EXPECT_EQ(c.whole_body(), data.substr(3, 2));
}

/* ---- canned routes and delivery --------------------------------------------------- */

TEST_F(FakeHttp, CannedHeaderTextIsSplitIntoHeaders)
{
    // Sizes on either side of the limits: a name of 127 characters is delivered and one of 128 is
    // dropped.
    const std::string n127(127, 'N'), n128(128, 'N');
    // The same for values, where 511 characters pass and 512 do not.
    const std::string v511(511, 'v'), v512(512, 'v');
    // Lines end in "\n" or "\r\n", and the last one needs no ending. Lines without a colon, blank
    // lines and lines over a limit vanish without an error. "A:b:c" splits at its first colon. A
    // colon in front belongs to the name when another follows, so ":redirected-to" survives whole,
    // while ":anonymous" yields an empty name.
    const std::string text = "Name:   v\r\n"
                             "no colon here\n"
                             "X-Long:" + std::string(600, 'x') + "\n" +
                             n127 + ": a\n" + n128 + ": b\n" +
                             "V511: " + v511 + "\nV512: " + v512 + "\n" +
                             "A:b:c\n"
                             "Empty:\n"
                             "\n"
                             ":anonymous\n"
                             ":redirected-to: http://other:8096\n"
                             "Last: no newline";
    const std::string body = "payload";
    ASSERT_EQ(korvane_fake_set("GET", "http://h/c", 201, text.c_str(), bytes(body), body.size()), 0);
    Call c = get("http://h/c");
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.code, 201);
    const Headers want = {{":status", "201"}, {"Name", "v"},   {n127, "a"},
                          {"V511", v511},     {"A", "b:c"},    {"Empty", ""},
                          {"", "anonymous"},  {":redirected-to", "http://other:8096"},
                          {"Last", "no newline"}};
    // Compares the complete list, so a dropped line that slips through or a changed order fails as
    // well.
    EXPECT_EQ(c.headers, want);
    EXPECT_EQ(c.pieces, std::vector<std::string>{"payload"});
}

TEST_F(FakeHttp, CannedAnswersWithoutSinksOrHeaders)
{
    // Null header text and a null body are both allowed; what remains is the status.
    ASSERT_EQ(korvane_fake_set("DELETE", "http://h/d", 204, nullptr, nullptr, 0), 0);
    Call c;
    c.method = "DELETE";
    c.url = "http://h/d";
    c.run();
    EXPECT_EQ(c.code, 204);
    EXPECT_EQ(c.headers, (Headers{{":status", "204"}}));
    EXPECT_TRUE(c.pieces.empty());

    Call quiet;
    quiet.method = "DELETE";
    quiet.url = "http://h/d";
    // Without sinks the answer is dropped, but the code must still be reported.
    quiet.with_header_sink = quiet.with_body_sink = false;
    quiet.run();
    EXPECT_EQ(quiet.rc, 0);
    EXPECT_EQ(quiet.code, 204);
}

TEST_F(FakeHttp, LargeBodyArrivesIn64KiBPieces)
{
    std::string body(150000, 'b');
    // Marks both ends, so a lost or misplaced edge is visible in a body of otherwise equal bytes.
    body[0] = 'F';
    body.back() = 'L';
    ASSERT_EQ(korvane_fake_set("GET", "http://h/big", 200, nullptr, bytes(body), body.size()), 0);
    Call c = get("http://h/big");
    ASSERT_EQ(c.pieces.size(), 3u);
    EXPECT_EQ(c.pieces[0].size(), 65536u);
    EXPECT_EQ(c.pieces[1].size(), 65536u);
    // 150000 - 131072 leaves 18928 bytes for the last piece.
    EXPECT_EQ(c.pieces[2].size(), 150000u - 2 * 65536u);
    EXPECT_EQ(c.whole_body(), body);
}

TEST_F(FakeHttp, HeadFallsBackToTheGetRoute)
{
    const std::string body = "canned";
    ASSERT_EQ(korvane_fake_set("GET", "http://h/c", 200, "A: 1\n", bytes(body), body.size()), 0);
    // The status 299 occurs in no other route here, so it proves that the route scripted for HEAD
    // answered although a GET route exists for the same URL.
    ASSERT_EQ(korvane_fake_set("HEAD", "http://h/own", 299, nullptr, nullptr, 0), 0);
    ASSERT_EQ(korvane_fake_set("GET", "http://h/own", 200, nullptr, bytes(body), body.size()), 0);

    Call c;
    c.method = "HEAD";
    c.url = "http://h/c";
    c.run();
    EXPECT_EQ(c.code, 200);
    EXPECT_EQ(c.header_text(), "A: 1\n");
    EXPECT_EQ(c.whole_body(), "canned"); // a canned body goes out for HEAD too
    // A borrowed answer counts for the route that gave it, not under the method that was sent.
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/c"), 1u);

    Call own;
    own.method = "HEAD";
    own.url = "http://h/own";
    own.run();
    EXPECT_EQ(own.code, 299);
    // With a HEAD route of its own, the GET route is left untouched.
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/own"), 0u);

    Call none;
    none.method = "HEAD";
    none.url = "http://h/none";
    none.run();
    EXPECT_EQ(none.code, 404);
    // Only HEAD borrows: a POST does not fall back to the GET route.
    Call p;
    p.method = "POST";
    p.url = "http://h/c";
    p.run();
    EXPECT_EQ(p.code, 404);
}

/* ---- drip routes ---------------------------------------------------------------- */

TEST_F(FakeHttp, DripDeliversSmallPiecesAndCanBeCut)
{
    const std::string data = file_of(200);
    // drop_after is the number of pieces after which delivery ends. 200 bytes make three pieces of
    // 64 and one of 8, so 2 stops after 128 bytes. Zero, a negative number, and a number no
    // smaller than the four pieces all deliver the whole body.
    struct {
        int drop_after;
        std::vector<size_t> sizes;
    } const cases[] = {
        {2, {64, 64}}, {1, {64}}, {0, {64, 64, 64, 8}}, {-3, {64, 64, 64, 8}}, {4, {64, 64, 64, 8}},
        {10, {64, 64, 64, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drop_after);
        ASSERT_EQ(korvane_fake_drip("http://h/d", 206, bytes(data), data.size(), c.drop_after), 0);
        Call call = get("http://h/d");
        // A cut body is reported as a success, so a caller can notice it by the length alone.
        EXPECT_EQ(call.rc, 0);
        EXPECT_FALSE(call.err_set);
        EXPECT_EQ(call.code, 206);
        // The Content-Type comes from the drip route itself. There is no Content-Length to
        // announce how much should arrive.
        EXPECT_EQ(call.headers,
                  (Headers{{":status", "206"}, {"Content-Type", "application/octet-stream"}}));
        std::vector<size_t> sizes;
        for (const auto &p : call.pieces)
            sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.sizes);
        const std::string got = call.whole_body();
        // What was delivered must be the beginning of the data, whether or not it was cut.
        EXPECT_EQ(got, data.substr(0, got.size()));
    }
}

TEST_F(FakeHttp, DripWithoutBodySinkOrBodyStillCompletes)
{
    const std::string data = file_of(130);
    ASSERT_EQ(korvane_fake_drip("http://h/d", 200, bytes(data), data.size(), 0), 0);
    Call c;
    c.url = "http://h/d";
    // Without a body sink the exchange still has to finish and report its status and both headers.
    c.with_body_sink = false;
    c.run();
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.code, 200);
    EXPECT_EQ(c.headers.size(), 2u);

    // A null body of length 0 is a valid drip; it ends without a single piece.
    ASSERT_EQ(korvane_fake_drip("http://h/e", 200, nullptr, 0, 0), 0);
    Call e = get("http://h/e");
    EXPECT_EQ(e.rc, 0);
    EXPECT_TRUE(e.pieces.empty());

    Call head;
    head.method = "HEAD";
    head.url = "http://h/d";
    head.run();
    EXPECT_EQ(head.whole_body(), data); // drip bodies go out for HEAD as well
}

/* ---- sinks that ask to stop ------------------------------------------------------- */

TEST_F(FakeHttp, SinksThatAskToStop)
{
    // 70000 bytes need two pieces, 65536 and 4464, so a stop after the first really leaves
    // something undelivered.
    const std::string big(70000, 'q');
    const std::string data = file_of(200);
    ASSERT_EQ(korvane_fake_set("GET", "http://h/c", 200, "A: 1\nB: 2\n", bytes(big), big.size()), 0);
    ASSERT_EQ(korvane_fake_drip("http://h/d", 200, bytes(data), data.size(), 0), 0);
    // The two counts are the sink calls that took place, including the one that asked to stop. The
    // kinds differ: on a canned route a stop in the headers also suppresses the body, while a drip
    // skips its remaining headers and still sends all four pieces.
    struct {
        const char *what;
        const char *url;
        int stop_header, stop_piece;
        size_t headers, pieces;
    } const cases[] = {
        {"canned: stop at status", "http://h/c", 0, -1, 1, 0},
        {"canned: stop at first header", "http://h/c", 1, -1, 2, 0},
        {"canned: stop after first piece", "http://h/c", -1, 0, 3, 1},
        {"drip: header stop still gets the body", "http://h/d", 0, -1, 1, 4},
        {"drip: stop after first piece", "http://h/d", -1, 0, 2, 1},
        {"drip: stop after third piece", "http://h/d", -1, 2, 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Call call;
        call.url = c.url;
        call.stop_at_header = c.stop_header;
        call.stop_at_piece = c.stop_piece;
        call.run();
        EXPECT_EQ(call.rc, 0); // stopping is no failure
        EXPECT_EQ(call.code, 200);
        EXPECT_EQ(call.headers.size(), c.headers);
        EXPECT_EQ(call.pieces.size(), c.pieces);
    }
}

// Delivery runs without the table's lock: a sink may script the transport,
// and the answer under way was copied before.
TEST_F(FakeHttp, SinkMayCallBackIntoTheTransport)
{
    const std::string body(100, 'a');
    // Both kinds run through the same steps, because each has its own way of delivering a body.
    for (bool drip : {false, true}) {
        SCOPED_TRACE(drip ? "drip" : "canned");
        // Clears what the round before left, so that the count of 1 inside the sink holds in both
        // rounds.
        korvane_fake_reset();
        if (drip)
            ASSERT_EQ(korvane_fake_drip("http://h/r", 200, bytes(body), body.size(), 0), 0);
        else
            ASSERT_EQ(korvane_fake_set("GET", "http://h/r", 200, nullptr, bytes(body), body.size()), 0);
        Call c;
        c.url = "http://h/r";
        // It captures nothing, which is what lets it convert to the plain function pointer in
        // Call.
        c.during_body = [](Call &self) {
            // Acts on the first piece alone. The drip sends 100 bytes as 64 and 36, so its second
            // piece is delivered after the route has been changed and removed.
            if (self.pieces.size() == 1) {
                const unsigned char z[] = "zz";
                EXPECT_EQ(korvane_fake_set("GET", "http://h/r", 201, nullptr, z, 2), 0);
                // Already 1 while the body is still arriving: a request is counted before its
                // delivery.
                EXPECT_EQ(korvane_fake_calls("GET", "http://h/r"), 1u);
                korvane_fake_reset();
            }
        };
        c.run();
        // Still 200 and not the 201 scripted in between, and the body is whole although its route
        // no longer exists.
        EXPECT_EQ(c.code, 200);
        EXPECT_EQ(c.whole_body(), body);
    }
}

/* ---- failing routes, malformed requests ------------------------------------------ */

TEST_F(FakeHttp, FailingRouteReportsItsTextAndCounts)
{
    ASSERT_EQ(korvane_fake_fail("GET", "http://h/x", "connect: refused"), 0);
    // A null text is allowed and is replaced by a standard message.
    ASSERT_EQ(korvane_fake_fail("POST", "http://h/x", nullptr), 0);
    Call g = get("http://h/x");
    EXPECT_EQ(g.rc, -1);
    EXPECT_EQ(g.err, "connect: refused");
    // The transport sets the code to 0 on failure, replacing the -1 that Call starts with.
    EXPECT_EQ(g.code, 0);
    EXPECT_TRUE(g.headers.empty());
    EXPECT_TRUE(g.pieces.empty());
    Call p;
    p.method = "POST";
    p.url = "http://h/x";
    p.run();
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.err, "fake: transport failure");
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/x"), 1u);
    EXPECT_EQ(korvane_fake_calls("POST", "http://h/x"), 1u);
    // The failed POST counts as a write sent, the GET does not.
    EXPECT_EQ(korvane_fake_writes_sent(), 1u);

    // Scripting the route again turns it back into an answer; the count goes on.
    const unsigned char ok[] = "ok";
    ASSERT_EQ(korvane_fake_set("GET", "http://h/x", 200, nullptr, ok, 2), 0);
    Call again = get("http://h/x");
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(again.whole_body(), "ok");
    // One failure and one answer: the counter belongs to the method and URL, not to the kind of
    // route.
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/x"), 2u);
}

TEST_F(FakeHttp, MalformedRequestsAreRefusedUncounted)
{
    const korvane_http *h = korvane_http_fake();
    // One character longer than the transport accepts for a method.
    const std::string t33(33, 'M');
    // The rows build the record by hand, since Call::run always fills in the size, method and URL.
    struct {
        const char *what;
        uint32_t size;
        const char *method, *url;
        const char *err;
    } const cases[] = {
        {"short record", sizeof(korvane_http_request) - 1, "GET", "http://h/", "fake: bad request"},
        {"no method", sizeof(korvane_http_request), nullptr, "http://h/", "fake: bad request"},
        {"no url", sizeof(korvane_http_request), "GET", nullptr, "fake: bad request"},
        {"blank in method", sizeof(korvane_http_request), "GE T", "http://h/", "fake: bad method"},
        {"empty method", sizeof(korvane_http_request), "", "http://h/", "fake: bad method"},
        {"33-character method", sizeof(korvane_http_request), t33.c_str(), "http://h/",
         "fake: bad method"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        korvane_http_request rq{};
        rq.struct_size = c.size;
        rq.method = c.method;
        rq.url = c.url;
        // Not 0, so the check below proves that a refusal resets the code.
        long code = 99;
        char *err = nullptr;
        EXPECT_EQ(h->request(h->ctx, &rq, &code, &err), -1);
        EXPECT_STREQ(err, c.err);
        EXPECT_EQ(code, 0);
        // A refusal allocates its message like any other failure, so it has to be given back.
        h->free_buf(h->ctx, err);
    }
    long code = 99;
    char *err = nullptr;
    // A null request cannot be a row, because the loop always passes a record.
    EXPECT_EQ(h->request(h->ctx, nullptr, &code, &err), -1);
    EXPECT_STREQ(err, "fake: bad request");
    h->free_buf(h->ctx, err);
    // Refusals happen before any counting, and before the request is kept as the last one.
    EXPECT_EQ(korvane_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(korvane_fake_last_request(), nullptr);
}

/* ---- counters and scripting --------------------------------------------------------- */

TEST_F(FakeHttp, UnscriptedRouteIs404AndWritesAreCounted)
{
    // The write column lists which methods add to korvane_fake_writes_sent. The match is exact, so
    // "post" does not count, and PROPFIND is a read.
    struct {
        const char *method;
        bool write;
    } const cases[] = {
        {"GET", false},  {"HEAD", false},  {"OPTIONS", false},  {"PROPFIND", false},
        {"post", false}, {"PUT", true},    {"MKCOL", true},     {"DELETE", true},
        {"MOVE", true},  {"COPY", true},   {"PROPPATCH", true}, {"LOCK", true},
        {"UNLOCK", true}, {"POST", true},
    };
    unsigned long writes = 0, total = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        Call call;
        call.method = c.method;
        call.url = "http://h/nothing";
        call.run();
        EXPECT_EQ(call.rc, 0);
        EXPECT_EQ(call.code, 404);
        EXPECT_EQ(call.headers, (Headers{{":status", "404"}}));
        EXPECT_TRUE(call.pieces.empty());
        total++;
        // Adds 1 for true, so the expected total grows with the write rows.
        writes += c.write;
        EXPECT_EQ(korvane_fake_calls(nullptr, nullptr), total);
        // With a null URL the method is not used as a filter: each method gets the total of all
        // requests.
        EXPECT_EQ(korvane_fake_calls(c.method, nullptr), total);
        EXPECT_EQ(korvane_fake_writes_sent(), writes);
        // Counts for one method and URL belong to a scripted route, so a request that ended in 404
        // has none, although it is in the total.
        EXPECT_EQ(korvane_fake_calls(c.method, "http://h/nothing"), 0u);
    }
}

TEST_F(FakeHttp, ScriptingRulesAndRescripting)
{
    // The arrays have a terminating NUL, but the length passed is 3, so it is not part of the
    // body.
    const unsigned char b1[] = "one", b2[] = "two";
    // A method with a blank is refused when an answer is scripted, as are a null method and a null
    // URL.
    EXPECT_EQ(korvane_fake_set("get x", "http://h/a", 200, nullptr, b1, 3), -1);
    EXPECT_EQ(korvane_fake_set(nullptr, "http://h/a", 200, nullptr, b1, 3), -1);
    EXPECT_EQ(korvane_fake_set("GET", nullptr, 200, nullptr, b1, 3), -1);
    EXPECT_EQ(korvane_fake_file(nullptr, b1, 3, 1), -1);
    EXPECT_EQ(korvane_fake_drip(nullptr, 200, b1, 3, 0), -1);
    EXPECT_EQ(korvane_fake_fail(nullptr, "http://h/a", "x"), -1);
    EXPECT_EQ(korvane_fake_fail("GET", nullptr, "x"), -1);
    // A failing route may carry any method, though no request can reach it.
    EXPECT_EQ(korvane_fake_fail("get x", "http://h/a", "x"), 0);
    Call bad;
    bad.method = "get x";
    bad.url = "http://h/a";
    bad.run();
    // The request is turned away for its method before the routes are consulted, so the text "x"
    // of the scripted failure does not appear.
    EXPECT_EQ(bad.err, "fake: bad method");
    EXPECT_EQ(korvane_fake_calls("get x", "http://h/a"), 0u);

    // Status is not checked; method and URL compare exactly.
    ASSERT_EQ(korvane_fake_set("GET", "http://h/a", 999, nullptr, b1, 3), 0);
    EXPECT_EQ(get("http://h/a").code, 999);
    // The query is part of the URL, so this is a different, unscripted address.
    EXPECT_EQ(get("http://h/a?q=1").code, 404);
    Call lower;
    lower.method = "get";
    lower.url = "http://h/a";
    EXPECT_EQ(lower.run().code, 404);

    // One route per method and URL: it changes kind and keeps counting.
    ASSERT_EQ(korvane_fake_set("GET", "http://h/a", 200, nullptr, b2, 3), 0);
    EXPECT_EQ(get("http://h/a").whole_body(), "two");
    ASSERT_EQ(korvane_fake_file("http://h/a", b1, 3, 1), 0);
    // Works because the route is a file now; from offset 1, "one" leaves "ne".
    Call f = get("http://h/a", {"Range: bytes=1-"});
    EXPECT_EQ(f.code, 206);
    EXPECT_EQ(f.whole_body(), "ne");
    ASSERT_EQ(korvane_fake_fail("GET", "http://h/a", "gone"), 0);
    EXPECT_EQ(get("http://h/a").err, "gone");
    // An empty answer replaces both the failure and the earlier body.
    ASSERT_EQ(korvane_fake_set("GET", "http://h/a", 200, nullptr, nullptr, 0), 0);
    Call empty = get("http://h/a");
    EXPECT_EQ(empty.code, 200);
    EXPECT_TRUE(empty.pieces.empty());
    // The five are the 999 answer, "two", the range, the failure and the empty answer. The request
    // with a query and the one with "get" matched no route.
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/a"), 5u);
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/unknown"), 0u);
}

TEST_F(FakeHttp, TableHoldsAt256Routes)
{
    const unsigned char b[] = "x";
    for (int i = 0; i < 256; i++) {
        const std::string url = "http://h/" + std::to_string(i);
        // Alternates the kinds, so the limit is shown to cover both together: even numbers are
        // file routes, answering GET, and odd ones are PUT routes.
        ASSERT_EQ(i % 2 ? korvane_fake_set("PUT", url.c_str(), 201, nullptr, b, 1)
                        : korvane_fake_file(url.c_str(), b, 1, 1),
                  0)
            << i;
    }
    // Each of the four scripting functions must report the full table by itself, which is why all
    // are tried.
    EXPECT_EQ(korvane_fake_set("GET", "http://h/256", 200, nullptr, b, 1), -1);
    EXPECT_EQ(korvane_fake_file("http://h/256", b, 1, 1), -1);
    EXPECT_EQ(korvane_fake_drip("http://h/256", 200, b, 1, 0), -1);
    EXPECT_EQ(korvane_fake_fail("GET", "http://h/256", "x"), -1);
    EXPECT_EQ(korvane_fake_set("GET", "http://h/1", 200, nullptr, b, 1), -1); // PUT route, new pair
    // A refused route leaves nothing behind, so its URL answers like any unscripted one.
    EXPECT_EQ(get("http://h/256").code, 404);
    // Existing routes can still be scripted and answer.
    EXPECT_EQ(korvane_fake_drip("http://h/0", 202, b, 1, 0), 0);
    EXPECT_EQ(get("http://h/0").code, 202);
    EXPECT_EQ(korvane_fake_fail("PUT", "http://h/255", "down"), 0);
    Call put;
    put.method = "PUT";
    put.url = "http://h/255";
    EXPECT_EQ(put.run().err, "down");
    // A reset frees the room again.
    korvane_fake_reset();
    EXPECT_EQ(korvane_fake_set("GET", "http://h/256", 200, nullptr, b, 1), 0);
}

/* ---- the last-request description ------------------------------------------------ */

TEST_F(FakeHttp, LastRequestIsOneEscapedJsonLine)
{
    // Null, not an empty string, until a request has been accepted.
    EXPECT_EQ(korvane_fake_last_request(), nullptr);
    Call c;
    c.method = "PROPPATCH";
    // The quote, the backslash and the control byte each need a different escape in the JSON.
    c.url = "http://h/a\"b\\c?d=\x01";
    c.lines = {"Authorization: Token=\"t\\k\"", nullptr, "X-Ctl: a\tb\x1f\xc3\xa9\x7f"};
    c.username = "user";
    // 6 + 1 + 4 bytes. The explicit length keeps the NUL and what follows, so body_len must be 11
    // and not 6.
    c.body = std::string("secret\0body", 11);
    c.run();
    // The body appears as a length and the user name as a flag; the description contains neither
    // text. The Authorization header, however, is shown in full.
    EXPECT_STREQ(korvane_fake_last_request(),
                 "{\"method\":\"PROPPATCH\",\"url\":\"http://h/a\\\"b\\\\c?d=\\u0001\","
                 "\"headers\":[\"Authorization: Token=\\\"t\\\\k\\\"\",\"\","
                 "\"X-Ctl: a\\u0009b\\u001f\xc3\xa9\x7f\"],"
                 "\"body_len\":11,\"credentials\":true}");

    Call plain = get("http://h/p");
    // A request without extras still has every field, with an empty list, 0 and false.
    EXPECT_STREQ(korvane_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://h/p\",\"headers\":[],"
                 "\"body_len\":0,\"credentials\":false}");
    // Refused requests leave the description alone.
    Call bad;
    bad.method = "B A D";
    bad.url = "http://h/bad";
    bad.run();
    EXPECT_NE(strstr(korvane_fake_last_request(), "http://h/p"), nullptr);
}

TEST_F(FakeHttp, ResetForgetsRoutesCountersAndLastRequest)
{
    const unsigned char b[] = "x";
    ASSERT_EQ(korvane_fake_set("POST", "http://h/a", 200, nullptr, b, 1), 0);
    Call p;
    p.method = "POST";
    p.url = "http://h/a";
    p.run();
    // Makes sure there is something to forget before the reset.
    ASSERT_EQ(korvane_fake_writes_sent(), 1u);
    korvane_fake_reset();
    EXPECT_EQ(korvane_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(korvane_fake_calls("POST", "http://h/a"), 0u);
    EXPECT_EQ(korvane_fake_writes_sent(), 0u);
    EXPECT_EQ(korvane_fake_last_request(), nullptr);
    // The same Call is run once more, now without a route. Its header and piece lists hold both
    // answers by then, so just the code is checked.
    EXPECT_EQ(p.run().code, 404);
}

/* ---- threads -------------------------------------------------------------------------- */

TEST_F(FakeHttp, ManyThreadsScriptAndRequestAtOnce)
{
    // The totals at the end are computed from these two, so they can be changed without touching
    // the checks.
    constexpr int kThreads = 8, kRounds = 40;
    const std::string shared = file_of(100);
    ASSERT_EQ(korvane_fake_file("http://h/shared", bytes(shared), shared.size(), 1), 0);
    const std::string slow = file_of(130);
    ASSERT_EQ(korvane_fake_drip("http://h/drip", 200, bytes(slow), slow.size(), 0), 0);
    // The threads count their mismatches here, and a single assertion after the join reports them.
    std::atomic<int> faults{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([&, t] {
            // Each thread scripts a URL of its own, so nobody else can replace its body between
            // scripting and requesting.
            const std::string url = "http://h/t" + std::to_string(t);
            for (int r = 0; r < kRounds; r++) {
                // Thread and round make each body unique, so an answer from another thread or an
                // earlier round is noticed.
                const std::string body = std::to_string(t) + ":" + std::to_string(r);
                if (korvane_fake_set("POST", url.c_str(), 200, "X-R: 1\n", bytes(body),
                                     body.size()) != 0)
                    faults++;
                Call mine;
                mine.method = "POST";
                mine.url = url;
                mine.body = "b";
                // run() stands on the left of ||, so the answer has arrived before header_text()
                // reads it.
                if (mine.run().whole_body() != body || mine.header_text() != "X-R: 1\n")
                    faults++;
                // All threads read this route at once and check the content, since mixed-up data
                // could have the right length.
                Call s = get("http://h/shared", {"Range: bytes=10-19"});
                if (s.code != 206 || s.whole_body() != shared.substr(10, 10))
                    faults++;
                // Rounds 0, 10, 20 and 30 add a slower delivery in pieces, overlapping with the
                // scripting done by others.
                if (r % 10 == 0) {
                    Call d = get("http://h/drip");
                    if (d.whole_body() != slow)
                        faults++;
                }
                (void)korvane_fake_last_request();
                (void)korvane_fake_calls(nullptr, nullptr);
            }
        });
    }
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    // Rounds up to the number of drip rounds: (40 + 9) / 10 is 4 for each thread, 32 in all.
    const unsigned long drips = kThreads * ((kRounds + 9) / 10);
    // Two requests in each round plus the drips: 8 * 40 * 2 + 32 = 672. A smaller count would mean
    // that an update was lost between threads.
    EXPECT_EQ(korvane_fake_calls(nullptr, nullptr), kThreads * kRounds * 2ul + drips);
    // The POSTs alone are writes, 320 of them.
    EXPECT_EQ(korvane_fake_writes_sent(), static_cast<unsigned long>(kThreads * kRounds));
    EXPECT_EQ(korvane_fake_calls("GET", "http://h/shared"), static_cast<unsigned long>(kThreads * kRounds));
    // Scripting the route again in every round must not restart its counter, so each thread's URL
    // ends at 40.
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(korvane_fake_calls("POST", ("http://h/t" + std::to_string(t)).c_str()),
                  static_cast<unsigned long>(kRounds));
}

} // namespace
