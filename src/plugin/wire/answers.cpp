// SPDX-License-Identifier: MIT
/*
 * answers.cpp - readers of the sign-in, user, public server-information
 * and playback-information answers, and of the item id in the entry JSON a
 * host hands back for a stream. Pure functions of their input; no state.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

namespace {

int fail(char *msg, size_t mn, const char *text, int code)
{
    return lcjelly_fail(msg, mn, code, text);
}

/* Tokens travel in a header and in the stream address's query, so only
 * bytes that need no quoting in either are accepted. */
bool plain_token(const char *t)
{
    for (; *t; t++) {
        char c = *t;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

/* A member that was there but whose copy could not be made (memory ran out):
 * reading on without it would answer something other than the server said. */
bool lost(yyjson_val *o, const char *k, const char *copy)
{
    yyjson_val *v = yyjson_obj_get(o, k);
    return !copy && yyjson_is_str(v) && yyjson_get_len(v) > 0;
}

/* The same for a member read as an id, which may also be an integer. */
bool lost_id(yyjson_val *o, const char *k, const char *copy)
{
    return !copy && (yyjson_is_int(yyjson_obj_get(o, k)) || lost(o, k, copy));
}

int oom(char *msg, size_t mn) { return fail(msg, mn, "out of memory", LCRCH_E_PROTOCOL); }

/* A fixed message that begins with the route that answered. */
int fail_at(char *msg, size_t mn, const char *route, const char *what)
{
    if (msg && mn)
        snprintf(msg, mn, "%s%s", route, what);
    return LCRCH_E_PROTOCOL;
}

} // namespace

int lcjelly_parse_auth(const char *body, size_t len, char **token, char **user_id, char *msg,
                       size_t mn)
{
    *token = nullptr;
    *user_id = nullptr;
    lcjelly_auth a{};
    int rc = lcjelly_parse_sign_in("AuthenticateByName", body, len, &a, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    *token = a.token;
    *user_id = a.user_id;
    free(a.user_name);
    free(a.server_id);
    return LCRCH_OK;
}

int lcjelly_parse_sign_in(const char *route, const char *body, size_t len, lcjelly_auth *out,
                          char *msg, size_t mn)
{
    *out = lcjelly_auth{};
    wire::secret_doc d(body, len); // its copy of the answer holds the token
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail_at(msg, mn, route, " answered something that is not a JSON object");
    yyjson_val *user = yyjson_obj_get(root, "User");
    lcjelly_auth a{};
    lcjelly_auth_guard ag{&a};
    a.token = wire::str_of(root, "AccessToken");
    a.user_id = wire::id_of(user, "Id");
    a.user_name = wire::str_of(user, "Name");
    a.server_id = wire::str_of(root, "ServerId");
    if (lost(root, "AccessToken", a.token) || lost_id(user, "Id", a.user_id) ||
        lost(user, "Name", a.user_name) || lost(root, "ServerId", a.server_id))
        return oom(msg, mn);
    if (!a.token || !wire::id_val_ok(yyjson_obj_get(user, "Id")))
        return fail_at(msg, mn, route, " answer has no AccessToken / User.Id");
    /* An escaped NUL would cut the token short of what the server sent. */
    if (!plain_token(a.token) || strlen(a.token) != yyjson_get_len(yyjson_obj_get(root, "AccessToken")))
        return fail_at(msg, mn, route, " returned a malformed AccessToken");
    *out = a;
    a = lcjelly_auth{};
    return LCRCH_OK;
}

int lcjelly_parse_user(const char *route, const char *body, size_t len, char **id, char *msg,
                       size_t mn)
{
    *id = nullptr;
    wire::doc d(wire::read_json(body, len));
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail_at(msg, mn, route, " answered something that is not a JSON object");
    lcjelly_text uid(wire::id_of(root, "Id"));
    if (lost_id(root, "Id", uid.get()))
        return oom(msg, mn);
    if (!uid.get() || !wire::id_val_ok(yyjson_obj_get(root, "Id")))
        return fail_at(msg, mn, route, " answer has no user Id");
    *id = uid.release();
    return LCRCH_OK;
}

int lcjelly_parse_info(const char *body, size_t len, lcjelly_info *out, char *msg, size_t mn)
{
    *out = lcjelly_info{};
    wire::doc d(wire::read_json(body, len));
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail(msg, mn, "System/Info/Public answered something that is not a JSON object",
                    LCRCH_E_PROTOCOL);
    out->id = wire::str_of(root, "Id");
    out->name = wire::str_of(root, "ServerName");
    out->version = wire::str_of(root, "Version");
    out->product = wire::str_of(root, "ProductName");
    if (lost(root, "Id", out->id) || lost(root, "ServerName", out->name) ||
        lost(root, "Version", out->version) || lost(root, "ProductName", out->product)) {
        lcjelly_info_free(out);
        return oom(msg, mn);
    }
    if (!out->id || !out->version) {
        lcjelly_info_free(out);
        return fail(msg, mn, "System/Info/Public has no Id / Version: not a Jellyfin/Emby server",
                    LCRCH_E_PROTOCOL);
    }
    return LCRCH_OK;
}

int lcjelly_parse_playback(const char *body, size_t len, lcjelly_playback *out, char *msg,
                           size_t mn)
{
    *out = lcjelly_playback{};
    out->size = -1;
    wire::doc d(wire::read_json(body, len));
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail(msg, mn, "PlaybackInfo answered something that is not a JSON object",
                    LCRCH_E_PROTOCOL);
    yyjson_val *sources = yyjson_obj_get(root, "MediaSources");
    if (!sources)
        return LCRCH_OK;
    if (!yyjson_is_arr(sources))
        return fail(msg, mn, "PlaybackInfo MediaSources is not an array", LCRCH_E_PROTOCOL);
    /* A 32 MiB answer cannot hold more elements than an int counts. */
    out->sources = static_cast<int>(yyjson_arr_size(sources));
    yyjson_val *first = yyjson_arr_get_first(sources);
    if (!yyjson_is_obj(first))
        return LCRCH_OK;
    /* A live channel's "Size" is its playlist's, not the stream's. */
    out->infinite = wire::bool_of(first, "IsInfiniteStream");
    out->requires_opening = wire::bool_of(first, "RequiresOpening");
    long long size = out->infinite ? -1 : wire::num_of(first, "Size", -1);
    out->size = size < 0 ? -1 : size;
    out->container = wire::str_of(first, "Container");
    out->source_id = wire::str_of(first, "Id");
    if (lost(first, "Container", out->container) || lost(first, "Id", out->source_id)) {
        lcjelly_playback_free(out);
        out->size = -1;
        return oom(msg, mn);
    }
    return LCRCH_OK;
}

int lcjelly_entry_id(const char *entry_json, char **id, char *msg, size_t mn)
{
    static const char kNoId[] = "entry has no Emby item id (\"id\", \"path\" or \"Key\")";
    *id = nullptr;
    if (!entry_json)
        return fail(msg, mn, "entry is NULL", LCRCH_E_NOTFOUND);
    wire::doc d(wire::read_json(entry_json, strlen(entry_json)));
    yyjson_val *root = d.root();
    if (yyjson_is_obj(root)) {
        static const char *const kKeys[] = {"id", "path", "Key", "key", "backend_id"};
        for (const char *k : kKeys) {
            lcjelly_text v(wire::id_of(root, k));
            if (v.get() && wire::id_val_ok(yyjson_obj_get(root, k))) {
                *id = v.release();
                return LCRCH_OK;
            }
            /* A lost copy must not let a later key name another item. */
            if (lost_id(root, k, v.get()))
                return oom(msg, mn);
        }
    } else if (yyjson_is_str(root) && lcjelly_id_ok_n(yyjson_get_str(root), yyjson_get_len(root))) {
        *id = lcjelly_strndup(yyjson_get_str(root), yyjson_get_len(root));
        return *id ? LCRCH_OK : oom(msg, mn);
    }
    return fail(msg, mn, kNoId, LCRCH_E_NOTFOUND);
}

void lcjelly_auth_free(lcjelly_auth *a)
{
    lcjelly_free_secret(a->token);
    free(a->user_id);
    free(a->user_name);
    free(a->server_id);
    *a = lcjelly_auth{};
}

void lcjelly_info_free(lcjelly_info *i)
{
    free(i->id);
    free(i->name);
    free(i->version);
    free(i->product);
    *i = lcjelly_info{};
}

void lcjelly_playback_free(lcjelly_playback *p)
{
    free(p->container);
    free(p->source_id);
    *p = lcjelly_playback{};
}
