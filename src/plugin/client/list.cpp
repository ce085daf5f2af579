// SPDX-License-Identifier: MIT
/*
 * list.cpp - listing inside a session: the look-up of one item, the top
 * level (the user's views, or an API key's media folders), and a folder's
 * pages in name order with its existence checks before and after. No state
 * of its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

constexpr unsigned kPageSize = 500;
constexpr int kPageBudget = 1000;
constexpr const char kLookupFields[] = "ParentId,Size,Container";

const lcjelly_item *find_item(const lcjelly_items *it, const char *id)
{
    for (size_t i = 0; i < it->n; i++)
        if (strcmp(it->v[i].id, id) == 0)
            return &it->v[i];
    return nullptr;
}

enum found { kMissing, kFile, kFolder };

/* The existence check of listing: a negative code, or one of `found`. */
int exists(lcjelly_sess *s, const char *id, char *msg, size_t mn)
{
    lcjelly_items scratch{};
    lcjelly_items_guard g{&scratch};
    const lcjelly_item *e = nullptr;
    if (int rc = lcjelly_lookup_one(s, id, &scratch, &e, msg, mn); rc < 0)
        return rc;
    if (!e)
        return kMissing;
    return e->is_folder ? kFolder : kFile;
}

/* The top level: the user's library views. An API key has no user, and the
 * views route needs one, so such a session lists the media folders instead
 * (API keys carry administrator rights). Servers before /UserViews (and the
 * Emby family) answer it with 404; they serve the same page at
 * /Users/{id}/Views. */
int list_views(lcjelly_sess *s, lcjelly_items *out, char *msg, size_t mn)
{
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    const char *path = s->user_id ? "/UserViews" : "/Library/MediaFolders";
    if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, path) != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    int rc = lcjelly_send(s, &u, nullptr, &r, msg, mn);
    if (rc != 0)
        return rc;
    if (r.code == 404 && s->user_id) {
        lcjelly_resp_free(&r);
        lcjelly_buf_free(&u);
        if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/Users/") != 0 ||
            lcjelly_buf_adds(&u, s->user_id) != 0 || lcjelly_buf_adds(&u, "/Views") != 0)
            return lcjelly_oom(msg, mn);
        if ((rc = lcjelly_send(s, &u, nullptr, &r, msg, mn)) != 0)
            return rc;
    }
    if ((rc = lcjelly_check("views", &u, &r, LCRCH_E_PROTOCOL, msg, mn)) != LCRCH_OK)
        return rc;
    return lcjelly_parse_items_page_insitu(r.body, r.len, out, nullptr, nullptr, msg, mn);
}

/* A signed-in session names its user: Jellyfin 10.8 fails a ParentId
 * listing without userId (later releases take it from the token). */
int page_url(lcjelly_buf *u, const lcjelly_sess *s, const char *folder, size_t start)
{
    char idx[32];
    snprintf(idx, sizeof idx, "%zu", start);
    return (lcjelly_buf_adds(u, s->cfg->base) != 0 || lcjelly_buf_adds(u, "/Items") != 0 ||
            lcjelly_buf_query(u, "ParentId", folder) != 0 ||
            (s->user_id && lcjelly_buf_query(u, "userId", s->user_id) != 0) ||
            lcjelly_buf_query(u, "Fields", lcjelly_page_fields) != 0 ||
            lcjelly_buf_query(u, "SortBy", "SortName") != 0 ||
            lcjelly_buf_query(u, "SortOrder", "Ascending") != 0 ||
            lcjelly_buf_query(u, "StartIndex", idx) != 0 || lcjelly_buf_query(u, "Limit", "500") != 0)
               ? -1
               : 0;
}

/* The folder's pages, each written to out as it is read; seen keeps the
 * ids. */
