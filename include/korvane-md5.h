/* SPDX-License-Identifier: MIT */
/*
 * korvane-md5.h - the MD5 message digest (RFC 1321) of the support layer.
 *
 * Two ways to use it: korvane_md5() digests one byte array at once; or a
 * korvane_md5_ctx is set up with korvane_md5_init(), fed any number of pieces
 * with korvane_md5_update() and closed with korvane_md5_finish(). Feeding the
 * same bytes in any split gives the same digest as the one-shot form.
 *
 * The routines keep no state of their own and are safe on any thread; a
 * context belongs to one thread at a time. They allocate nothing and cannot
 * fail. MD5 is not collision resistant: use it for checksums and protocol
 * fields that prescribe it, never to protect secrets.
 */
#ifndef KORVANE_MD5_H
#define KORVANE_MD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes in a digest. */
#define KORVANE_MD5_LEN 16

/* A running digest. Its fields are private; it lives wherever the caller puts
 * it and needs no release. */
typedef struct korvane_md5_ctx {
    uint32_t state[4];       /* chaining values A, B, C, D */
    uint64_t bytes;          /* message bytes fed so far */
    unsigned char block[64]; /* bytes waiting for a complete block */
} korvane_md5_ctx;

/* Starts a new digest in c, forgetting whatever c held. c must not be NULL. */
void korvane_md5_init(korvane_md5_ctx *c);

/* Feeds n bytes of data (data may be NULL when n is 0). c must have been set
 * up with korvane_md5_init() and not finished since. */
void korvane_md5_update(korvane_md5_ctx *c, const void *data, size_t n);

/* Writes the 16-byte digest of everything fed into out. c is spent afterwards:
 * set it up again with korvane_md5_init() before further use. Neither c nor
 * out may be NULL. */
void korvane_md5_finish(korvane_md5_ctx *c, unsigned char out[KORVANE_MD5_LEN]);

/* Writes the 16-byte digest of the n bytes of data into out (data may be NULL
 * when n is 0; out must not be NULL). */
void korvane_md5(const void *data, size_t n, unsigned char out[KORVANE_MD5_LEN]);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_MD5_H */
