// SPDX-License-Identifier: MIT
/*
 * status.cpp - what a request's outcome means to the caller: the mapping of
 * HTTP statuses to result codes, the failure message that names the request
 * (its URL redacted) and quotes the first line of the server's answer, and
 * that one-line printable excerpt. Stateless.
 */
#include <stdio.h>

#include "lcjelly_request.h"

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

int lcjelly_fail_status(const char *what, const char *url, const lcjelly_resp *r, int rc,
                        char *msg, size_t mn)
{
    char red[512];
    char line[200];
    lcjelly_redact_into(url, red, sizeof red);
    lcjelly_excerpt(r ? r->body : nullptr, r ? &r->sec : nullptr, line, sizeof line);
    if (mn)
        snprintf(msg, mn, "%s: %s answered HTTP %ld%s%s", what, red, r ? r->code : 0L,
                 line[0] ? ": " : "", line);
    return rc;
}

void lcjelly_body_line(const char *body, char *out, size_t n)
{
    lcjelly_excerpt(body, nullptr, out, n);
}
