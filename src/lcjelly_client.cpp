/*
 * lcjelly_client.cpp - the client operations run inside a session: item
 * lookup, folder listing with its existence checks and paging, stream
 * resolution and account validation. No state of its own; every request goes
 * through the session's authenticated request (or, for validation, straight
 * through the driver).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_internal.h"

namespace {

// A page shorter than this ends a listing, so the value must equal the Limit text sent by
// page_url.
constexpr unsigned kPageSize = 500;
// Caps one listing at 1000 pages of 500, which is 500,000 items.
constexpr int kPageBudget = 1000;
constexpr const char kPageFields[] = "ParentId,ProductionYear,Size,ProviderIds,Container,MediaSources";
constexpr const char kLookupFields[] = "ParentId,Size,Container";

int oom(char *msg, size_t mn) { return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory"); }

/* Releases an lcjelly_buf at the end of a scope. */
struct buf_guard {
    // Held by pointer, so the guard releases whatever the buffer owns at scope end, even if it was
    // freed and refilled in between.
    lcjelly_buf *b;
    ~buf_guard() { lcjelly_buf_free(b); }
};

/* Sends u through the session and turns both failure kinds of the
 * authenticated request into the call's result code: 0 when an answer is in r. */
int send(lcjelly_sess *s, const lcjelly_buf *u, const char *post, lcjelly_resp *r, char *msg,
         size_t mn)
{
    // An HTTP error status is not a failure at this level: callers still get 0 and must look at
    // r->code. rc counts only for results other than 0 and -1, where it carries the code to
    // return.
    int rc = 0;
    switch (lcjelly_api_get(s, u, post, r, &rc, msg, mn)) {
    case 0: return 0;
    case -1: return LCRCH_E_NETWORK;
    default: return rc;
    }
}

/* Maps the answer's status; reports a non-2xx one with its label. */
int check(const char *what, const lcjelly_buf *u, const lcjelly_resp *r, int not_found,
          char *msg, size_t mn)
{
    // not_found lets the caller choose the code for a missing resource: requests about one folder
    // or item pass LCRCH_E_NOTFOUND, while the views and the key check pass LCRCH_E_PROTOCOL.
    int rc = lcjelly_map_status(r->code, not_found);
    if (rc != LCRCH_OK)
        lcjelly_fail_status(what, lcjelly_buf_str(u), r, rc, msg, mn);
    return rc;
}

// Compares ids byte for byte. The result points into it->v, so it must not be used after the list
// grows or is freed.
const lcjelly_item *find(const lcjelly_items *it, const char *id)
{
    for (size_t i = 0; i < it->n; i++)
        if (strcmp(it->v[i].id, id) == 0)
            return &it->v[i];
    return nullptr;
}

// All values are zero or above, so exists can return them in the same int as the negative error
// codes.
enum found { kMissing, kFile, kFolder };

/* Looks id up into scratch: 0 with *e the item of exactly this id (NULL when
 * the server knows none), or a negative code. */
int lookup_one(lcjelly_sess *s, const char *id, lcjelly_items *scratch, const lcjelly_item **e,
               char *msg, size_t mn)
{
    // *e points into scratch, which the caller has to keep alive for as long as it reads the item.
    int rc = lcjelly_lookup(s, id, scratch, msg, mn);
    if (rc < 0)
        return rc;
    *e = rc == 1 ? find(scratch, id) : nullptr;
    return 0;
}

