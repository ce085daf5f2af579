// SPDX-License-Identifier: MIT
/*
 * korvane_md5.cpp - the MD5 digest of RFC 1321: block transform, buffering of
 * partial blocks, padding. No state beyond the caller's context; no lock.
 * Nothing in the library uses it; it is there for hosts.
 */
#include <string.h>

#include "korvane-md5.h"

namespace {

// floor(abs(sin(i + 1)) * 2^32), the additive constants of the 64 steps.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Left-rotation amounts, four per round.
constexpr unsigned kS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// s must stay within 1..31, because shifting a 32-bit value by 32 is undefined; the amounts in kS
// run from 4 to 23.
constexpr uint32_t rotl(uint32_t x, unsigned s) { return (x << s) | (x >> (32 - s)); }

uint32_t load_le(const unsigned char *p)
{
    // Assembling the word byte by byte gives the same value on hosts of either byte order and
    // needs no alignment: 01 02 03 04 becomes 0x04030201. The casts come before the shifts so that
    // p[3] << 24 is not computed in a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store_le(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void transform(uint32_t st[4], const unsigned char *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le(block + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    // k picks the message word of the step. Its multipliers 1, 5, 3 and 7 are odd, so each round
    // uses all 16 words once. Step 17, for example, takes word (5 * 17 + 1) % 16 = 6 and rotates
    // by kS[1][1] = 9.
    for (unsigned i = 0; i < 64; i++) {
        uint32_t f;
        unsigned k;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        // The order matters: c takes the old b before b changes, and a is replaced last because
        // the sum for b still reads it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + x[k] + kT[i], kS[i / 16][i % 4]);
        a = t;
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

} // namespace

extern "C" {

void korvane_md5_init(korvane_md5_ctx *c)
{
    memset(c, 0, sizeof *c);
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
}

void korvane_md5_update(korvane_md5_ctx *c, const void *data, size_t n)
{
    // Returning here lets data be null when n is 0.
    if (n == 0)
        return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // Must be read before the count grows. With 60 bytes held and 100 arriving, 4 complete the
    // block, 64 are hashed straight from data and the last 32 start the buffer afresh.
    size_t have = static_cast<size_t>(c->bytes % 64);
    c->bytes += n;
    if (have) {
        size_t k = 64 - have < n ? 64 - have : n;
        memcpy(c->block + have, p, k);
        p += k;
        n -= k;
        if (have + k < 64)
            return;
        transform(c->state, c->block);
    }
    for (; n >= 64; p += 64, n -= 64)
        transform(c->state, p);
    if (n)
        memcpy(c->block, p, n);
}

void korvane_md5_finish(korvane_md5_ctx *c, unsigned char out[KORVANE_MD5_LEN])
{
    // The bit length is taken before padding, which feeds bytes of its own.
    const uint64_t bits = c->bytes * 8;
    static constexpr unsigned char kPad[64] = {0x80};
    size_t have = static_cast<size_t>(c->bytes % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes: 3 held bytes get 53, while
    // 60 get 60 and spill into a second block. The amount is 1 to 64, which kPad just covers.
    korvane_md5_update(c, kPad, have < 56 ? 56 - have : 120 - have);
    unsigned char len[8];
    for (int i = 0; i < 8; i++)
        len[i] = static_cast<unsigned char>(bits >> (8 * i));
    korvane_md5_update(c, len, 8);
    for (int i = 0; i < 4; i++)
        store_le(out + 4 * i, c->state[i]);
    // The state words are now zero, not the starting values, so korvane_md5_init must run before
    // the context is used again.
    memset(c, 0, sizeof *c);
}

void korvane_md5(const void *data, size_t n, unsigned char out[KORVANE_MD5_LEN])
{
    korvane_md5_ctx c;
    korvane_md5_init(&c);
    korvane_md5_update(&c, data, n);
    korvane_md5_finish(&c, out);
}

} // extern "C"
