// SPDX-License-Identifier: MIT
// The libcurl transport's probe (korvane_http_curl_probe) against loopback:
// a plain port, TLS with every kind of certificate that does not verify, a
// plain port asked for TLS, a closed port, a port whose queue is full, one
// that never answers the handshake; its refusals; and the options record of
// the first release still taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "curl_fixture.h"

using namespace curltest;

namespace {

// One probe's findings, released with the object.
struct probe {
    korvane_http_curl_probe_result r{};
    int rc = -2;
    probe(const korvane_http *h, const std::string &url)
    {
        r.struct_size = sizeof r;
        rc = korvane_http_curl_probe(h, url.c_str(), &r);
    }
    ~probe() { korvane_http_curl_probe_release(&r); }
    probe(const probe &) = delete;
    probe &operator=(const probe &) = delete;
    static std::string s(const char *t) { return t ? t : "<null>"; }
    std::string error() const { return s(r.error); }
};

// A socket listening on 127.0.0.1 that never accepts; closed with the object.
struct listener {
    int fd = -1;
    int port = 0;
    explicit listener(int backlog)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd, backlog) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~listener()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string url(const char *scheme) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
    }
};

// A port nothing listens on: bound once, then closed.
int closed_port()
{
    listener l(1);
    return l.port;
}

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

class HttpCurlProbe : public HttpCurlTls {
protected:
    // A CA and a leaf for 127.0.0.1 it signed: name + ".pem"/".key" the
    // leaf, name + "-ca.pem" the CA.
    std::string make_signed(const std::string &name)
    {
        std::string d = dir.string() + "/";
        std::string ca = d + name + "-ca";
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30"
            " -subj /CN=Probe-CA -keyout " + ca + ".key -out " + ca + ".pem 2>/dev/null &&"
            " openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -subj /CN=leaf -keyout " + d + name + ".key -out " + d + name + ".csr 2>/dev/null &&"
            " printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + name + ".ext &&"
            " openssl x509 -req -in " + d + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
            ".key -CAcreateserial -days 30 -extfile " + d + name + ".ext -out " + d + name +
            ".pem 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return d + name;
    }
    // A self-signed certificate for 127.0.0.1 valid on two days of 2020.
    std::string make_expired(const std::string &name)
    {
        std::string d = dir.string() + "/" + name + ".ca/";
        std::filesystem::create_directory(d);
        FILE *f = fopen((d + "ca.cnf").c_str(), "w");
        fputs("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\n"
              "serial = serial\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n"
              "unique_subject = no\n[p]\ncommonName = supplied\n", f);
        fclose(f);
        std::string out = dir.string() + "/" + name;
        std::string cmd =
            "cd " + d + " && : > index.txt && echo 01 > serial &&"
            " openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -subj /CN=old -addext subjectAltName=IP:127.0.0.1 -keyout " + out + ".key"
            " -out r.csr 2>/dev/null && openssl ca -selfsign -keyfile " + out + ".key -in r.csr"
            " -startdate 20200101000000Z -enddate 20200102000000Z -config ca.cnf -batch -out " +
            out + ".pem 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

TEST(HttpCurlProbePlain, APlainPortIsResolvedAndConnected)
{
    test::standin srv;
    ASSERT_TRUE(srv.up());
    transport t;
    ASSERT_NE(t.h, nullptr) << t.error;
    probe p(t.h, srv.base() + "/jf?q=1");
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.r.outcome, KORVANE_HTTP_CURL_PROBE_OK) << p.error();
    EXPECT_EQ(probe::s(p.r.address), "127.0.0.1");
    EXPECT_EQ(p.r.port, srv.port());
    EXPECT_GE(p.r.resolve_us, 0);
    EXPECT_GE(p.r.connect_us, p.r.resolve_us);
    EXPECT_EQ(p.r.handshake_us, -1);
    EXPECT_EQ(p.r.tls_version, nullptr);
    EXPECT_EQ(p.r.cert_subject, nullptr);
    EXPECT_EQ(p.r.cert_expires, -1);
    EXPECT_EQ(p.r.cert_problem, KORVANE_HTTP_CURL_CERT_NONE);
    EXPECT_EQ(p.r.error, nullptr);
    // No request reached the server.
    EXPECT_EQ(stat_of(t.h, srv.base(), "requests"), 0);

    // By name, and over IPv6.
    probe named(t.h, srv.base("http", "localhost"));
    EXPECT_EQ(named.r.outcome, KORVANE_HTTP_CURL_PROBE_OK) << named.error();
    EXPECT_TRUE(probe::s(named.r.address) == "127.0.0.1" || probe::s(named.r.address) == "::1")
        << probe::s(named.r.address);
    test::standin six({"--host", "::1"});
    ASSERT_TRUE(six.up());
    probe v6(t.h, "http://[::1]:" + std::to_string(six.port()));
    EXPECT_EQ(v6.r.outcome, KORVANE_HTTP_CURL_PROBE_OK) << v6.error();
    EXPECT_EQ(probe::s(v6.r.address), "::1");
}

TEST(HttpCurlProbePlain, ConnectionFailuresEachHaveTheirOutcome)
{
    transport t({.connect_timeout_ms = 600});
    ASSERT_NE(t.h, nullptr) << t.error;

    probe refused(t.h, "http://127.0.0.1:" + std::to_string(closed_port()));
    ASSERT_EQ(refused.rc, 0);
    EXPECT_EQ(refused.r.outcome, KORVANE_HTTP_CURL_PROBE_REFUSED) << refused.error();
    EXPECT_EQ(refused.r.connect_us, -1);
    EXPECT_TRUE(has(refused.error(), "Couldn't connect to server")) << refused.error();
    EXPECT_EQ(refused.error().find('\n'), std::string::npos);

    // A queue that is full drops the next connection's SYN: it never stands.
    listener full(0);
    ASSERT_GT(full.port, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(full.port));
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(fd);
    }
    usleep(100 * 1000);
    auto t0 = clock_type::now();
    probe timed_out(t.h, full.url("http"));
    auto took = clock_type::now() - t0;
    EXPECT_EQ(timed_out.r.outcome, KORVANE_HTTP_CURL_PROBE_TIMED_OUT) << timed_out.error();
    EXPECT_EQ(timed_out.r.connect_us, -1);
    EXPECT_LT(took, std::chrono::seconds(5));
    for (int fd : fillers)
        close(fd);

