// SPDX-License-Identifier: MIT
/*
 * buf.cpp - the growable text buffer every answer, URL and message of
 * the library is built in, its JSON string and query parameter writers, and
 * the two heap-copy routines. No state of its own; a buffer belongs to one
 * thread at a time.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lcjelly_base.h"

namespace {

constexpr size_t kFirstCap = 256;
constexpr size_t kTopBit = ~(~size_t{0} >> 1);

/* Makes room for k more bytes and the NUL; leaves the buffer untouched on
 * failure. */
int reserve(lcjelly_buf *b, size_t k)
{
    if (k > ~size_t{0} - b->n - 1)
        return -1;
    size_t need = b->n + k + 1;
    if (need <= b->cap)
        return 0;
    size_t cap = b->cap ? b->cap : kFirstCap;
    while (cap < need) {
        if (cap & kTopBit)
            return -1;
        cap <<= 1;
    }
    char *p = static_cast<char *>(realloc(b->p, cap));
    if (!p)
        return -1;
    b->p = p;
    b->cap = cap;
    return 0;
}

/* Extra bytes a JSON string literal spends on each byte: 1 for the short
 * escapes, 5 for \u00XX (other controls and DEL), 0 for bytes copied. */
struct escape_table {
    unsigned char extra[256];
    constexpr escape_table() : extra()
    {
        for (int c = 0; c < 0x20; c++)
            extra[c] = 5;
        extra[0x09] = extra[0x0a] = extra[0x0d] = 1;
        extra[0x22] = extra[0x5c] = 1;
        extra[0x7f] = 5;
    }
};
constexpr escape_table kEscape;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

/* Whether any of the eight bytes in w needs an escape: below 0x20, '"',
 * '\\' or DEL. Exact (no false positives), so a clear word is copied as is. */
inline bool word_needs_escape(uint64_t w)
{
    uint64_t below = (w - kOnes * 0x20) & ~w;
    uint64_t q = w ^ (kOnes * 0x22);
    uint64_t bs = w ^ (kOnes * 0x5c);
    uint64_t del = w ^ (kOnes * 0x7f);
    uint64_t hit = below | ((q - kOnes) & ~q) | ((bs - kOnes) & ~bs) | ((del - kOnes) & ~del);
    return (hit & kHighs) != 0;
}

/* Offset of the first byte of s[0..n) that needs an escape, or n. */
size_t plain_run(const unsigned char *s, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    /* Sixteen at a time, the first hit found exactly. */
    const __m128i ctl = _mm_set1_epi8(0x1f), q = _mm_set1_epi8('"'), bs = _mm_set1_epi8('\\'),
                  del = _mm_set1_epi8(0x7f);
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, ctl), x), _mm_cmpeq_epi8(x, q)),
            _mm_or_si128(_mm_cmpeq_epi8(x, bs), _mm_cmpeq_epi8(x, del)));
        if (int m = _mm_movemask_epi8(hit))
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, sizeof w);
        if (word_needs_escape(w))
            break;
    }
    while (i < n && !kEscape.extra[s[i]])
        i++;
    return i;
}

} // namespace

int lcjelly_buf_add(lcjelly_buf *b, const void *s, size_t n)
{
    if (reserve(b, n) != 0)
        return -1;
    if (n)
        memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = '\0';
    return 0;
}

int lcjelly_buf_adds(lcjelly_buf *b, const char *s)
{
    return lcjelly_buf_add(b, s, strlen(s));
}

int lcjelly_buf_addf(lcjelly_buf *b, const char *fmt, ...)
{
    char tmp[512];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (len < 0)
        return -1;
    if (static_cast<size_t>(len) < sizeof tmp)
        return lcjelly_buf_add(b, tmp, static_cast<size_t>(len));

    size_t sz = static_cast<size_t>(len) + 1;
    char *big = static_cast<char *>(malloc(sz));
    if (!big)
        return -1;
    va_start(ap, fmt);
    int again = vsnprintf(big, sz, fmt, ap);
    va_end(ap);
    int rc = again < 0 ? -1 : lcjelly_buf_add(b, big, static_cast<size_t>(len));
    free(big);
    return rc;
}

