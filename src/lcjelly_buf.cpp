/*
 * lcjelly_buf.cpp - the growable text buffer every answer, URL and message of
 * the library is built in, its JSON string and query parameter writers, and
 * the two heap-copy routines. No state of its own; a buffer belongs to one
 * thread at a time.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_internal.h"

namespace {

// Capacities start here and double, so a text needing 301 bytes gets 512.
constexpr size_t kFirstCap = 256;
// The highest bit of size_t. A capacity with this bit set would become 0 when doubled, and the
// growth loop would never end.
constexpr size_t kTopBit = ~(~size_t{0} >> 1);

/* Makes room for k more bytes and the NUL; leaves the buffer untouched on
 * failure. */
int reserve(lcjelly_buf *b, size_t k)
{
    // Tested by subtraction because n + k + 1 could wrap to a small number and seem to fit
    // already.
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
    // The result goes to p first: when realloc fails, the old block still belongs to b.
    char *p = static_cast<char *>(realloc(b->p, cap));
    if (!p)
        return -1;
    b->p = p;
    b->cap = cap;
    return 0;
}

/* Bytes a JSON string literal must escape: controls, '"', '\\' and DEL. */
struct escape_table {
    bool need[256];
    // All entries start false, and bytes from 0x80 up stay so, which lets UTF-8 sequences through
    // unescaped.
    constexpr escape_table() : need()
    {
        for (int c = 0; c < 0x20; c++)
            need[c] = true;
        need[0x22] = need[0x5c] = need[0x7f] = true;
    }
};
constexpr escape_table kEscape;

} // namespace

// Adding 0 bytes still allocates and writes the NUL, so an unused buffer then holds "" instead of
// a null pointer. s must not point into b, since growing can move the block.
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
    // len leaves out the NUL: 511 characters fit in tmp, 512 take the heap path.
    if (static_cast<size_t>(len) < sizeof tmp)
        return lcjelly_buf_add(b, tmp, static_cast<size_t>(len));

    size_t sz = static_cast<size_t>(len) + 1;
    char *big = static_cast<char *>(malloc(sz));
    if (!big)
        return -1;
    // The first pass used up ap, so the second one has to start the arguments afresh.
    va_start(ap, fmt);
    int again = vsnprintf(big, sz, fmt, ap);
    va_end(ap);
    int rc = again < 0 ? -1 : lcjelly_buf_add(b, big, static_cast<size_t>(len));
    free(big);
    return rc;
}

// A null s gives the bare word null, an empty one gives a pair of quotes. A failure can leave half
// a literal behind, so the caller must then discard the text.
int lcjelly_buf_json_str(lcjelly_buf *b, const char *s)
{
    static const char hex[] = "0123456789abcdef";
    if (!s)
        return lcjelly_buf_add(b, "null", 4);
    size_t len = strlen(s);
    /* Reserve the common case (nothing to escape) at once. */
    if (reserve(b, len + 2) != 0)
        return -1;
    b->p[b->n++] = '"';
    b->p[b->n] = '\0';
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    // Start of the stretch not yet copied. For a"b, the quote at index 1 flushes a, adds its
    // escape and moves run to 2; b is added after the loop.
    size_t run = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = u[i];
        if (!kEscape.need[c])
            continue;
        if (lcjelly_buf_add(b, s + run, i - run) != 0)
            return -1;
        char e[6] = {'\\', 0, 0, 0, 0, 0};
        size_t en = 2;
        switch (c) {
        case '\t': e[1] = 't'; break;
        case '\n': e[1] = 'n'; break;
        case '\r': e[1] = 'r'; break;
        case '"': e[1] = '"'; break;
        case '\\': e[1] = '\\'; break;
        default:
            e[1] = 'u';
            e[2] = '0';
            e[3] = '0';
            e[4] = hex[c >> 4];
            e[5] = hex[c & 15];
            en = 6;
        }
        if (lcjelly_buf_add(b, e, en) != 0)
            return -1;
        run = i + 1;
    }
    if (lcjelly_buf_add(b, s + run, len - run) != 0)
        return -1;
    return lcjelly_buf_add(b, "\"", 1);
}

// Only val is encoded; key goes in as it stands and must already suit a URL. A null val gives
// "key=".
int lcjelly_buf_query(lcjelly_buf *b, const char *key, const char *val)
{
    lcjelly_text enc(korvane_percent_encode(val ? val : ""));
    if (!enc.get())
        return -1;
    bool has_q = b->p && memchr(b->p, '?', b->n) != nullptr;
    if (lcjelly_buf_add(b, has_q ? "&" : "?", 1) != 0 || lcjelly_buf_adds(b, key) != 0 ||
        lcjelly_buf_add(b, "=", 1) != 0 || lcjelly_buf_adds(b, enc.get()) != 0)
        return -1;
    return 0;
}

// Zeroing the fields makes a second call harmless and lets the same buffer be filled again.
void lcjelly_buf_free(lcjelly_buf *b)
{
    free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

char *lcjelly_strndup(const char *s, size_t n)
{
    // The largest size_t is refused because n + 1 would wrap to 0.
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

lcjelly_text::~lcjelly_text() { free(p_); }

void lcjelly_text::reset(char *p)
{
    free(p_);
    p_ = p;
}
