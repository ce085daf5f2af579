// SPDX-License-Identifier: MIT
/*
 * korvane_http_util.cpp - the support layer's helpers around the transport
 * contracts: the HTTP-backed test, the byte buffer, text copies, token and
 * header-line checks, header lookups, the Content-Range parser, the
 * collecting sinks and the ranged GET. Stateless; no lock.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvane-http-exports.h"
#include "korvane-http-util.h"
#include "korvane-http.h"

namespace {

// Collects an HTTP answer in growable buffers and reads single values back out of it. Buffer
// growth goes through reserve, and korvane_buf_add keeps a zero byte behind the n counted bytes,
// so contents can be read as text. korvane_http_range hands the two collecting sinks to the
// transport as callbacks; they append to the caller's korvane_collect, headers as name and value
// each ended by a zero byte, the layout korvane_hdrs_get walks. A collector goes through
// korvane_collect_init first and korvane_collect_free last. Header lookups return pointers into
// existing memory, not copies.
constexpr size_t kFirstCap = 64;
constexpr size_t kTopBit = ~(~size_t{0} >> 1);
constexpr size_t kMethodMax = 32;

/* Makes room for k more bytes and the terminator; on failure the buffer is
 * exactly as it was. */
int reserve(korvane_buf *b, size_t k)
{
    if (k > ~size_t{0} - b->n - 1)
        return -1;
    size_t need = b->n + k + 1;
    if (need <= b->cap)
        return 0;
    size_t cap = b->cap ? b->cap : kFirstCap;
    // Doubles until the need fits: with n 60 and k 10 the need is 71, so 64 becomes 128. A
    // capacity with its top bit set cannot double without wrapping to 0, which would loop forever.
    while (cap < need) {
        if (cap & kTopBit)
            return -1;
        cap <<= 1;
    }
    // The result goes to a local first, because a failed realloc leaves the old block valid and b
    // must still own it.
    void *p = realloc(b->p, cap);
    if (!p)
        return -1;
    b->p = static_cast<unsigned char *>(p);
    b->cap = cap;
    return 0;
}

/* The tchar punctuation of RFC 7230; digits and letters are tested apart. */
struct tchar_table {
    bool ok[256];
    // Being constexpr, the table is filled at compile time and needs no set-up before the first
    // lookup.
    constexpr tchar_table() : ok()
    {
        constexpr unsigned char punct[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B,
                                           0x2D, 0x2E, 0x5E, 0x5F, 0x60, 0x7C, 0x7E};
        for (unsigned char c : punct)
            ok[c] = true;
    }
};
constexpr tchar_table kTchar;

bool tchar_ok(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           kTchar.ok[c];
}

unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

/* Compares n bytes, ASCII letters without regard to case; stops early at a
 * mismatch, so a shorter text never reads past its terminator. */
bool same_ci(const char *x, const char *y, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (lower(static_cast<unsigned char>(x[i])) != lower(static_cast<unsigned char>(y[i])))
            return false;
    }
    return true;
}

/* Length of the text at p, not looking at or beyond end. */
size_t bounded_len(const unsigned char *p, const unsigned char *end)
{
    const void *z = memchr(p, 0, static_cast<size_t>(end - p));
    return z ? static_cast<size_t>(static_cast<const unsigned char *>(z) - p)
             : static_cast<size_t>(end - p);
}

/* strtoll, base 10, with "no digits" and "negative" made visible. */
struct number {
    long long v;
    const char *end;
    bool ok; /* digits read and not negative */
};

number read_number(const char *s)
{
    // With no digits strtoll sets end back to s, which is how ok tells an empty number from a real
    // 0.
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    return {v, end, end != s && v >= 0};
}

} // namespace

