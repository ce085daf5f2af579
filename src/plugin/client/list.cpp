// SPDX-License-Identifier: MIT
/*
 * list.cpp - listing inside a session: the look-up of one item, the top
 * level (the user's views, or an API key's media folders), and a folder's
 * pages in name order, their sizes chosen as the folder is read, with its
 * existence checks before and after. No state of its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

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
int page_url(lcjelly_buf *u, const lcjelly_sess *s, const char *folder, size_t start,
             size_t limit)
{
    char idx[32], lim[32];
    snprintf(idx, sizeof idx, "%zu", start);
    snprintf(lim, sizeof lim, "%zu", limit);
    return (lcjelly_buf_adds(u, s->cfg->base) != 0 || lcjelly_buf_adds(u, "/Items") != 0 ||
            lcjelly_buf_query(u, "ParentId", folder) != 0 ||
            (s->user_id && lcjelly_buf_query(u, "userId", s->user_id) != 0) ||
            lcjelly_buf_query(u, "Fields", lcjelly_page_fields) != 0 ||
            lcjelly_buf_query(u, "SortBy", "SortName") != 0 ||
            lcjelly_buf_query(u, "SortOrder", "Ascending") != 0 ||
            lcjelly_buf_query(u, "StartIndex", idx) != 0 || lcjelly_buf_query(u, "Limit", lim) != 0)
               ? -1
               : 0;
}

/*
 * Which page to ask next. Over a slow link a listing costs a round trip per
 * page, one after another (the library makes no thread), so once a folder
 * is known to be large its pages grow: the first page stays 500 (a folder
 * of up to 500 entries is one request, as it always was), and when it came
 * back full with a total that says more remain, later pages are sized to
 * about LCJELLY_PAGE_BYTES at the first page's bytes per entry, never below
 * 500 nor above LCJELLY_PAGE_MAX. Without a total, a short page is the only
 * end there is, so pages stay at 500; with one, a short page is a server
 * or proxy that caps its pages, and the next pages ask what it gave.
 *
 * What a server can force stays bounded: at most kPageBudget page requests
 * a folder, the retries of a page refused as too large among them; a page
 * size only shrinks after the first page (a cap, a halving, no total), so
 * a folder sees at most four halvings (5000, 2500, 1250, 625, 500); every
 * answer is cut at LCJELLY_MAX_BODY, so a listing reads at most
 * kPageBudget times 32 MiB, as with pages of 500; a page is read as its
 * answer arrives (page_stream.cpp), so what is held of it is a run of its
 * elements and the piece arriving, not the page (an element is held whole,
 * within the same limit); and the listing itself stays within
 * LCJELLY_MAX_ITEMS entries and LCJELLY_MAX_LISTING bytes.
 */
struct schedule {
    size_t start = 0;
    size_t size = LCJELLY_FIRST_PAGE;
    bool first = true;

    /* After a page of count entries in bytes bytes, with the server's total
     * (-1: none): true when the folder is complete, else start and size
     * name the next page. */
    bool next(size_t count, size_t bytes, long long total)
    {
        const bool known = total >= 0;
        if (count == 0 || (known && start + count >= static_cast<unsigned long long>(total)) ||
            (!known && count < size))
            return true;
        if (!known)
            size = size < LCJELLY_FIRST_PAGE ? size : LCJELLY_FIRST_PAGE;
        else if (count < size)
            size = count;
        else if (first)
            size = lcjelly_page_size_after(count, bytes);
        first = false;
        start += count;
        return false;
    }

    /* After the page was refused as larger than the body limit: true when
     * the same start is to be asked again with half the size. */
    bool shrink()
    {
        if (size <= LCJELLY_FIRST_PAGE)
            return false;
        size = size / 2 > LCJELLY_FIRST_PAGE ? size / 2 : LCJELLY_FIRST_PAGE;
        return true;
    }
};

int out_of_pages(char *msg, size_t mn)
{
    if (mn)
        snprintf(msg, mn, "folder needs more than %d pages", kPageBudget);
    return LCRCH_E_PROTOCOL;
}

size_t read_page_piece(void *ctx, char *data, size_t n, bool last)
{
    return lcjelly_page_stream_feed(static_cast<lcjelly_page_stream *>(ctx), data, n, last);
}

/* The folder's pages, each written to out as its answer arrives (the
 * driver keeps only the bytes of the elements not yet whole); seen keeps
 * the ids. */
int list_pages(lcjelly_sess *s, const char *folder, lcjelly_items *seen, lcjelly_buf *out,
               char *msg, size_t mn)
{
    schedule at;
    /* One answer record for every page: each page's pieces are collected
     * into the block the one before it used, and read there in place. */
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    for (int budget = kPageBudget;;) {
        lcjelly_buf u{};
        lcjelly_buf_guard ug{&u};
        if (page_url(&u, s, folder, at.start, at.size) != 0)
            return lcjelly_oom(msg, mn);
        lcjelly_page_stream ps;
        lcjelly_page_stream_start(&ps, seen, out);
        const lcjelly_body_reader reader{read_page_piece, &ps};
        const lcjelly_listing_mark before = lcjelly_listing_mark_of(out, seen);
        bool too_large = false;
        int rc = lcjelly_send(s, &u, nullptr, &r, msg, mn, &too_large, &reader);
        if (rc != 0) {
            if (!too_large || !at.shrink())
                return rc;
            /* What the refused page brought before it passed the limit is
             * taken back: the page asked again smaller brings it again. */
            lcjelly_listing_back(out, seen, &before);
            if (--budget == 0)
                return out_of_pages(msg, mn);
            continue;
        }
        if ((rc = lcjelly_check("list", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
            return rc;
        size_t count = 0;
        long long total = -1;
        if ((rc = lcjelly_page_stream_end(&ps, &count, &total, msg, mn)) != 0)
            return rc;
        if (at.next(count, ps.fed, total))
            return LCRCH_OK;
        if (--budget == 0)
            return out_of_pages(msg, mn);
    }
}

} // namespace

size_t lcjelly_page_size_after(size_t count, size_t bytes)
{
    if (bytes == 0)
        return LCJELLY_PAGE_MAX;
    unsigned long long fit = static_cast<unsigned long long>(LCJELLY_PAGE_BYTES) * count / bytes;
    return fit < LCJELLY_FIRST_PAGE ? LCJELLY_FIRST_PAGE
           : fit > LCJELLY_PAGE_MAX ? LCJELLY_PAGE_MAX
                                    : static_cast<size_t>(fit);
}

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
