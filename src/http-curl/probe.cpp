// SPDX-License-Identifier: MIT
// korvane_http_curl_probe: one connection set up and closed again, no
// request sent, to tell how far an address gets (name, connection, TLS) and
// what its certificate says. Each connection is a handle of its own, outside
// the instance's shared cache, so nothing here touches the instance's state
// beyond reading its options.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "http_curl.h"

namespace kvcurl {

namespace {

constexpr size_t kTextMax = KORVANE_HTTP_CURL_PROBE_TEXT_MAX;
constexpr char kTlsLine[] = "SSL connection using ";

int64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A certificate text as the probe hands it out: at most kTextMax bytes, a
// control byte as '?', so that it stays one line whatever the server wrote.
struct text {
    char s[kTextMax + 1] = "";
    bool set = false;
    void put(const char *from)
    {
        size_t n = 0;
        for (; from[n] && n < kTextMax; n++) {
            unsigned char c = static_cast<unsigned char>(from[n]);
            s[n] = c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
        }
        s[n] = '\0';
        set = true;
    }
};

// What one connection gave.
struct attempt {
    CURLcode rc = CURLE_FAILED_INIT;
    char errbuf[CURL_ERROR_SIZE] = "";
    int64_t start_us = 0;
    int64_t first_tls_out_us = -1; // when the first TLS record went out: connected by then
    char tls_version[32] = "";
    curl_off_t lookup = 0, connect = 0, appconnect = 0;
    long verify_result = 0, os_errno = 0, port = 0;
    char ip[64] = "";
    text subject, issuer, names;
    int64_t expires = -1;
};

int on_debug(CURL *, curl_infotype type, char *data, size_t n, void *user)
{
    attempt &a = *static_cast<attempt *>(user);
    if (type == CURLINFO_SSL_DATA_OUT && a.first_tls_out_us < 0)
        a.first_tls_out_us = now_us() - a.start_us;
    // libcurl says which version the handshake agreed on in one line of its
    // own ("SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384"; GnuTLS
    // writes "(TLS1.3)-(...)"), whatever the TLS library.
    constexpr size_t kLen = sizeof kTlsLine - 1;
    if (type != CURLINFO_TEXT || a.tls_version[0] || n <= kLen || memcmp(data, kTlsLine, kLen) != 0)
        return 0;
    size_t i = kLen, w = 0;
    if (i < n && data[i] == '(')
        i++;
    for (; i < n && w + 1 < sizeof a.tls_version; i++) {
        char c = data[i];
        bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        if (!word)
            break;
        a.tls_version[w++] = c;
    }
    a.tls_version[w] = '\0';
    return 0;
}

struct easy_guard {
    CURL *e;
    ~easy_guard() { curl_easy_cleanup(e); }
};

// Reads the server certificate's fields from the first entry of libcurl's
// certificate chain (lines "Name:value").
void read_certificate(CURL *e, attempt &a)
{
    curl_certinfo *ci = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &ci) != CURLE_OK || !ci || ci->num_of_certs < 1)
        return;
    for (curl_slist *l = ci->certinfo[0]; l; l = l->next) {
        const char *line = l->data;
        const char *colon = line ? strchr(line, ':') : nullptr;
        if (!colon)
            continue;
        size_t n = static_cast<size_t>(colon - line);
        auto is = [&](const char *key) { return strlen(key) == n && memcmp(line, key, n) == 0; };
        if (is("Subject"))
            a.subject.put(colon + 1);
        else if (is("Issuer"))
            a.issuer.put(colon + 1);
        else if (is("X509v3 Subject Alternative Name"))
            a.names.put(colon + 1);
        else if (is("Expire date")) {
            time_t t = curl_getdate(colon + 1, nullptr);
            a.expires = t < 0 ? -1 : static_cast<int64_t>(t);
        }
    }
}

