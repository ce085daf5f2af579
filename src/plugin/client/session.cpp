/*
 * session.cpp - sessions, sign-in and the process-wide token cache (g_cache
 * under g_cache_lock, which is held only for work on the 16 slots, never
 * during a request), and the authenticated request with its one re-sign-in.
 *
 * The cache keeps no password: a slot holds a keyed digest of it (the key is
 * drawn once per process), so a memory dump shows no credential but tokens.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_client.h"

namespace {

constexpr size_t kSlots = 16;

struct cache_entry {
    char *base;
    char *user;
    unsigned char password[16]; /* keyed digest, see lcjelly_secret_digest */
    char *device;
    char *token;
    char *user_id;
    uint64_t used;
};

cache_entry g_cache[kSlots];
lcjelly_lock_t g_cache_lock = LCJELLY_LOCK_INIT;
uint64_t g_cache_tick;

/* The key a call looks the cache up with. */
struct cache_key {
    const lcjelly_cfg *c;
    unsigned char pw[16];
    explicit cache_key(const lcjelly_cfg *cfg) : c(cfg), pw()
    {
        lcjelly_secret_digest(cfg->password ? cfg->password : "", pw);
    }
};

bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

bool entry_is(const cache_entry &e, const cache_key &k)
{
    return e.base && same(e.base, k.c->base) && same(e.user, k.c->user) &&
           same(e.device, k.c->device) && memcmp(e.password, k.pw, sizeof k.pw) == 0;
}

/* Moves a slot's texts into `old` (released by the caller after the lock is
 * gone) and zeroes the slot. */
void entry_take(cache_entry &e, cache_entry &old)
{
    old = e;
    e = cache_entry{};
}

void entry_free(cache_entry &e)
{
    free(e.base);
    free(e.user);
    lcjelly_free_secret(e.device);
    lcjelly_free_secret(e.token);
    free(e.user_id);
    explicit_bzero(&e, sizeof e);
}

void cache_drop(const cache_key &k)
{
    cache_entry old[kSlots] = {};
    {
        lcjelly_guard g(&g_cache_lock);
        for (size_t i = 0; i < kSlots; i++)
            if (entry_is(g_cache[i], k))
                entry_take(g_cache[i], old[i]);
    }
    for (auto &e : old)
        entry_free(e);
}

/* 1 with copies of a matching slot's token and user id, else 0. */
int cache_get(const cache_key &k, char **token, char **uid)
{
    lcjelly_guard g(&g_cache_lock);
    for (auto &e : g_cache) {
        if (!entry_is(e, k))
            continue;
        char *t = lcjelly_strdup(e.token);
        char *u = lcjelly_strdup(e.user_id);
        e.used = ++g_cache_tick;
        if (t && u) {
            *token = t;
            *uid = u;
            return 1;
        }
        free(t);
        free(u);
        return 0;
    }
    return 0;
}

void cache_store(const cache_key &k, const char *token, const char *uid)
{
    cache_entry fresh{};
    fresh.base = lcjelly_strdup(k.c->base);
    fresh.user = lcjelly_strdup(k.c->user);
    memcpy(fresh.password, k.pw, sizeof k.pw);
    fresh.device = lcjelly_strdup(k.c->device);
    fresh.token = lcjelly_strdup(token);
    fresh.user_id = lcjelly_strdup(uid);
    if (!fresh.base || !fresh.user || !fresh.device || !fresh.token || !fresh.user_id) {
        entry_free(fresh);
        return;
    }
    cache_entry old{};
    {
        lcjelly_guard g(&g_cache_lock);
        size_t pick = kSlots;
        for (size_t i = 0; i < kSlots && pick == kSlots; i++)
            if (!g_cache[i].base || entry_is(g_cache[i], k))
                pick = i;
        if (pick == kSlots) {
            pick = 0;
            for (size_t i = 1; i < kSlots; i++)
                if (g_cache[i].used < g_cache[pick].used)
                    pick = i;
        }
        entry_take(g_cache[pick], old);
        fresh.used = ++g_cache_tick;
        g_cache[pick] = fresh;
    }
    entry_free(old);
}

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
int sign_in(const lcjelly_transport *t, const lcjelly_secrets *k, char **token, char **uid,
            char *msg, size_t mn)
{
    *token = nullptr;
    *uid = nullptr;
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
            rc = lcjelly_parse_auth(r.body, r.len, token, uid, msg, mn);
        }
        /* The answer holds the new token. */
        if (r.body)
            explicit_bzero(r.body, r.len);
    }
    /* The request body held the password: wipe it before it is released. */
    if (body.p)
        explicit_bzero(body.p, body.cap);
    lcjelly_buf_free(&body);
    lcjelly_buf_free(&url);
    return rc;
}

