// SPDX-License-Identifier: MIT
/*
 * details.cpp - the members the details answer adds after the stream
 * answer's: the run time and resume point in seconds, the poster's address
 * (anonymous, no token) and the external subtitles' addresses (with the
 * token, as the stream address has it). No state of its own; the subtitle
 * addresses are built in one block that is wiped before it is released.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

/* Ticks in a millisecond: a run time below one is no run time. */
constexpr long long kTicksPerMs = 10000;

int add_bool(lcjelly_buf *b, const char *key, int v)
{
    return lcjelly_buf_addf(b, ",\"%s\":%s", key, v ? "true" : "false");
}

/* The run time: the first media source's, else the item's; none for a
 * source without an end, or when neither is at least a millisecond. */
int duration(lcjelly_buf *out, const lcjelly_item_details *item, const lcjelly_source_details *src,
             bool infinite)
{
    long long ticks = src->ticks >= kTicksPerMs ? src->ticks : item->ticks;
    if (lcjelly_buf_adds(out, ",\"duration\":") != 0)
        return -1;
    if (infinite || ticks < kTicksPerMs)
        return lcjelly_buf_adds(out, "null");
    return lcjelly_buf_seconds(out, ticks);
}

/* The resume point: only a session with a user has one (an API key's has
 * no user data); a position that is none or unreadable is the start. */
int resume(lcjelly_buf *out, const lcjelly_sess *s, const lcjelly_item_details *item)
{
    if (lcjelly_buf_adds(out, ",\"resume\":") != 0)
        return -1;
    if (!s->user_id)
        return lcjelly_buf_adds(out, "null");
    return lcjelly_buf_seconds(out, item->position > 0 ? item->position : 0);
}

/* The poster: the image route is anonymous on every release, so the
 * address carries no token and can be handed to anything. */
int image(lcjelly_buf *out, const lcjelly_sess *s, const lcjelly_item_details *item)
{
    if (lcjelly_buf_adds(out, ",\"image\":") != 0)
        return -1;
    if (!item->image_id[0])
        return lcjelly_buf_adds(out, "null");
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (lcjelly_buf_adds(&u, s->cfg->base) != 0 || lcjelly_buf_adds(&u, "/Items/") != 0 ||
        lcjelly_buf_adds(&u, item->image_id) != 0 || lcjelly_buf_adds(&u, "/Images/Primary") != 0 ||
        lcjelly_buf_query(&u, "tag", item->image_tag) != 0)
        return -1;
    return lcjelly_buf_json_str(out, u.p);
}

/* One block for every subtitle address, wiped and released at the end. */
struct wiped_buf {
    lcjelly_buf b{};
    wiped_buf() = default;
    wiped_buf(const wiped_buf &) = delete;
    wiped_buf &operator=(const wiped_buf &) = delete;
    ~wiped_buf()
    {
        if (b.p)
            explicit_bzero(b.p, b.cap);
        lcjelly_buf_free(&b);
    }
};

/* The subtitle's address on the session's base, with the token in both
 * query forms the stream address has, so that a player that cannot send
 * the header still fetches it. */
int subtitle_url(lcjelly_buf *u, const lcjelly_sess *s, const char *id, const char *source,
                 const lcjelly_subtitle *t)
{
    u->n = 0;
    u->p[0] = '\0';
    return (lcjelly_buf_addf(u, "%s/Videos/%s/%s/Subtitles/%d/Stream.%s", s->cfg->base, id, source,
                             t->index, t->format) != 0 ||
            lcjelly_buf_query(u, "api_key", s->token) != 0 || lcjelly_buf_query(u, "ApiKey", s->token) != 0)
               ? -1
               : 0;
}

int subtitles(lcjelly_buf *out, const lcjelly_sess *s, const char *id, const char *source,
              const lcjelly_source_details *src)
{
    if (lcjelly_buf_adds(out, ",\"subtitles\":[") != 0)
        return -1;
    if (src->n) {
        /* Room for the longest address at once, so the block never moves
         * (and leaves no copy of the token behind) while they are built:
         * the fixed text, an int, a format, two ids and the token twice,
         * each of its bytes at most three when encoded. */
        wiped_buf u;
        size_t tok = s->token ? strlen(s->token) : 0;
        size_t most = strlen(s->cfg->base) + 2 * LCJELLY_ID_MAX + 64 + 6 * tok;
        if (!lcjelly_buf_room(&u.b, most))
            return -1;
        for (size_t i = 0; i < src->n; i++) {
            const lcjelly_subtitle *t = &src->subs[i];
            if (subtitle_url(&u.b, s, id, source, t) != 0 ||
                lcjelly_buf_adds(out, i ? ",{\"url\":" : "{\"url\":") != 0 ||
                lcjelly_buf_json_str(out, u.b.p) != 0 || lcjelly_buf_adds(out, ",\"language\":") != 0 ||
                lcjelly_buf_json_str(out, t->language) != 0 || lcjelly_buf_adds(out, ",\"title\":") != 0 ||
                lcjelly_buf_json_str(out, t->title) != 0 ||
                lcjelly_buf_addf(out, ",\"format\":\"%s\"", t->format) != 0 ||
                add_bool(out, "default", t->is_default) != 0 || add_bool(out, "forced", t->forced) != 0 ||
                add_bool(out, "hearing_impaired", t->hearing_impaired) != 0 || lcjelly_buf_adds(out, "}") != 0)
                return -1;
        }
    }
    return lcjelly_buf_adds(out, "]");
}

} // namespace

int lcjelly_details_json(lcjelly_buf *out, const lcjelly_sess *s, const char *id, const char *source,
                         const lcjelly_item_details *item, const lcjelly_source_details *src, bool infinite)
{
    return (duration(out, item, src, infinite) != 0 || resume(out, s, item) != 0 || image(out, s, item) != 0 ||
            subtitles(out, s, id, source, src) != 0)
               ? -1
               : 0;
}