int list_pages(lcjelly_sess *s, const char *folder, lcjelly_items *seen, lcjelly_buf *out,
               char *msg, size_t mn)
{
    size_t start = 0;
    /* One answer record for every page: each page is collected into the
     * block the one before it used, and read there in place. */
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    for (int budget = kPageBudget;;) {
        lcjelly_buf u{};
        lcjelly_buf_guard ug{&u};
        if (page_url(&u, s, folder, start) != 0)
            return lcjelly_oom(msg, mn);
        int rc = lcjelly_send(s, &u, nullptr, &r, msg, mn);
        if (rc != 0)
            return rc;
        if ((rc = lcjelly_check("list", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
            return rc;
        size_t count = 0;
        long long total = -1;
        rc = lcjelly_listing_page(r.body, r.len, seen, out, &count, &total, msg, mn);
        if (rc != 0)
            return rc;
        if (count < kPageSize ||
            (total >= 0 && start + count >= static_cast<unsigned long long>(total)))
            return LCRCH_OK;
        if (--budget == 0) {
            if (mn)
                snprintf(msg, mn, "folder needs more than %d pages", kPageBudget);
            return LCRCH_E_PROTOCOL;
        }
        start += count;
    }
}

} // namespace

int lcjelly_lookup(lcjelly_sess *s, const char *id, lcjelly_items *out, char *msg, size_t mn,
                   lcjelly_item_details *details)
{
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    int built;
    if (s->user_id)
        built = (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/Users/") != 0 ||
                 lcjelly_buf_adds(&u, s->user_id) != 0 || lcjelly_buf_adds(&u, "/Items/") != 0 ||
                 lcjelly_buf_adds(&u, id) != 0)
                    ? -1
                    : 0;
    else
        built = (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/Items") != 0 ||
                 lcjelly_buf_query(&u, "Ids", id) != 0 ||
                 lcjelly_buf_query(&u, "Fields", kLookupFields) != 0)
                    ? -1
                    : 0;
    if (built != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    int rc = lcjelly_send(s, &u, nullptr, &r, msg, mn);
    if (rc != 0)
        return rc;
    if (r.code == 404)
        return 0;
    if ((rc = lcjelly_check("lookup", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
        return rc;
    /* Before the page is read in place, which leaves no text to read. */
    if (details && (rc = lcjelly_parse_item_details(r.body, r.len, id, !s->user_id, details, msg, mn)) != 0)
        return rc;
    if (s->user_id) {
        lcjelly_item e{};
        if ((rc = lcjelly_parse_item(r.body, r.len, &e, msg, mn)) != 0)
            return rc;
        if (lcjelly_acc_grow(out, 1) != 0) {
            lcjelly_item_free(&e);
            return lcjelly_oom(msg, mn);
        }
        out->v[out->n++] = e;
    } else if ((rc = lcjelly_parse_items_page_insitu(r.body, r.len, out, nullptr, nullptr, msg, mn)) != 0) {
        return rc;
    }
    return find_item(out, id) ? 1 : 0;
}

int lcjelly_do_list(lcjelly_sess *s, const char *folder_id, lcjelly_buf *out, char *msg,
                    size_t mn)
{
    if (!folder_id || !*folder_id) {
        lcjelly_items views{};
        lcjelly_items_guard vg{&views};
        if (int rc = list_views(s, &views, msg, mn); rc != LCRCH_OK)
            return rc;
        return lcjelly_items_json_drain(out, &views) != 0 ? lcjelly_oom(msg, mn) : LCRCH_OK;
    }
    if (!lcjelly_id_ok(folder_id)) {
        if (mn)
            snprintf(msg, mn, "folder id is not a Jellyfin item id");
        return LCRCH_E_NOTFOUND;
    }
    int f = exists(s, folder_id, msg, mn);
    if (f < 0)
        return f;
    if (f != kFolder) {
        if (mn)
            snprintf(msg, mn, f == kMissing ? "folder %s does not exist" : "%s is a file, not a folder",
                     folder_id);
        return LCRCH_E_NOTFOUND;
    }
    /* The listing is written as its pages arrive; only the ids stay. */
    lcjelly_items seen{};
    lcjelly_items_guard sg{&seen};
    if (lcjelly_listing_open(out) != 0)
        return lcjelly_oom(msg, mn);
    int rc = list_pages(s, folder_id, &seen, out, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    if (seen.n == 0) {
        /* An empty page may mean the folder went away while we looked. */
        f = exists(s, folder_id, msg, mn);
        if (f < 0)
            return f;
        if (f != kFolder) {
            if (mn)
                snprintf(msg, mn, "folder %s does not exist%s", folder_id,
                         f == kFile ? " (it is a file)" : "");
            return LCRCH_E_NOTFOUND;
        }
    }
    return lcjelly_listing_close(out) != 0 ? lcjelly_oom(msg, mn) : LCRCH_OK;
}

int lcjelly_lookup_one(lcjelly_sess *s, const char *id, lcjelly_items *scratch,
                       const lcjelly_item **e, char *msg, size_t mn, lcjelly_item_details *details)
{
    int rc = lcjelly_lookup(s, id, scratch, msg, mn, details);
    if (rc < 0)
        return rc;
    *e = rc == 1 ? find_item(scratch, id) : nullptr;
    return 0;
}