/* The existence check of listing: a negative code, or one of `found`. */
int exists(lcjelly_sess *s, const char *id, char *msg, size_t mn)
{
    // The looked-up item dies with this scope, which is why only its kind is returned.
    lcjelly_items scratch{};
    lcjelly_items_guard g{&scratch};
    const lcjelly_item *e = nullptr;
    if (int rc = lookup_one(s, id, &scratch, &e, msg, mn); rc < 0)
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
    buf_guard ug{&u};
    const char *path = s->user_id ? "/UserViews" : "/Library/MediaFolders";
    if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, path) != 0)
        return oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    int rc = send(s, &u, nullptr, &r, msg, mn);
    if (rc != 0)
        return rc;
    // The older route contains the user id, so a session without one skips the retry and lets the
    // 404 reach check below.
    if (r.code == 404 && s->user_id) {
        // Both objects are emptied before reuse; otherwise the new address would be appended to
        // the old one. The guards stay valid and release the second contents.
        lcjelly_resp_free(&r);
        lcjelly_buf_free(&u);
        if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/Users/") != 0 ||
            lcjelly_buf_adds(&u, s->user_id) != 0 || lcjelly_buf_adds(&u, "/Views") != 0)
            return oom(msg, mn);
        if ((rc = send(s, &u, nullptr, &r, msg, mn)) != 0)
            return rc;
    }
    // Judges whichever answer came last, the first one or that of the retry.
    if ((rc = check("views", &u, &r, LCRCH_E_PROTOCOL, msg, mn)) != LCRCH_OK)
        return rc;
    // Views are read as a single page, so the page count and total are not asked for.
    return lcjelly_parse_items_page(r.body, r.len, out, nullptr, nullptr, msg, mn);
}

// Builds the address of the page beginning at item number start: 0 for the first page, 500 for the
// second. The first parameter gets the question mark and the others an ampersand, as
// lcjelly_buf_query looks at what is already there.
int page_url(lcjelly_buf *u, const char *base, const char *folder, size_t start)
{
    char idx[32];
    snprintf(idx, sizeof idx, "%zu", start);
    return (lcjelly_buf_adds(u, base) != 0 || lcjelly_buf_adds(u, "/Items") != 0 ||
            lcjelly_buf_query(u, "ParentId", folder) != 0 ||
            lcjelly_buf_query(u, "Fields", kPageFields) != 0 ||
            lcjelly_buf_query(u, "SortBy", "SortName") != 0 ||
            lcjelly_buf_query(u, "SortOrder", "Ascending") != 0 ||
            lcjelly_buf_query(u, "StartIndex", idx) != 0 || lcjelly_buf_query(u, "Limit", "500") != 0)
               ? -1
               : 0;
}

