/* SPDX-License-Identifier: MIT */
/*
 * korvane-http-exports.h - what the support layer offers hosts for building
 * and testing transports: the HTTP-backed test on a bare context, the
 * io-over-http adaptor, the scripted HTTP transport, and the entry points of
 * built-in network transports (none exist in this system). The helper
 * routines the adaptor and the scripted transport use come with
 * korvane-http-util.h, included here.
 *
 * Link the support layer's static library (libkorvane-support.a) for these.
 */
#ifndef KORVANE_HTTP_EXPORTS_H
#define KORVANE_HTTP_EXPORTS_H

#include <stddef.h>

#include "korvane-http-util.h"
#include "korvane-http.h"
#include "korvane-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The korvane_http a valid korvane_io_http_ctx names (right tag, record and
 * interface long enough, abi 1, request present), or NULL, NULL ctx included.
 * Pure; free_buf is not part of the test. */
const korvane_http *korvane_http_from_ctx(const void *ctx);

/* Built-in network transports: always NULL in this system. */
const korvane_http *korvane_http_curl(void);
const korvane_http *korvane_http_winhttp(void);

/* ---- io-over-http adaptor --------------------------------------------------- */

/*
 * Presents http as an HTTP-backed korvane_io (korvane_http_of finds http
 * behind it; the context's user is the given user, never interpreted).
 *
 * There is one process-wide instance. Every call with a non-NULL http points
 * it, and every copy of the table, which shares the context, at http and user
 * and returns the same static table. NULL http: returns NULL and leaves the
 * instance as it was. http must outlive every use of the table. Concurrent
 * calls are safe; installing while requests run through the table is the
 * caller's to avoid.
 *
 * The table's callbacks, which may run on many threads at once:
 * - http_get sends a GET with no header line and no body.
 * - http_post sends a POST with the NUL-terminated body (NULL: "") and the one
 *   header line "Content-Type: <content_type>" (NULL: application/x-www-form-
 *   urlencoded). A content type with a control character or longer than 241
 *   characters fails with "bad content type" before anything is sent.
 * Both return 0 with the whole body as a text in *out_body (never NULL; ""
 * for an empty answer) and the status in *http_code; or the transport's own
 * non-zero result and text unchanged (*out_body then NULL); or -1 with
 * "io_over_http: no transport installed" (ctx names no valid interface),
 * "bad content type" or "oom" (also when the body could not be stored
 * whole). out_body, http_code and out_err must not be
 * NULL. Bodies are released with the table's free_buf, error texts with
 * free() (both are the process heap's).
 */
const korvane_io *korvane_io_over_http(const korvane_http *http, void *user);

/*
 * One HTTP-backed table per source: fills the caller's io and ctx so that io
 * presents http exactly as the table of korvane_io_over_http does (same
 * callbacks, same results), without touching that process-wide instance.
 * Several tables, each over its own transport (another server, CA file or
 * proxy), can be used at once; pass each to the handler table's operations
 * (or install one with lcjelly_set_io). io->ctx points at ctx, so both
 * records, and http, must outlive every use of the table; copying io is
 * fine, moving ctx is not. Returns 0, or -1 (nothing changed) when io, ctx or
 * http is NULL. Pure, and safe on any thread for distinct records.
 */
int korvane_io_over_http_init(korvane_io *io, korvane_io_http_ctx *ctx,
                              const korvane_http *http, void *user);

/* ---- scripted HTTP transport ---------------------------------------------- */

/*
 * A korvane_http that answers from a process-wide table of at most 256
 * routes, one per exact method and URL, instead of the network. All scripting
 * calls, queries and requests may come from any thread at once; one lock
 * guards the table and is never held while a sink runs, so sinks may call
 * back into these functions. Scripting copies every text and byte array it is
 * given. Byte arrays may be NULL only when their length is 0.
 */

/* Route kinds. */
#define KVF_CANNED 0    /* fixed status, header text and body */
#define KVF_FILE 1      /* a stored byte array served with optional ranges */
#define KVF_FAIL 2      /* a transport failure with a text */
#define KVF_DRIPROUTE 3 /* body in 64-byte pieces, 10 ms apart, optionally cut */