    // A port that takes the connection and never answers the handshake.
    listener mute(8);
    probe silent(t.h, mute.url("https"));
    EXPECT_EQ(silent.r.outcome, KORVANE_HTTP_CURL_PROBE_TIMED_OUT) << silent.error();
    EXPECT_GE(silent.r.connect_us, 0);
    EXPECT_EQ(silent.r.handshake_us, -1);
}

TEST(HttpCurlProbePlain, RefusedCallsAndAddresses)
{
    transport t;
    ASSERT_NE(t.h, nullptr) << t.error;
    korvane_http_curl_probe_result r{};
    r.struct_size = sizeof r;
    r.outcome = 77;
    EXPECT_EQ(korvane_http_curl_probe(t.h, nullptr, &r), -1);
    EXPECT_EQ(korvane_http_curl_probe(nullptr, "http://127.0.0.1:1", &r), -1);
    EXPECT_EQ(korvane_http_curl_probe(korvane_http_fake(), "http://127.0.0.1:1", &r), -1);
    EXPECT_EQ(korvane_http_curl_probe(t.h, "http://127.0.0.1:1", nullptr), -1);
    r.struct_size = KORVANE_HTTP_CURL_PROBE_SIZE_1_1 - 1;
    EXPECT_EQ(korvane_http_curl_probe(t.h, "http://127.0.0.1:1", &r), -1);
    EXPECT_EQ(r.outcome, 77) << "a refused call writes nothing";
    korvane_http_curl_probe_release(&r); // too short: left alone
    korvane_http_curl_probe_release(nullptr);

    for (const char *url : {"ftp://127.0.0.1/", "not an address", "http://", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        probe p(t.h, url);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.r.outcome, KORVANE_HTTP_CURL_PROBE_BAD_URL);
        EXPECT_EQ(p.error(), KORVANE_HTTP_CURL_ERR_PROBE_URL);
        EXPECT_EQ(p.r.resolve_us, -1);
    }
    // What a URL holds beyond host and port goes nowhere, and no text holds it.
    test::standin srv;
    ASSERT_TRUE(srv.up());
    probe p(t.h, "http://user:s3cret-pw@127.0.0.1:" + std::to_string(srv.port()) +
                     "/x?api_key=s3cret-key");
    EXPECT_EQ(p.r.outcome, KORVANE_HTTP_CURL_PROBE_OK) << p.error();
    EXPECT_EQ(stat_of(t.h, srv.base(), "requests"), 0);
    probe gone(t.h, "http://user:s3cret-pw@127.0.0.1:" + std::to_string(closed_port()) +
                        "/x?api_key=s3cret-key");
    EXPECT_EQ(gone.r.outcome, KORVANE_HTTP_CURL_PROBE_REFUSED);
    EXPECT_FALSE(has(gone.error(), "s3cret")) << gone.error();
}

