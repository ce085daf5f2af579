// SPDX-License-Identifier: MIT
/*
 * quick_connect.cpp - signing in without a password: a device starts a
 * Quick Connect request (the server gives it a code to show and a secret
 * to keep), polls it until a signed-in user approves the code, and then
 * trades the secret for a token of its own; and the approval itself, sent
 * by a signed-in session. No state of its own: the host keeps the secret
 * between calls. The release's form of Initiate comes from the version the
 * server reports, never from a refused request.
 */
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

constexpr char kNone[] = "this server offers no Quick Connect";
constexpr char kOff[] =
    "Quick Connect is turned off on this server (an administrator can turn it on in the dashboard)";
constexpr char kBusy[] = "Quick Connect is unavailable on this server now";
constexpr char kGone[] = "the Quick Connect request expired or is unknown; start again";
constexpr char kNoCode[] = "the Quick Connect code is unknown or expired";
constexpr char kBadSecret[] = "the Quick Connect secret is not valid";
constexpr char kBadCode[] = "the Quick Connect code is not valid";
constexpr char kNeedsUser[] = "approving a Quick Connect code needs a user's session, not an API key";

/* A buffer that may hold a secret: wiped whole before it is released. */
struct secret_buf_guard {
    lcjelly_buf *b;
    ~secret_buf_guard()
    {
        if (b->p)
            explicit_bzero(b->p, b->cap);
        lcjelly_buf_free(b);
    }
};

/* The answer's body block, wiped before it is released: the Quick Connect
 * answers repeat the secret, the sign-in's carries the token. */
struct wiped_resp_guard {
    lcjelly_resp *r;
    ~wiped_resp_guard()
    {
        if (r->body)
            explicit_bzero(r->body, r->cap > r->len ? r->cap : r->len);
        lcjelly_resp_free(r);
    }
};

/* base + path + tail into an empty u, in one allocation of its size, so a
 * secret in the tail is never left in a block the text grew out of. */
int url_of(lcjelly_buf *u, const lcjelly_cfg *cfg, const char *path, const char *tail = "")
{
    size_t bn = strlen(cfg->base), pn = strlen(path), tn = strlen(tail);
    char *w = lcjelly_buf_room(u, bn + pn + tn);
    if (!w)
        return -1;
    memcpy(w, cfg->base, bn);
    memcpy(w + bn, path, pn);
    memcpy(w + bn + pn, tail, tn);
    lcjelly_buf_commit(u, bn + pn + tn);
    return 0;
}

/* What a status of the Quick Connect routes means. They are anonymous, so a
 * 401 there says only that Quick Connect is off; gone is the status that
 * says the request is no more (0: none). */
int qc_check(const char *what, const lcjelly_buf *u, const lcjelly_resp *r, bool off_on_401,
             long gone, char *msg, size_t mn)
{
    if (r->code == 503)
        return lcjelly_fail(msg, mn, LCRCH_E_NETWORK, kBusy);
    if (off_on_401 && r->code == 401)
        return lcjelly_fail(msg, mn, LCRCH_E_NOTSUPPORTED, kOff);
    if (gone && r->code == gone)
        return lcjelly_fail(msg, mn, LCRCH_E_NOTFOUND, kGone);
    return lcjelly_check(what, u, r, LCRCH_E_NOTSUPPORTED, msg, mn);
}

/* The server's release offers Quick Connect and has it on: the public
 * information into info and the form of Initiate into *form. k carries no
 * token. */