/*
 * The scripted interface (static; ctx NULL). Its request:
 * - refuses a NULL request, a struct_size below sizeof(korvane_http_request)
 *   or a NULL method or url with -1 and "fake: bad request", and a method that
 *   is not a token of at most 32 characters with -1 and "fake: bad method";
 *   neither is counted or described;
 * - counts every other request, describes it (korvane_fake_last_request) and
 *   answers it from the route for its method and URL; a HEAD without a route
 *   of its own uses the GET route of the URL;
 * - answers a URL without a route with status 404, no header and no body;
 * - reports ":status" and then the route's header lines to on_header (value
 *   past the blanks after the colon, one trailing "\r" dropped; a line
 *   without a colon, a name over 127 or a value over 511 characters is left
 *   out; a line that starts with a colon and holds a second one names a
 *   pseudo-header through that, ":redirected-to: http://other:8096" as
 *   on_header(":redirected-to", "http://other:8096")) and the body in pieces of at
 *   most 64 KiB to on_body (drip routes: 64 bytes);
 *   stops when a sink returns non-zero, except that a drip body still goes
 *   out after the header sink asked to stop. Stopping is no failure.
 * A request whose description or answer cannot be copied for lack of memory
 * fails with -1 and "fake: out of memory" (the description is then gone)
 * rather than going out incomplete.
 * Results: 0 with the status in *http_code, or -1 with a text in *out_err
 * (*http_code then 0). http_code and out_err must not be NULL. Error texts
 * are released with the interface's free_buf.
 */
const korvane_http *korvane_http_fake(void);

/* Forgets every route, both counters and the last-request description. */
void korvane_fake_reset(void);

/*
 * A canned answer for method and url: status http_code (not checked), header
 * text headers ("Name: value" lines, each ended by "\n", a "\r" before it
 * tolerated; NULL for none) and body_len bytes of body, for every method, HEAD
 * included. Scripting an existing method and URL again replaces its answer,
 * keeps its call count and may change its kind.
 * Returns 0, or -1 for a NULL method or url, a method that is not a token of
 * at most 32 characters, a full table (256 routes) or exhausted memory (also
 * when only the headers or the body could not be copied; the route then
 * answers without them until it is scripted again).
 */
int korvane_fake_set(const char *method, const char *url, long http_code,
                     const char *headers, const unsigned char *body,
                     size_t body_len);

/*
 * Serves the n bytes of data as a file at GET url (and HEAD url, which gets
 * the same status and headers without a body): 200 with "Content-Length" and
 * "Accept-Ranges: bytes", or for a "Range: bytes=A-B" request line 206 with
 * "Content-Range" and the bytes A to B (B clamped to the file; "bytes=A-" and
 * "bytes=A" run to its end), or 416 with a Content-Range giving only the
 * length when A lies at or past the end. "bytes=-N" is the last N bytes (the
 * whole file when N covers it; 416 for N = 0 or an empty file).
 * range_support: 0 ignores every Range, 2 also answers 416 when B lies past
 * the end, any other value clamps B. Returns 0, or -1 for a NULL url, a full
 * table or exhausted memory.
 */
int korvane_fake_file(const char *url, const unsigned char *data, size_t n,
                      int range_support);

/*
 * Serves data at GET url (HEAD too, with the body) with status http_code and
 * "Content-Type: application/octet-stream", the body in 64-byte pieces 10 ms
 * apart, cut after drop_after pieces when drop_after > 0. A cut body is still
 * a completed exchange. Returns 0, or -1 for a NULL url, a full table or
 * exhausted memory (the route then answers without what was not copied).
 */
int korvane_fake_drip(const char *url, long http_code, const unsigned char *data,
                      size_t n, int drop_after);

/*
 * Makes requests for method and url fail below HTTP (-1) with a copy of
 * transport_error (NULL: "fake: transport failure"). The method is not
 * checked, so a route with an invalid method can never be reached. Returns 0,
 * or -1 for a NULL method or url, a full table or exhausted memory.
 */
int korvane_fake_fail(const char *method, const char *url,
                      const char *transport_error);

/* Requests matched to the route for method and url (0 without such a route),
 * or, when either is NULL, all counted requests since the reset, 404s and
 * failures included. */
unsigned long korvane_fake_calls(const char *method, const char *url);

/* Counted requests with a write method (PUT, MKCOL, DELETE, MOVE, COPY,
 * PROPPATCH, LOCK, UNLOCK, POST; exact case) since the reset. */
unsigned long korvane_fake_writes_sent(void);

/*
 * The last counted request as one line of JSON:
 * {"method":...,"url":...,"headers":[...],"body_len":N,"credentials":B}
 * with the header lines in order (a NULL entry as ""), credentials true when
 * the request carried a username; the body and password are never recorded.
 * NULL before the first request. Owned by the transport and valid until the
 * next request or reset, so read it while no other thread makes requests.
 */
const char *korvane_fake_last_request(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_EXPORTS_H */
