/*
 * korvane-http-util.h - helpers for hosts and transports built on
 * korvane-http.h: a growable byte buffer, text copies, RFC 7230 method and
 * header-line checks, header lookups, a Content-Range parser, a pair of sinks
 * that collect an answer, and a ranged GET over any korvane_http.
 *
 * None of these keeps state; each buffer, collector and request must be used
 * by one thread at a time. Results are 0 for success and -1 for failure unless
 * stated otherwise. Texts returned by the copies are owned by the caller and
 * released with free().
 */
#ifndef KORVANE_HTTP_UTIL_H
#define KORVANE_HTTP_UTIL_H

#include <stddef.h>

#include "korvane-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A growable byte buffer. A zeroed record is empty and valid; after every
 * successful append p[n] is 0, so the content reads as a text too. Capacity
 * starts at 64 bytes and doubles. A failed append changes nothing. */
typedef struct korvane_buf {
    unsigned char *p; /* storage, owned; NULL until something was added */
    size_t n;         /* bytes in use */
    size_t cap;       /* bytes allocated */
} korvane_buf;

int korvane_buf_add(korvane_buf *b, const void *d, size_t n);
/* Appends one byte, which may be NUL (counted in n). */
int korvane_buf_addc(korvane_buf *b, unsigned char c);
int korvane_buf_adds(korvane_buf *b, const char *s);
/* Releases the storage and zeroes the record. */
void korvane_buf_free(korvane_buf *b);

/* Heap copy of s (NULL for NULL). */
char *korvane_strdup(const char *s);
/* Heap copy of exactly the first n bytes of s (not NULL) plus a NUL. */
char *korvane_strndup(const char *s, size_t n);

/* 1 when m is a non-empty RFC 7230 token of at most 32 characters, else 0. */
int korvane_method_ok(const char *m);

/* Writes "name: value" into out (n bytes). Fails when name is not a token,
 * value (NULL counts as "") holds a byte below 0x20 or 0x7F, n < 4, or the
 * line does not fit (out then holds the truncated line). */
int korvane_header_line(const char *name, const char *value, char *out, size_t n);

/* The value of the first request header line named name (ASCII case
 * ignored), past the blanks and tabs after the colon; a pointer into the
 * request's own text, or NULL. */
const char *korvane_header_get(const korvane_http_request *rq, const char *name);

/* The value of the first name/value pair of hdrs (name NUL value NUL ...)
 * whose name equals name (ASCII case ignored); a pointer into hdrs, or NULL. */
const char *korvane_hdrs_get(const korvane_buf *hdrs, const char *name);

/* Parses a Content-Range value of the byte-range form: "bytes A-B/T",
 * "bytes * /T" (without the blank), "bytes A-B/ *", "bytes A-B", "bytes A-*"
 * and "bytes"; parts not given are -1. */
int korvane_content_range(const char *v, long long *a, long long *b, long long *total);

/* State of the collecting sinks. */
typedef struct korvane_collect {
    korvane_buf body; /* body bytes received */
    korvane_buf hdrs; /* answer headers: name NUL value NUL ... */
    long code;        /* from the ":status" pseudo-header; 0 until one arrives */
    size_t max;       /* most body bytes to keep; 0: no limit */
    int truncated;    /* 1 once body bytes were dropped because of max */
    int stopped;      /* for the host's own use; never set here */
} korvane_collect;

/* Zeroes the record and sets max. */
void korvane_collect_init(korvane_collect *c, size_t max);
/* on_header sink (user is a korvane_collect): 0 to go on, 1 to stop. */
int korvane_collect_header(void *user, const char *name, const char *value);
/* on_body sink (user is a korvane_collect): 0 to go on, 1 to stop. */
int korvane_collect_body(void *user, const void *data, size_t n);
/* Releases body and hdrs; code, max and the flags stay. */
void korvane_collect_free(korvane_collect *c);

/* GETs bytes start..end (both included) of url into c, sending
 * "Range: bytes=start-end". When the server ignores the range (200 with
 * start > 0) the leading start bytes are dropped. Returns 0 (any status, in
 * *status), -1 with "bad range args" for bad arguments, or the transport's own
 * non-zero result. *out_err is released through h->free_buf (or with free()
 * for "bad range args"). status and out_err must not be NULL. */
int korvane_http_range(const korvane_http *h, const char *url, long long start,
                       long long end, korvane_collect *c, long *status,
                       char **out_err);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_UTIL_H */
