/*
 * session.cpp - sessions (an API key as token, a cached token, or a sign-in),
 * the sign-in itself, and the authenticated request with its one re-sign-in
 * after a cached token is refused. The token cache is token_cache.cpp's.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

/* Signs in again after a cached token was refused, and takes the new token
 * into the session. */
int relogin(lcjelly_sess *s, const lcjelly_cache_key &k, char *msg, size_t mn)
{
    lcjelly_cache_drop(k);
    char *token = nullptr, *uid = nullptr;
    int rc = lcjelly_authenticate(s->t, s->cfg, &token, &uid, msg, mn);
    if (rc != 0)
        return rc;
    lcjelly_cache_store(k, token, uid);
    free(s->token);
    free(s->user_id);
    s->token = token;
    s->user_id = uid;
    s->from_cache = 0;
    return 0;
}

bool refused(long code) { return code == 401 || code == 403; }

} // namespace

int lcjelly_authenticate(const lcjelly_transport *t, const lcjelly_cfg *c, char **token,
                         char **uid, char *msg, size_t mn)
{
    *token = nullptr;
    *uid = nullptr;
    lcjelly_buf url{}, body{};
    int rc;
    if (lcjelly_buf_adds(&url, c->base) != 0 ||
        lcjelly_buf_adds(&url, "/Users/AuthenticateByName") != 0 ||
        lcjelly_buf_adds(&body, "{\"Username\":") != 0 ||
        lcjelly_buf_json_str(&body, c->user ? c->user : "") != 0 ||
        lcjelly_buf_adds(&body, ",\"Pw\":") != 0 ||
        lcjelly_buf_json_str(&body, c->password ? c->password : "") != 0 ||
        lcjelly_buf_adds(&body, "}") != 0) {
        rc = lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
    } else {
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        if (lcjelly_http(t, url.p, body.p, c, nullptr, &r, msg, mn) != 0) {
            rc = LCRCH_E_NETWORK;
        } else if ((rc = lcjelly_map_status(r.code, LCRCH_E_PROTOCOL)) != LCRCH_OK) {
            lcjelly_fail_status("login", url.p, &r, rc, msg, mn);
        } else {
            rc = lcjelly_parse_auth(r.body, r.len, token, uid, msg, mn);
        }
    }
    /* The request body held the password: wipe it before it is released. */
    if (body.p)
        explicit_bzero(body.p, body.cap);
    lcjelly_buf_free(&body);
    lcjelly_buf_free(&url);
    return rc;
}

int lcjelly_sess_open(lcjelly_sess *s, const lcjelly_transport *t, const lcjelly_cfg *cfg,
                      char *msg, size_t mn)
{
    *s = lcjelly_sess{};
    s->t = t;
    s->cfg = cfg;
    if (cfg->apikey) {
        s->token = lcjelly_strdup(cfg->apikey);
        return s->token ? 0 : lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
    }
    if (!cfg->user)
        return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, "APIKey or UserName is required");
    lcjelly_cache_key k(cfg);
    if (lcjelly_cache_get(k, &s->token, &s->user_id)) {
        s->from_cache = 1;
        return 0;
    }
    int rc = lcjelly_authenticate(t, cfg, &s->token, &s->user_id, msg, mn);
    if (rc != 0)
        return rc;
    lcjelly_cache_store(k, s->token, s->user_id);
    return 0;
}

void lcjelly_sess_close(lcjelly_sess *s)
{
    free(s->token);
    free(s->user_id);
    *s = lcjelly_sess{};
}

int lcjelly_api_get(lcjelly_sess *s, const lcjelly_buf *u, const char *post_body,
                    lcjelly_resp *r, int *rc_out, char *msg, size_t mn)
{
    const char *url = lcjelly_buf_str(u);
    if (lcjelly_http(s->t, url, post_body, s->cfg, s->token, r, msg, mn) != 0)
        return -1;
    if (!refused(r->code) || !s->from_cache)
        return 0;
    int rc = relogin(s, lcjelly_cache_key(s->cfg), msg, mn);
    lcjelly_resp_free(r);
    if (rc != 0) {
        *rc_out = rc;
        return -2;
    }
    if (lcjelly_http(s->t, url, post_body, s->cfg, s->token, r, msg, mn) != 0)
        return -1;
    return 0;
}
