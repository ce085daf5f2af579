// SPDX-License-Identifier: MIT
/*
 * driver.cpp - the request driver: one authenticated request through the
 * operation's korvane_http, its Authorization line, and the answer collected
 * on the caller's stack. No process-wide state and no lock.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lcjelly_json.h"
#include "lcjelly_request.h"

#ifndef LCJELLY_CLIENT_ID
#error "LCJELLY_CLIENT_ID must name the client (set by the build)"
#endif

namespace {

constexpr char kAuthPrefix[] = "Authorization: ";
constexpr size_t kAuthPrefixLen = sizeof kAuthPrefix - 1;
constexpr size_t kRedacted = 512;
constexpr size_t kErrLine = 161;
constexpr size_t kFirstBody = 256;
constexpr size_t kPad = LCJELLY_BODY_PAD;
constexpr size_t kSlice = 256 * 1024; // of a body being read, at most, at a time
static_assert(kPad >= wire::kInsituPad, "a body must be readable in place");

/* The body being collected: `cap` bytes at p, of which n are the answer's,
 * always followed by kPad zero bytes (the first is the text's NUL). */
struct body_buf {
    char *p;
    size_t n;
    size_t cap;
};

/* What the sinks gather during one request. `failed` marks a sink that could
 * not store what it was given, so a truncated answer is never passed off as
 * a whole one. */
struct jcol {
    body_buf body;
    lcjelly_buf hdrs;
    long code;
    int over;
    int failed;
    /* With a reader, a 2xx body is read as it arrives and body keeps only
     * what the reader left; seen counts every byte against the limit. */
    const lcjelly_body_reader *reader;
    size_t seen;
};

bool reads(const jcol *c) { return c->reader && c->code >= 200 && c->code < 300; }

/* Drops the first used bytes of the body, keeping its padding. */
void drop(body_buf *b, size_t used)
{
    if (used == 0)
        return;
    memmove(b->p, b->p + used, b->n - used);
    b->n -= used;
    memset(b->p + b->n, 0, kPad);
}

/* Room for a body of `want` bytes (at most the body limit) and its padding.
 * A first block is exactly what is asked for, so an answer announced by its
 * length or delivered in one chunk takes one allocation; later growth at
 * least doubles, so a body in many chunks takes a logarithmic number. */
int body_room(body_buf *b, size_t want)
{
    size_t need = want + kPad;
    if (need <= b->cap)
        return 0;
    size_t cap = b->cap > (LCJELLY_MAX_BODY + kPad) / 2 ? LCJELLY_MAX_BODY + kPad : b->cap * 2;
    if (cap < need)
        cap = need;
    if (cap < kFirstBody)
        cap = kFirstBody;
    char *p = static_cast<char *>(realloc(b->p, cap));
    if (!p)
        return -1;
    if (!b->p)
        memset(p, 0, kPad);
    b->p = p;
    b->cap = cap;
    return 0;
}

/* The announced length of a body when it is a plain decimal number within
 * the body limit, else 0 (nothing is reserved for it). */
size_t announced_length(const char *v)
{
    while (*v == ' ' || *v == '\t')
        v++;
    size_t n = 0;
    const char *d = v;
    for (; *d >= '0' && *d <= '9'; d++) {
        n = n * 10 + static_cast<size_t>(*d - '0');
        if (n > LCJELLY_MAX_BODY)
            return 0;
    }
    while (*d == ' ' || *d == '\t')
        d++;
    return d == v || *d ? 0 : n;
}

LCJELLY_PRINTF(3, 4) void say(char *msg, size_t mn, const char *fmt, ...)
{
    if (!msg || mn == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (vsnprintf(msg, mn, fmt, ap) < 0)
        msg[0] = '\0';
    va_end(ap);
}

/* Bytes that would let a token end the quoted value or the header line. */
bool header_safe_token(const char *t)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(t); *p; p++)
        if (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '\\')
            return false;
    return true;
}

