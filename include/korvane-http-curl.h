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
 * - Time limits: connection set-up (connect_timeout_ms), no byte moving in
 *   either direction on the connection, headers included (stall_ms), and the
 *   whole exchange, redirects included (timeout_ms). A request's own non-zero
 *   limits take precedence over the instance's.
 * - The body streams into on_body as it arrives; a sink's non-zero return
 *   ends the exchange, which still counts as completed.
 *
 * Error texts (from korvane_http_curl_new and from request) are one line,
 * never quote a URL, a header or a password, and are released with free()
 * (request's with the interface's free_buf, which is free()).
 */
#ifndef KORVANE_HTTP_CURL_H
#define KORVANE_HTTP_CURL_H

#include <stddef.h>
#include <stdint.h>

#include "korvane-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defaults applied where an options field is 0 (or -1 for max_redirects). */
#define KORVANE_HTTP_CURL_CONNECT_MS 10000L
#define KORVANE_HTTP_CURL_STALL_MS 30000L
#define KORVANE_HTTP_CURL_TIMEOUT_MS 600000L
#define KORVANE_HTTP_CURL_REDIRECTS 5
#define KORVANE_HTTP_CURL_MAX_REDIRECTS 100
#define KORVANE_HTTP_CURL_RECV_BUFFER (256u * 1024u)

/*
 * Options of one instance. Versioned: struct_size is the sizeof the writer
 * compiled; a zeroed record with struct_size set asks for every default.
 * Texts are copied at creation.
 */
typedef struct korvane_http_curl_options {
    uint32_t struct_size;    /* sizeof(korvane_http_curl_options) of the writer */
    int insecure;            /* 1: verify neither certificate nor host name; any
                                other value verifies both */
    const char *ca_file;     /* PEM bundle to trust instead of the system's; NULL */
    const char *ca_dir;      /* directory of hashed CA certificates; NULL */
    long connect_timeout_ms; /* 0: KORVANE_HTTP_CURL_CONNECT_MS */
    long stall_ms;           /* 0: KORVANE_HTTP_CURL_STALL_MS */
    long timeout_ms;         /* 0: KORVANE_HTTP_CURL_TIMEOUT_MS */
    int max_redirects;       /* -1: KORVANE_HTTP_CURL_REDIRECTS; 0: none followed;
                                at most KORVANE_HTTP_CURL_MAX_REDIRECTS */
    /* NULL: libcurl's environment rules (http_proxy, HTTPS_PROXY, ALL_PROXY,
     * NO_PROXY, as curl(1) reads them); "": no proxy whatever the
     * environment says; otherwise the proxy's URL ("http://host:3128",
     * "socks5h://host"), credentials in it allowed. */
    const char *proxy;
    const char *user_agent;  /* NULL: "lcjelly/1.0"; "": no User-Agent line */
    size_t recv_buffer;      /* bytes per receive; 0: KORVANE_HTTP_CURL_RECV_BUFFER;
                                1024 to 10485760 */
} korvane_http_curl_options;

/*
 * A new instance, or NULL with a one-line text in *out_err (when out_err is
 * not NULL; released with free(), and NULL itself if even that text could
 * not be made). NULL opt: every default. Refused: a struct_size below this
 * revision's record, a negative limit, max_redirects below -1 or above the
 * maximum, a recv_buffer out of range, a CA file or directory that cannot be
 * read, a libcurl without the http and https protocols, exhausted memory.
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

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_CURL_H */
