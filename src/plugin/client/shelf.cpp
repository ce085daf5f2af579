// SPDX-License-Identifier: MIT
/*
 * shelf.cpp - a user's shelves inside a session: continue watching, next up
 * and latest, each at the route of the server's release, which its public
 * information tells (one request per call, never a probe by failure). No
 * state of its own.
 */
#include <stdio.h>
#include <string.h>

#include "client_steps.h"

namespace {

struct shelf_def {
    const char *name;   /* as the host names it */
    const char *label;  /* in messages */
    const char *newer;  /* the route from Jellyfin 10.9, with ?userId= */
    const char *older;  /* the 10.8 route, after /Users/{userId} */
    lcjelly_found_form form;
};

/* Next up has had one route on every release. Latest answers a bare array
 * of items, not a page. */
constexpr shelf_def kShelves[] = {
    {"resume", "resume", "/UserItems/Resume", "/Items/Resume", LCJELLY_FOUND_PAGE},
    {"next_up", "next up", "/Shows/NextUp", nullptr, LCJELLY_FOUND_PAGE},
    {"latest", "latest", "/Items/Latest", "/Items/Latest", LCJELLY_FOUND_ARRAY},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool contains_ci(const char *s, const char *word)
{
    size_t n = strlen(word);
    for (; *s; s++) {
        size_t i = 0;
        while (i < n && s[i] && lower(s[i]) == word[i])
            i++;
        if (i == n)
            return true;
    }
    return false;
}

/* The leading decimal number of *p (at most six digits count), moving *p
 * past all of its digits; -1 when there is none. */
long number(const char **p)
{
    long v = -1;
    int digits = 0;
    for (; **p >= '0' && **p <= '9'; (*p)++)
        if (digits++ < 6)
            v = (v < 0 ? 0 : v * 10) + (**p - '0');
    return v;
}

/* The public information, asked without a token (the route is anonymous on
 * every release). */
int server_info(lcjelly_sess *s, lcjelly_info *info, char *msg, size_t mn)
{
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info/Public") != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if (lcjelly_http(s->t, u.p, nullptr, s->cfg, nullptr, &r, msg, mn) != 0)
        return LCRCH_E_NETWORK;
    int rc = lcjelly_check("server info", &u, &r, LCRCH_E_NETWORK, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    return lcjelly_parse_info(r.body, r.len, info, msg, mn);
}

int shelf_url(lcjelly_buf *u, const lcjelly_sess *s, const shelf_def &d, bool newer)
{
    if (lcjelly_buf_adds(u, s->cfg->base) != 0)
        return -1;
    if (newer || !d.older) {
        if (lcjelly_buf_adds(u, d.newer) != 0 || lcjelly_buf_query(u, "userId", s->user_id) != 0)
            return -1;
    } else if (lcjelly_buf_adds(u, "/Users/") != 0 || lcjelly_buf_adds(u, s->user_id) != 0 ||
               lcjelly_buf_adds(u, d.older) != 0) {
        return -1;
    }
    char limit[16];
    snprintf(limit, sizeof limit, "%u", LCJELLY_SHELF_MAX);
    return lcjelly_buf_query(u, "Fields", lcjelly_page_fields) != 0 ||
                   lcjelly_buf_query(u, "Limit", limit) != 0
               ? -1
               : 0;
}

} // namespace

int lcjelly_shelf_of(const char *name)
{
    for (size_t i = 0; name && i < sizeof kShelves / sizeof *kShelves; i++)
        if (strcmp(kShelves[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

bool lcjelly_shelf_new_routes(const lcjelly_info *info)
{
    /* The Emby family is taken to serve the 10.8 routes, which Jellyfin
     * inherited from it: inferred from its older public source, as no
     * published Emby description is at hand. Its versions (3.x, 4.x) are
     * below 10.9 too. */
    if (info->product && contains_ci(info->product, "emby"))
        return false;
    const char *p = info->version ? info->version : "";
    long major = number(&p);
    long minor = *p == '.' ? (p++, number(&p)) : 0;
    /* A version that does not read as one is taken for the oldest form. */
    if (major < 0 || minor < 0)
        return false;
    return major > 10 || (major == 10 && minor >= 9);
}

int lcjelly_do_shelf(lcjelly_sess *s, lcjelly_shelf_kind shelf, lcjelly_buf *out, char *msg,
                     size_t mn)
{
    /* A token session names its user as a sign-in does; an API key has no
     * user whose shelves they would be. */
    if (!s->user_id)
        return lcjelly_fail(msg, mn, LCRCH_E_NOTSUPPORTED,
                            "shelves belong to a user: sign in (lcjelly login)");
    const shelf_def &d = kShelves[shelf];
    lcjelly_info info{};
    struct info_guard {
        lcjelly_info *i;
        ~info_guard() { lcjelly_info_free(i); }
    } ig{&info};
    if (int rc = server_info(s, &info, msg, mn); rc != LCRCH_OK)
        return rc;

    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (shelf_url(&u, s, d, lcjelly_shelf_new_routes(&info)) != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_found found{};
    lcjelly_found_guard fg{&found};
    {
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        int rc = lcjelly_send(s, &u, nullptr, &r, msg, mn);
        if (rc != 0)
            return rc;
        if ((rc = lcjelly_check(d.label, &u, &r, LCRCH_E_PROTOCOL, msg, mn)) != LCRCH_OK)
            return rc;
        rc = lcjelly_parse_found(r.body, r.len, d.form, LCJELLY_SHELF_MAX, d.label, &found, msg, mn);
        if (rc != 0)
            return rc;
    }
    switch (lcjelly_found_json(out, &found, false)) {
    case 0: return LCRCH_OK;
    case 1: return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "listing is larger than 256 MiB");
    default: return lcjelly_oom(msg, mn);
    }
}