/* Signs in again after a cached token was refused, and takes the new token
 * into the session; the refused one stays as the session's stale token, so
 * that a server echoing it later is masked too. */
int relogin(lcjelly_sess *s, const cache_key &k, char *msg, size_t mn)
{
    cache_drop(k);
    char *token = nullptr, *uid = nullptr;
    const lcjelly_secrets sec{s->cfg, nullptr, s->token};
    int rc = sign_in(s->t, &sec, &token, &uid, msg, mn);
    if (rc != 0)
        return rc;
    cache_store(k, token, uid);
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
    const lcjelly_secrets k{c, nullptr, nullptr};
    return sign_in(t, &k, token, uid, msg, mn);
}

void lcjelly_cache_put(const lcjelly_cfg *c, const char *token, const char *uid)
{
    cache_store(cache_key(c), token, uid);
}

void lcjelly_cache_clear(void)
{
    cache_entry old[kSlots] = {};
    {
        lcjelly_guard g(&g_cache_lock);
        for (size_t i = 0; i < kSlots; i++)
            entry_take(g_cache[i], old[i]);
    }
    for (auto &e : old)
        entry_free(e);
}

namespace {

/* A player may load and unload its handlers many times: the tokens go with
 * the library instead of piling up. The lock makes this safe against a
 * thread still running an operation while the process exits. */
__attribute__((destructor)) void unload_cache() { lcjelly_cache_clear(); }

} // namespace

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
    cache_key k(cfg);
    if (cache_get(k, &s->token, &s->user_id)) {
        s->from_cache = 1;
        return 0;
    }
    int rc = lcjelly_authenticate(t, cfg, &s->token, &s->user_id, msg, mn);
    if (rc != 0)
        return rc;
    cache_store(k, s->token, s->user_id);
    return 0;
}

void lcjelly_sess_close(lcjelly_sess *s)
{
    lcjelly_free_secret(s->token);
    lcjelly_free_secret(s->stale);
    free(s->user_id);
    *s = lcjelly_sess{};
}

lcjelly_secrets lcjelly_sess_secrets(const lcjelly_sess *s, const lcjelly_cfg *cfg)
{
    if (!s)
        return lcjelly_secrets{cfg, nullptr, nullptr};
    return lcjelly_secrets{s->cfg ? s->cfg : cfg, s->token, s->stale};
}

int lcjelly_api_get(lcjelly_sess *s, const lcjelly_buf *u, const char *post_body,
                    lcjelly_resp *r, int *rc_out, char *msg, size_t mn)
{
    const char *url = lcjelly_buf_str(u);
    lcjelly_secrets k = lcjelly_sess_secrets(s, s->cfg);
    if (lcjelly_http_with(s->t, url, post_body, &k, r, msg, mn) != 0)
        return -1;
    if (!refused(r->code) || !s->from_cache)
        return 0;
    lcjelly_resp_free(r);
    int rc = relogin(s, cache_key(s->cfg), msg, mn);
    if (rc != 0) {
        *rc_out = rc;
        return -2;
    }
    k = lcjelly_sess_secrets(s, s->cfg);
    if (lcjelly_http_with(s->t, url, post_body, &k, r, msg, mn) != 0)
        return -1;
    return 0;
}