// Each certificate that does not verify, read all the same; a verified one;
// and the instance's insecure option changing nothing.
TEST_F(HttpCurlProbe, CertificatesAreReadAndJudged)
{
    std::string good = make_cert("good", "IP:127.0.0.1,DNS:localhost");
    std::string other = make_cert("other", "DNS:elsewhere.invalid");
    std::string leaf = make_signed("leaf");
    std::string old = make_expired("old");
    std::string good_pem = good + ".pem", other_pem = other + ".pem", old_pem = old + ".pem";
    std::string ca_pem = leaf + "-ca.pem";
    struct row {
        const char *what;
        std::string cert;
        const char *ca_file;
        int insecure;
        int outcome, problem;
        const char *subject, *error;
    } rows[] = {
        {"trusted", good, good_pem.c_str(), 0, KORVANE_HTTP_CURL_PROBE_OK,
         KORVANE_HTTP_CURL_CERT_NONE, "CN = standin", nullptr},
        {"self-signed", good, nullptr, 0, KORVANE_HTTP_CURL_PROBE_CERT,
         KORVANE_HTTP_CURL_CERT_SELF_SIGNED, "CN = standin", "self-signed certificate"},
        {"self-signed, insecure instance", good, nullptr, 1, KORVANE_HTTP_CURL_PROBE_CERT,
         KORVANE_HTTP_CURL_CERT_SELF_SIGNED, "CN = standin", "self-signed certificate"},
        {"unknown CA", leaf, nullptr, 0, KORVANE_HTTP_CURL_PROBE_CERT,
         KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER, "CN = leaf", "issuer"},
        {"its CA trusted", leaf, ca_pem.c_str(), 0, KORVANE_HTTP_CURL_PROBE_OK,
         KORVANE_HTTP_CURL_CERT_NONE, "CN = leaf", nullptr},
        {"another name", other, other_pem.c_str(), 0, KORVANE_HTTP_CURL_PROBE_CERT,
         KORVANE_HTTP_CURL_CERT_NAME_MISMATCH, "CN = standin", "target host name"},
        {"expired", old, old_pem.c_str(), 0, KORVANE_HTTP_CURL_PROBE_CERT,
         KORVANE_HTTP_CURL_CERT_EXPIRED, "CN = old", "expired"},
    };
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        test::standin srv(tls_args(r.cert));
        ASSERT_TRUE(srv.up());
        transport t({.insecure = r.insecure, .ca_file = r.ca_file});
        ASSERT_NE(t.h, nullptr) << t.error;
        probe p(t.h, srv.base("https"));
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.r.outcome, r.outcome) << p.error();
        EXPECT_EQ(p.r.cert_problem, r.problem);
        EXPECT_EQ(probe::s(p.r.cert_subject), r.subject);
        EXPECT_NE(p.r.cert_issuer, nullptr);
        EXPECT_TRUE(has(probe::s(p.r.tls_version), "TLS")) << probe::s(p.r.tls_version);
        EXPECT_GE(p.r.connect_us, 0);
        EXPECT_GE(p.r.handshake_us, 0);
        if (r.error)
            EXPECT_TRUE(has(p.error(), r.error)) << p.error();
        else
            EXPECT_EQ(p.r.error, nullptr) << p.error();
        if (r.problem == KORVANE_HTTP_CURL_CERT_EXPIRED) {
            EXPECT_EQ(p.r.cert_expires, 1577923200); // 2020-01-02T00:00:00Z
        } else {
            // Two days (30 for the CA's leaf) from now, give or take one.
            EXPECT_GT(p.r.cert_expires, now + 86400);
            EXPECT_LT(p.r.cert_expires, now + 31 * 86400);
        }
        if (r.cert == other) {
            EXPECT_EQ(probe::s(p.r.cert_names), "DNS:elsewhere.invalid");
        }
    }
}

