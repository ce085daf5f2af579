/* SPDX-License-Identifier: MIT */
/*
 * korvane-http-curl.h - a ready korvane_http over libcurl, for hosts.
 *
 *     korvane_http_curl_options o;
 *     memset(&o, 0, sizeof o);                    (0: the defaults)
 *     o.struct_size = sizeof o;
 *     o.max_redirects = -1;                       (-1: 5 hops; 0: none)
 *     char *err = NULL;
 *     const korvane_http *h = korvane_http_curl_new(&o, &err);
 *     if (!h) { fprintf(stderr, "%s\n", err); free(err); return 1; }
 *     lcjelly_set_io(korvane_io_over_http(h, NULL));
 *     ...
 *     lcjelly_set_io(NULL);
 *     korvane_http_curl_free(h);
 *
 * Link libkorvane-http-curl.a (pkg-config lcjelly-curl, or the CMake target
 * lcjelly::korvane_http_curl); it needs libcurl and the support layer.
 *
 * What one instance does:
 * - TLS verified against the system's CA store (or the CA file or directory
 *   given); HTTP/2 where the server offers it over TLS, HTTP/1.1 otherwise.
 * - Connections, DNS answers and TLS sessions kept in one cache that every
 *   request of the instance shares, from any number of threads at once, so
 *   the requests of one operation and of later ones reuse connections.
 * - Redirects followed here, for every method: at most max_redirects hops,
 *   only to http and https, never from https to http. The Authorization
 *   header (and the other credential headers: Cookie, Proxy-Authorization,
 *   X-Emby-Authorization, X-Emby-Token, X-MediaBrowser-Token), the request's
 *   username and password and any request body go only to the host the
 *   request named: the same host name and port, or https on that host name
 *   when the request named http (any port). Once a redirect left that host,
 *   later hops are treated as elsewhere too. A GET or HEAD redirected
 *   elsewhere goes without them; 303 (and 301/302 after a POST) turn the
 *   request into a GET without body; a redirect that would carry any other
 *   method or a body elsewhere is refused with an error, not followed. The
 *   sinks see only the final answer; with max_redirects 0 a 3xx is the answer.
 *   After a redirect away from the named host, ":redirected-to" follows
 *   ":status" with the origin the answer came from (korvane-http.h).
 *   A followed redirect's body is never read: its exchange ends with its
 *   header block, and its connection is closed rather than reused (what
 *   arrived with the headers, at most recv_buffer bytes, is dropped unread).
 *   A host name counts as the named one only as spelled (letter case aside):
 *   an IPv6 zone ("[fe80::1%25eth0]") must be the same, byte for byte, and
 *   another spelling of one host (punycode, a trailing dot) is another host.
 * - Header lines: a status line counts only at the start of a header block,
 *   and nothing after the body (chunked trailers) is reported.
 * - Time limits: connection set-up (connect_timeout_ms), no byte moving in
 *   either direction on the connection, headers included (stall_ms), and the
 *   whole exchange, redirects included (timeout_ms). A request's own non-zero
 *   limits take precedence over the instance's; any limit above 30 days
 *   counts as 30 days.
 * - The body streams into on_body as it arrives; a sink's non-zero return
 *   ends the exchange, which still counts as completed.
 *
 * Error texts (from korvane_http_curl_new and from request) are one line,
 * never quote a URL, a header or a password, and are released with free()
 * (request's with the interface's free_buf, which is free()). The texts the
 * transport writes itself are the KORVANE_HTTP_CURL_ERR_* below, stable
 * across releases; "%d" and "%ld" stand for a number. Any other text of a
 * failed request is libcurl's own description of a failure below HTTP
 * (connection refused, TLS, DNS), with every quoted part of it replaced by
 * '...' since libcurl quotes URLs there, or libcurl's fixed text for its
 * error code (curl_easy_strerror) when even that would leave an address.
 */
#ifndef KORVANE_HTTP_CURL_H
#define KORVANE_HTTP_CURL_H

