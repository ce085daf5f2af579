/* SPDX-License-Identifier: MIT */
/*
 * korvane-io.h - the I/O table a host hands to a content handler.
 *
 * A korvane_io is four plain members: a context and three callbacks that
 * perform one whole GET or POST and release the texts they returned. A table
 * whose ctx points at a valid korvane_io_http_ctx (see korvane-http.h) is
 * "HTTP-backed": consumers then use the korvane_http behind it, which alone can
 * carry request headers, and leave the whole-answer callbacks alone.
 *
 * Ownership: the caller of http_get/http_post sets *out_body and *out_err to
 * NULL first and owns every non-NULL text afterwards. A body is released with
 * free_buf(ctx, body) (with free() when the table has no free_buf); an error
 * text always with free(). Either callback may be NULL.
 *
 * This header also defines korvane_percent_encode, the query-value encoder
 * shared by the library and the support layer.
 */
#ifndef KORVANE_IO_H
#define KORVANE_IO_H

#include <stddef.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Casts in the inline code below that read as C++ casts to a C++ compiler. */
#ifdef __cplusplus
#define KORVANE_SCAST_(T, v) (static_cast<T>(v))
#define KORVANE_RCAST_(T, v) (reinterpret_cast<T>(v))
#else
#define KORVANE_SCAST_(T, v) ((T)(v))
#define KORVANE_RCAST_(T, v) ((T)(v))
#endif

typedef struct korvane_io {
    /* Passed unchanged as the first argument of every callback. */
    void *ctx;
    /* GET url. Returns 0 when the server answered (any status, in
     * *http_code; the whole body, NUL-terminated, or NULL in *out_body), any
     * other value when no answer was obtained (*out_err says why). */
    int (*http_get)(void *ctx, const char *url, char **out_body, long *http_code,
                    char **out_err);
    /* POST the NUL-terminated body with the given content type; results as
     * for http_get. */
    int (*http_post)(void *ctx, const char *url, const char *body,
                     const char *content_type, char **out_body, long *http_code,
                     char **out_err);
    /* Releases a body returned by http_get or http_post. */
    void (*free_buf)(void *ctx, void *p);
} korvane_io;

/*
 * Percent-encodes one URL query value: the unreserved bytes (ALPHA, DIGIT,
 * "-", ".", "_", "~") are copied, every other byte becomes "%XX" with upper
 * case hex digits (a space is "%20", never "+"). s must not be NULL.
 * Returns a new text the caller releases with free(), or NULL when memory
 * runs out.
 */
static inline char *korvane_percent_encode(const char *s)
{
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char *p;
    size_t need = 1;
    char *out, *w;
    for (p = KORVANE_RCAST_(const unsigned char *, s); *p; p++) {
        unsigned c = *p;
        int plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' ||
                    c == '~';
        need += plain ? 1u : 3u;
    }
    out = KORVANE_SCAST_(char *, malloc(need));
    if (!out)
        return NULL;
    w = out;
    for (p = KORVANE_RCAST_(const unsigned char *, s); *p; p++) {
        unsigned c = *p;
        int plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' ||
                    c == '~';
        if (plain) {
            *w++ = KORVANE_SCAST_(char, c);
        } else {
            *w++ = '%';
            *w++ = hex[c >> 4];
            *w++ = hex[c & 15u];
        }
    }
    *w = '\0';
    return out;
}

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_IO_H */
