/*
 * lcjelly_http.cpp - the request driver: one authenticated request through
 * the operation's korvane_http (or the adapter in front of a bare table), the
 * answer collected on the caller's stack. No process-wide state and no lock.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_internal.h"

#ifndef LCJELLY_CLIENT_ID
#error "LCJELLY_CLIENT_ID must name the client (set by the build)"
#endif

namespace {

// Shared by both refusals in lcjelly_transport_get: no table at all, and a table with neither a
// GET nor a POST routine.
constexpr char kNeedHeaders[] =
    "the transport must carry request headers: install a korvane_http-backed io "
    "(korvane_io_over_http) or call lcjelly_use_curl/lcjelly_use_fake; a bare korvane_io "
    "cannot authenticate to Jellyfin 12";
constexpr char kAuthPrefix[] = "Authorization: ";
// Leaves out the literal's NUL, so the count is 15 and the header value written right behind the
// prefix continues the same line.
constexpr size_t kAuthPrefixLen = sizeof kAuthPrefix - 1;
constexpr char kJsonType[] = "application/json";
constexpr size_t kRedacted = 512;
// 160 characters, the most lcjelly_body_line produces, plus the NUL.
constexpr size_t kErrLine = 161;

/* What the sinks gather during one request. `failed` marks a sink that could
 * not store what it was given, so a truncated answer is never passed off as
 * a whole one. */
struct jcol {
    lcjelly_buf body;
    lcjelly_buf hdrs;
    long code;
    // Kept apart from `failed` so that lcjelly_http can report an oversized answer and exhausted
    // memory with different messages.
    int over;
    int failed;
};

// Formats into the caller's buffer, cutting to fit. A NULL or zero-sized buffer is accepted, so
// callers report errors without checking first.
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
bool token_ok(const char *t)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(t); *p; p++)
        if (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '\\')
            return false;
    return true;
}

int col_header(void *ud, const char *name, const char *value)
{
    jcol *c = static_cast<jcol *>(ud);
    // After one failed store nothing more is taken, since a later pair would sit behind a gap and
    // shift names against values.
    if (c->failed)
        return 1;
    // The status pseudo-header stays out of the list, which holds real name and value pairs only.
    if (strcmp(name, ":status") == 0) {
        c->code = atol(value);
        return 0;
    }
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
    // Comparing against the space left avoids a sum that could wrap. The subtraction cannot go
    // below zero, because no chunk is accepted that would take the body past the limit: with
    // 33554430 bytes held, 2 more are stored but 3 set `over`.
    if (n > LCJELLY_MAX_BODY - c->body.n) {
        c->over = 1;
        return 1;
    }
    if (lcjelly_buf_add(&c->body, d, n) != 0) {
        c->failed = 1;
        return 1;
    }
    return 0;
}

/* Hands a collected block over as an owned text of exactly `n` bytes plus
 * its NUL; an empty buffer becomes a fresh text holding `n + 1` NULs. */
char *take(lcjelly_buf *b, size_t n)
{
    if (!b->p)
        return static_cast<char *>(calloc(1, n + 1));
    char *p = b->p;
    // Buffer capacity starts at 256 and doubles, so a 10-byte body is cut down to 11 bytes here
    // instead of keeping the spare room.
    if (b->cap > n + 1) {
        /* A shrink that fails leaves the larger block, which is just as good. */
        if (char *q = static_cast<char *>(realloc(p, n + 1)))
            p = q;
    }
    // Emptying the buffer completes the change of owner: the lcjelly_buf_free calls that follow in
    // lcjelly_http then cannot release the text just handed out.
    b->p = nullptr;
    b->n = b->cap = 0;
    return p;
}

// Presents a bare table as a korvane_http request routine. The table returns the whole answer as
// one text, which is passed to the body sink in a single call; no header sink is called on this
// path.
int bare_request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err)
{
    const korvane_io *io = static_cast<const lcjelly_bare_ctx *>(ctx)->io;
    bool post = rq->body && rq->body_len;
    char *ans = nullptr;
    char *err = nullptr;
    int rc;
    if (post) {
        // Leaves *out_err untouched, so lcjelly_http falls back to its "transport failure" text.
        if (!io->http_post)
            return -1;
        rc = io->http_post(io->ctx, rq->url, static_cast<const char *>(rq->body), kJsonType,
                           &ans, http_code, &err);
    } else {
        if (!io->http_get)
            return -1;
        rc = io->http_get(io->ctx, rq->url, &ans, http_code, &err);
    }
    /* The sink's verdict is not needed: a too-large answer shows in the
     * collector. */
    if (rc == 0 && ans && rq->on_body)
        (void)rq->on_body(rq->user, ans, strlen(ans));
    // Released whatever rc says, since a table may set an answer and still report failure.
    if (ans) {
        if (io->free_buf)
            io->free_buf(io->ctx, ans);
        else
            free(ans);
    }
    if (err) {
        // Ownership moves to the caller, which gives the text back through bare_free_buf; without
        // a taker it is freed here.
        if (out_err)
            *out_err = err;
        else
            free(err);
    }
    return rc;
}

void bare_free_buf(void *, void *p) { free(p); }

} // namespace