int col_header(void *ud, const char *name, const char *value)
{
    jcol *c = static_cast<jcol *>(ud);
    if (c->failed)
        return 1;
    if (strcmp(name, ":status") == 0) {
        c->code = atol(value);
        return 0;
    }
    /* The whole body's room is taken at once when its length is announced.
     * Only a reservation: the body is still counted against the limit as it
     * arrives, and a failed reservation leaves collection to grow as usual. */
    if (strcasecmp(name, "Content-Length") == 0 && !c->reader)
        if (size_t cl = announced_length(value); cl > c->body.n)
            (void)body_room(&c->body, cl);
    /* Each text goes in with its own NUL; the buffer's terminator after the
     * last value becomes the list's closing NUL. */
    if (lcjelly_buf_add(&c->hdrs, name, strlen(name) + 1) != 0 ||
        lcjelly_buf_add(&c->hdrs, value, strlen(value) + 1) != 0) {
        c->failed = 1;
        return 1;
    }
    return 0;
}

int col_body(void *ud, const void *d, size_t n)
{
    jcol *c = static_cast<jcol *>(ud);
    if (c->over || c->failed)
        return 1;
    if (n > LCJELLY_MAX_BODY - c->seen) {
        c->over = 1;
        return 1;
    }
    /* A body being read is taken a slice at a time, so that a transport
     * handing over a whole answer at once does not make it held whole. */
    const char *from = static_cast<const char *>(d);
    for (size_t left = n; left > 0;) {
        const size_t k = reads(c) && left > kSlice ? kSlice : left;
        if (body_room(&c->body, c->body.n + k) != 0) {
            c->failed = 1;
            return 1;
        }
        memcpy(c->body.p + c->body.n, from, k);
        c->body.n += k;
        c->seen += k;
        memset(c->body.p + c->body.n, 0, kPad);
        if (reads(c))
            drop(&c->body, c->reader->read(c->reader->ctx, c->body.p, c->body.n, false));
        from += k;
        left -= k;
    }
    return 0;
}

/* Hands a collected header list over as an owned text of exactly `n` bytes
 * plus its NUL; an empty buffer becomes a fresh text holding `n + 1` NULs. */
char *take(lcjelly_buf *b, size_t n)
{
    if (!b->p)
        return static_cast<char *>(calloc(1, n + 1));
    char *p = b->p;
    if (b->cap > n + 1) {
        /* A shrink that fails leaves the larger block, which is just as good. */
        if (char *q = static_cast<char *>(realloc(p, n + 1)))
            p = q;
    }
    b->p = nullptr;
    b->n = b->cap = 0;
    return p;
}

/* Releases what the sinks gathered at the end of a scope. */
struct jcol_guard {
    jcol *c;
    ~jcol_guard()
    {
        free(c->body.p);
        lcjelly_buf_free(&c->hdrs);
    }
};

/* Hands one request to the transport, the sinks collecting into col; 0 with
 * the status, or -1 with the transport's failure as a one-line message. */
int exchange(const korvane_http *h, const char *method, const char *url, const char *body_json,
             const char *auth, const lcjelly_secrets *k, jcol *col, long *status, char *msg,
             size_t mn)
{
    /* Every POST says its type, one without a body too: a transport would
     * otherwise name one of its own. */
    const bool post = strcmp(method, "POST") == 0;
    const char *const lines[2] = {auth, "Content-Type: application/json"};
    korvane_http_request rq{};
    rq.struct_size = sizeof(korvane_http_request);
    rq.method = method;
    rq.url = url;
    rq.headers = lines;
    rq.header_count = post ? 2 : 1;
    rq.body = body_json;
    rq.body_len = body_json ? strlen(body_json) : 0;
    rq.on_header = col_header;
    rq.on_body = col_body;
    rq.user = col;

    char *err = nullptr;
    int rc = h->request(h->ctx, &rq, status, &err);
    if (rc != 0) {
        char red[kRedacted];
        char line[kErrLine];
        lcjelly_quote_url(url, k, red, sizeof red);
        lcjelly_excerpt(err ? err : "transport failure", k, line, sizeof line);
        say(msg, mn, "%s %s: %s", method, red, line);
    }
    if (err)
        h->free_buf(h->ctx, err);
    return rc != 0 ? -1 : 0;
}

/* Moves a whole collected answer into r. The body keeps its block as it is
 * (padded, and large enough for the next page of a listing that reuses r). */
int hand_over(jcol *col, long status, lcjelly_resp *r, char *msg, size_t mn)
{
    if (body_room(&col->body, col->body.n) != 0) {
        say(msg, mn, "out of memory");
        return -1;
    }
    char *hdrs = take(&col->hdrs, col->hdrs.n);
    if (!hdrs) {
        say(msg, mn, "out of memory");
        return -1;
    }
    r->code = status;
    r->body = col->body.p;
    r->len = col->body.n;
    r->cap = col->body.cap;
    r->headers = hdrs;
    col->body = body_buf{};
    return 0;
}

} // namespace

