// SPDX-License-Identifier: MIT
/*
 * lcjelly_request.h - one authenticated request and what is made of its
 * outcome: the transport an operation sends through (the host's korvane_http,
 * or an adapter in front of a bare table), the request driver and its
 * Authorization line, the mapping of HTTP statuses to result codes with the
 * failure messages, and the scrubbing of messages with the call's secrets.
 */
#ifndef LCJELLY_REQUEST_H
#define LCJELLY_REQUEST_H

#include <stddef.h>

#include "korvane-http.h"
#include "korvane-io.h"
#include "lcjelly_base.h"
#include "lcjelly_settings.h"

#define LCJELLY_MAX_URL 8192u
#define LCJELLY_MAX_BODY (32u * 1024u * 1024u)
#define LCJELLY_AUTH_LINE 512u
/* Zero bytes that follow every collected body (its NUL among them), so a
 * JSON reader may read it in place. */
#define LCJELLY_BODY_PAD 4u

/* The adapter's context: the bare table it forwards to. */
struct lcjelly_bare_ctx {
    const korvane_io *io;
};

/* The interface one operation sends its requests through. When the host's
 * table is bare, h points at `bare`, which lives (and dies) with the holder:
 * never copy a filled holder. */
struct lcjelly_transport {
    const korvane_http *h;
    korvane_http bare;
    lcjelly_bare_ctx bare_ctx;
};

/* What one call must never show: the settings' password, API key and device
 * id, the token its requests carry, a cached token the server refused and
 * that token replaced, a token the call obtained for the host (its answer
 * hands it over: a sign-in's), and a secret the host passed in with the call
 * (a Quick Connect secret). Not owned: the texts belong to the call's
 * settings, session and arguments, which outlive every request and answer
 * of the call. */
struct lcjelly_secrets {
    const lcjelly_cfg *cfg;
    const char *token;
    const char *stale;
    const char *issued;
    const char *carried;
};

/* One collected answer. The body is the driver's block: writable, `cap`
 * bytes long, its len bytes followed by LCJELLY_BODY_PAD zero bytes. */
struct lcjelly_resp {
    long code;     /* HTTP status from the transport; 0 when none */
    char *body;    /* NUL-terminated (not counted in len); may hold NULs */
    size_t len;
    char *headers; /* name NUL value NUL ... NUL */
    size_t cap;    /* bytes allocated at body */
    /* The secrets of the call that fetched it, masked in the excerpt of a
     * failure message quoting it. */
    lcjelly_secrets sec;
};

/* A reader of a 2xx answer's body as it arrives, so that the driver holds
 * only what it has not read: read is given the bytes not yet used (data, n:
 * writable, followed by LCJELLY_BODY_PAD zero bytes) each time more
 * arrived, and once more with last set when the answer is complete (after
 * the transport finished, also when the status came only then); it returns
 * how many bytes from the front it is done with. The lcjelly_resp holds
 * what it left. Any other answer is collected whole, as without a reader. */
struct lcjelly_body_reader {
    size_t (*read)(void *ctx, char *data, size_t n, bool last);
    void *ctx;
};

/* ---- transport and driver (transport.cpp, driver.cpp) -------------------- */

int lcjelly_transport_get(const korvane_io *io, lcjelly_transport *t, char *msg,
                          size_t mn);
/* Whether t is the adapter in front of a bare table: no request header
 * reaches the server, and a POST without a body goes as a GET. */
inline bool lcjelly_transport_bare(const lcjelly_transport *t) { return t->h == &t->bare; }
/* "the transport must carry request headers: ..." with LCRCH_E_NOTSUPPORTED. */
int lcjelly_need_headers(char *msg, size_t mn);
/* lcjelly_http's failure for an answer refused because its body passed
 * LCJELLY_MAX_BODY ("response too large"): a failure like -1 in every other
 * way, told apart so that a listing can ask the same page smaller. */
#define LCJELLY_HTTP_TOO_LARGE (-3)

/* 0 with the answer in r, or -1 (LCJELLY_HTTP_TOO_LARGE for a body past the
 * limit) with a one-line message (URL redacted) and r holding nothing. A
 * body_json makes it a POST. When r still holds the answer of an earlier
 * call, that answer is released and its body block is reused for this one
 * (a listing's pages are collected into one block). */
int lcjelly_http(const lcjelly_transport *t, const char *url, const char *body_json,
                 const lcjelly_cfg *cfg, const char *token, lcjelly_resp *r, char *msg,
                 size_t mn);
/* The same, sent with k's settings and token; every secret of k (a stale
 * token too) is masked in the messages and kept with the answer. A reader,
 * when given, reads a 2xx answer's body as it arrives; the body limit
 * counts every byte of it. */
int lcjelly_http_with(const lcjelly_transport *t, const char *url, const char *body_json,
                      const lcjelly_secrets *k, lcjelly_resp *r, char *msg, size_t mn,
                      const lcjelly_body_reader *reader = nullptr);