#include <stddef.h>
#include <stdint.h>

#include "korvane-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- fixed error texts ----------------------------------------------------
 * korvane_http_curl_new: */
#define KORVANE_HTTP_CURL_ERR_SHORT_RECORD "korvane_http_curl: options record too short"
#define KORVANE_HTTP_CURL_ERR_NEGATIVE_LIMIT "korvane_http_curl: a time limit is negative"
#define KORVANE_HTTP_CURL_ERR_REDIRECTS \
    "korvane_http_curl: max_redirects must be -1 or 0 to 100"
#define KORVANE_HTTP_CURL_ERR_RECV_BUFFER \
    "korvane_http_curl: recv_buffer must be 0 or 1024 to 10485760 bytes"
#define KORVANE_HTTP_CURL_ERR_CA_FILE_UNREADABLE "korvane_http_curl: the CA file cannot be read"
#define KORVANE_HTTP_CURL_ERR_CA_FILE_NOT_FILE \
    "korvane_http_curl: the CA file is not a regular file"
#define KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT \
    "korvane_http_curl: the CA file holds no PEM certificate"
#define KORVANE_HTTP_CURL_ERR_CA_DIR_UNREADABLE \
    "korvane_http_curl: the CA directory cannot be read"
#define KORVANE_HTTP_CURL_ERR_CA_DIR_NOT_DIR \
    "korvane_http_curl: the CA directory is not a directory"
#define KORVANE_HTTP_CURL_ERR_PROXY_SCHEME \
    "korvane_http_curl: the proxy's scheme must be http, https, socks4, socks4a, socks5 or socks5h"
#define KORVANE_HTTP_CURL_ERR_PROXY_SYNTAX "korvane_http_curl: the proxy is not a valid URL"
#define KORVANE_HTTP_CURL_ERR_NO_LIBCURL \
    "korvane_http_curl: libcurl with http and https is not available"
#define KORVANE_HTTP_CURL_ERR_NEW_MEMORY "korvane_http_curl: out of memory"
/* request: */
#define KORVANE_HTTP_CURL_ERR_BAD_REQUEST "bad request"
#define KORVANE_HTTP_CURL_ERR_BAD_METHOD "bad method"
#define KORVANE_HTTP_CURL_ERR_BAD_HEADER "bad header line"
#define KORVANE_HTTP_CURL_ERR_MEMORY "out of memory"
#define KORVANE_HTTP_CURL_ERR_REFUSED "libcurl refused the request: %s" /* libcurl's fixed text */
#define KORVANE_HTTP_CURL_ERR_STALLED "no data moved for %ld ms (stalled)"
#define KORVANE_HTTP_CURL_ERR_REDIRECT_TIMEOUT "timed out following redirects"
#define KORVANE_HTTP_CURL_ERR_TOO_MANY_REDIRECTS "more than %d redirects"
#define KORVANE_HTTP_CURL_ERR_REDIRECT_SCHEME "redirect to an address that is not http or https"
#define KORVANE_HTTP_CURL_ERR_REDIRECT_LOCATION "redirect without a usable Location"
#define KORVANE_HTTP_CURL_ERR_REDIRECT_LONG_HOST \
    "redirect to a host name longer than 255 bytes; not followed"
#define KORVANE_HTTP_CURL_ERR_REDIRECT_UNCHECKED \
    "redirect from an address whose host cannot be checked; not followed"
#define KORVANE_HTTP_CURL_ERR_HTTPS_TO_HTTP "redirect from https to plain http refused"
#define KORVANE_HTTP_CURL_ERR_RESEND_ELSEWHERE \
    "redirect would resend the request and its body to another host; not followed"
#define KORVANE_HTTP_CURL_ERR_HELD_TOO_LONG "the redirect's header block is longer than 256 KiB"
#define KORVANE_HTTP_CURL_ERR_LONG_HEADER \
    "the server sent a header line longer than 100 KiB; not accepted"
