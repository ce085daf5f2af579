// SPDX-License-Identifier: MIT
/*
 * stream.cpp - turns an entry's item id into the stream answer: the item
 * looked up (it must be a file), its playback information (GET, then POST
 * where the server wants it), the stream address and the header the player
 * sends; and the details answer, the same with what the same two answers
 * tell beside the picture (written by details.cpp). No state of its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

/* The media source the stream address names. */
const char *source_of(const lcjelly_playback *pb, const char *id)
{
    return pb->source_id && lcjelly_id_ok(pb->source_id) ? pb->source_id : id;
}

/* The stream answer's members, all but its closing brace. */
int stream_members(lcjelly_buf *out, const lcjelly_sess *s, const char *id, const lcjelly_item *e,
                   const lcjelly_playback *pb, const char *auth)
{
    const char *source = source_of(pb, id);
    const char *name = e->title ? e->title : e->name;
    /* The token is percent-encoded into the query and the whole address goes
     * through the JSON encoder, so no key can break either; sign-in tokens,
     * ids and the checked base address come out byte for byte as written.
     * It goes in twice, for a player that cannot send the header: Jellyfin
     * reads ApiKey on every release (12.0 ignores api_key by default), the
     * Emby family reads only api_key. */
    lcjelly_buf url{};
    /* The address holds the token twice: its memory is wiped before it goes
     * back to the heap (the answer itself is the caller's). */
    struct wiped_url {
        lcjelly_buf *b;
        ~wiped_url()
        {
            if (b->p)
                explicit_bzero(b->p, b->cap);
            lcjelly_buf_free(b);
        }
    } ug{&url};
    if (lcjelly_buf_addf(&url, "%s/videos/%s/stream?static=true&MediaSourceId=", s->cfg->base, id) != 0 ||
        lcjelly_buf_adds(&url, source) != 0 || lcjelly_buf_query(&url, "api_key", s->token) != 0 ||
        lcjelly_buf_query(&url, "ApiKey", s->token) != 0)
        return -1;
    if (lcjelly_buf_adds(out, "{\"url\":") != 0 || lcjelly_buf_json_str(out, url.p) != 0 ||
        lcjelly_buf_adds(out, ",\"headers\":{\"Authorization\":") != 0 ||
        lcjelly_buf_json_str(out, auth) != 0 || lcjelly_buf_adds(out, "}") != 0 ||
        lcjelly_buf_addf(out, ",\"size\":%lld", pb->size) != 0 ||
        lcjelly_buf_adds(out, ",\"container\":") != 0 || lcjelly_buf_json_str(out, pb->container) != 0 ||
        lcjelly_buf_adds(out, ",\"id\":") != 0 || lcjelly_buf_json_str(out, id) != 0 ||
        lcjelly_buf_adds(out, ",\"name\":") != 0 || lcjelly_buf_json_str(out, name) != 0)
        return -1;
    return e->year ? lcjelly_buf_addf(out, ",\"year\":%d", e->year) : lcjelly_buf_adds(out, ",\"year\":null");
}

/* The playback information address. A signed-in session names its user:
 * Jellyfin 10.8 requires userId there (later releases take it from the
 * token). An API key has no user to name. */
int playback_url(lcjelly_buf *u, const lcjelly_sess *s, const char *id)
{
    if (lcjelly_buf_adds(u, s->cfg->base) != 0 || lcjelly_buf_adds(u, "/Items/") != 0 ||
        lcjelly_buf_adds(u, id) != 0 || lcjelly_buf_adds(u, "/PlaybackInfo") != 0)
        return -1;
    return s->user_id ? lcjelly_buf_query(u, "userId", s->user_id) : 0;
}

/* Asks for the playback information: GET, then POST "{}" where the server
 * refuses the GET form (the Emby family, front ends passing only POST, and
 * 10.8 answering 400 to an API key, which cannot give the userId it wants).
 * 0 with the answer in r, or a code. */
int playback_info(lcjelly_sess *s, const lcjelly_buf *u, lcjelly_resp *r, char *msg, size_t mn)
{
    int rc = lcjelly_send(s, u, nullptr, r, msg, mn);
    if (rc != 0)
        return rc;
    if (r->code != 400 && r->code != 404 && r->code != 405)
        return 0;
    lcjelly_resp_free(r);
    if ((rc = lcjelly_send(s, u, "{}", r, msg, mn)) != 0)
        return rc;
    if (r->code == 404 || r->code == 405)
        return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "playback info: no answer");
    return 0;
}

/* The stream answer, or with details the details answer: the same
 * requests, the same answers read for more. */
int resolve(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg, size_t mn, bool details)
{
    lcjelly_items scratch{};
    lcjelly_items_guard sg{&scratch};
    const lcjelly_item *e = nullptr;
    lcjelly_item_details item{};
    int rc = lcjelly_lookup_one(s, id, &scratch, &e, msg, mn, details ? &item : nullptr);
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
    lcjelly_buf_guard ug{&u};
    if (playback_url(&u, s, id) != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_resp r{};
    lcjelly_resp_guard rg{&r};
    if ((rc = playback_info(s, &u, &r, msg, mn)) != 0)
        return rc;
    if ((rc = lcjelly_check("playback info", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
        return rc;
    lcjelly_playback pb{};
    if ((rc = lcjelly_parse_playback(r.body, r.len, &pb, msg, mn)) != 0)
        return rc;
    struct pb_guard {
        lcjelly_playback *p;
        ~pb_guard() { lcjelly_playback_free(p); }
    } pg{&pb};
    if (pb.sources == 0) {
        if (mn)
            snprintf(msg, mn, "item %s has no MediaSources to stream", id);
        return LCRCH_E_NOTSUPPORTED;
    }
    /* A live channel plays only once the server has opened it, which takes
     * one of its tuners: not for a handler that only reads. */
    if (pb.requires_opening)
        return lcjelly_fail(msg, mn, LCRCH_E_NOTSUPPORTED,
                            "entry is a live stream the server must open first (that takes a tuner; "
                            "this handler only reads)");
    struct wiped_line {
        char s[512];
        ~wiped_line() { explicit_bzero(s, sizeof s); }
    } auth;
    if (lcjelly_auth_header(s->cfg, s->token, auth.s, sizeof auth.s) != 0) {
        if (mn)
            snprintf(msg, mn, "auth header overflow");
        return LCRCH_E_PROTOCOL;
    }
    if (stream_members(out, s, id, e, &pb, auth.s) != 0)
        return lcjelly_oom(msg, mn);
    if (details) {
        lcjelly_source_details src{};
        struct src_guard {
            lcjelly_source_details *d;
            ~src_guard() { lcjelly_source_details_free(d); }
        } dg{&src};
        if ((rc = lcjelly_parse_source_details(r.body, r.len, &src, msg, mn)) != 0)
            return rc;
        if (lcjelly_details_json(out, s, id, source_of(&pb, id), &item, &src, pb.infinite != 0) != 0)
            return lcjelly_oom(msg, mn);
    }
    return lcjelly_buf_adds(out, "}") != 0 ? lcjelly_oom(msg, mn) : LCRCH_OK;
}

} // namespace

int lcjelly_do_stream(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg, size_t mn)
{
    return resolve(s, id, out, msg, mn, false);
}

int lcjelly_do_stream_details(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg,
                              size_t mn)
{
    return resolve(s, id, out, msg, mn, true);
}
