// SPDX-License-Identifier: MIT
/*
 * steps.cpp - the steps the client's operations share: a request through
 * the session with both failure kinds of the authenticated request turned
 * into the call's result code, and the status check.
 * No state of its own.
 */
#include "client_steps.h"

int lcjelly_oom(char *msg, size_t mn)
{
    return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
}

int lcjelly_send(lcjelly_sess *s, const lcjelly_buf *u, const char *post, lcjelly_resp *r,
                 char *msg, size_t mn, bool *too_large, const lcjelly_body_reader *reader)
{
    int rc = 0;
    switch (lcjelly_api_get(s, u, post, r, &rc, msg, mn, reader, too_large)) {
    case 0: return 0;
    case -1: return LCRCH_E_NETWORK;
    default: return rc;
    }
}

int lcjelly_check(const char *what, const lcjelly_buf *u, const lcjelly_resp *r, int not_found,
                  char *msg, size_t mn)
{
    int rc = lcjelly_map_status(r->code, not_found);
    if (rc != LCRCH_OK)
        lcjelly_fail_status(what, lcjelly_buf_str(u), r, rc, msg, mn);
    return rc;
}

int lcjelly_public_info(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_info *info,
                        char *msg, size_t mn)
{
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (lcjelly_buf_adds(&u, k->cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info/Public") != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if (lcjelly_http_with(t, u.p, nullptr, k, &r, msg, mn) != 0)
        return LCRCH_E_NETWORK;
    int rc = lcjelly_check("server info", &u, &r, LCRCH_E_NETWORK, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    return lcjelly_parse_info(r.body, r.len, info, msg, mn);
}