char *lcjelly_buf_room(lcjelly_buf *b, size_t k)
{
    return reserve(b, k) == 0 ? b->p + b->n : nullptr;
}

void lcjelly_buf_commit(lcjelly_buf *b, size_t k)
{
    b->n += k;
    b->p[b->n] = '\0';
}

size_t lcjelly_json_str_len(const char *s, size_t n)
{
    if (!s)
        return 4;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t extra = 0;
    for (size_t i = plain_run(u, n); i < n; i++)
        extra += kEscape.extra[u[i]];
    /* Saturates instead of wrapping, so a reservation of it fails. */
    return n > ~size_t{0} - extra - 2 ? ~size_t{0} : n + extra + 2;
}

size_t lcjelly_json_cstr_len(const char *s, size_t bound, size_t *n)
{
    if (!s) {
        *n = 0;
        return 4;
    }
    /* A NUL needs an escape too, so the plain run stops at it as well. */
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t i = plain_run(u, bound);
    size_t extra = 0;
    for (; i < bound && u[i]; i++)
        extra += kEscape.extra[u[i]];
    *n = i;
    return i > ~size_t{0} - extra - 2 ? ~size_t{0} : i + extra + 2;
}

char *lcjelly_json_str_put(char *w, const char *s, size_t n, size_t lit)
{
    static const char hex[] = "0123456789abcdef";
    if (!s) {
        memcpy(w, "null", 4);
        return w + 4;
    }
    *w++ = '"';
    if (lit == n + 2) {
        memcpy(w, s, n);
        w += n;
        *w++ = '"';
        return w;
    }
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t first = plain_run(u, n);
    memcpy(w, s, first);
    w += first;
    for (size_t i = first; i < n; i++) {
        unsigned char c = u[i];
        if (!kEscape.extra[c]) {
            *w++ = static_cast<char>(c);
            continue;
        }
        *w++ = '\\';
        switch (c) {
        case '\t': *w++ = 't'; break;
        case '\n': *w++ = 'n'; break;
        case '\r': *w++ = 'r'; break;
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        default:
            *w++ = 'u';
            *w++ = '0';
            *w++ = '0';
            *w++ = hex[c >> 4];
            *w++ = hex[c & 15];
        }
    }
    *w++ = '"';
    return w;
}

int lcjelly_buf_json_str(lcjelly_buf *b, const char *s)
{
    /* Measured first, so the literal goes in with one growth of exactly the
     * size the byte-wise appends would reach. */
    size_t n = s ? strlen(s) : 0;
    size_t lit = lcjelly_json_str_len(s, n);
    char *w = lcjelly_buf_room(b, lit);
    if (!w)
        return -1;
    lcjelly_json_str_put(w, s, n, lit);
    lcjelly_buf_commit(b, lit);
    return 0;
}

int lcjelly_buf_query(lcjelly_buf *b, const char *key, const char *val)
{
    /* Values can be tokens (the stream address carries one): the encoded
     * copy is wiped before it goes back to the heap. */
    char *enc = korvane_percent_encode(val ? val : "");
    if (!enc)
        return -1;
    bool has_q = b->p && memchr(b->p, '?', b->n) != nullptr;
    int rc = (lcjelly_buf_add(b, has_q ? "&" : "?", 1) != 0 || lcjelly_buf_adds(b, key) != 0 ||
              lcjelly_buf_add(b, "=", 1) != 0 || lcjelly_buf_adds(b, enc) != 0)
                 ? -1
                 : 0;
    lcjelly_free_secret(enc);
    return rc;
}

void lcjelly_buf_free(lcjelly_buf *b)
{
    free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

char *lcjelly_strndup(const char *s, size_t n)
{
    if (!s || n == ~size_t{0})
        return nullptr;
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p)
        return nullptr;
    if (n)
        memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *lcjelly_strdup(const char *s)
{
    return s ? lcjelly_strndup(s, strlen(s)) : nullptr;
}

void lcjelly_free_secret(char *s)
{
    if (!s)
        return;
    explicit_bzero(s, strlen(s));
    free(s);
}

lcjelly_text::~lcjelly_text() { free(p_); }

void lcjelly_text::reset(char *p)
{
    free(p_);
    p_ = p;
}
