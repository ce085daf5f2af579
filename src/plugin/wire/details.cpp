// SPDX-License-Identifier: MIT
/*
 * details.cpp - what the item and playback answers tell beside the stream:
 * run time and resume point in ticks, the poster's image and tag, the
 * external text subtitles of the first media source; and ticks written as
 * seconds. Pure functions of their input; no state. What the answers say is
 * only read here: the addresses are made by the client.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

namespace {

/* Reals at or above this do not fit a signed 64-bit count (as num_val). */
constexpr double kMaxReal = 9.2e18;
constexpr long long kTicksPerMs = 10000;

/* A tick count, or -1. Integers are taken over the whole signed 64-bit
 * range the server's type has; a real as num_val takes every other count
 * of an answer (1.5e10 is read, truncated; 1e300 is not). */
long long ticks_val(yyjson_val *v)
{
    if (yyjson_is_uint(v)) {
        uint64_t t = yyjson_get_uint(v);
        return t <= static_cast<uint64_t>(INT64_MAX) ? static_cast<long long>(t) : -1;
    }
    if (yyjson_is_sint(v)) {
        int64_t t = yyjson_get_sint(v);
        return t >= 0 ? static_cast<long long>(t) : -1;
    }
    if (yyjson_is_real(v)) {
        double d = yyjson_get_real(v);
        if (d >= 0 && d < kMaxReal) /* false for NaN */
            return static_cast<long long>(d);
    }
    return -1;
}

/* The answer read as read_json reads it, telling apart a text that is no
 * JSON (nothing to read: no details) from memory running out, which must
 * fail the call rather than answer without what the server said. */
yyjson_doc *read_answer(const char *body, size_t len, bool *oom)
{
    *oom = false;
    if (!body)
        return nullptr;
    yyjson_read_err err{};
    yyjson_doc *d = yyjson_read_opts(const_cast<char *>(body), len, 0, nullptr, &err);
    *oom = !d && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
    return d;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool same_word(yyjson_val *v, const char *want)
{
    size_t n = yyjson_get_len(v), wn = strlen(want);
    if (!yyjson_is_str(v) || n != wn)
        return false;
    const char *s = yyjson_get_str(v);
    for (size_t i = 0; i < n; i++)
        if (lower(s[i]) != want[i])
            return false;
    return true;
}

/* The format a text codec is asked for: the server converts between text
 * formats, so a codec it names otherwise (mov_text, microdvd, ...) comes
 * as SubRip. */
const char *format_of(yyjson_val *codec)
{
    static const struct {
        const char *codec, *format;
    } kFormats[] = {
        {"subrip", "srt"}, {"srt", "srt"}, {"ass", "ass"}, {"ssa", "ssa"}, {"webvtt", "vtt"}, {"vtt", "vtt"},
    };
    for (const auto &f : kFormats)
        if (same_word(codec, f.codec))
            return f.format;
    return "srt";
}

/* A text that was there but whose copy could not be made. */
bool lost(yyjson_val *v, const char *copy)
{
    return !copy && yyjson_is_str(v) && yyjson_get_len(v) > 0;
}

/* The poster from tag and the id of the item it belongs to (own_id, else
 * the id member owner), when the tag is a tag and the id an id. Only the
 * first candidate given decides: a malformed tag is no poster, not a cue to
 * look further. */
void take_image(yyjson_val *tag, yyjson_val *owner, const char *own_id, lcjelly_item_details *out)
{
    size_t tn = yyjson_get_len(tag);
    if (!yyjson_is_str(tag) || !lcjelly_tag_ok(yyjson_get_str(tag), tn))
        return;
    char num[32];
    const char *id = own_id;
    size_t n = id ? strlen(id) : 0;
    if (!id && yyjson_is_int(owner)) {
        int k = snprintf(num, sizeof num, "%" PRId64, yyjson_get_sint(owner));
        id = num;
        n = k > 0 ? static_cast<size_t>(k) : 0;
    } else if (!id && yyjson_is_str(owner)) {
        id = yyjson_get_str(owner);
        n = yyjson_get_len(owner);
    }
    if (!id || !lcjelly_id_ok_n(id, n))
        return;
    memcpy(out->image_id, id, n);
    out->image_id[n] = '\0';
    memcpy(out->image_tag, yyjson_get_str(tag), tn);
    out->image_tag[tn] = '\0';
}

/* A tag value that counts as given: a string of at least one byte. */
bool given(yyjson_val *v) { return yyjson_is_str(v) && yyjson_get_len(v) > 0; }

void read_item(yyjson_val *it, const char *id, lcjelly_item_details *out)
{
    out->ticks = ticks_val(yyjson_obj_get(it, "RunTimeTicks"));
    yyjson_val *user = yyjson_obj_get(it, "UserData");
    out->position = ticks_val(yyjson_obj_get(user, "PlaybackPositionTicks"));
    /* The item's own, then (an episode's) its series', then (a track's)
     * its album's. */
    yyjson_val *own = yyjson_obj_get(yyjson_obj_get(it, "ImageTags"), "Primary");
    yyjson_val *series = yyjson_obj_get(it, "SeriesPrimaryImageTag");
    yyjson_val *album = yyjson_obj_get(it, "AlbumPrimaryImageTag");
    if (given(own))
        take_image(own, nullptr, id, out);
    else if (given(series))
        take_image(series, yyjson_obj_get(it, "SeriesId"), nullptr, out);
    else if (given(album))
        take_image(album, yyjson_obj_get(it, "AlbumId"), nullptr, out);
}

/* Whether the item object's "Id" is id (as the look-up compares them). */
bool is_item(yyjson_val *it, const char *id)
{
    yyjson_val *v = yyjson_obj_get(it, "Id");
    if (yyjson_is_int(v)) {
        char num[32];
        snprintf(num, sizeof num, "%" PRId64, yyjson_get_sint(v));
        return strcmp(num, id) == 0;
    }
    return yyjson_is_str(v) && yyjson_get_len(v) == strlen(id) && memcmp(yyjson_get_str(v), id, strlen(id)) == 0;
}

/* Reads one subtitle stream into s when it is an external text one the
 * route can serve: 1 taken, 0 passed over, -1 out of memory. */
int read_subtitle(yyjson_val *st, lcjelly_subtitle *s)
{
    if (!yyjson_is_obj(st))
        return 0;
    yyjson_val *type = yyjson_obj_get(st, "Type");
    if (!yyjson_is_str(type) || yyjson_get_len(type) != 8 || memcmp(yyjson_get_str(type), "Subtitle", 8) != 0)
        return 0;
    /* Embedded ones play from the stream itself; image-based ones (PGS,
     * VobSub) cannot be served as text. */
    if (!wire::bool_of(st, "IsExternal") || !wire::bool_of(st, "IsTextSubtitleStream"))
        return 0;
    /* The route's index is a 32-bit integer. */
    yyjson_val *index = yyjson_obj_get(st, "Index");
    if (!yyjson_is_int(index))
        return 0;
    if (yyjson_is_uint(index) ? yyjson_get_uint(index) > INT32_MAX : yyjson_get_sint(index) < 0)
        return 0;
    yyjson_val *lang = yyjson_obj_get(st, "Language"), *title = yyjson_obj_get(st, "DisplayTitle");
    *s = lcjelly_subtitle{};
    s->index = static_cast<int>(yyjson_get_uint(index));
    s->format = format_of(yyjson_obj_get(st, "Codec"));
    s->language = wire::str_val(lang);
    s->title = wire::str_val(title);
    /* Absent flags are false: 10.8 has no IsHearingImpaired. */
    s->is_default = wire::bool_of(st, "IsDefault");
    s->forced = wire::bool_of(st, "IsForced");
    s->hearing_impaired = wire::bool_of(st, "IsHearingImpaired");
    if (lost(lang, s->language) || lost(title, s->title)) {
        free(s->language);
        free(s->title);
        *s = lcjelly_subtitle{};
        return -1;
    }
    return 1;
}

} // namespace

