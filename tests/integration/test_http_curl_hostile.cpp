// SPDX-License-Identifier: MIT
// The libcurl transport against what a hostile server, a stray option or
// environment can do: a redirect's endless (or inflating) body, status-like
// lines inside a header block and in trailers, IPv6 zones and over-long host
// names in the credential rule, proxy URLs that libcurl would quote whole in
// its errors, CA options that name no certificates, limits up to LONG_MAX.
#include <climits>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "curl_fixture.h"
#include "http_curl.h"
#include "lcjelly.h"
#include "lcrch.h"

namespace {

using namespace curltest;

// Waits (a few seconds at the most) for the stand-in to count the bytes of
// an endless body it wrote once its client is gone; -1 if it does not.
long endless_bytes_after(const korvane_http *h, const std::string &base, long before)
{
    for (int i = 0; i < 100; i++) {
        long now = stat_of(h, base, "endless_bytes");
        if (now != before)
            return now - before;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// ---- redirect bodies -----------------------------------------------------------

TEST_F(HttpCurl, ARedirectsBodyIsNeverRead)
{
    struct row {
        const char *what;
        const char *query;
    } rows[] = {
        {"a body without end", "&body=endless"},
        {"compressed zeros without end", "&body=endless&gzip=1"},
    };
    const char *auth[] = {"Authorization: MediaBrowser Token=\"sekrit\""};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        long before = stat("endless_bytes");
        // The whole-exchange limit ends the test if the body is read.
        outcome o = run(t.h, {.url = at(std::string("/_test/redirect?to=%2F_test%2Fecho") + r.query),
                              .headers = {auth, auth + 1}, .timeout_ms = 8000});
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        json echo(o.body());
        EXPECT_EQ(echo.str("path"), "/_test/echo");
        EXPECT_EQ(echoed_header(echo, "Authorization"), "MediaBrowser Token=\"sekrit\"");
        // What the server got out before the transport closed the
        // connection: socket buffers, not the body's length.
        long sent = endless_bytes_after(t.h, srv.base(), before);
        EXPECT_GT(sent, 0) << "the server never saw its client go";
        EXPECT_LT(sent, 64L << 20);
        RecordProperty(r.query, std::to_string(sent));
    }
}

TEST_F(HttpCurl, AFollowedRedirectsConnectionIsNotReused)
{
    long before = stat("connections");
    outcome o = run(t.h, {.url = at("/_test/redirect?to=%2F_test%2Fecho")});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    // The redirect came on the connection the stats request left open, which
    // it then closed: the echo and the next stats request share a new one.
    EXPECT_EQ(stat("connections") - before, 1);
}

// ---- the header block ----------------------------------------------------------

TEST_F(HttpCurl, AStatusLineCountsOnlyAtABlocksStart)
{
    {
        SCOPED_TRACE("trailers after a chunked body");
        outcome o = run(t.h, {.url = at("/_test/raw?kind=trailers")});
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(o.header_values(":status"), (std::vector<std::string>{"200"}));
        EXPECT_TRUE(o.header_values("X-Trailer").empty());
        EXPECT_EQ(o.headers_after_body, 0);
        EXPECT_EQ(o.body(), "raw body\n");
    }
    struct row {
        const char *what;
        const char *kind;
    } rows[] = {
        {"a status-like field line after the Location", "status-inside"},
        {"a status line and a Location in a redirect's trailers", "redirect-trailers"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = run(t.h, {.url = at(std::string("/_test/raw?kind=") + r.kind)});
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(json(o.body()).str("path"), "/_test/echo?good");
    }
}

// ---- names of hosts ----------------------------------------------------------

// The stand-in on ::1, reached under zone ids: the kernel ignores a zone
// for a loopback address, so every spelling reaches the same server, as two
// link-local machines on two links would not.
TEST(HttpCurlZones, AZoneIsPartOfTheHostForCredentials)
{
    test::standin srv({"--host", "::1"});
    ASSERT_TRUE(srv.up());
    transport t;
    ASSERT_NE(t.h, nullptr) << t.error;
    auto base = [&](const char *zone) {
        return "http://[::1" + std::string(zone) + "]:" + std::to_string(srv.port());
    };
    const char *lines[] = {"Authorization: MediaBrowser Token=\"sekrit\"",
                           "Cookie: session=sekrit"};
    struct row {
        const char *named, *target;
        bool keeps;
    } rows[] = {
        {"%25lo", "%25lo", true},  {"", "", true},           {"%25lo", "%25eth9", false},
        {"%25lo", "", false},      {"", "%25lo", false},     {"%251", "%25lo", false},
        {"%25lo", "%25LO", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.named) + " to " + r.target);
        outcome o = run(t.h, {.url = base(r.named) + "/_test/redirect?to=" +
                                     enc(base(r.target) + "/_test/echo"),
                              .headers = {lines, lines + 2}});
        ASSERT_EQ(o.rc, 0) << o.err;
        json echo(o.body());
        ASSERT_TRUE(echo.doc) << o.body();
        EXPECT_EQ(echoed_header(echo, "Authorization"),
                  r.keeps ? "MediaBrowser Token=\"sekrit\"" : "<absent>");
        EXPECT_EQ(echoed_header(echo, "Cookie"), r.keeps ? "session=sekrit" : "<absent>");
    }
}

// A host name of more than 255 bytes, reachable through a proxy.
std::string long_host()
{
    std::string h;
    for (int i = 0; i < 5; i++)
        h += std::string(60, static_cast<char>('a' + i)) + ".";
    return h + "example";
}

TEST_F(HttpCurl, RedirectsAnOriginCannotBeReadForAreNotFollowed)
{
    outcome o = run(t.h, {.url = at("/_test/redirect?to=" + enc("http://" + long_host() + "/x"))});
    EXPECT_NE(o.rc, 0);
    EXPECT_EQ(o.err, KORVANE_HTTP_CURL_ERR_REDIRECT_LONG_HOST);

    // Named so, through the stand-in as the proxy: no rule could tell where
    // the redirect goes, the same host included.
    std::string proxy = srv.base();
    transport tr({.proxy = proxy.c_str()});
    ASSERT_NE(tr.h, nullptr) << tr.error;
    outcome u = run(tr.h, {.url = "http://" + long_host() + ":8096/_test/redirect?to=%2F_test%2Fecho"});
    EXPECT_NE(u.rc, 0);
    EXPECT_EQ(u.err, KORVANE_HTTP_CURL_ERR_REDIRECT_UNCHECKED);
    EXPECT_TRUE(u.headers.empty());
}

// ---- where the answer came from ----------------------------------------------

TEST_F(HttpCurl, TheHostARedirectLedToIsReportedAfterTheStatus)
{
    std::string here = "http://127.0.0.1:" + std::to_string(srv.port());
    std::string there = "http://localhost:" + std::to_string(srv.port());
    std::string back = there + "/_test/redirect?to=" + enc(here + "/_test/echo");
    struct row {
        const char *what;
        std::string to;
        const char *want; // NULL: not reported
    } rows[] = {
        {"another host", there + "/_test/echo", "localhost"},
        {"the named host", "/_test/echo", nullptr},
        {"another host and back", back, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = run(t.h, {.url = at("/_test/redirect?to=" + enc(r.to))});
        ASSERT_EQ(o.rc, 0) << o.err;
        ASSERT_GE(o.headers.size(), 2u);
        EXPECT_EQ(o.headers[0].first, ":status");
        if (r.want) {
            EXPECT_EQ(o.headers[1], (std::pair<std::string, std::string>{":redirected-to", there}));
        } else {
            EXPECT_TRUE(o.header_values(":redirected-to").empty());
        }
    }
}

// Through the plug-in: a server that sends the listing elsewhere, where the
// credentials do not follow; the message names where the 401 came from.
TEST(HttpCurlPlugin, AMessageNamesTheHostARedirectLedTo)
{
    test::standin other;
    ASSERT_TRUE(other.up());
    std::string there = "http://localhost:" + std::to_string(other.port());
    test::standin srv({"--fault", "redirect:views", "--redirect-to", there});
    ASSERT_TRUE(srv.up());
    transport t;
    ASSERT_NE(t.h, nullptr) << t.error;
    ASSERT_EQ(lcjelly_set_io(korvane_io_over_http(t.h, nullptr)), 0);
    lcjelly_forget_tokens();
    std::string settings = "{\"FullUrl\":\"" + srv.base() +
                           "\",\"UserName\":\"alice\",\"Password\":\"wonderland\"}";
    std::vector<char> out(1 << 16);
    EXPECT_EQ(lcjelly_list(settings.c_str(), "", out.data(), static_cast<int>(out.size())),
              LCRCH_E_AUTH);
    EXPECT_EQ(std::string(lcjelly_last_error()),
              "views: " + srv.base() + "/UserViews was redirected to another host, " + there +
                  ", which answered HTTP 401: Unauthorized");
    lcjelly_set_io(nullptr);
}

// ---- texts that could quote an address ---------------------------------------

TEST(HttpCurlTexts, LibcurlsTextsLoseWhatTheyQuote)
{
    struct row {
        const char *text;
        CURLcode rc;
        const char *want;
    } rows[] = {
        {"Unsupported proxy scheme for 'foo://puser:pw@127.0.0.1:9'", CURLE_COULDNT_CONNECT,
         "Unsupported proxy scheme for '...'"},
        {"Unsupported proxy syntax in 'http://u:p@[bad': Bad IPv6 address",
         CURLE_COULDNT_RESOLVE_PROXY, "Unsupported proxy syntax in '...': Bad IPv6 address"},
        {"Protocol \"ftp\" not supported or disabled in libcurl", CURLE_UNSUPPORTED_PROTOCOL,
         "Protocol '...' not supported or disabled in libcurl"},
        {"quoted to the end 'http://u:p@h", CURLE_COULDNT_CONNECT, "quoted to the end '...'"},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         CURLE_COULDNT_CONNECT,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
        {"SSL: no alternative certificate subject name matches target host name 'h.example'",
         CURLE_PEER_FAILED_VERIFICATION,
         "SSL: no alternative certificate subject name matches target host name '...'"},
        {"in 'http://u:it's@h' here", CURLE_COULDNT_CONNECT, "in '...' here"},
        {"an address http://u:p@h unquoted", CURLE_COULDNT_CONNECT,
         "Couldn't connect to server"},
        {"credentials u:p@h unquoted", CURLE_COULDNT_CONNECT, "Couldn't connect to server"},
        {"", CURLE_OPERATION_TIMEDOUT, "Timeout was reached"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        char out[256];
        kvcurl::libcurl_text(out, sizeof out, r.text, r.rc);
        EXPECT_STREQ(out, r.want);
    }
    char tiny[8];
    kvcurl::libcurl_text(tiny, sizeof tiny, "ab 'secret'", CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(tiny, "ab '...");
}

TEST(HttpCurlNew, RefusesAProxyLibcurlWouldQuote)
{
    struct row {
        const char *proxy;
        const char *want; // NULL: accepted
    } rows[] = {
        {"foo://puser:s3cr3t-proxy-pw@127.0.0.1:9", KORVANE_HTTP_CURL_ERR_PROXY_SCHEME},
        {"ftp://puser:s3cr3t-proxy-pw@127.0.0.1:9", KORVANE_HTTP_CURL_ERR_PROXY_SCHEME},
        {"://puser:s3cr3t-proxy-pw@127.0.0.1:9", KORVANE_HTTP_CURL_ERR_PROXY_SCHEME},
        {"http://puser:s3cr3t-proxy-pw@[bad", KORVANE_HTTP_CURL_ERR_PROXY_SYNTAX},
        {"puser:s3cr3t-proxy-pw@[bad:9", KORVANE_HTTP_CURL_ERR_PROXY_SYNTAX},
        {"http://", KORVANE_HTTP_CURL_ERR_PROXY_SYNTAX},
        {"", nullptr},
        {"http://puser:s3cr3t-proxy-pw@127.0.0.1:9", nullptr},
        {"HTTPS://127.0.0.1:9", nullptr},
        {"socks4://127.0.0.1:9", nullptr},
        {"socks4a://127.0.0.1:9", nullptr},
        {"socks5://127.0.0.1:9", nullptr},
        {"socks5h://127.0.0.1:9", nullptr},
        {"socks://127.0.0.1:9", nullptr},
        {"127.0.0.1:9", nullptr},
        {"ftp.example.invalid:9", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.proxy);
        korvane_http_curl_options o{};
        o.struct_size = sizeof o;
        o.max_redirects = -1;
        o.proxy = r.proxy;
        char *err = nullptr;
        const korvane_http *h = korvane_http_curl_new(&o, &err);
        if (r.want) {
            EXPECT_EQ(h, nullptr);
            EXPECT_STREQ(err, r.want);
        } else {
            EXPECT_NE(h, nullptr) << err;
        }
        free(err);
        korvane_http_curl_free(h);
    }
}

// A proxy given without a scheme is http, even under a name libcurl would
// take for another scheme's: the stand-in, as that proxy, gets the request.
TEST_F(HttpCurl, AProxyWithoutSchemeIsHttp)
{
    std::string proxy = "127.0.0.1:" + std::to_string(srv.port());
    transport tr({.proxy = proxy.c_str()});
    ASSERT_NE(tr.h, nullptr) << tr.error;
    outcome o = run(tr.h, {.url = "http://ftp.example.invalid/_test/echo"});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(json(o.body()).str("path"), "http://ftp.example.invalid/_test/echo");
}

// The environment's proxy is libcurl's to read, at every request: its texts
// about one it cannot use reach neither the transport's error nor the
// plug-in's.
TEST_F(HttpCurl, AnEnvironmentProxysPasswordIsInNoText)
{
    for (const char *v : {"no_proxy", "NO_PROXY"})
        unsetenv(v);
    ASSERT_EQ(lcjelly_set_io(korvane_io_over_http(t.h, nullptr)), 0);
    std::string settings = "{\"FullUrl\":\"" + srv.base() +
                           "\",\"UserName\":\"alice\",\"Password\":\"wonderland\"}";
    for (const char *proxy : {"foo://puser:s3cr3t-proxy-pw@127.0.0.1:9",
                              "http://puser:s3cr3t-proxy-pw@[bad"}) {
        SCOPED_TRACE(proxy);
        setenv("http_proxy", proxy, 1);
        outcome o = run(t.h, {.url = at("/_test/echo")});
        EXPECT_NE(o.rc, 0);
        EXPECT_EQ(o.err.find("s3cr3t"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("puser"), std::string::npos) << o.err;
        std::vector<char> out(1 << 16);
        EXPECT_NE(lcjelly_list(settings.c_str(), "", out.data(), static_cast<int>(out.size())), 0);
        EXPECT_EQ(std::string(out.data()).find("s3cr3t"), std::string::npos) << out.data();
        EXPECT_EQ(std::string(lcjelly_last_error()).find("s3cr3t"), std::string::npos)
            << lcjelly_last_error();
    }
    unsetenv("http_proxy");
    lcjelly_set_io(nullptr);
}

// ---- CA options ----------------------------------------------------------------

TEST(HttpCurlNew, ACaOptionMustNameCertificates)
{
    char tmpl[] = "/tmp/lcjelly-ca-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path dir = tmpl;
    auto file = [&](const char *name, const std::string &text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string mark = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    std::string pem = file("ca.pem", mark);
    std::string late = file("late.pem", "# comment\n" + std::string(16384 - 20, '#') + "\n" + mark);
    std::string too_late = file("too-late.pem", std::string(4u << 20, '#') + "\n" + mark);
    std::string text = file("notes.txt", "not a certificate\n");
    std::string key = file("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n");
    std::string empty = file("empty.pem", "");
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string subdir = (dir / "certs").string();
    std::filesystem::create_directory(subdir);

    struct row {
        const char *what;
        std::string ca_file, ca_dir;
        const char *want; // NULL: accepted
    } rows[] = {
        {"a PEM bundle", pem, "", nullptr},
        {"a certificate past the first piece read", late, "", nullptr},
        {"a certificate only past 4 MiB", too_late, "", KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT},
        {"a text file", text, "", KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT},
        {"a key, no certificate", key, "", KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT},
        {"an empty file", empty, "", KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT},
        {"a directory as the file", subdir, "", KORVANE_HTTP_CURL_ERR_CA_FILE_NOT_FILE},
        {"a device", "/dev/null", "", KORVANE_HTTP_CURL_ERR_CA_FILE_NOT_FILE},
        {"a FIFO, never waited on", fifo, "", KORVANE_HTTP_CURL_ERR_CA_FILE_NOT_FILE},
        {"a missing file", (dir / "none.pem").string(), "",
         KORVANE_HTTP_CURL_ERR_CA_FILE_UNREADABLE},
        {"a directory", "", subdir, nullptr},
        {"a file as the directory", "", pem, KORVANE_HTTP_CURL_ERR_CA_DIR_NOT_DIR},
        {"a missing directory", "", (dir / "none").string(),
         KORVANE_HTTP_CURL_ERR_CA_DIR_UNREADABLE},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        transport t({.ca_file = r.ca_file.empty() ? nullptr : r.ca_file.c_str(),
                     .ca_dir = r.ca_dir.empty() ? nullptr : r.ca_dir.c_str()});
        if (r.want) {
            EXPECT_EQ(t.h, nullptr);
            EXPECT_EQ(t.error, r.want);
        } else {
            EXPECT_NE(t.h, nullptr) << t.error;
        }
    }
    std::filesystem::remove_all(dir);
}

// ---- limits --------------------------------------------------------------------

TEST_F(HttpCurl, LimitsUpToLongMaxMeanThirtyDays)
{
    transport huge({.connect_timeout_ms = LONG_MAX, .stall_ms = LONG_MAX, .timeout_ms = LONG_MAX});
    ASSERT_NE(huge.h, nullptr) << huge.error;
    for (const korvane_http *h : {huge.h, t.h}) {
        outcome o = run(h, {.url = at("/_test/redirect?to=%2F_test%2Fecho"), .timeout_ms = LONG_MAX,
                            .connect_timeout_ms = LONG_MAX, .stall_ms = LONG_MAX});
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        outcome d = run(h, {.url = at("/_test/echo")});
        EXPECT_EQ(d.code, 200) << d.err;
    }
}

} // namespace