int lcjelly_auth_header(const lcjelly_cfg *cfg, const char *token, char *out, size_t n)
{
    if (!cfg || !cfg->device || !out || n == 0)
        return -1;
    int len;
    if (token && *token) {
        if (!header_safe_token(token))
            return -1;
        len = snprintf(out, n,
                       "MediaBrowser Client=\"%s\", Device=\"%s\", DeviceId=\"%s\", "
                       "Version=\"%s\", Token=\"%s\"",
                       LCJELLY_CLIENT_ID, "NativeClient", cfg->device, "1.0", token);
    } else {
        len = snprintf(out, n,
                       "MediaBrowser Client=\"%s\", Device=\"%s\", DeviceId=\"%s\", "
                       "Version=\"%s\"",
                       LCJELLY_CLIENT_ID, "NativeClient", cfg->device, "1.0");
    }
    if (len < 0 || static_cast<size_t>(len) >= n) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int lcjelly_http(const lcjelly_transport *t, const char *url, const char *body_json,
                 const lcjelly_cfg *cfg, const char *token, lcjelly_resp *r, char *msg,
                 size_t mn)
{
    const lcjelly_secrets k{cfg, token, nullptr, nullptr, nullptr};
    return lcjelly_http_with(t, url, body_json, &k, r, msg, mn);
}

int lcjelly_http_with(const lcjelly_transport *t, const char *url, const char *body_json,
                      const lcjelly_secrets *k, lcjelly_resp *r, char *msg, size_t mn,
                      const lcjelly_body_reader *reader)
{
    return lcjelly_http_send(t, body_json ? "POST" : "GET", url, body_json, k, r, msg, mn, reader);
}

int lcjelly_http_send(const lcjelly_transport *t, const char *method, const char *url,
                      const char *body_json, const lcjelly_secrets *k, lcjelly_resp *r,
                      char *msg, size_t mn, const lcjelly_body_reader *reader)
{
    /* A record that holds an earlier answer lends its body block to this
     * one: the pages of a listing are collected into one block. */
    jcol col{};
    jcol_guard cg{&col};
    col.reader = reader;
    if (r->body && r->cap > 0) {
        col.body.p = r->body;
        col.body.cap = r->cap;
        memset(col.body.p, 0, kPad);
        free(r->headers);
    }
    *r = lcjelly_resp{};
    if (!t || !t->h) {
        say(msg, mn, "no transport");
        return -1;
    }
    if (strnlen(url, LCJELLY_MAX_URL + 1) > LCJELLY_MAX_URL) {
        say(msg, mn, "request URL longer than 8 KiB");
        return -1;
    }
    /* The header line carries the token and the device id: wiped once the
     * request is over. */
    struct auth_line {
        char s[LCJELLY_AUTH_LINE];
        ~auth_line() { explicit_bzero(s, sizeof s); }
    } auth;
    memcpy(auth.s, kAuthPrefix, kAuthPrefixLen);
    if (lcjelly_auth_header(k->cfg, k->token, auth.s + kAuthPrefixLen,
                            sizeof auth.s - kAuthPrefixLen) != 0) {
        say(msg, mn, "auth header overflow");
        return -1;
    }
    long status = 0;
    if (exchange(t->h, method, url, body_json, auth.s, k, &col, &status, msg, mn) != 0)
        return -1;
    if (col.over || col.failed) {
        if (col.over) {
            char red[kRedacted];
            lcjelly_quote_url(url, k, red, sizeof red);
            say(msg, mn, "%s %s: response too large", method, red);
            return LCJELLY_HTTP_TOO_LARGE;
        }
        say(msg, mn, "out of memory");
        return -1;
    }
    /* The rest of a body read as it arrived, or the whole of one whose
     * status came only with the end of the exchange. */
    col.code = status;
    if (reads(&col) && body_room(&col.body, col.body.n) == 0)
        drop(&col.body, reader->read(reader->ctx, col.body.p, col.body.n, true));
    if (hand_over(&col, status, r, msg, mn) != 0)
        return -1;
    r->sec = *k;
    return 0;
}

void lcjelly_resp_free(lcjelly_resp *r)
{
    if (!r)
        return;
    free(r->body);
    free(r->headers);
    *r = lcjelly_resp{};
}