// One connection to url, verified or not; everything it tells in a.
void connect_once(const instance &in, const char *url, bool https, bool verify, attempt &a)
{
    easy_guard g{curl_easy_init()};
    if (!g.e) {
        a.rc = CURLE_OUT_OF_MEMORY;
        return;
    }
    setter set{g.e};
    set(CURLOPT_URL, url)(CURLOPT_PROTOCOLS_STR, "http,https")(CURLOPT_CONNECT_ONLY, 1L);
    set(CURLOPT_NOSIGNAL, 1L)(CURLOPT_ERRORBUFFER, a.errbuf);
    set(CURLOPT_CONNECTTIMEOUT_MS, in.connect_ms)(CURLOPT_TIMEOUT_MS, in.connect_ms);
    set(CURLOPT_FRESH_CONNECT, 1L)(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_VERBOSE, 1L)(CURLOPT_DEBUGFUNCTION, on_debug)(CURLOPT_DEBUGDATA, &a);
    set(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L)(CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (https)
        set(CURLOPT_CERTINFO, 1L);
    if (in.ca_file)
        set(CURLOPT_CAINFO, in.ca_file);
    if (in.ca_dir)
        set(CURLOPT_CAPATH, in.ca_dir);
    if (in.proxy)
        set(CURLOPT_PROXY, in.proxy);
    if (in.user_agent && in.user_agent[0])
        set(CURLOPT_USERAGENT, in.user_agent);
    if (set.rc != CURLE_OK) {
        a.rc = set.rc;
        return;
    }
    // The handshake offers what a request's would (ALPN for HTTP/2).
    curl_easy_setopt(g.e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    a.start_us = now_us();
    a.rc = curl_easy_perform(g.e);
    curl_easy_getinfo(g.e, CURLINFO_NAMELOOKUP_TIME_T, &a.lookup);
    curl_easy_getinfo(g.e, CURLINFO_CONNECT_TIME_T, &a.connect);
    curl_easy_getinfo(g.e, CURLINFO_APPCONNECT_TIME_T, &a.appconnect);
    curl_easy_getinfo(g.e, CURLINFO_SSL_VERIFYRESULT, &a.verify_result);
    curl_easy_getinfo(g.e, CURLINFO_OS_ERRNO, &a.os_errno);
    curl_easy_getinfo(g.e, CURLINFO_PRIMARY_PORT, &a.port);
    char *ip = nullptr;
    if (curl_easy_getinfo(g.e, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
        put_text(a.ip, sizeof a.ip, ip);
    if (https)
        read_certificate(g.e, a);
}

bool has(const char *s, const char *part) { return strstr(s, part) != nullptr; }

// A handshake answered by something that does not speak TLS: the TLS
// library's words for a first record that is no TLS record.
constexpr const char *kNotTls[] = {"wrong version number", "packet length too long",
                                  "record layer failure", "unknown protocol",
                                  "unexpected TLS packet", "TLS packet with unexpected length"};

bool not_tls(const char *err)
{
    for (const char *t : kNotTls)
        if (has(err, t))
            return true;
    return false;
}

constexpr const char *kOpenSslFamily[] = {"OpenSSL", "LibreSSL", "BoringSSL", "quictls"};

bool openssl_family()
{
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    const char *ssl = v && v->ssl_version ? v->ssl_version : "";
    for (const char *name : kOpenSslFamily)
        if (strncmp(ssl, name, strlen(name)) == 0)
            return true;
    return false;
}

// Why a certificate failed to verify, from libcurl's text and, with an
// OpenSSL-family library, its verification code.
int cert_problem(const attempt &a)
{
    const char *t = a.errbuf;
    if (a.rc == CURLE_SSL_CACERT_BADFILE)
        return KORVANE_HTTP_CURL_CERT_NO_STORE;
    // The host name is libcurl's own check, after the chain verified.
    if (has(t, "subject name") && has(t, "match"))
        return KORVANE_HTTP_CURL_CERT_NAME_MISMATCH;
    if (openssl_family()) {
        switch (a.verify_result) {
        case 18: return KORVANE_HTTP_CURL_CERT_SELF_SIGNED;     // depth zero self-signed
        case 2: case 19: case 20: case 21: return KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER;
        case 10: return KORVANE_HTTP_CURL_CERT_EXPIRED;
        case 9: return KORVANE_HTTP_CURL_CERT_NOT_YET_VALID;
        case 62: case 64: return KORVANE_HTTP_CURL_CERT_NAME_MISMATCH;
        default: break;
        }
    }
    if (has(t, "in certificate chain") || has(t, "issuer") || has(t, "unable to verify the first"))
        return KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER;
    if (has(t, "self-signed") || has(t, "self signed"))
        return KORVANE_HTTP_CURL_CERT_SELF_SIGNED;
    if (has(t, "expired"))
        return KORVANE_HTTP_CURL_CERT_EXPIRED;
    if (has(t, "not yet valid"))
        return KORVANE_HTTP_CURL_CERT_NOT_YET_VALID;
    return KORVANE_HTTP_CURL_CERT_OTHER;
}

int outcome_of(const attempt &a, bool https)
{
    switch (a.rc) {
    case CURLE_OK: return KORVANE_HTTP_CURL_PROBE_OK;
    case CURLE_OUT_OF_MEMORY: return KORVANE_HTTP_CURL_PROBE_MEMORY;
    case CURLE_COULDNT_RESOLVE_HOST: return KORVANE_HTTP_CURL_PROBE_UNRESOLVED;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: return KORVANE_HTTP_CURL_PROBE_PROXY;
    case CURLE_OPERATION_TIMEDOUT: return KORVANE_HTTP_CURL_PROBE_TIMED_OUT;
    case CURLE_COULDNT_CONNECT:
        switch (a.os_errno) {
        case ECONNREFUSED: return KORVANE_HTTP_CURL_PROBE_REFUSED;
        case ETIMEDOUT: return KORVANE_HTTP_CURL_PROBE_TIMED_OUT;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL: return KORVANE_HTTP_CURL_PROBE_UNREACHABLE;
        default: return KORVANE_HTTP_CURL_PROBE_OTHER;
        }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return KORVANE_HTTP_CURL_PROBE_CERT;
    case CURLE_SSL_CONNECT_ERROR:
        return not_tls(a.errbuf) ? KORVANE_HTTP_CURL_PROBE_NOT_TLS : KORVANE_HTTP_CURL_PROBE_TLS;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        // Connected, then the server went away in the middle of the handshake.
        return https ? KORVANE_HTTP_CURL_PROBE_TLS : KORVANE_HTTP_CURL_PROBE_OTHER;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return KORVANE_HTTP_CURL_PROBE_BAD_URL;
    default: return KORVANE_HTTP_CURL_PROBE_OTHER;
    }
}

int64_t us(curl_off_t v) { return v > 0 ? static_cast<int64_t>(v) : -1; }

// The texts of r, freed and set to NULL.
void free_texts(korvane_http_curl_probe_result &r)
{
    char **texts[] = {&r.address,     &r.tls_version, &r.cert_subject,
                      &r.cert_issuer, &r.cert_names,  &r.error};
    for (char **p : texts) {
        free(*p);
        *p = nullptr;
    }
}

// A heap copy of s into *to ("" leaves NULL); false when memory ran out.
bool give(char **to, const char *s)
{
    if (!s || !s[0])
        return true;
    *to = korvane_strdup(s);
    return *to != nullptr;
}

void set_outcome_memory(korvane_http_curl_probe_result &r)
{
    free_texts(r);
    r.outcome = KORVANE_HTTP_CURL_PROBE_MEMORY;
    r.error = korvane_strdup(KORVANE_HTTP_CURL_ERR_PROBE_MEMORY);
}

void start(korvane_http_curl_probe_result &r)
{
    r.outcome = KORVANE_HTTP_CURL_PROBE_OTHER;
    r.resolve_us = r.connect_us = r.handshake_us = -1;
    r.address = r.tls_version = r.cert_subject = r.cert_issuer = r.cert_names = r.error = nullptr;
    r.port = 0;
    r.cert_problem = KORVANE_HTTP_CURL_CERT_NONE;
    r.cert_expires = -1;
}

// Fills r from the verified connection (first) and, after a certificate
// that did not verify, the unverified one (second); false when memory ran out.
bool fill(korvane_http_curl_probe_result &r, const attempt &first, const attempt *second,
          bool https)
{
    r.outcome = outcome_of(first, https);
    if (r.outcome == KORVANE_HTTP_CURL_PROBE_MEMORY)
        return false;
    const bool resolved = first.rc != CURLE_COULDNT_RESOLVE_HOST && (first.lookup > 0 || first.ip[0]);
    r.resolve_us = resolved ? us(first.lookup) : -1;
    r.connect_us = us(first.connect);
    // libcurl keeps no connect time for a connection whose handshake failed;
    // the first TLS record went out once it stood.
    if (r.connect_us < 0 && https && first.first_tls_out_us >= 0)
        r.connect_us = first.first_tls_out_us;
    const attempt &tls = second && second->rc == CURLE_OK ? *second : first;
    if (tls.rc == CURLE_OK && https && tls.appconnect > 0 && tls.connect > 0)
        r.handshake_us = static_cast<int64_t>(tls.appconnect - tls.connect);
    if (r.connect_us < 0 && &tls != &first)
        r.connect_us = us(second->connect);
    r.port = first.port ? first.port : tls.port;
    if (r.outcome == KORVANE_HTTP_CURL_PROBE_CERT)
        r.cert_problem = cert_problem(first);
    const attempt &cert = tls.subject.set ? tls : first;
    r.cert_expires = cert.expires;
    if (!give(&r.address, first.ip[0] ? first.ip : tls.ip) || !give(&r.tls_version, tls.tls_version) ||
        !give(&r.cert_subject, cert.subject.s) || !give(&r.cert_issuer, cert.issuer.s) ||
        !give(&r.cert_names, cert.names.s))
        return false;
    if (r.outcome != KORVANE_HTTP_CURL_PROBE_OK) {
        char line[256];
        if (r.outcome == KORVANE_HTTP_CURL_PROBE_BAD_URL)
            put_text(line, sizeof line, KORVANE_HTTP_CURL_ERR_PROBE_URL);
        else
            libcurl_text(line, sizeof line, first.errbuf, first.rc);
        line[strcspn(line, "\r\n")] = '\0';
        if (!give(&r.error, line[0] ? line : curl_easy_strerror(first.rc)))
            return false;
    }
    return true;
}

} // namespace

} // namespace kvcurl

extern "C" int korvane_http_curl_probe(const korvane_http *http, const char *url,
                                       korvane_http_curl_probe_result *out)
{
    using namespace kvcurl;
    if (!out || out->struct_size < KORVANE_HTTP_CURL_PROBE_SIZE_1_1 || !url)
        return -1;
    const instance *in = instance_of(http);
    if (!in)
        return -1;
    korvane_http_curl_probe_result &r = *out;
    start(r);
    t_curl_oom = false;
    origin o = origin_of(url);
    if (!o.ok && t_curl_oom) {
        set_outcome_memory(r);
        return 0;
    }
    if (!o.ok) {
        r.outcome = KORVANE_HTTP_CURL_PROBE_BAD_URL;
        if (!(r.error = korvane_strdup(KORVANE_HTTP_CURL_ERR_PROBE_URL)))
            set_outcome_memory(r);
        return 0;
    }
    const bool https = strcmp(o.scheme, "https") == 0;
    attempt first;
    connect_once(*in, url, https, true, first);
    // A certificate that does not verify is read without the check, so that
    // the user learns what it says.
    attempt second;
    const bool again = https && (first.rc == CURLE_PEER_FAILED_VERIFICATION ||
                                 first.rc == CURLE_SSL_CACERT_BADFILE);
    if (again)
        connect_once(*in, url, https, false, second);
    if (t_curl_oom || (again && second.rc == CURLE_OUT_OF_MEMORY) ||
        !fill(r, first, again ? &second : nullptr, https))
        set_outcome_memory(r);
    return 0;
}

extern "C" void korvane_http_curl_probe_release(korvane_http_curl_probe_result *r)
{
    if (!r || r->struct_size < KORVANE_HTTP_CURL_PROBE_SIZE_1_1)
        return;
    kvcurl::free_texts(*r);
}