// Appends page after page to out. When a later page fails, the items of earlier pages are still in
// out, and the caller has to release them.
int list_pages(lcjelly_sess *s, const char *folder, lcjelly_items *out, char *msg, size_t mn)
{
    size_t start = 0;
    for (int budget = kPageBudget;;) {
        lcjelly_buf u{};
        buf_guard ug{&u};
        if (page_url(&u, s->cfg->base, folder, start) != 0)
            return oom(msg, mn);
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        int rc = send(s, &u, nullptr, &r, msg, mn);
        if (rc != 0)
            return rc;
        if ((rc = check("list", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
            return rc;
        size_t count = 0;
        // Stays negative if the answer states no total; the end test then relies on the page
        // length alone.
        long long total = -1;
        rc = lcjelly_parse_items_page(r.body, r.len, out, &count, &total, msg, mn);
        if (rc != 0)
            return rc;
        // With a total of 1000, the second page gives 500 + 500 >= 1000 and ends the loop without
        // a third request. Without a total, the same folder needs a third, empty page to show the
        // end.
        if (count < kPageSize ||
            (total >= 0 && start + count >= static_cast<unsigned long long>(total)))
            return LCRCH_OK;
        // Counted after the end test, so a folder that finishes on page 1000 still succeeds. The
        // limit ends the loop even if a server answers every StartIndex with a full page.
        if (--budget == 0) {
            if (mn)
                snprintf(msg, mn, "folder needs more than %d pages", kPageBudget);
            return LCRCH_E_PROTOCOL;
        }
        start += count;
    }
}

int stream_json(lcjelly_buf *out, const lcjelly_sess *s, const char *id, const lcjelly_item *e,
                const lcjelly_playback *pb, const char *auth)
{
    // The source id comes from the server and is put into the address unencoded, so one that fails
    // the id check is replaced by the item's own id.
    const char *source = pb->source_id && lcjelly_id_ok(pb->source_id) ? pb->source_id : id;
    const char *name = e->title ? e->title : e->name;
    /* The token is percent-encoded into the query and the whole address goes
     * through the JSON encoder, so no key can break either; sign-in tokens,
     * ids and the checked base address come out byte for byte as written. */
    lcjelly_buf url{};
    buf_guard ug{&url};
    // The address already has its question mark here, so the token is joined on as &api_key=.
    if (lcjelly_buf_addf(&url, "%s/videos/%s/stream?static=true&MediaSourceId=", s->cfg->base, id) != 0 ||
        lcjelly_buf_adds(&url, source) != 0 || lcjelly_buf_query(&url, "api_key", s->token) != 0)
        return -1;
    // A failure partway leaves incomplete JSON in out. That is acceptable because the caller
    // returns an error, and the answer is then built from the message instead. A null container or
    // name is written as null.
    if (lcjelly_buf_adds(out, "{\"url\":") != 0 || lcjelly_buf_json_str(out, url.p) != 0 ||
        lcjelly_buf_adds(out, ",\"headers\":{\"Authorization\":") != 0 ||
        lcjelly_buf_json_str(out, auth) != 0 || lcjelly_buf_adds(out, "}") != 0 ||
        lcjelly_buf_addf(out, ",\"size\":%lld", pb->size) != 0 ||
        lcjelly_buf_adds(out, ",\"container\":") != 0 || lcjelly_buf_json_str(out, pb->container) != 0 ||
        lcjelly_buf_adds(out, ",\"id\":") != 0 || lcjelly_buf_json_str(out, id) != 0 ||
        lcjelly_buf_adds(out, ",\"name\":") != 0 || lcjelly_buf_json_str(out, name) != 0)
        return -1;
    // Year 0 stands for unknown and is written as null.
    if ((e->year ? lcjelly_buf_addf(out, ",\"year\":%d", e->year) : lcjelly_buf_adds(out, ",\"year\":null")) != 0)
        return -1;
    return lcjelly_buf_adds(out, "}");
}

} // namespace

// Returns 1 when out holds the item with this id, 0 when the server does not know it, or a
// negative code. A session with a user asks for the single item by path; one without filters
// /Items by id and gets a page back.
int lcjelly_lookup(lcjelly_sess *s, const char *id, lcjelly_items *out, char *msg, size_t mn)
{
    lcjelly_buf u{};
    buf_guard ug{&u};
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
        return oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    int rc = send(s, &u, nullptr, &r, msg, mn);
    if (rc != 0)
        return rc;
    // Must come before check, which would turn an unknown item into an error.
    if (r.code == 404)
        return 0;
    if ((rc = check("lookup", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
        return rc;
    // Same condition as for the address, because the two routes answer in different shapes: one
    // object or a page of items.
    if (s->user_id) {
        lcjelly_item e{};
        if ((rc = lcjelly_parse_item(r.body, r.len, &e, msg, mn)) != 0)
            return rc;
        // Until it is stored, e belongs to this function and must be freed if the list cannot
        // grow. The plain struct copy below hands its strings to out, so e is not freed after
        // that.
        if (lcjelly_acc_grow(out, 1) != 0) {
            lcjelly_item_free(&e);
            return oom(msg, mn);
        }
        out->v[out->n++] = e;
    } else if ((rc = lcjelly_parse_items_page(r.body, r.len, out, nullptr, nullptr, msg, mn)) != 0) {
        return rc;
    }
    // A successful answer is not enough: the page may be empty or hold another item, so the id is
    // looked for again.
    return find(out, id) ? 1 : 0;
}

// A null or empty folder_id means the top level. A named folder is checked for existence, then
// read page by page; an empty result is checked once more before it is reported as success.
int lcjelly_do_list(lcjelly_sess *s, const char *folder_id, lcjelly_items *out, char *msg,
                    size_t mn)
{
    if (!folder_id || !*folder_id)
        return list_views(s, out, msg, mn);
    // Has to precede the lookup, which places the id unencoded in the request path for a user
    // session.
    if (!lcjelly_id_ok(folder_id)) {
        if (mn)
            snprintf(msg, mn, "folder id is not a Jellyfin item id");
        return LCRCH_E_NOTFOUND;
    }
    int f = exists(s, folder_id, msg, mn);
    if (f < 0)
        return f;
    if (f != kFolder) {
        // Each of the two formats takes exactly one string, the folder id.
        if (mn)
            snprintf(msg, mn, f == kMissing ? "folder %s does not exist" : "%s is a file, not a folder",
                     folder_id);
        return LCRCH_E_NOTFOUND;
    }
    int rc = list_pages(s, folder_id, out, msg, mn);
    // Items prove that the folder was there, so only an empty listing costs the extra lookup.
    if (rc != LCRCH_OK || out->n > 0)
        return rc;
    /* An empty page may mean the folder went away while we looked. */
    f = exists(s, folder_id, msg, mn);
    if (f < 0)
        return f;
    if (f == kFolder)
        return LCRCH_OK;
    lcjelly_items_free(out);
    if (mn)
        snprintf(msg, mn, "folder %s does not exist%s", folder_id, f == kFile ? " (it is a file)" : "");
    return LCRCH_E_NOTFOUND;
}

// Works in order: look the item up, ask for its playback data, build the authorization header,
// then write the JSON. Nothing is added to out before that last step.
int lcjelly_do_stream(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg, size_t mn)
{
    // Has to live to the end of the function, because e points into it and stream_json still reads
    // the title, name and year.
    lcjelly_items scratch{};
    lcjelly_items_guard sg{&scratch};
    const lcjelly_item *e = nullptr;
    int rc = lookup_one(s, id, &scratch, &e, msg, mn);
    if (rc < 0)
        return rc;
    if (!e) {
        if (mn)
            snprintf(msg, mn, "item %s does not exist", id);
        return LCRCH_E_NOTFOUND;
    }
    if (e->is_folder) {
        if (mn)
            snprintf(msg, mn, "item %s is a folder, not a playable file", id);
        return LCRCH_E_NOTFOUND;
    }

    lcjelly_buf u{};
    buf_guard ug{&u};
    if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/Items/") != 0 ||
        lcjelly_buf_adds(&u, id) != 0 || lcjelly_buf_adds(&u, "/PlaybackInfo") != 0)
        return oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if ((rc = send(s, &u, nullptr, &r, msg, mn)) != 0)
        return rc;
    // Some servers do not answer this route to a plain request, so the same address is tried once
    // more with an empty JSON object as the body. Other statuses go straight to check.
    if (r.code == 404 || r.code == 405) {
        lcjelly_resp_free(&r);
        if ((rc = send(s, &u, "{}", &r, msg, mn)) != 0)
            return rc;
        // The lookup has just found the item, so a second refusal is reported as a protocol error,
        // not as a missing item.
        if (r.code == 404 || r.code == 405) {
            if (mn)
                snprintf(msg, mn, "playback info: no answer");
            return LCRCH_E_PROTOCOL;
        }
    }
    if ((rc = check("playback info", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
        return rc;
    lcjelly_playback pb{};
    if ((rc = lcjelly_parse_playback(r.body, r.len, &pb, msg, mn)) != 0)
        return rc;
    struct pb_guard {
        lcjelly_playback *p;
        ~pb_guard() { lcjelly_playback_free(p); }
    } pg{&pb};
    // The item exists but offers nothing to play, hence a code of its own instead of
    // LCRCH_E_NOTFOUND.
    if (pb.sources == 0) {
        if (mn)
            snprintf(msg, mn, "item %s has no MediaSources to stream", id);
        return LCRCH_E_NOTSUPPORTED;
    }
    // This header is not sent from here; it is returned in the JSON for whoever opens the stream
    // address. If it does not fit, the call fails, so no cut-off header is handed out.
    char auth[512];
    if (lcjelly_auth_header(s->cfg, s->token, auth, sizeof auth) != 0) {
        if (mn)
            snprintf(msg, mn, "auth header overflow");
        return LCRCH_E_PROTOCOL;
    }
    if (stream_json(out, s, id, e, &pb, auth) != 0)
        return oom(msg, mn);
    return LCRCH_OK;
}

// First asks for the public server information without credentials, then proves the API key or the
// user's sign-in. The answer is written only after both succeed, so out stays untouched when
// either is refused.
int lcjelly_do_validate(const lcjelly_transport *t, const lcjelly_cfg *cfg,
                        const char *settings_id, lcjelly_buf *out, char *msg, size_t mn)
{
    lcjelly_buf u{};
    buf_guard ug{&u};
    if (lcjelly_buf_adds(&u, cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info/Public") != 0)
        return oom(msg, mn);
    lcjelly_info info{};
    struct info_guard {
        lcjelly_info *i;
        ~info_guard() { lcjelly_info_free(i); }
    } ig{&info};
    {
        // The inner scope releases this response before the credential check, while info lives on
        // for the answer.
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        if (lcjelly_http(t, u.p, nullptr, cfg, nullptr, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
        int rc = check("server info", &u, &r, LCRCH_E_NETWORK, msg, mn);
        if (rc != LCRCH_OK)
            return rc;
        if ((rc = lcjelly_parse_info(r.body, r.len, &info, msg, mn)) != 0)
            return rc;
    }

    // An API key wins when a user name is set as well; the sign-in is then not tried.
    if (cfg->apikey) {
        // Without this the second address would be appended to the first.
        lcjelly_buf_free(&u);
        if (lcjelly_buf_adds(&u, cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info") != 0)
            return oom(msg, mn);
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        // Only the status of this answer matters; its body is not parsed.
        if (lcjelly_http(t, u.p, nullptr, cfg, cfg->apikey, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
        int rc = check("APIKey check", &u, &r, LCRCH_E_PROTOCOL, msg, mn);
        if (rc != LCRCH_OK)
            return rc;
    } else if (!cfg->user) {
        if (mn)
            snprintf(msg, mn, "APIKey or UserName is required");
        return LCRCH_E_CONFIG;
    } else {
        char *token = nullptr, *uid = nullptr;
        int rc = lcjelly_authenticate(t, cfg, &token, &uid, msg, mn);
        if (rc != 0)
            return rc;
        // Both strings still belong to this function after the call and are freed right below.
        lcjelly_cache_put(cfg, token, uid);
        free(token);
        free(uid);
    }

    if (lcjelly_buf_adds(out, "{\"FullUrl\":") != 0 || lcjelly_buf_json_str(out, cfg->base) != 0)
        return oom(msg, mn);
    // The server's id is added only when the settings carry none, whether null or empty.
    if ((!settings_id || !*settings_id) &&
        (lcjelly_buf_adds(out, ",\"ID\":") != 0 || lcjelly_buf_json_str(out, info.id) != 0))
        return oom(msg, mn);
    // A missing server name drops the whole member, whereas a missing id or version is written as
    // null.
    if (info.name &&
        (lcjelly_buf_adds(out, ",\"ServerName\":") != 0 || lcjelly_buf_json_str(out, info.name) != 0))
        return oom(msg, mn);
    if (lcjelly_buf_adds(out, ",\"ServerVersion\":") != 0 ||
        lcjelly_buf_json_str(out, info.version) != 0 || lcjelly_buf_adds(out, "}") != 0)
        return oom(msg, mn);
    return LCRCH_OK;
}