extern "C" {

/* ---- the HTTP-backed test ---------------------------------------------------- */

const korvane_http *korvane_http_from_ctx(const void *ctx)
{
    if (!ctx)
        return nullptr;
    const korvane_io_http_ctx *c = static_cast<const korvane_io_http_ctx *>(ctx);
    // The tag is compared before the other fields are used, since ctx may belong to a table of
    // another kind. A larger struct_size passes; a smaller one may lack fields read here.
    if (c->magic != KORVANE_IO_HTTP_MAGIC || c->struct_size < sizeof(korvane_io_http_ctx))
        return nullptr;
    const korvane_http *h = c->http;
    if (!h || h->struct_size < sizeof(korvane_http) || h->abi != KORVANE_HTTP_ABI || !h->request)
        return nullptr;
    return h;
}

const korvane_http *korvane_http_of(const korvane_io *io)
{
    return io ? korvane_http_from_ctx(io->ctx) : nullptr;
}

/* ---- byte buffer ------------------------------------------------------------- */

int korvane_buf_add(korvane_buf *b, const void *d, size_t n)
{
    // d must not point into b's own bytes, as growing may move them. With n 0 this still
    // allocates, so adding nothing to an empty buffer yields a valid "".
    if (reserve(b, n) != 0)
        return -1;
    if (n)
        memcpy(b->p + b->n, d, n);
    b->n += n;
    b->p[b->n] = 0;
    return 0;
}

int korvane_buf_addc(korvane_buf *b, unsigned char c)
{
    // One byte and the terminator must still fit in size_t.
    if (b->n > ~size_t{0} - 2)
        return -1;
    return korvane_buf_add(b, &c, 1);
}

int korvane_buf_adds(korvane_buf *b, const char *s)
{
    return korvane_buf_add(b, s, strlen(s));
}

void korvane_buf_free(korvane_buf *b)
{
    free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

/* ---- text copies ------------------------------------------------------------- */

char *korvane_strndup(const char *s, size_t n)
{
    // n + 1 would wrap to 0 here. Exactly n bytes are copied with no search for a terminator, so s
    // must have n readable bytes.
    if (n == ~size_t{0})
        return nullptr;
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p)
        return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *korvane_strdup(const char *s)
{
    return s ? korvane_strndup(s, strlen(s)) : nullptr;
}

/* ---- RFC 7230 checks --------------------------------------------------------- */

int korvane_method_ok(const char *m)
{
    if (!m || !*m)
        return 0;
    size_t i = 0;
    for (; m[i]; i++) {
        // Index 32 is reached only by a 33rd character, so 32 characters pass and 33 fail.
        if (i >= kMethodMax || !tchar_ok(static_cast<unsigned char>(m[i])))
            return 0;
    }
    return 1;
}

int korvane_header_line(const char *name, const char *value, char *out, size_t n)
{
    // Four bytes is the least that can hold a one-letter name, colon, space and terminator.
    if (!name || !out || n < 4 || !*name)
        return -1;
    for (const char *p = name; *p; p++) {
        if (!tchar_ok(static_cast<unsigned char>(*p)))
            return -1;
    }
    if (!value)
        value = "";
    for (const char *p = value; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Refusing control bytes, CR and LF among them, keeps a value from starting a second
        // header line. Tab is refused too; bytes from 0x80 up pass.
        if (c < 0x20 || c == 0x7F)
            return -1;
    }
    int len = snprintf(out, n, "%s: %s", name, value);
    // snprintf returns the full length without the terminator, so len equal to n already means a
    // cut line. out then holds the cut text although the result is -1.
    if (len < 0 || static_cast<size_t>(len) >= n)
        return -1;
    return 0;
}

/* ---- header lookups ---------------------------------------------------------- */

const char *korvane_header_get(const korvane_http_request *rq, const char *name)
{
    if (!rq || !name || !*name || !rq->headers || rq->header_count == 0)
        return nullptr;
    size_t len = strlen(name);
    for (size_t i = 0; i < rq->header_count; i++) {
        const char *line = rq->headers[i];
        // The colon test keeps "Range" from matching "Range-Unit: x". Reading line[len] is in
        // bounds because a line shorter than the name has already failed same_ci at its
        // terminator.
        if (!line || !same_ci(line, name, len) || line[len] != ':')
            continue;
        const char *v = line + len + 1;
        while (*v == ' ' || *v == '\t')
            v++;
        // The first match wins, and the pointer lives only as long as the request's own line.
        return v;
    }
    return nullptr;
}

const char *korvane_hdrs_get(const korvane_buf *hdrs, const char *name)
{
    if (!hdrs || !name || !hdrs->p || hdrs->n == 0)
        return nullptr;
    size_t want = strlen(name);
    const unsigned char *p = hdrs->p;
    const unsigned char *end = hdrs->p + hdrs->n;
    // Each turn takes one name and value pair. For "Age", 0, "5", 0 the name length is 3, the
    // value starts at 4 and the next pair at 6, which is the end.
    while (p < end) {
        size_t nlen = bounded_len(p, end);
        const unsigned char *value = p + nlen + (p + nlen < end ? 1 : 0);
        size_t vlen = bounded_len(value, end);
        // Equal lengths are required first, so a prefix never matches. The result is valid until
        // the buffer grows or is freed.
        if (nlen == want && same_ci(reinterpret_cast<const char *>(p), name, want))
            return reinterpret_cast<const char *>(value);
        p = value + vlen + 1;
    }
    return nullptr;
}

/* ---- Content-Range ----------------------------------------------------------- */

int korvane_content_range(const char *v, long long *a, long long *b, long long *total)
{
    *a = *b = *total = -1;
    if (!v || strncmp(v, "bytes", 5) != 0)
        return -1;
    const char *p = v + 5;
    while (*p == ' ')
        p++;
    if (*p == '*') {
        p++;
    } else if (*p) {
        number first = read_number(p);
        if (!first.ok || *first.end != '-')
            return -1;
        *a = first.v;
        p = first.end + 1;
        if (*p == '*') {
            p++;
        } else {
            number last = read_number(p);
            if (!last.ok || (*last.end && *last.end != '/'))
                return -1;
            *b = last.v;
            if (*b < *a)
                return -1;
            p = last.end;
        }
    }
    if (!*p)
        return 0;
    if (*p != '/')
        return -1;
    p++;
    if (*p == '*')
        return 0;
    number len = read_number(p);
    if (!len.ok || *len.end)
        return -1;
    if (*a >= 0 && *b >= 0 && *a > len.v)
        return -1;
    *total = len.v;
    return 0;
}

/* ---- collecting sinks -------------------------------------------------------- */

void korvane_collect_init(korvane_collect *c, size_t max)
{
    // Buffers still held by c would be lost here, so free them first. A max of 0 means no limit on
    // the body.
    memset(c, 0, sizeof *c);
    c->max = max;
}

int korvane_collect_header(void *user, const char *name, const char *value)
{
    korvane_collect *c = static_cast<korvane_collect *>(user);
    if (strcmp(name, ":status") == 0) {
        // The status arrives as a pseudo header and is kept as a number, not stored among the
        // headers.
        c->code = value ? strtol(value, nullptr, 10) : 0;
        return 0;
    }
    if (!value)
        value = "";
    size_t before = c->hdrs.n;
    // The added zero bytes count towards n; they are the separators the lookup relies on.
    if (korvane_buf_adds(&c->hdrs, name) != 0 || korvane_buf_addc(&c->hdrs, 0) != 0 ||
        korvane_buf_adds(&c->hdrs, value) != 0 || korvane_buf_addc(&c->hdrs, 0) != 0) {
        // Only complete pairs may stay, or a lookup would pair names with the
        // wrong values.
        c->hdrs.n = before;
        // p is still null when the very first allocation failed.
        if (c->hdrs.p)
            c->hdrs.p[before] = 0;
        c->stopped = 1;
        return 1;
    }
    return 0;
}

int korvane_collect_body(void *user, const void *data, size_t n)
{
    korvane_collect *c = static_cast<korvane_collect *>(user);
    size_t have = c->body.n;
    // Subtracting from max avoids overflow in have + n. With max 100 and 90 held, 10 more bytes
    // fit exactly and return 0; 20 more keep 10 and set truncated.
    if (c->max && (have > c->max || n > c->max - have)) {
        size_t keep = have < c->max ? c->max - have : 0;
        if (keep)
            (void)korvane_buf_add(&c->body, data, keep);
        c->truncated = 1;
        return 1;
    }
    if (n == 0)
        return 0;
    if (korvane_buf_add(&c->body, data, n) == 0)
        return 0;
    // stopped means lost for lack of memory, truncated means cut at the limit; korvane_http_range
    // turns only stopped into a failure.
    c->stopped = 1;
    return 1;
}

void korvane_collect_free(korvane_collect *c)
{
    korvane_buf_free(&c->body);
    korvane_buf_free(&c->hdrs);
}

/* ---- ranged GET -------------------------------------------------------------- */

int korvane_http_range(const korvane_http *h, const char *url, long long start,
                       long long end, korvane_collect *c, long *status, char **out_err)
{
    // Both ends are inclusive, so start equal to end asks for one byte. out_err must not be null,
    // and neither may status, which is read after the request.
    if (end < start || start < 0 || !h || !url || !c) {
        *out_err = korvane_strdup("bad range args");
        return -1;
    }
    char line[64];
    // Two 19-digit numbers make 52 characters, so 64 bytes are enough.
    snprintf(line, sizeof line, "Range: bytes=%lld-%lld", start, end);
    const char *const lines[] = {line};

    korvane_http_request rq;
    memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url;
    rq.headers = lines;
    rq.header_count = 1;
    rq.on_header = korvane_collect_header;
    rq.on_body = korvane_collect_body;
    rq.user = c;

    *out_err = nullptr;
    int rc = h->request(h->ctx, &rq, status, out_err);
    if (rc != 0)
        return rc;
    // A collector that ran out of memory holds part of the answer only.
    if (c->stopped) {
        // This text came from the transport, so its own free_buf releases it. The caller then sees
        // -1 with a null error.
        if (*out_err)
            h->free_buf(h->ctx, *out_err);
        *out_err = nullptr;
        return -1;
    }
    size_t skip = static_cast<size_t>(start);
    // Status 200 means the server ignored the range and sent the resource from byte 0. With start
    // 100 and 250 bytes held, the first 100 go and 150 stay; bytes past end are not cut. c->body
    // must therefore be empty on entry, and its max has to cover the skipped bytes as well.
    if (start > 0 && *status == 200 && c->body.n > skip) {
        memmove(c->body.p, c->body.p + skip, c->body.n - skip);
        c->body.n -= skip;
        c->body.p[c->body.n] = 0;
    }
    return 0;
}

} // extern "C"
