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

/* The korvane_http a valid korvane_io_http_ctx names, or NULL. Pure. */
const korvane_http *korvane_http_from_ctx(const void *ctx);

/* Built-in network transports: always NULL in this system. */
const korvane_http *korvane_http_curl(void);
const korvane_http *korvane_http_winhttp(void);

/*
 * The io-over-http adaptor: presents http as an HTTP-backed korvane_io whose
 * http_get/http_post run through http->request. There is one process-wide
 * instance: every call with a non-NULL http re-points it (and every copy of the
 * table) at the new interface and user value and returns the same table.
 * Returns NULL for a NULL http, leaving the instance as it was. The table's
 * bodies and error texts are on the process heap. Install it before requests
 * start; re-pointing it while requests run is the caller's to avoid.
 */
const korvane_io *korvane_io_over_http(const korvane_http *http, void *user);

/* ---- scripted HTTP transport ------------------------------------------- */

/* Route kinds. */
#define KVF_CANNED 0    /* fixed status, header text and body */
#define KVF_FILE 1      /* a stored byte array served with optional ranges */
#define KVF_FAIL 2      /* a transport failure with a text */
#define KVF_DRIPROUTE 3 /* body in 64-byte pieces, 10 ms apart, optionally cut */

/* The scripted interface. Its error texts are released with its free_buf. */
const korvane_http *korvane_http_fake(void);

/* Forgets every route, the counters and the last-request description. */
void korvane_fake_reset(void);

/* A canned answer for method and url: status, header text ("Name: value\n"
 * lines, NULL for none) and body_len body bytes. -1 for a NULL or invalid
 * method, a NULL url, a full table (256 routes) or exhausted memory. */
int korvane_fake_set(const char *method, const char *url, long http_code,
                     const char *headers, const unsigned char *body,
                     size_t body_len);

/* Serves data (n bytes) at GET url. range_support: 0 ignores Range, 2
 * answers 416 when the end lies beyond the file, anything else clamps it. A
 * HEAD on url is answered from this route without a body. */
int korvane_fake_file(const char *url, const unsigned char *data, size_t n,
                      int range_support);

/* Serves data at GET url in 64-byte pieces 10 ms apart, cut after drop_after
 * pieces when drop_after > 0. */
int korvane_fake_drip(const char *url, long http_code, const unsigned char *data,
                      size_t n, int drop_after);

/* Makes method url fail below HTTP with transport_error (NULL: "fake:
 * transport failure"). The method is not checked. */
int korvane_fake_fail(const char *method, const char *url,
                      const char *transport_error);

/* Requests matched to method url, or all well-formed requests since the
 * reset when either is NULL. */
unsigned long korvane_fake_calls(const char *method, const char *url);

/* Well-formed requests with a write method (PUT, MKCOL, DELETE, MOVE, COPY,
 * PROPPATCH, LOCK, UNLOCK, POST) since the reset. */
unsigned long korvane_fake_writes_sent(void);

/* One-line JSON description of the last well-formed request
 * ({"method","url","headers","body_len","credentials"}), or NULL before the
 * first. Owned by the transport; valid until the next request or reset. */
const char *korvane_fake_last_request(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_EXPORTS_H */