// Picks the interface for one operation: the host's own korvane_http when the table has one,
// otherwise the adapter built inside *t. On failure t->h stays NULL, which lcjelly_http refuses.
int lcjelly_transport_get(const korvane_io *io, lcjelly_transport *t, char *msg, size_t mn)
{
    t->h = nullptr;
    if (!io) {
        say(msg, mn, "%s", kNeedHeaders);
        return -1;
    }
    if (const korvane_http *h = korvane_http_of(io)) {
        t->h = h;
        return 0;
    }
    // One of the two routines is enough here; bare_request checks for the one it needs on each
    // call.
    if (!io->http_get && !io->http_post) {
        say(msg, mn, "%s", kNeedHeaders);
        return -1;
    }
    t->bare_ctx.io = io;
    t->bare.struct_size = sizeof(korvane_http);
    t->bare.abi = KORVANE_HTTP_ABI;
    t->bare.ctx = &t->bare_ctx;
    t->bare.request = bare_request;
    t->bare.free_buf = bare_free_buf;
    t->h = &t->bare;
    return 0;
}

int lcjelly_auth_header(const lcjelly_cfg *cfg, const char *token, char *out, size_t n)
{
    if (!cfg || !cfg->device || !out || n == 0)
        return -1;
    int len;
    // An empty token counts as none, and the Token field is then left out entirely.
    if (token && *token) {
        if (!token_ok(token))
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
    // snprintf returns the length the full text needs without its NUL, so a length equal to n is
    // already a cut one. With the 497 bytes lcjelly_http offers, 496 characters fit and 497 are
    // refused. Clearing the output keeps a partial token from being used.
    if (len < 0 || static_cast<size_t>(len) >= n) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// Checks the inputs, sends one request and moves the collected answer into *r. A return of 0 means
// an answer arrived, not that its status was a success; callers must look at r->code. On -1 the
// record is empty and msg holds the reason.
int lcjelly_http(const lcjelly_transport *t, const char *url, const char *body_json,
                 const lcjelly_cfg *cfg, const char *token, lcjelly_resp *r, char *msg,
                 size_t mn)
{
    *r = lcjelly_resp{};
    if (!t || !t->h) {
        say(msg, mn, "no transport");
        return -1;
    }
    // The scan stops after 8193 bytes however long the URL is; 8192 characters pass, one more is
    // refused.
    if (strnlen(url, LCJELLY_MAX_URL + 1) > LCJELLY_MAX_URL) {
        say(msg, mn, "request URL longer than 8 KiB");
        return -1;
    }
    char auth[LCJELLY_AUTH_LINE];
    memcpy(auth, kAuthPrefix, kAuthPrefixLen);
    if (lcjelly_auth_header(cfg, token, auth + kAuthPrefixLen, sizeof auth - kAuthPrefixLen) !=
        0) {
        say(msg, mn, "auth header overflow");
        return -1;
    }
    const bool post = body_json != nullptr;
    const char *method = post ? "POST" : "GET";
    // The content type comes second so that a header count of 1 drops it for a GET.
    const char *const lines[2] = {auth, "Content-Type: application/json"};

    jcol col{};
    korvane_http_request rq{};
    rq.struct_size = sizeof(korvane_http_request);
    rq.method = method;
    rq.url = url;
    rq.headers = lines;
    rq.header_count = post ? 2 : 1;
    rq.body = body_json;
    rq.body_len = post ? strlen(body_json) : 0;
    rq.on_header = col_header;
    rq.on_body = col_body;
    rq.user = &col;

    const korvane_http *h = t->h;
    long status = 0;
    char *err = nullptr;
    // The request record, header lines and collector all live in this stack frame, so the
    // transport must be done with them, sinks included, when it returns.
    int rc = h->request(h->ctx, &rq, &status, &err);
    if (rc != 0) {
        char red[kRedacted];
        char line[kErrLine];
        // The message gets the redacted URL, never the raw one.
        lcjelly_redact_into(url, red, sizeof red);
        lcjelly_body_line(err ? err : "transport failure", line, sizeof line);
        say(msg, mn, "%s %s: %s", method, red, line);
        if (err)
            h->free_buf(h->ctx, err);
        lcjelly_buf_free(&col.body);
        lcjelly_buf_free(&col.hdrs);
        return -1;
    }
    // A transport may leave an error text even when it reports success.
    if (err)
        h->free_buf(h->ctx, err);
    // A zero rc does not prove a whole answer: bare_request, for one, ignores the sink's refusal.
    if (col.over || col.failed) {
        lcjelly_buf_free(&col.body);
        lcjelly_buf_free(&col.hdrs);
        if (col.over) {
            char red[kRedacted];
            lcjelly_redact_into(url, red, sizeof red);
            say(msg, mn, "%s %s: response too large", method, red);
        } else {
            say(msg, mn, "out of memory");
        }
        return -1;
    }
    // Read before take, which resets the buffer's count to zero.
    size_t len = col.body.n;
    char *body = take(&col.body, len);
    char *hdrs = take(&col.hdrs, col.hdrs.n);
    lcjelly_buf_free(&col.body);
    lcjelly_buf_free(&col.hdrs);
    // Either allocation can fail alone, so both are freed; free accepts NULL.
    if (!body || !hdrs) {
        free(body);
        free(hdrs);
        say(msg, mn, "out of memory");
        return -1;
    }
    r->code = status;
    r->body = body;
    r->len = len;
    r->headers = hdrs;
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