int ready(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_info *info,
          lcjelly_qc_form *form, char *msg, size_t mn)
{
    if (int rc = lcjelly_public_info(t, k, info, msg, mn); rc != LCRCH_OK)
        return rc;
    if ((*form = lcjelly_qc_form_of(info)) == LCJELLY_QC_NONE)
        return lcjelly_fail(msg, mn, LCRCH_E_NOTSUPPORTED, kNone);
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (url_of(&u, k->cfg, "/QuickConnect/Enabled") != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if (lcjelly_http_with(t, u.p, nullptr, k, &r, msg, mn) != 0)
        return LCRCH_E_NETWORK;
    if (int rc = qc_check("Quick Connect", &u, &r, false, 0, msg, mn); rc != LCRCH_OK)
        return rc;
    bool on = false;
    if (int rc = lcjelly_parse_qc_enabled(r.body, r.len, &on, msg, mn); rc != LCRCH_OK)
        return rc;
    return on ? LCRCH_OK : lcjelly_fail(msg, mn, LCRCH_E_NOTSUPPORTED, kOff);
}

/* {"Secret":...} in one allocation of its size, as the sign-in's body is. */
int secret_body(lcjelly_buf *b, const char *secret)
{
    static const char kHead[] = "{\"Secret\":";
    size_t n = strlen(secret), lit = lcjelly_json_str_len(secret, n);
    size_t total = sizeof kHead - 1 + lit + 1;
    char *w = lcjelly_buf_room(b, total);
    if (!w)
        return -1;
    memcpy(w, kHead, sizeof kHead - 1);
    w = lcjelly_json_str_put(w + sizeof kHead - 1, secret, n, lit);
    *w = '}';
    lcjelly_buf_commit(b, total);
    return 0;
}

/* Trades an approved request's secret (k's carried one) for a token. */
int authenticate(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_auth *a, char *msg,
                 size_t mn)
{
    lcjelly_buf u{}, body{};
    lcjelly_buf_guard ug{&u};
    secret_buf_guard bg{&body};
    if (url_of(&u, k->cfg, "/Users/AuthenticateWithQuickConnect") != 0 ||
        secret_body(&body, k->carried) != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    wiped_resp_guard rg{&r};
    if (lcjelly_http_with(t, u.p, body.p, k, &r, msg, mn) != 0)
        return LCRCH_E_NETWORK;
    /* 400: not approved (any more), or no such request. */
    if (int rc = qc_check("Quick Connect sign-in", &u, &r, true, 400, msg, mn); rc != LCRCH_OK)
        return rc;
    return lcjelly_parse_sign_in("AuthenticateWithQuickConnect", r.body, r.len, a, msg, mn);
}

} // namespace

int lcjelly_do_qc_start(const lcjelly_transport *t, const lcjelly_cfg *cfg, lcjelly_sess *s,
                        lcjelly_buf *out, char *msg, size_t mn)
{
    s->t = t;
    s->cfg = cfg;
    /* The server learns the device from the header, and Initiate is a POST
     * without a body from 10.9: neither survives a bare table. */
    if (lcjelly_transport_bare(t))
        return lcjelly_need_headers(msg, mn);
    const lcjelly_secrets anon = lcjelly_sess_secrets(s, cfg);
    lcjelly_info info{};
    lcjelly_info_guard ig{&info};
    lcjelly_qc_form form = LCJELLY_QC_NONE;
    if (int rc = ready(t, &anon, &info, &form, msg, mn); rc != LCRCH_OK)
        return rc;
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (url_of(&u, cfg, "/QuickConnect/Initiate") != 0)
        return lcjelly_oom(msg, mn);
    /* The server takes the device and the client from the Authorization
     * header: the token it issues later is bound to this device id. */
    lcjelly_resp r{};
    wiped_resp_guard rg{&r};
    if (lcjelly_http_send(t, form == LCJELLY_QC_GET ? "GET" : "POST", u.p, nullptr, &anon, &r, msg,
                          mn) != 0)
        return LCRCH_E_NETWORK;
    if (int rc = qc_check("Quick Connect", &u, &r, true, 0, msg, mn); rc != LCRCH_OK)
        return rc;
    lcjelly_text code;
    if (int rc = lcjelly_parse_qc_initiate(r.body, r.len, &s->issued, code.out(), msg, mn);
        rc != LCRCH_OK)
        return rc;
    /* The secret is the call's to mask and wipe from here on. */
    if (lcjelly_qc_start_json(out, code.get(), s->issued) != 0)
        return lcjelly_oom(msg, mn);
    return LCRCH_OK;
}

int lcjelly_do_qc_poll(const lcjelly_transport *t, const lcjelly_cfg *cfg, const char *secret,
                       lcjelly_sess *s, lcjelly_buf *out, char *msg, size_t mn)
{
    s->t = t;
    s->cfg = cfg;
    s->carried = secret;
    if (!lcjelly_qc_secret_ok(secret))
        return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, kBadSecret);
    if (lcjelly_transport_bare(t))
        return lcjelly_need_headers(msg, mn);
    const lcjelly_secrets anon = lcjelly_sess_secrets(s, cfg);
    {
        lcjelly_buf u{};
        secret_buf_guard ug{&u};
        if (url_of(&u, cfg, "/QuickConnect/Connect?secret=", secret) != 0)
            return lcjelly_oom(msg, mn);
        lcjelly_resp r{};
        wiped_resp_guard rg{&r};
        if (lcjelly_http_with(t, u.p, nullptr, &anon, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
        if (int rc = qc_check("Quick Connect", &u, &r, true, 404, msg, mn); rc != LCRCH_OK)
            return rc;
        bool approved = false;
        if (int rc = lcjelly_parse_qc_state(r.body, r.len, &approved, msg, mn); rc != LCRCH_OK)
            return rc;
        if (!approved)
            return lcjelly_buf_adds(out, "{\"authenticated\":false}") == 0 ? LCRCH_OK
                                                                          : lcjelly_oom(msg, mn);
    }
    /* Approved. The server's name and version first: a failure there leaves
     * the request to be traded on the next poll. */
    lcjelly_info info{};
    lcjelly_info_guard ig{&info};
    if (int rc = lcjelly_public_info(t, &anon, &info, msg, mn); rc != LCRCH_OK)
        return rc;
    lcjelly_auth a{};
    lcjelly_auth_guard ag{&a};
    if (int rc = authenticate(t, &anon, &a, msg, mn); rc != LCRCH_OK)
        return rc;
    s->issued = a.token;
    a.token = nullptr;
    lcjelly_auth shown = a;
    shown.token = s->issued;
    if (lcjelly_signed_in_json(out, "{\"authenticated\":true,", &shown, &info) != 0)
        return lcjelly_oom(msg, mn);
    return LCRCH_OK;
}

int lcjelly_do_qc_approve(const lcjelly_transport *t, const lcjelly_cfg *cfg, const char *code,
                          lcjelly_sess *s, lcjelly_buf *out, char *msg, size_t mn)
{
    /* An API key has no user to approve as: every release refuses it. */
    if (cfg->apikey && !cfg->user_id)
        return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, kNeedsUser);
    if (!lcjelly_qc_code_ok(code))
        return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, kBadCode);
    if (lcjelly_transport_bare(t))
        return lcjelly_need_headers(msg, mn);
    const lcjelly_secrets anon = lcjelly_sess_secrets(nullptr, cfg);
    lcjelly_info info{};
    lcjelly_info_guard ig{&info};
    lcjelly_qc_form form = LCJELLY_QC_NONE;
    if (int rc = ready(t, &anon, &info, &form, msg, mn); rc != LCRCH_OK)
        return rc;
    int rc = lcjelly_sess_open(s, t, cfg, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (url_of(&u, cfg, "/QuickConnect/Authorize") != 0 || lcjelly_buf_query(&u, "code", code) != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    switch (lcjelly_api_send(s, "POST", &u, nullptr, &r, &rc, msg, mn)) {
    case 0: break;
    case -1: return LCRCH_E_NETWORK;
    default: return rc;
    }
    if (r.code == 404)
        return lcjelly_fail(msg, mn, LCRCH_E_NOTFOUND, kNoCode);
    if (r.code == 503)
        return lcjelly_fail(msg, mn, LCRCH_E_NETWORK, kBusy);
    if ((rc = lcjelly_check("Quick Connect approval", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
        return rc;
    return lcjelly_buf_adds(out, "{}") == 0 ? LCRCH_OK : lcjelly_oom(msg, mn);
}
