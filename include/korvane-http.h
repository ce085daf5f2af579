/* SPDX-License-Identifier: MIT */
/*
 * korvane-http.h - the versioned HTTP interface behind an I/O table.
 *
 * korvane_http carries one exchange per call of request(): any method, any
 * number of request header lines and a body; the answer streams back through
 * the two sinks of the korvane_http_request, on the calling thread, before
 * request() returns. A korvane_io whose ctx is a korvane_io_http_ctx naming a
 * korvane_http is HTTP-backed (korvane_http_of finds the interface).
 *
 * Versioning: every record opens with struct_size, the sizeof its writer
 * compiled; readers accept any record at least as long as their own
 * definition. korvane_http.abi must be exactly KORVANE_HTTP_ABI.
 *
 * Threads: transports must allow concurrent request() calls. Sinks run on the
 * calling thread; their texts are valid only during the call.
 */
#ifndef KORVANE_HTTP_H
#define KORVANE_HTTP_H

#include <stddef.h>
#include <stdint.h>

#include "korvane-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type tag of korvane_io_http_ctx, compared as one 32-bit value ("HVHK"). */
#define KORVANE_IO_HTTP_MAGIC 0x4B485648u
/* The only interface revision this system defines. */
#define KORVANE_HTTP_ABI 1u

typedef struct korvane_http_request {
    uint32_t struct_size;       /* sizeof(korvane_http_request) of the writer */
    const char *method;         /* an RFC 7230 token */
    const char *url;            /* absolute URL, query included */
    const char *const *headers; /* "Name: value" lines, no terminator; NULL entries skipped */
    size_t header_count;        /* entries in headers; 0 when headers is NULL */
    const void *body;           /* request body, or NULL */
    size_t body_len;            /* body bytes; the body need not be NUL-terminated */
    const char *username;       /* credentials for the transport itself, or NULL */
    const char *password;       /* password for username, or NULL */
    long timeout_ms;            /* whole exchange; 0: the transport's default */
    long connect_timeout_ms;    /* connection set-up; 0: the transport's default */
    uint32_t flags;             /* no bits are defined; always 0 */
    long stall_ms;              /* stalled transfer; 0: the transport's default */
    /* Header sink: first ":status" with the status in decimal, then each
     * header as received. Return 0 to go on, non-zero to ask to stop. May be
     * NULL. Between the two, a transport that followed a redirect away from
     * the host the url names may report ":redirected-to" with the origin the
     * answer came from ("https://other.example:8920"; no user name, path or
     * query): the libcurl transport, the scripted one (when a route's header
     * text holds the line) and the plug-in, which names that host in its
     * messages, pass it on. It is optional: a transport that omits it only
     * makes those messages name the requested host alone. */
    int (*on_header)(void *user, const char *name, const char *value);
    /* Body sink: successive pieces in order (a piece may be empty). Return 0
     * to go on, non-zero to ask to stop. May be NULL. A sink must tolerate
     * further calls after it asked to stop. */
    int (*on_body)(void *user, const void *data, size_t n);
    void *user;                 /* first argument of both sinks */
} korvane_http_request;

typedef struct korvane_http {
    uint32_t struct_size; /* sizeof(korvane_http) of the writer */
    uint32_t abi;         /* KORVANE_HTTP_ABI */
    void *ctx;            /* first argument of request and free_buf */
    /* Performs one exchange. Returns 0 when it completed (*http_code holds
     * the status, the answer went through the sinks), non-zero when it failed
     * below HTTP. The caller sets *out_err to NULL first and releases any
     * non-NULL text found there afterwards with free_buf, after success as
     * well as after failure. */
    int (*request)(void *ctx, const korvane_http_request *rq, long *http_code,
                   char **out_err);
    /* Releases an error text stored by request. Must be present. */
    void (*free_buf)(void *ctx, void *p);
} korvane_http;

typedef struct korvane_io_http_ctx {
    uint32_t magic;           /* KORVANE_IO_HTTP_MAGIC */
    uint32_t struct_size;     /* sizeof(korvane_io_http_ctx) of the writer */
    const korvane_http *http; /* the interface behind the table */
    void *user;               /* the host's own value, never interpreted */
} korvane_io_http_ctx;

/*
 * The korvane_http behind an HTTP-backed table, or NULL when io is NULL or its
 * ctx is not a valid korvane_io_http_ctx (wrong tag, short record, no
 * interface, short interface, abi other than 1, no request). Pure.
 */
const korvane_http *korvane_http_of(const korvane_io *io);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTP_H */
