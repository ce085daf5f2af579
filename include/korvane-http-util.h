/* SPDX-License-Identifier: MIT */
/*
 * korvane-http-util.h - helpers for hosts and transports built on
 * korvane-http.h: a growable byte buffer, text copies, RFC 7230 method and
 * header-line checks, header lookups, a Content-Range parser, a pair of sinks
 * that collect an answer, and a ranged GET over any korvane_http.
 *
 * Call model: plain functions, no state of their own, safe on any thread as
 * long as each buffer, collector and request is used by one thread at a time.
 * Results are 0 for success and -1 for failure unless stated otherwise; -1
 * from a buffer routine means size overflow or exhausted memory.
 *
 * Ownership: every text or storage block these routines hand out lives on the
 * process heap; the caller releases it with free() (buffers and collectors
 * with their own release routine). Pointer arguments must not be NULL unless
 * the routine says what a NULL does.
 */
#ifndef KORVANE_HTTP_UTIL_H
#define KORVANE_HTTP_UTIL_H

#include <stddef.h>

#include "korvane-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- byte buffer ---------------------------------------------------------- */

/*
 * A growable byte buffer. A zeroed record is empty and valid. After every
 * successful append p[n] is 0, so the content also reads as a text. The first
 * allocation is 64 bytes and the capacity doubles from there until it holds
 * the bytes in use plus the terminator. A failed append changes nothing.
 */
typedef struct korvane_buf {
    unsigned char *p; /* storage, owned; NULL until something was added */
    size_t n;         /* bytes in use */
    size_t cap;       /* bytes allocated */
} korvane_buf;

/* Appends n bytes of d (d may be NULL when n is 0). Appending 0 bytes still
 * allocates room for the terminator when the buffer has none. 0 or -1. */
int korvane_buf_add(korvane_buf *b, const void *d, size_t n);
/* Appends the single byte c, which may be NUL (it is counted in n). 0 or -1. */
int korvane_buf_addc(korvane_buf *b, unsigned char c);
/* Appends the bytes of the text s without its terminator. 0 or -1. */
int korvane_buf_adds(korvane_buf *b, const char *s);
/* Releases the storage and sets all three fields to 0; harmless on an empty
 * buffer. */
void korvane_buf_free(korvane_buf *b);

/* ---- text copies ---------------------------------------------------------- */

/* A heap copy of the text s; NULL when s is NULL or memory runs out. The
 * caller frees it. */
char *korvane_strdup(const char *s);
/* A heap block of n + 1 bytes: the first n bytes of s, copied as they are
 * (an embedded NUL does not end the copy), then a NUL. s must not be NULL.
 * NULL when memory runs out. The caller frees it. */
char *korvane_strndup(const char *s, size_t n);

/* ---- RFC 7230 checks ------------------------------------------------------ */

/* 1 when m is a non-empty token (RFC 7230 tchar only) of at most 32
 * characters, else 0 (NULL included). */
int korvane_method_ok(const char *m);

/*
 * Writes the request header line "name: value" into out, which holds n bytes
 * including the terminator. A NULL value counts as "".
 * Returns -1, leaving out untouched, when name or out is NULL, n is below 4,
 * name is empty or holds a byte that is not a token character, or value holds
 * a byte below 0x20 (tab included) or 0x7F; bytes from 0x80 are accepted.
 * Returns -1 with the line cut to n - 1 characters in out when the whole line
 * does not fit in n bytes. Otherwise 0.
 */
int korvane_header_line(const char *name, const char *value, char *out, size_t n);

/* ---- header lookups ------------------------------------------------------- */

/*
 * The value of the first header line of rq whose name equals name (ASCII
 * letters compared without regard to case) and is directly followed by a
 * colon; the value starts past the blanks and tabs after the colon and runs to
 * the end of the line. NULL entries of rq->headers are skipped.
 * Returns a pointer into the request's own line (valid while that text stays
 * unchanged), or NULL for no match, a NULL rq or name, an empty name, or a
 * request without header lines.
 */
const char *korvane_header_get(const korvane_http_request *rq, const char *name);

