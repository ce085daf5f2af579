// SPDX-License-Identifier: MIT
/*
 * account.cpp - a user's token as a host keeps it: signing in once to get
 * one (the answer hands it over), checking that a token is the user's its
 * settings name, and revoking it at the server. No state of its own; a
 * sign-in only empties the token cache's slots of the same account.
 */
#include <stdlib.h>

#include "client_steps.h"

namespace {

/* Appends the base address and a path to an empty u. */
int url_of(lcjelly_buf *u, const lcjelly_cfg *cfg, const char *path, const char *tail = nullptr)
{
    return lcjelly_buf_adds(u, cfg->base) != 0 || lcjelly_buf_adds(u, path) != 0 ||
                   (tail && lcjelly_buf_adds(u, tail) != 0)
               ? -1
               : 0;
}

} // namespace

int lcjelly_token_owner(const lcjelly_transport *t, const lcjelly_cfg *cfg, char *msg, size_t mn)
{
    const lcjelly_secrets k{cfg, cfg->apikey, nullptr, nullptr, nullptr};
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (url_of(&u, cfg, "/Users/Me") != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if (lcjelly_http_with(t, u.p, nullptr, &k, &r, msg, mn) != 0)
        return LCRCH_E_NETWORK;
    const char *route = "Users/Me";
    /* Emby-family servers have no /Users/Me. There the user the settings
     * name is read instead, which shows only that the token is accepted and
     * may read that user, not that it was issued to them. Jellyfin serves
     * /Users/Me on every release, and answers 400 there for a key that has
     * no user (an administrator's), so that never comes this way. */
    if (r.code == 404) {
        lcjelly_buf_free(&u);
        if (url_of(&u, cfg, "/Users/", cfg->user_id) != 0)
            return lcjelly_oom(msg, mn);
        route = "Users/{UserId}";
        if (lcjelly_http_with(t, u.p, nullptr, &k, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
    }
    int rc = lcjelly_check("user check", &u, &r, LCRCH_E_AUTH, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    lcjelly_text id;
    if ((rc = lcjelly_parse_user(route, r.body, r.len, id.out(), msg, mn)) != LCRCH_OK)
        return rc;
    if (!lcjelly_same_id(id.get(), cfg->user_id))
        return lcjelly_fail(msg, mn, LCRCH_E_AUTH, "the token belongs to another user");
    return LCRCH_OK;
}

int lcjelly_do_sign_in(const lcjelly_transport *t, const lcjelly_cfg *cfg, lcjelly_sess *s,
                       lcjelly_buf *out, char *msg, size_t mn)
{
    if (cfg->apikey || !cfg->user)
        return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, "sign-in needs UserName and Password");
    s->t = t;
    s->cfg = cfg;
    /* The server is known to be one of the family before the password is
     * sent to it. */
    lcjelly_info info{};
    lcjelly_info_guard ig{&info};
    const lcjelly_secrets anon = lcjelly_sess_secrets(s, cfg);
    if (int rc = lcjelly_public_info(t, &anon, &info, msg, mn); rc != LCRCH_OK)
        return rc;
    lcjelly_auth a{};
    lcjelly_auth_guard ag{&a};
    if (int rc = lcjelly_authenticate_as(t, &anon, &a, msg, mn); rc != LCRCH_OK)
        return rc;
    /* The call keeps the new token from here on: its messages mask it, and
     * it is wiped when the call ends. */
    s->issued = a.token;
    a.token = nullptr;
    /* The server has just logged out every other token of this user and
     * device id, a cached one too. */
    lcjelly_cache_drop(lcjelly_cache_key(cfg));
    lcjelly_auth shown = a;
    shown.token = s->issued;
    if (!shown.user_name)
        shown.user_name = cfg->user;
    if (lcjelly_signed_in_json(out, "{", &shown, &info) != 0)
        return lcjelly_oom(msg, mn);
    return LCRCH_OK;
}

int lcjelly_do_sign_out(const lcjelly_transport *t, const lcjelly_cfg *cfg, lcjelly_sess *s,
                        lcjelly_buf *out, char *msg, size_t mn)
{
    /* Revoking an administrator's key by accident would lock out whatever
     * else uses it: only a token the settings say is a user's goes. */
    if (!cfg->apikey || !cfg->user_id)
        return lcjelly_fail(msg, mn, LCRCH_E_CONFIG,
                            "sign-out needs a user's token, not an API key");
    int rc = lcjelly_sess_open(s, t, cfg, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    if ((rc = lcjelly_token_owner(t, cfg, msg, mn)) != LCRCH_OK)
        return rc;
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (url_of(&u, cfg, "/Sessions/Logout") != 0)
        return lcjelly_oom(msg, mn);
    const lcjelly_secrets k = lcjelly_sess_secrets(s, cfg);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if (lcjelly_http_send(t, "POST", u.p, nullptr, &k, &r, msg, mn) != 0)
        return LCRCH_E_NETWORK;
    if ((rc = lcjelly_check("sign-out", &u, &r, LCRCH_E_PROTOCOL, msg, mn)) != LCRCH_OK)
        return rc;
    return lcjelly_buf_adds(out, "{}") == 0 ? LCRCH_OK : lcjelly_oom(msg, mn);
}
