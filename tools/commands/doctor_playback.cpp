// SPDX-License-Identifier: MIT
// doctor's playback check: the first playable entry (or --item) played the
// way a player starts, a range of the stream with the header, and the
// stream address tried with each form of the token and with none. Every
// address and header line that holds the token is wiped once sent; what is
// shown holds none. No state beyond the run's doctor_state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include "doctor_internal.h"
#include "lcjelly.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// An exchange whose address and header lines hold the token: wiped with it.
struct secret_ask {
    exchange_ask a;
    secret_ask() = default;
    secret_ask(const secret_ask &) = delete;
    secret_ask &operator=(const secret_ask &) = delete;
    ~secret_ask()
    {
        wipe(a.url);
        for (std::string &h : a.headers)
            wipe(h);
    }
};

constexpr int kMaxDepth = 4;      // folders below the first view looked into
constexpr int kMaxListings = 8;

// The first playable entry of the first view: its first file, else the
// first file of its first folder, and so on down.
bool first_playable(const doctor_state &d, entry *out, std::string *where)
{
    std::string id = d.views[0].id;
    *where = d.views[0].name;
    for (int level = 0, listed = 0; level <= kMaxDepth && listed < kMaxListings; level++, listed++) {
        std::string_view json;
        std::vector<entry> items;
        if (list_one(d.settings, id, &json) != LCRCH_OK || !parse_listing(json, &items))
            return false;
        const entry *folder = nullptr;
        for (const entry &e : items) {
            if (!e.folder) {
                *out = e;
                return true;
            }
            if (!folder)
                folder = &e;
        }
        if (!folder)
            return false;
        id = folder->id;
    }
    return false;
}

// url without the query parameter named name (in any letter case); the
// copy the caller wipes.
std::string without_param(const std::string &url, const char *name)
{
    std::string out = url;
    size_t q = out.find('?');
    if (q == std::string::npos)
        return out;
    size_t n = strlen(name);
    size_t from = q + 1;
    while (from < out.size()) {
        size_t to = out.find('&', from);
        if (to == std::string::npos)
            to = out.size();
        if (to - from > n && out[from + n] == '=' && strncasecmp(out.c_str() + from, name, n) == 0) {
            // Drop "name=value" and the separator after it (or before it, at the end).
            size_t start = from, end = to;
            if (end < out.size())
                end++;
            else if (start > q + 1)
                start--;
            std::fill(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(end), '\0');
            out.erase(start, end - start);
            if (out.back() == '?')
                out.pop_back();
            continue;
        }
        from = to + 1;
    }
    return out;
}

// Whether a bare GET (no header of ours) of url streams: 1 yes (2xx), 0
// refused (401, 403), 2 redirected (not followed: the token in the address
// would go along), -1 anything else.
int streams(const doctor_state &d, const std::string &url)
{
    secret_ask s;
    s.a.url = url;
    s.a.headers = {"Range: bytes=0-0"};
    s.a.keep_body = 16;
    exchange_result r = exchange(d.direct, s.a);
    if (!r.answered)
        return -1;
    if (r.status >= 200 && r.status <= 299)
        return 1;
    if (r.status >= 300 && r.status <= 399)
        return 2;
    return r.status == 401 || r.status == 403 ? 0 : -1;
}

const char *yes_no(int v)
{
    return v == 1 ? "yes" : v == 0 ? "refused" : v == 2 ? "redirected" : "unclear";
}
std::string tri_json(int v) { return v == 0 || v == 1 ? json_bool(v == 1) : "null"; }

// The entry --item names, resolved as stream resolves it; its message
// caught, for the check's line.
int resolve_item(doctor_state &d, std::string *entry_json, std::string *message)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (!mem)
        throw std::bad_alloc();
    console quiet = d.c;
    quiet.err = mem;
    int st = 0;
    try {
        st = resolve_entry(d.settings, d.o.doctor.item, d.o, quiet, entry_json);
    } catch (...) {
        fclose(mem);
        free(buf);
        throw;
    }
    fclose(mem);
    std::string text(buf ? buf : "", len);
    free(buf);
    if (text.rfind("lcjelly: ", 0) == 0)
        text.erase(0, 9);
    text = text.substr(0, text.find('\n'));
    *message = text;
    return st;
}

