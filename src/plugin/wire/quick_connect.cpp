// SPDX-License-Identifier: MIT
/*
 * quick_connect.cpp - the Quick Connect answers: which form of Initiate a
 * server's release takes (from its public information), whether Quick
 * Connect is on, the code and secret of a new request, whether it has been
 * approved, and the start answer handed to the host. Pure functions of
 * their input; no state. Every document that held a secret is wiped.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "item_reader.h"

namespace {

int fail_at(char *msg, size_t mn, const char *route, const char *what)
{
    if (msg && mn)
        snprintf(msg, mn, "%s%s", route, what);
    return LCRCH_E_PROTOCOL;
}

/* The leading decimal number of *s (at most 9 digits), moving past it; -1
 * when there is none. */
long number(const char **s)
{
    long v = 0;
    int digits = 0;
    while (**s >= '0' && **s <= '9' && digits < 9) {
        v = v * 10 + (**s - '0');
        (*s)++;
        digits++;
    }
    return digits ? v : -1;
}

bool plain(char c, bool code)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (!code && (c == '-' || c == '.' || c == '_'));
}

bool plain_text(const char *s, size_t n, size_t most, bool code)
{
    if (!s || n == 0 || n > most || strnlen(s, n + 1) != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!plain(s[i], code))
            return false;
    return true;
}

/* The string member k of o when it passes the rule, as a copy. */
int take(yyjson_val *o, const char *k, bool code, char **out, const char *route, char *msg,
         size_t mn)
{
    *out = nullptr;
    yyjson_val *v = yyjson_obj_get(o, k);
    if (!yyjson_is_str(v))
        return fail_at(msg, mn, route, " answer has no Secret / Code");
    size_t most = code ? LCJELLY_QC_CODE_MAX : LCJELLY_QC_SECRET_MAX;
    if (!plain_text(yyjson_get_str(v), yyjson_get_len(v), most, code) ||
        (!code && yyjson_get_len(v) < LCJELLY_QC_SECRET_MIN))
        return fail_at(msg, mn, route, code ? " returned a malformed Code" : " returned a malformed Secret");
    *out = lcjelly_strndup(yyjson_get_str(v), yyjson_get_len(v));
    return *out ? LCRCH_OK : lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
}

} // namespace

lcjelly_qc_form lcjelly_qc_form_of(const lcjelly_info *info)
{
    /* Emby-family servers name themselves otherwise (and have no Quick
     * Connect at all); Jellyfin releases before 10.8 had another interface. */
    if (!info->product || strncasecmp(info->product, "Jellyfin", 8) != 0 || !info->version)
        return LCJELLY_QC_NONE;
    const char *v = info->version;
    long major = number(&v);
    long minor = -1;
    if (*v == '.') {
        v++;
        minor = number(&v);
    }
    if (major < 0 || minor < 0 || major < 10 || (major == 10 && minor < 8))
        return LCJELLY_QC_NONE;
    return major == 10 && minor == 8 ? LCJELLY_QC_GET : LCJELLY_QC_POST;
}

bool lcjelly_qc_secret_ok(const char *s)
{
    size_t n = s ? strnlen(s, LCJELLY_QC_SECRET_MAX + 1) : 0;
    return n >= LCJELLY_QC_SECRET_MIN && plain_text(s, n, LCJELLY_QC_SECRET_MAX, false);
}

bool lcjelly_qc_code_ok(const char *s)
{
    size_t n = s ? strnlen(s, LCJELLY_QC_CODE_MAX + 1) : 0;
    return plain_text(s, n, LCJELLY_QC_CODE_MAX, true);
}

int lcjelly_parse_qc_enabled(const char *body, size_t len, bool *on, char *msg, size_t mn)
{
    *on = false;
    wire::doc d(wire::read_json(body, len));
    yyjson_val *root = d.root();
    if (!yyjson_is_bool(root))
        return fail_at(msg, mn, "QuickConnect/Enabled", " answered something that is not true or false");
    *on = yyjson_get_bool(root);
    return LCRCH_OK;
}

int lcjelly_parse_qc_initiate(const char *body, size_t len, char **secret, char **code, char *msg,
                              size_t mn)
{
    *secret = *code = nullptr;
    static const char kRoute[] = "QuickConnect/Initiate";
    wire::secret_doc d(body, len);
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail_at(msg, mn, kRoute, " answered something that is not a JSON object");
    lcjelly_text c;
    int rc = take(root, "Code", true, c.out(), kRoute, msg, mn);
    if (rc == LCRCH_OK)
        rc = take(root, "Secret", false, secret, kRoute, msg, mn);
    if (rc == LCRCH_OK)
        *code = c.release();
    return rc;
}

int lcjelly_parse_qc_state(const char *body, size_t len, bool *authenticated, char *msg, size_t mn)
{
    *authenticated = false;
    wire::secret_doc d(body, len);
    yyjson_val *root = d.root();
    static const char kRoute[] = "QuickConnect/Connect";
    if (!yyjson_is_obj(root))
        return fail_at(msg, mn, kRoute, " answered something that is not a JSON object");
    yyjson_val *a = yyjson_obj_get(root, "Authenticated");
    if (!yyjson_is_bool(a))
        return fail_at(msg, mn, kRoute, " answer has no Authenticated");
    *authenticated = yyjson_get_bool(a);
    return LCRCH_OK;
}

int lcjelly_qc_start_json(lcjelly_buf *out, const char *code, const char *secret)
{
    static const char kCode[] = "{\"code\":", kSecret[] = ",\"secret\":",
                      kTail[] = ",\"poll_seconds\":" LCJELLY_QC_POLL_TEXT "}";
    size_t cn = strlen(code), sn = strlen(secret);
    size_t cl = lcjelly_json_str_len(code, cn), sl = lcjelly_json_str_len(secret, sn);
    size_t total = sizeof kCode - 1 + cl + sizeof kSecret - 1 + sl + sizeof kTail - 1;
    char *w = lcjelly_buf_room(out, total);
    if (!w)
        return -1;
    memcpy(w, kCode, sizeof kCode - 1);
    w = lcjelly_json_str_put(w + sizeof kCode - 1, code, cn, cl);
    memcpy(w, kSecret, sizeof kSecret - 1);
    w = lcjelly_json_str_put(w + sizeof kSecret - 1, secret, sn, sl);
    memcpy(w, kTail, sizeof kTail - 1);
    lcjelly_buf_commit(out, total);
    return 0;
}