/* Only when the host set up libcurl's global state (curl_global_init) before
 * the first instance: the transport then cannot tell libcurl's two reasons
 * for this failure apart. */
#define KORVANE_HTTP_CURL_ERR_LONG_HEADER_OR_MEMORY \
    "a header line longer than 100 KiB, or out of memory"

/* Defaults applied where an options field is 0 (or -1 for max_redirects). */
#define KORVANE_HTTP_CURL_CONNECT_MS 10000L
#define KORVANE_HTTP_CURL_STALL_MS 30000L
#define KORVANE_HTTP_CURL_TIMEOUT_MS 600000L
#define KORVANE_HTTP_CURL_REDIRECTS 5
#define KORVANE_HTTP_CURL_MAX_REDIRECTS 100
#define KORVANE_HTTP_CURL_RECV_BUFFER (256u * 1024u)
/* Every time limit, of the options or of a request, above this counts as
 * this: 30 days (LONG_MAX as "no limit" is fine). */
#define KORVANE_HTTP_CURL_MAX_LIMIT_MS 2592000000L

/*
 * Options of one instance. Versioned: struct_size is the sizeof the writer
 * compiled; a zeroed record with struct_size set asks for every default.
 * Any struct_size from KORVANE_HTTP_CURL_OPTIONS_SIZE_1_0 (the record of
 * the first release, which ends with recv_buffer) up is taken: the fields
 * a shorter record lacks take their defaults, and the bytes past this
 * revision's record, which a newer header's fields occupy, are not read.
 * Texts are copied at creation.
 */
typedef struct korvane_http_curl_options {
    uint32_t struct_size;    /* sizeof(korvane_http_curl_options) of the writer */
    int insecure;            /* 1: verify neither certificate nor host name; any
                                other value verifies both */
    const char *ca_file;     /* PEM bundle to trust instead of the system's; NULL.
                                A regular file with a "-----BEGIN CERTIFICATE-----"
                                line in its first 4 MiB */
    const char *ca_dir;      /* directory of hashed CA certificates; NULL */
    long connect_timeout_ms; /* 0: KORVANE_HTTP_CURL_CONNECT_MS */
    long stall_ms;           /* 0: KORVANE_HTTP_CURL_STALL_MS */
    long timeout_ms;         /* 0: KORVANE_HTTP_CURL_TIMEOUT_MS */
    int max_redirects;       /* -1: KORVANE_HTTP_CURL_REDIRECTS; 0: none followed;
                                at most KORVANE_HTTP_CURL_MAX_REDIRECTS */
    /* NULL: libcurl's environment rules (http_proxy, HTTPS_PROXY, ALL_PROXY,
     * NO_PROXY, as curl(1) reads them); "": no proxy whatever the
     * environment says; otherwise the proxy's URL ("http://host:3128",
     * "socks5h://host"), credentials in it allowed: its scheme one of http,
     * https, socks4, socks4a, socks5, socks5h (and libcurl's socks for
     * socks4), or none for http ("host:3128"). */
    const char *proxy;
    const char *user_agent;  /* NULL: "lcjelly/1.0"; "": no User-Agent line */
    size_t recv_buffer;      /* bytes per receive; 0: KORVANE_HTTP_CURL_RECV_BUFFER;
                                1024 to 10485760 */
} korvane_http_curl_options;

/* The size of the options record as the first release published it: a host
 * built against that header passes this as struct_size. */
#define KORVANE_HTTP_CURL_OPTIONS_SIZE_1_0 \
    (offsetof(korvane_http_curl_options, recv_buffer) + sizeof(size_t))

/*
 * A new instance, or NULL with a one-line text in *out_err (when out_err is
 * not NULL; released with free(), and NULL itself if even that text could
 * not be made). NULL opt: every default. Refused: a struct_size below
 * KORVANE_HTTP_CURL_OPTIONS_SIZE_1_0, a negative limit, max_redirects below -1 or above the
 * maximum, a recv_buffer out of range, a CA file that cannot be read, is no
 * regular file or holds no certificate, a CA directory that is none or
 * cannot be read, a proxy of another scheme or that does not parse, a
 * libcurl without the http and https protocols, exhausted memory.
 * The interface allows concurrent request() calls and stays valid until
 * korvane_http_curl_free.
 */