doctor_check playback_check(doctor_state &d)
{
    doctor_check k("playback");
    k.keys({"item", "id", "status", "content_range", "redirected_to", "header", "api_key", "ApiKey",
            "none"});
    if (!d.account_ok) {
        k.skip(d.who == doctor_state::session::none ? "needs an account" : "no account to play with");
        return k;
    }
    std::string entry_json, label;
    if (!d.o.doctor.item.empty()) {
        std::string message;
        if (int st = resolve_item(d, &entry_json, &message); st != 0) {
            k.fail(st, "--item " + visible(d.o.doctor.item) + ": " + message,
                   "name the entry by its id (the ID column of lcjelly ls) or its path of names");
            return k;
        }
        label = d.o.doctor.item;
    } else {
        entry e;
        std::string where;
        if (!first_playable(d, &e, &where)) {
            k.fail(exit_code(LCRCH_E_NOTFOUND), "no playable entry found in " + visible(where),
                   "name one with --item ENTRY-OR-ID");
            return k;
        }
        json_str(entry_json, e.id);
        label = e.name;
    }
    int rc = lcjelly_stream_url(d.settings.c_str(), entry_json.c_str(), nullptr, 0);
    if (rc != LCRCH_OK) {
        library_failed(d, k, rc, visible(label) + ": ");
        return k;
    }
    stream_facts s;
    if (!read_stream_answer(lcjelly_result_json(), &s)) {
        k.fail(exit_code(LCRCH_E_PROTOCOL), visible(label) + ": the stream answer is unreadable", "");
        return k;
    }
    json_doc answer(lcjelly_result_json(), wiping_alc());
    const std::string id = str_member(answer.root(), "id");
    const std::string name = s.title.empty() ? visible(label) : s.title;
    k.value("item", json_text(name));
    k.value("id", json_text(id));

    // The range a player asks first, with the header, as lcjelly play sends it.
    secret_ask ranged;
    ranged.a.url = strip_token_params(s.url);
    ranged.a.headers = {"Authorization: " + s.authorization, "Range: bytes=0-0"};
    ranged.a.keep_body = 16;
    exchange_result r = exchange(d.direct, ranged.a);
    std::string redirect;
    if (r.answered && r.status >= 300 && r.status <= 399 && !r.header("Location").empty()) {
        std::string target = resolve_url(ranged.a.url, r.header("Location"));
        redirect = target.empty() ? "" : origin_url(target);
        if (!redirect.empty() && redirect == origin_url(d.base))
            r = exchange(d.net.http, ranged.a); // within the server: where it leads
    }
    k.value("status", r.answered ? json_text(r.status) : "null");
    k.value("content_range", r.header("Content-Range").empty() ? "null"
                                                               : json_text(r.header("Content-Range")));
    k.value("redirected_to", redirect.empty() ? "null" : json_text(redirect));
    const std::string at = name + " (id " + visible(id) + ")";
    if (!r.answered) {
        k.fail(exit_code(LCRCH_E_NETWORK), at + ": the stream failed: " + visible(r.error),
               request_hint(d, ranged.a.url, r.error));
        return k;
    }
    const bool elsewhere = !redirect.empty() && redirect != origin_url(d.base);
    if (!elsewhere && (r.status < 200 || r.status > 299)) {
        std::string found = at + ": the stream answered HTTP " + std::to_string(r.status) +
                            " to the header";
        if (r.status == 401 || r.status == 403)
            k.fail(exit_code(LCRCH_E_AUTH), found,
                   "the library takes the token but the stream does not: something in front of "
                   "the server may drop the Authorization header");
        else if (r.status == 404)
            k.fail(exit_code(LCRCH_E_NOTFOUND), found,
                   "the server has no file for this entry: check its library (a moved or missing "
                   "file), or try another with --item");
        else if (r.status >= 500)
            k.fail(exit_code(LCRCH_E_NETWORK), found, "the server fails on the stream: see its log");
        else
            k.fail(exit_code(LCRCH_E_PROTOCOL), found, "");
        return k;
    }

    // Each form of the token alone, and none: what a player that cannot
    // send the header can use, and what anyone can.
    int header = elsewhere ? -1 : 1;
    secret_ask api_key, ApiKey;
    api_key.a.url = without_param(s.url, "ApiKey");
    ApiKey.a.url = without_param(s.url, "api_key");
    int by_api_key = streams(d, api_key.a.url);
    int by_ApiKey = streams(d, ApiKey.a.url);
    int anyone = streams(d, ranged.a.url);
    k.value("header", tri_json(header));
    k.value("api_key", tri_json(by_api_key));
    k.value("ApiKey", tri_json(by_ApiKey));
    k.value("none", tri_json(anyone));

    std::string found = at + ": ";
    if (elsewhere)
        found += "the stream redirects to " + visible(redirect);
    else if (r.status == 206)
        found += "206 to a range request with the header (" +
                 visible(r.header("Content-Range").empty() ? "no Content-Range"
                                                           : r.header("Content-Range")) + ")";
    else
        found += "HTTP " + std::to_string(r.status) + " to a range request with the header";
    found += std::string("; the address alone: api_key ") + yes_no(by_api_key) + ", ApiKey " +
             yes_no(by_ApiKey) + ", without a token " + yes_no(anyone);
    if (elsewhere) {
        k.warn(found, "players that send the header (mpv, ffmpeg) carry it, and its token, to " +
                          visible(redirect) + ": make the server serve its streams itself, or "
                          "trust that host as you trust the server");
    } else if (anyone == 1) {
        k.warn(found, "the stream plays for anyone who knows an item id, without a token (Jellyfin "
                      "declares its stream routes so): keep the server off networks you do not "
                      "trust, or put a proxy in front that asks for a sign-in");
    } else if (r.status != 206) {
        k.warn(found, "the server ignores ranges, so players cannot seek: something in front of it "
                      "may drop the Range header");
    } else if (by_api_key != 1 && by_ApiKey != 1) {
        k.warn(found, "a player that cannot send the header (VLC) cannot play from this server: "
                      "play with mpv or ffplay, which lcjelly play gives the header");
    } else {
        k.ok(found);
    }
    return k;
}

} // namespace

doctor_check check_playback(doctor_state &d) { return playback_check(d); }

} // namespace lcjelly_cli
