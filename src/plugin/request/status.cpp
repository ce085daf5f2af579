// SPDX-License-Identifier: MIT
/*
 * status.cpp - what a request's outcome means to the caller: the mapping of
 * HTTP statuses to result codes, the failure message that names the request
 * (its URL redacted) and quotes the first line of the server's answer, and
 * that one-line printable excerpt. Stateless.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_request.h"

namespace {

/* The value of the pseudo-header ":redirected-to" among an answer's
 * headers: the origin a transport says the answer came from after a
 * redirect away from the requested host (korvane-http.h); NULL without. */
const char *redirected_to(const lcjelly_resp *r)
{
    if (!r || !r->headers)
        return nullptr;
    for (const char *p = r->headers; *p;) {
        const char *v = p + strlen(p) + 1;
        if (strcmp(p, ":redirected-to") == 0)
            return v;
        p = v + strlen(v) + 1;
    }
    return nullptr;
}

} // namespace

int lcjelly_map_status(long code, int not_found_code)
{
    if (code >= 200 && code <= 299)
        return LCRCH_OK;
    if (code == 401 || code == 403)
        return LCRCH_E_AUTH;
    if (code == 404 || code == 410)
        return not_found_code;
    if (code == 429)
        return LCRCH_E_RATE;
    if (code >= 500 || code == 0 || code == 408)
        return LCRCH_E_NETWORK;
    if (code == 400)
        return not_found_code;
    return LCRCH_E_PROTOCOL;
}

void lcjelly_quote_url(const char *url, const lcjelly_secrets *k, char *out, size_t n)
{
    if (n == 0)
        return;
    out[0] = '\0';
    if (!url)
        return;
    /* A query may carry a secret the redactor has no key for (a Quick
     * Connect request's), which the finished message is masked of; masked
     * here first, before the quote is cut, no part of one is left behind. */
    size_t len = strlen(url);
    char local[1024];
    char *copy = len < sizeof local ? local : static_cast<char *>(malloc(len + 1));
    if (!copy)
        return;
    memcpy(copy, url, len + 1);
    lcjelly_scrub_secrets(copy, k);
    lcjelly_redact_into(copy, out, n);
    explicit_bzero(copy, len + 1);
    if (copy != local)
        free(copy);
}

int lcjelly_fail_status(const char *what, const char *url, const lcjelly_resp *r, int rc,
                        char *msg, size_t mn)
{
    char red[512];
    char line[200];
    lcjelly_quote_url(url, r ? &r->sec : nullptr, red, sizeof red);
    lcjelly_excerpt(r ? r->body : nullptr, r ? &r->sec : nullptr, line, sizeof line);
    if (!mn)
        return rc;
    /* The answer came from another host than the one named: say which, as
     * the transport gave it, redacted and printable. */
    if (const char *to = redirected_to(r)) {
        char where[256];
        lcjelly_redact_into(to, where, sizeof where);
        for (char *c = where; *c; c++)
            *c = static_cast<char>(lcjelly_shown(static_cast<unsigned char>(*c)));
        snprintf(msg, mn, "%s: %s was redirected to another host, %s, which answered HTTP %ld%s%s",
                 what, red, where, r->code, line[0] ? ": " : "", line);
        return rc;
    }
    snprintf(msg, mn, "%s: %s answered HTTP %ld%s%s", what, red, r ? r->code : 0L,
             line[0] ? ": " : "", line);
    return rc;
}

void lcjelly_body_line(const char *body, char *out, size_t n)
{
    lcjelly_excerpt(body, nullptr, out, n);
}