const korvane_http *korvane_http_curl_new(const korvane_http_curl_options *opt,
                                          char **out_err);

/*
 * Releases an instance made by korvane_http_curl_new, with its connections.
 * NULL, or an interface this library did not make, is left alone. No request
 * may be running through it, and no installed table may still name it.
 */
void korvane_http_curl_free(const korvane_http *http);

/* ---- probing an address ---------------------------------------------------
 * korvane_http_curl_probe sets up one connection to the host and port of a
 * URL as the instance's requests would (through its proxy, trusting its CA
 * file or directory, within its connect_timeout_ms), with the TLS handshake
 * for https, and closes it again without sending a request: which address
 * the name gave, how long resolving, connecting and the handshake took, the
 * TLS version and what the server's certificate says, and why it does not
 * verify when it does not. It is for telling a user what is wrong with an
 * address; requests stay request()'s.
 *
 * The certificate is always checked here, against the instance's trust
 * (the system's store, or its CA file or directory) and the URL's host
 * name, whatever its insecure option says: a probe sends nothing, so a
 * certificate that does not verify is reported, not refused. The
 * certificate of such a server is then read over a second connection made
 * without the check. Each connection is new (nothing of the instance's
 * cache is used or kept), so the times are those of a first request.
 * Through a proxy, address, port and connect_us are the proxy's.
 *
 * Bounded: at most two connections, each within the instance's
 * connect_timeout_ms (name resolution and handshake included); every text
 * at most KORVANE_HTTP_CURL_PROBE_TEXT_MAX bytes, on one line. */

/* What the probe found (outcome). */
#define KORVANE_HTTP_CURL_PROBE_OK 0            /* connected; for https the handshake done
                                                   and the certificate verified */
#define KORVANE_HTTP_CURL_PROBE_CERT 1          /* https: connected, but the certificate does
                                                   not verify: cert_problem says why */
#define KORVANE_HTTP_CURL_PROBE_NOT_TLS 2       /* https: what answers at the port is not TLS
                                                   (a plain http port, as a rule) */
#define KORVANE_HTTP_CURL_PROBE_TLS 3           /* https: the handshake failed otherwise */
#define KORVANE_HTTP_CURL_PROBE_UNRESOLVED 4    /* the host name did not resolve */
#define KORVANE_HTTP_CURL_PROBE_REFUSED 5       /* the connection was refused: nothing listens */
#define KORVANE_HTTP_CURL_PROBE_TIMED_OUT 6     /* no connection (connect_us -1) or no
                                                   handshake within the limit */
#define KORVANE_HTTP_CURL_PROBE_UNREACHABLE 7   /* no route to the host or its network */
#define KORVANE_HTTP_CURL_PROBE_PROXY 8         /* the proxy could not be used */
#define KORVANE_HTTP_CURL_PROBE_BAD_URL 9       /* not an http or https URL with a host */
#define KORVANE_HTTP_CURL_PROBE_MEMORY 10       /* out of memory */
#define KORVANE_HTTP_CURL_PROBE_OTHER 11        /* another failure: error says which */

/* Why a certificate does not verify (cert_problem). */
#define KORVANE_HTTP_CURL_CERT_NONE 0           /* verified, or not looked at */
#define KORVANE_HTTP_CURL_CERT_SELF_SIGNED 1    /* self-signed, and not trusted */
#define KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER 2 /* signed by a CA that is not trusted */
#define KORVANE_HTTP_CURL_CERT_EXPIRED 3
#define KORVANE_HTTP_CURL_CERT_NOT_YET_VALID 4
#define KORVANE_HTTP_CURL_CERT_NAME_MISMATCH 5  /* made out to other names than the URL's host */
#define KORVANE_HTTP_CURL_CERT_NO_STORE 6       /* the trusted certificates could not be read
                                                   (no CA store, an unusable CA file) */