TEST_F(HttpCurlProbe, APlainPortAskedForTlsIsNotTls)
{
    test::standin srv;
    ASSERT_TRUE(srv.up());
    transport t;
    ASSERT_NE(t.h, nullptr) << t.error;
    probe p(t.h, srv.base("https"));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.r.outcome, KORVANE_HTTP_CURL_PROBE_NOT_TLS) << p.error();
    EXPECT_TRUE(has(p.error(), "wrong version number")) << p.error();
    EXPECT_GE(p.r.resolve_us, 0);
    EXPECT_GE(p.r.connect_us, 0) << "the connection stood before the handshake failed";
    EXPECT_EQ(p.r.handshake_us, -1);
    EXPECT_EQ(p.r.cert_subject, nullptr);
}

// ---- the options record of every published size ----------------------------

// The options record exactly as the first release's header declared it.
struct options_1_0 {
    uint32_t struct_size;
    int insecure;
    const char *ca_file;
    const char *ca_dir;
    long connect_timeout_ms;
    long stall_ms;
    long timeout_ms;
    int max_redirects;
    const char *proxy;
    const char *user_agent;
    size_t recv_buffer;
};

TEST(HttpCurlOptions, RecordsOfTheFirstReleaseAndOfLaterHeadersAreTaken)
{
    static_assert(sizeof(options_1_0) == KORVANE_HTTP_CURL_OPTIONS_SIZE_1_0);
    static_assert(sizeof(korvane_http_curl_options) >= KORVANE_HTTP_CURL_OPTIONS_SIZE_1_0);
    test::standin srv;
    ASSERT_TRUE(srv.up());
    std::string redirect = srv.base() + "/_test/redirect?code=302";

    // The first release's record, placed so that its last byte ends a page
    // and the page after it is not readable: a reader that looks further
    // faults.
    long page = sysconf(_SC_PAGESIZE);
    void *mem = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char *>(mem) + page, static_cast<size_t>(page), PROT_NONE), 0);
    auto *old = reinterpret_cast<options_1_0 *>(static_cast<char *>(mem) + page -
                                                sizeof(options_1_0));
    memset(old, 0, sizeof *old);
    old->struct_size = sizeof *old;
    old->max_redirects = 0; // the redirect is the answer
    old->user_agent = "first-release/1.0";
    char *err = nullptr;
    const korvane_http *h =
        korvane_http_curl_new(reinterpret_cast<const korvane_http_curl_options *>(old), &err);
    ASSERT_NE(h, nullptr) << (err ? err : "");
    outcome o = run(h, {.url = redirect});
    EXPECT_EQ(o.code, 302) << "the old record's max_redirects 0 holds";
    o = run(h, {.url = srv.base() + "/_test/echo"});
    EXPECT_TRUE(has(o.body(), "first-release/1.0")) << o.body();
    korvane_http_curl_free(h);

    // One byte short of it is refused.
    old->struct_size = sizeof *old - 1;
    h = korvane_http_curl_new(reinterpret_cast<const korvane_http_curl_options *>(old), &err);
    EXPECT_EQ(h, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, KORVANE_HTTP_CURL_ERR_SHORT_RECORD);
    free(err);
    err = nullptr;
    munmap(mem, static_cast<size_t>(page) * 2);

    // A newer header's longer record: what this revision knows is read,
    // what follows it is not looked at.
    struct newer {
        korvane_http_curl_options o;
        unsigned char later[64];
    } n;
    memset(&n, 0xA5, sizeof n);
    memset(&n.o, 0, sizeof n.o);
    n.o.struct_size = sizeof n;
    n.o.max_redirects = 0;
    h = korvane_http_curl_new(&n.o, &err);
    ASSERT_NE(h, nullptr) << (err ? err : "");
    EXPECT_EQ(run(h, {.url = redirect}).code, 302);
    korvane_http_curl_free(h);
    // And the record of this header, whole, with every default.
    korvane_http_curl_options cur{};
    cur.struct_size = sizeof cur;
    cur.max_redirects = -1;
    h = korvane_http_curl_new(&cur, &err);
    ASSERT_NE(h, nullptr) << (err ? err : "");
    EXPECT_EQ(run(h, {.url = redirect}).code, 200) << "the default follows the redirect";
    korvane_http_curl_free(h);
}

} // namespace
