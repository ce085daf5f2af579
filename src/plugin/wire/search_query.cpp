// SPDX-License-Identifier: MIT
/*
 * search_query.cpp - the host's search query as a record: its text, folder,
 * item kinds and limit, each checked before anything of it can reach a
 * request; the kinds against the server's own item kinds, the one
 * vocabulary that goes into the address as the host wrote it. Stateless.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

namespace {

constexpr size_t kMaxQuery = 64 * 1024;
constexpr size_t kMaxText = 1024;
constexpr long long kMinLimit = 1, kMaxLimit = 1000, kDefaultLimit = 100;

/* The server's item kinds (BaseItemKind), spelt as it spells them: the same
 * 37 names in the published descriptions of every release from 10.8 to
 * 12.0. A kind goes into the address as written, so nothing else may. */
constexpr const char *kKinds[] = {
    "AggregateFolder", "Audio", "AudioBook", "BasePluginFolder", "Book", "BoxSet", "Channel",
    "ChannelFolderItem", "CollectionFolder", "Episode", "Folder", "Genre", "ManualPlaylistsFolder",
    "Movie", "LiveTvChannel", "LiveTvProgram", "MusicAlbum", "MusicArtist", "MusicGenre",
    "MusicVideo", "Person", "Photo", "PhotoAlbum", "Playlist", "PlaylistsFolder", "Program",
    "Recording", "Season", "Series", "Studio", "Trailer", "TvChannel", "TvProgram",
    "UserRootFolder", "UserView", "Video", "Year",
};
constexpr size_t kKindCount = sizeof kKinds / sizeof *kKinds;
static_assert(kKindCount <= 64, "the kinds seen are kept in one 64-bit mask");

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, text); }

int oom(char *msg, size_t mn) { return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "out of memory"); }

/* The kinds as the address's comma-separated list, in the query's order with
 * repeats dropped (so it holds at most every kind once): 0, 1 for a name
 * the server does not have, -1 when memory runs out. *out stays NULL for an
 * empty array. */
int join_kinds(yyjson_val *arr, char **out)
{
    uint64_t seen = 0;
    lcjelly_buf b{};
    lcjelly_buf_guard g{&b};
    size_t idx, max;
    yyjson_val *v;
    yyjson_arr_foreach(arr, idx, max, v)
    {
        if (!yyjson_is_str(v))
            return 1;
        int k = lcjelly_item_kind(yyjson_get_str(v), yyjson_get_len(v));
        if (k < 0)
            return 1;
        if (seen & (uint64_t{1} << k))
            continue;
        seen |= uint64_t{1} << k;
        if ((b.n && lcjelly_buf_add(&b, ",", 1) != 0) || lcjelly_buf_adds(&b, kKinds[k]) != 0)
            return -1;
    }
    *out = b.p;
    b = lcjelly_buf{};
    return 0;
}

/* A present member that is JSON null counts as absent. */
yyjson_val *member(yyjson_val *root, const char *k)
{
    yyjson_val *v = yyjson_obj_get(root, k);
    return yyjson_is_null(v) ? nullptr : v;
}

int parse(yyjson_val *root, lcjelly_search_query *q, char *msg, size_t mn)
{
    yyjson_val *text = yyjson_obj_get(root, "text");
    if (!yyjson_is_str(text))
        return fail(msg, mn, "search query has no text");
    size_t tn = yyjson_get_len(text);
    if (tn == 0)
        return fail(msg, mn, "search text is empty");
    if (tn > kMaxText)
        return fail(msg, mn, "search text is longer than 1024 bytes");
    /* An escaped NUL would end the text early: a different search. */
    if (memchr(yyjson_get_str(text), '\0', tn))
        return fail(msg, mn, "search text holds a NUL character");
    if (!(q->text = lcjelly_strndup(yyjson_get_str(text), tn)))
        return oom(msg, mn);

    /* An empty folder is the whole library, as for a listing's top level. */
    yyjson_val *folder = member(root, "folder");
    if (folder && !(yyjson_is_str(folder) && yyjson_get_len(folder) == 0)) {
        if (!wire::id_val_ok(folder))
            return fail(msg, mn, "search folder is not an item id");
        if (!(q->folder = wire::id_val(folder)))
            return oom(msg, mn);
    }

    if (yyjson_val *kinds = member(root, "kinds")) {
        if (!yyjson_is_arr(kinds))
            return fail(msg, mn, "search kinds is not an array");
        int rc = join_kinds(kinds, &q->kinds);
        if (rc > 0)
            return fail(msg, mn, "search kinds holds a name that is not a server item kind");
        if (rc < 0)
            return oom(msg, mn);
    }

    q->limit = static_cast<unsigned>(kDefaultLimit);
    if (yyjson_val *limit = member(root, "limit")) {
        /* Integers only: 1.5 or "10" is no count of entries. */
        bool ok = yyjson_is_uint(limit) && yyjson_get_uint(limit) >= kMinLimit &&
                  yyjson_get_uint(limit) <= kMaxLimit;
        if (!ok)
            return fail(msg, mn, "search limit is not 1 to 1000");
        q->limit = static_cast<unsigned>(yyjson_get_uint(limit));
    }
    return 0;
}

} // namespace

int lcjelly_item_kind(const char *s, size_t n)
{
    for (size_t k = 0; k < kKindCount; k++)
        if (strlen(kKinds[k]) == n && memcmp(kKinds[k], s, n) == 0)
            return static_cast<int>(k);
    return -1;
}

int lcjelly_search_query_parse(const char *query_json, lcjelly_search_query *q, char *msg,
                               size_t mn)
{
    *q = lcjelly_search_query{};
    if (!query_json)
        return fail(msg, mn, "search query is NULL");
    size_t len = strnlen(query_json, kMaxQuery + 1);
    if (len > kMaxQuery)
        return fail(msg, mn, "search query is larger than 64 KiB");
    wire::doc d(wire::read_json(query_json, len));
    if (!yyjson_is_obj(d.root()))
        return fail(msg, mn, "search query is not a JSON object");
    int rc = parse(d.root(), q, msg, mn);
    if (rc != 0)
        lcjelly_search_query_free(q);
    return rc;
}

void lcjelly_search_query_free(lcjelly_search_query *q)
{
    free(q->text);
    free(q->folder);
    free(q->kinds);
    *q = lcjelly_search_query{};
}