#define KORVANE_HTTP_CURL_CERT_OTHER 7          /* another reason: error says which */

/* The longest text of a probe, in bytes without the NUL. */
#define KORVANE_HTTP_CURL_PROBE_TEXT_MAX 1024
/* The fixed texts a probe writes itself (any other error text is libcurl's
 * own, cut as request()'s are): */
#define KORVANE_HTTP_CURL_ERR_PROBE_URL "the address is not an http or https URL with a host"
#define KORVANE_HTTP_CURL_ERR_PROBE_MEMORY "out of memory"

/*
 * The findings of one probe, filled by korvane_http_curl_probe. Versioned:
 * the caller sets struct_size to the sizeof its header gave (at least
 * KORVANE_HTTP_CURL_PROBE_SIZE_1_1, this first form); only the fields that
 * size covers are written. Times are microseconds from the start of the
 * connection it describes; -1 where a step did not complete (or is unknown).
 * Every text is the caller's, on the heap, to be released with free()
 * (korvane_http_curl_probe_release frees them all); NULL where there is none.
 * The certificate's texts come from the server: they are cut to
 * KORVANE_HTTP_CURL_PROBE_TEXT_MAX bytes and every control byte in them is
 * '?', but they are the server's to choose, so escape them before showing
 * them anywhere that interprets text.
 */
typedef struct korvane_http_curl_probe_result {
    uint32_t struct_size;   /* sizeof(korvane_http_curl_probe_result) of the caller */
    int outcome;            /* KORVANE_HTTP_CURL_PROBE_* */
    int64_t resolve_us;     /* until the name resolved */
    int64_t connect_us;     /* until the connection was made */
    int64_t handshake_us;   /* the TLS handshake alone; -1 for http */
    char *address;          /* the address connected to (or refused there): "127.0.0.1",
                               "::1"; NULL when unknown */
    long port;              /* its port; 0 when unknown */
    char *tls_version;      /* the version agreed, as the TLS library names it ("TLSv1.3");
                               NULL for http or when unknown */
    int cert_problem;       /* KORVANE_HTTP_CURL_CERT_*: NONE when verified */
    char *cert_subject;     /* the server certificate's subject, as the TLS library
                               writes it ("CN = media.example"); NULL when none was seen */
    char *cert_issuer;      /* its issuer, in the same form */
    char *cert_names;       /* its subject alternative names ("DNS:media.example, IP
                               Address:192.0.2.1"); NULL when it has none */
    int64_t cert_expires;   /* its end of validity, seconds since 1970-01-01 UTC; -1 */
    char *error;            /* outcome OK: NULL; otherwise one line saying what failed
                               (NULL only when memory ran out) */
} korvane_http_curl_probe_result;

#define KORVANE_HTTP_CURL_PROBE_SIZE_1_1 \
    (offsetof(korvane_http_curl_probe_result, error) + sizeof(char *))

/*
 * Probes the host and port of url (http or https; a path, query or user
 * name in it are ignored and never sent anywhere) through an instance made
 * by korvane_http_curl_new. Returns 0 when the probe ran: *out holds what
 * it found, out->outcome among it (out of memory included). Returns -1, and
 * writes nothing, when out is NULL or its struct_size is below
 * KORVANE_HTTP_CURL_PROBE_SIZE_1_1, when http is NULL or not an instance
 * of this library, or url is NULL. The texts *out held before are not
 * released: release them first. May be called from any thread, beside
 * requests.
 */
int korvane_http_curl_probe(const korvane_http *http, const char *url,
                            korvane_http_curl_probe_result *out);

/* Frees the texts of a probe's findings and sets them to NULL (NULL, or a
 * record whose struct_size is below KORVANE_HTTP_CURL_PROBE_SIZE_1_1, is
 * left alone). */
void korvane_http_curl_probe_release(korvane_http_curl_probe_result *r);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_CURL_H */