/*
 * The value of the first pair in hdrs (name NUL value NUL ..., as the
 * collecting header sink stores them) whose name has the length of name and
 * equals it, ASCII letters compared without regard to case.
 * Returns a pointer into hdrs (valid while hdrs stays unchanged), or NULL for
 * no match, a NULL hdrs or name, or an empty buffer.
 */
const char *korvane_hdrs_get(const korvane_buf *hdrs, const char *name);

/* ---- Content-Range -------------------------------------------------------- */

/*
 * Parses a Content-Range value of the byte-range form into the first byte
 * *a, the last byte *b and the length *total; a part the value leaves open
 * ("*" or absent) is -1. Accepted: "bytes A-B/T"; a "*" in place of "A-B"
 * or of T; "bytes A-B" without a length; "bytes A-*" (last byte left open,
 * with or without "/T"); "bytes" or "bytes *" alone. Blanks may follow
 * "bytes". Numbers are decimal and not negative; B must not be below A, and A
 * must not be above T.
 * Returns 0, or -1 for a NULL v or any other form; after a failure the three
 * outputs hold what was parsed before the fault (-1 for the rest).
 * a, b and total must not be NULL.
 */
int korvane_content_range(const char *v, long long *a, long long *b, long long *total);

/* ---- collecting sinks ----------------------------------------------------- */

/* State of the collecting sinks; pass it as the request's user. */
typedef struct korvane_collect {
    korvane_buf body; /* body bytes received */
    korvane_buf hdrs; /* answer headers: name NUL value NUL ... */
    long code;        /* from the ":status" pseudo-header; 0 until one arrives */
    size_t max;       /* most body bytes to keep; 0: no limit */
    int truncated;    /* 1 once body bytes were dropped because of max */
    int stopped;      /* 1 once a sink could not store what it was given (memory
                         exhausted): what was collected is incomplete */
} korvane_collect;

/* Zeroes the whole record and sets max (0: keep the whole body). */
void korvane_collect_init(korvane_collect *c, size_t max);

/*
 * on_header sink; user is a korvane_collect. ":status" sets code (a value that
 * is not a decimal number gives 0) and stores no pair; any other header is
 * appended to hdrs as name NUL value NUL (a NULL value as ""). Returns 0 to go
 * on, 1 when memory ran out (hdrs then keeps only the complete pairs it had
 * and stopped is set).
 */
int korvane_collect_header(void *user, const char *name, const char *value);

/*
 * on_body sink; user is a korvane_collect. Appends the piece to body. When max
 * is not 0 and the piece would take body past max, only the bytes up to max
 * are kept, truncated is set and the sink returns 1. Returns 1 as well when
 * memory runs out (stopped is then set, truncated left alone), else 0.
 */
int korvane_collect_body(void *user, const void *data, size_t n);

/* Releases body and hdrs and zeroes both buffers; code, max, truncated and
 * stopped stay. */
void korvane_collect_free(korvane_collect *c);

/* ---- ranged GET ----------------------------------------------------------- */

/*
 * GETs the bytes start..end (both included) of url through h, sending the one
 * header line "Range: bytes=start-end" and collecting the answer into c
 * (normally freshly initialised; what it already holds is kept). When start
 * is above 0 and the server ignored the range (status 200), the first start
 * bytes of the collected body are dropped, provided the body is longer than
 * start; bytes after end are kept.
 * Returns 0 when the exchange completed, whatever the status (206, 200, 416
 * ... in *status); -1 with a heap copy of "bad range args" in *out_err
 * (released with free(); NULL if even that copy failed) when end is below
 * start, start is negative or h, url or c is NULL, in which case nothing is
 * sent; -1 with *out_err NULL when the exchange completed but c ran out of
 * memory collecting it (c->stopped is set; what it holds is incomplete); or
 * the transport's own non-zero result, with its text in *out_err released
 * through h->free_buf. *out_err is set to NULL before the request.
 * status and out_err must not be NULL.
 */
int korvane_http_range(const korvane_http *h, const char *url, long long start,
                       long long end, korvane_collect *c, long *status,
                       char **out_err);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_UTIL_H */