/* The same with the method named: "GET", or "POST" with a body_json or
 * without one (NULL: no body, still the JSON Content-Type). */
int lcjelly_http_send(const lcjelly_transport *t, const char *method, const char *url,
                      const char *body_json, const lcjelly_secrets *k, lcjelly_resp *r,
                      char *msg, size_t mn, const lcjelly_body_reader *reader = nullptr);
/* The Authorization header's value; -1 when it does not fit or the token
 * holds a byte that would end its quoted parameter. */
int lcjelly_auth_header(const lcjelly_cfg *cfg, const char *token, char *out, size_t n);
void lcjelly_resp_free(lcjelly_resp *r);

struct lcjelly_resp_guard {
    lcjelly_resp *r;
    ~lcjelly_resp_guard() { lcjelly_resp_free(r); }
};

/* ---- statuses and messages (status.cpp) ---------------------------------- */

int lcjelly_map_status(long code, int not_found_code);
/* Writes "<what>: <redacted url> answered HTTP <code>[: <body line>]", the
 * body line masked with the answer's secrets, and returns rc. When the
 * transport reported ":redirected-to" (the answer came from another host),
 * "<what>: <redacted url> was redirected to another host, <its origin,
 * redacted>, which answered HTTP <code>[: <body line>]". */
int lcjelly_fail_status(const char *what, const char *url, const lcjelly_resp *r, int rc,
                        char *msg, size_t mn);
/* The URL as a message quotes it: every form of k's secrets masked (k may
 * be NULL), then redacted, then cut to n - 1 bytes. "" when memory for a
 * long URL's copy runs out. */
void lcjelly_quote_url(const char *url, const lcjelly_secrets *k, char *out, size_t n);
/* First line of a body or a transport's error text, made printable, at most
 * 160 characters, into out (n bytes). */
void lcjelly_body_line(const char *body, char *out, size_t n);

/* ---- scrubbing (scrub.cpp) ----------------------------------------------- */

/* Masks, in place, every form (see scrub.cpp) of each secret of 4 bytes or
 * more: the settings' password, API key and device id, and the tokens. The
 * text never grows; without a secret in it, it stays as it is. */
void lcjelly_scrub_secrets(char *s, const lcjelly_secrets *k);
void lcjelly_scrub(char *s, const lcjelly_cfg *c, const char *token);
/* As lcjelly_body_line, with every form of k's secrets masked before the
 * line is cut, so no part of one is shown; reads no more of text than the
 * excerpt and the longest form of a secret can reach. k may be NULL. */
void lcjelly_excerpt(const char *text, const lcjelly_secrets *k, char *out, size_t n);

/* ---- finding the forms of secrets (scrub_match.cpp, scrub_find.cpp) ------ */

/* How the excerpt shows a byte: control and non-ASCII bytes as spaces. */
inline unsigned char lcjelly_shown(unsigned char c) { return c < 0x20 || c > 0x7E ? ' ' : c; }
/* The value of a hex digit, or -1. */
inline int lcjelly_hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
/* The value of the four hex digits at t (left bytes there), or -1. */
inline long lcjelly_hex4(const unsigned char *t, size_t left)
{
    if (left < 4)
        return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int d = lcjelly_hex_digit(t[i]);
        if (d < 0)
            return -1;
        v = v << 4 | d;
    }
    return v;
}


/* Every secret an lcjelly_secrets can name: the settings' three and the
 * four texts beside them. */
#define LCJELLY_SCRUB_MAX 7u

/* The secrets of one call that are long enough to be masked. */
struct lcjelly_scrub_set {
    const unsigned char *s[LCJELLY_SCRUB_MAX];
    size_t n[LCJELLY_SCRUB_MAX];
    size_t count;
};

/* How a peer writes a secret: as sent (or as an excerpt shows it), JSON-
 * escaped, percent-encoded. */
enum lcjelly_scrub_form { LCJELLY_FORM_SENT, LCJELLY_FORM_JSON, LCJELLY_FORM_PERCENT };

/* The length of the text at t (up to end) that writes s (n bytes) in form f,
 * or 0: the reference reading, one position at a time (scrub_match.cpp). */
size_t lcjelly_scrub_match(const unsigned char *s, size_t n, const unsigned char *t,
                           const unsigned char *end, lcjelly_scrub_form f);
/* The longest of them over every secret and form at t, or 0. */
size_t lcjelly_scrub_match_any(const lcjelly_scrub_set *set, const unsigned char *t,
                               const unsigned char *end);
/* For each start i < starts (starts <= n), the length of the longest text at
 * t + i, within t[0, n), that reads as a secret of set in some form in the
 * excerpt's view, into best[i] (0 for none): every text the reference reading
 * finds, and what an escape decodes to there counted as the excerpt shows it
 * (scrub_find.cpp). Linear in n for each secret and form; false, with best
 * unfinished, when memory ran out. */
bool lcjelly_scrub_find(const lcjelly_scrub_set *set, const unsigned char *t, size_t n,
                        size_t starts, unsigned *best);

#endif /* LCJELLY_REQUEST_H */
