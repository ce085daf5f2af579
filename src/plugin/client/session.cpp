// SPDX-License-Identifier: MIT
/*
 * session.cpp - sessions (an API key or a user's token as it stands, a
 * cached token, or a sign-in), the sign-in itself, and the authenticated
 * request with its one re-sign-in after a cached token is refused. The token
 * cache is token_cache.cpp's.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

/* The sign-in request's body, {"Username":...,"Pw":...}, built with one
 * allocation of its exact size: growing it would leave copies of the
 * password in released blocks. */
int sign_in_body(const lcjelly_cfg *c, lcjelly_buf *body)
{
    static const char kUser[] = "{\"Username\":", kPw[] = ",\"Pw\":";
    const char *user = c->user ? c->user : "", *pw = c->password ? c->password : "";
    size_t un = strlen(user), pn = strlen(pw);
    size_t ul = lcjelly_json_str_len(user, un), pl = lcjelly_json_str_len(pw, pn);
    size_t fixed = sizeof kUser - 1 + sizeof kPw - 1 + 1;
    if (ul > ~size_t{0} - fixed || pl > ~size_t{0} - fixed - ul)
        return -1;
    size_t total = fixed + ul + pl;
    char *w = lcjelly_buf_room(body, total);
    if (!w)
        return -1;
    memcpy(w, kUser, sizeof kUser - 1);
    w = lcjelly_json_str_put(w + sizeof kUser - 1, user, un, ul);
    memcpy(w, kPw, sizeof kPw - 1);
    w = lcjelly_json_str_put(w + sizeof kPw - 1, pw, pn, pl);
    *w = '}';
    lcjelly_buf_commit(body, total);
    return 0;
}

/* Signs in with k's settings, masking every secret of k (a refused token
 * too) in its messages. */
int sign_in(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_auth *a, char *msg,
            size_t mn)
{
    *a = lcjelly_auth{};
    const lcjelly_cfg *c = k->cfg;
    lcjelly_buf url{}, body{};
    int rc;
    if (lcjelly_buf_adds(&url, c->base) != 0 ||
        lcjelly_buf_adds(&url, "/Users/AuthenticateByName") != 0 || sign_in_body(c, &body) != 0) {
        rc = lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
    } else {
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        if (lcjelly_http_with(t, url.p, body.p, k, &r, msg, mn) != 0) {
            rc = LCRCH_E_NETWORK;
        } else if ((rc = lcjelly_map_status(r.code, LCRCH_E_PROTOCOL)) != LCRCH_OK) {
            lcjelly_fail_status("login", url.p, &r, rc, msg, mn);
        } else {
            rc = lcjelly_parse_sign_in("AuthenticateByName", r.body, r.len, a, msg, mn);
        }
        /* The answer holds the new token, in the whole block it was read
         * into (in place). */
        if (r.body)
            explicit_bzero(r.body, r.cap > r.len ? r.cap : r.len);
    }
    /* The request body held the password: wipe it before it is released. */
    if (body.p)
        explicit_bzero(body.p, body.cap);
    lcjelly_buf_free(&body);
    lcjelly_buf_free(&url);
    return rc;
}

/* The same, keeping only the token and the user's id. */
int sign_in(const lcjelly_transport *t, const lcjelly_secrets *k, char **token, char **uid,
            char *msg, size_t mn)
{
    lcjelly_auth a{};
    int rc = sign_in(t, k, &a, msg, mn);
    *token = a.token;
    *uid = a.user_id;
    a.token = a.user_id = nullptr;
    lcjelly_auth_free(&a);
    return rc;
}

/* Signs in again after a cached token was refused, and takes the new token
 * into the session; the refused one stays as the session's stale token, so
 * that a server echoing it later is masked too. */
int relogin(lcjelly_sess *s, const lcjelly_cache_key &k, char *msg, size_t mn)
{
    lcjelly_cache_drop(k);
    char *token = nullptr, *uid = nullptr;
    const lcjelly_secrets sec{s->cfg, nullptr, s->token, nullptr, nullptr};
    int rc = sign_in(s->t, &sec, &token, &uid, msg, mn);
    if (rc != 0)
        return rc;
    lcjelly_cache_store(k, token, uid);
    lcjelly_free_secret(s->stale);
    free(s->user_id);
    s->stale = s->token;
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
    const lcjelly_secrets k{c, nullptr, nullptr, nullptr, nullptr};
    return sign_in(t, &k, token, uid, msg, mn);
}

int lcjelly_authenticate_as(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_auth *a,
                            char *msg, size_t mn)
{
    return sign_in(t, k, a, msg, mn);
}

int lcjelly_sess_open(lcjelly_sess *s, const lcjelly_transport *t, const lcjelly_cfg *cfg,
                      char *msg, size_t mn)
{
    *s = lcjelly_sess{};
    s->t = t;
    s->cfg = cfg;
    /* A key is the token as it stands, with no sign-in and no cache; with a
     * UserId it is that user's, and the session asks what a signed-in one
     * asks. */
    if (cfg->apikey) {
        s->token = lcjelly_strdup(cfg->apikey);
        if (cfg->user_id && s->token && !(s->user_id = lcjelly_strdup(cfg->user_id))) {
            lcjelly_free_secret(s->token);
            s->token = nullptr;
        }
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
    lcjelly_free_secret(s->token);
    lcjelly_free_secret(s->stale);
    lcjelly_free_secret(s->issued);
    free(s->user_id);
    *s = lcjelly_sess{};
}

lcjelly_secrets lcjelly_sess_secrets(const lcjelly_sess *s, const lcjelly_cfg *cfg)
{
    if (!s)
        return lcjelly_secrets{cfg, nullptr, nullptr, nullptr, nullptr};
    return lcjelly_secrets{s->cfg ? s->cfg : cfg, s->token, s->stale, s->issued, s->carried};
}

int lcjelly_api_get(lcjelly_sess *s, const lcjelly_buf *u, const char *post_body,
                    lcjelly_resp *r, int *rc_out, char *msg, size_t mn,
                    const lcjelly_body_reader *reader, bool *too_large)
{
    return lcjelly_api_send(s, post_body ? "POST" : "GET", u, post_body, r, rc_out, msg, mn, reader,
                            too_large);
}

int lcjelly_api_send(lcjelly_sess *s, const char *method, const lcjelly_buf *u,
                     const char *body, lcjelly_resp *r, int *rc_out, char *msg, size_t mn,
                     const lcjelly_body_reader *reader, bool *too_large)
{
    const char *url = lcjelly_buf_str(u);
    lcjelly_secrets k = lcjelly_sess_secrets(s, s->cfg);
    if (int d = lcjelly_http_send(s->t, method, url, body, &k, r, msg, mn, reader); d != 0) {
        if (too_large)
            *too_large = d == LCJELLY_HTTP_TOO_LARGE;
        return -1;
    }
    if (!refused(r->code) || !s->from_cache)
        return 0;
    lcjelly_resp_free(r);
    int rc = relogin(s, lcjelly_cache_key(s->cfg), msg, mn);
    if (rc != 0) {
        *rc_out = rc;
        return -2;
    }
    k = lcjelly_sess_secrets(s, s->cfg);
    if (int d = lcjelly_http_send(s->t, method, url, body, &k, r, msg, mn, reader); d != 0) {
        if (too_large)
            *too_large = d == LCJELLY_HTTP_TOO_LARGE;
        return -1;
    }
    return 0;
}