int lcjelly_tag_ok(const char *tag, size_t n)
{
    if (!tag || n == 0 || n > LCJELLY_TAG_MAX)
        return 0;
    for (size_t i = 0; i < n; i++) {
        char c = tag[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return 0;
    }
    return 1;
}

int lcjelly_buf_seconds(lcjelly_buf *b, long long ticks)
{
    /* Integer arithmetic only: a double cannot hold every tick count, and
     * 7947.52 must come out as 7947.52, not 7947.5200000000004. */
    long long ms = (ticks > 0 ? ticks : 0) / kTicksPerMs;
    int frac = static_cast<int>(ms % 1000);
    if (frac == 0)
        return lcjelly_buf_addf(b, "%lld", ms / 1000);
    char digits[4] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                      static_cast<char>('0' + frac % 10), '\0'};
    for (size_t n = 3; digits[n - 1] == '0'; n--)
        digits[n - 1] = '\0';
    return lcjelly_buf_addf(b, "%lld.%s", ms / 1000, digits);
}

int lcjelly_parse_item_details(const char *body, size_t len, const char *id, bool page,
                               lcjelly_item_details *out, char *msg, size_t mn)
{
    *out = lcjelly_item_details{};
    out->ticks = out->position = -1;
    bool oom;
    wire::doc d(read_answer(body, len, &oom));
    if (oom)
        return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
    yyjson_val *root = d.root();
    if (!page) {
        if (yyjson_is_obj(root))
            read_item(root, id, out);
        return LCRCH_OK;
    }
    yyjson_val *items = yyjson_obj_get(root, "Items");
    size_t i, max;
    yyjson_val *it;
    if (!yyjson_is_arr(items))
        return LCRCH_OK;
    yyjson_arr_foreach(items, i, max, it)
    {
        if (yyjson_is_obj(it) && is_item(it, id)) {
            read_item(it, id, out);
            break;
        }
    }
    return LCRCH_OK;
}

int lcjelly_parse_source_details(const char *body, size_t len, lcjelly_source_details *out,
                                 char *msg, size_t mn)
{
    out->ticks = -1;
    out->n = 0;
    bool oom;
    wire::doc d(read_answer(body, len, &oom));
    if (oom)
        return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
    yyjson_val *first = yyjson_arr_get_first(yyjson_obj_get(d.root(), "MediaSources"));
    if (!yyjson_is_obj(first))
        return LCRCH_OK;
    out->ticks = ticks_val(yyjson_obj_get(first, "RunTimeTicks"));
    yyjson_val *streams = yyjson_obj_get(first, "MediaStreams");
    size_t i, max;
    yyjson_val *st;
    if (!yyjson_is_arr(streams))
        return LCRCH_OK;
    yyjson_arr_foreach(streams, i, max, st)
    {
        if (out->n == LCJELLY_MAX_SUBTITLES)
            break;
        int got = read_subtitle(st, &out->subs[out->n]);
        if (got < 0) {
            lcjelly_source_details_free(out);
            return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory");
        }
        out->n += static_cast<size_t>(got);
    }
    return LCRCH_OK;
}

void lcjelly_source_details_free(lcjelly_source_details *d)
{
    for (size_t i = 0; i < d->n; i++) {
        free(d->subs[i].language);
        free(d->subs[i].title);
        d->subs[i] = lcjelly_subtitle{};
    }
    d->n = 0;
    d->ticks = -1;
}
