// SPDX-License-Identifier: MIT
// What each player is given, as text: the details answer read, the address
// without its token, mpv's include file (subtitles included), ffplay's
// concat script, and the masking of --dry-run (no state). Every copy of a
// secret is wiped.
#include <string.h>

#include "play_internal.h"
#include "tool_json.h"
#include "tool_settings.h"

namespace lcjelly_cli {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool has_control(std::string_view s)
{
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7f)
            return true;
    return false;
}

// The quoted value of name="..." in the header, "" when absent.
std::string header_part(const std::string &h, const char *name)
{
    std::string key = std::string(name) + "=\"";
    for (size_t at = h.find(key); at != std::string::npos; at = h.find(key, at + 1)) {
        if (at != 0 && h[at - 1] != ' ' && h[at - 1] != ',')
            continue; // the tail of a longer name
        size_t from = at + key.size(), to = h.find('"', from);
        return to == std::string::npos ? std::string() : h.substr(from, to - from);
    }
    return std::string();
}

// One pass into a new text: replacing in place moves the rest of the text at
// every match, which a server's title full of its own token makes quadratic.
// memmem stays linear however near the text comes to `what`.
std::string replace_all(std::string text, const std::string &what, const char *with)
{
    if (what.empty())
        return text;
    std::string out;
    size_t from = 0;
    while (const void *hit = memmem(text.data() + from, text.size() - from, what.data(), what.size())) {
        size_t at = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string display_title(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        auto ch = static_cast<unsigned char>(s[i]);
        auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (ch == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += ' ';
            i++;
        } else {
            out += ch < 0x20 || ch == 0x7f ? ' ' : static_cast<char>(ch);
        }
    }
    return out;
}

subtitle_facts::~subtitle_facts() { wipe(url); }

stream_facts::~stream_facts()
{
    for (std::string *p : {&url, &authorization, &token, &device_id})
        wipe(*p);
}

bool read_stream_answer(std::string_view json, stream_facts *out)
{
    json_doc doc(json, wiping_alc());
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return false;
    stream_facts s;
    s.url = str_member(r, "url");
    s.authorization = str_member(yyjson_obj_get(r, "headers"), "Authorization");
    if (s.url.empty() || s.authorization.empty() || has_control(s.url) ||
        has_control(s.authorization))
        return false;
    std::string name = str_member(r, "name");
    s.title = display_title(name.empty() ? str_member(r, "id") : name);
    s.token = header_part(s.authorization, "Token");
    s.device_id = header_part(s.authorization, "DeviceId");
    s.duration_ms = ms_member(r, "duration");
    if (s.duration_ms == 0)
        s.duration_ms = -1; // a length of nothing tells a player nothing
    s.resume_ms = ms_member(r, "resume");
    yyjson_val *subs = yyjson_obj_get(r, "subtitles");
    s.subtitles.reserve(yyjson_arr_size(subs));
    size_t i = 0, max = 0;
    yyjson_val *t;
    yyjson_arr_foreach(subs, i, max, t) {
        subtitle_facts sub;
        sub.url = str_member(t, "url");
        if (sub.url.empty() || has_control(sub.url))
            continue;
        sub.language = display_title(str_member(t, "language"));
        sub.title = display_title(str_member(t, "title"));
        if (sub.title.empty())
            sub.title = sub.language.empty() ? "Subtitle " + std::to_string(i + 1) : sub.language;
        sub.is_default = yyjson_is_true(yyjson_obj_get(t, "default"));
        sub.forced = yyjson_is_true(yyjson_obj_get(t, "forced"));
        s.subtitles.push_back(std::move(sub));
    }
    *out = std::move(s);
    return true;
}

int chosen_subtitle(const stream_facts &s)
{
    for (bool want_default : {true, false})
        for (size_t i = 0; i < s.subtitles.size(); i++)
            if (want_default ? s.subtitles[i].is_default : s.subtitles[i].forced)
                return static_cast<int>(i);
    return -1;
}

std::string strip_token_params(const std::string &url)
{
    size_t q = url.find('?');
    if (q == std::string::npos)
        return url;
    size_t hash = url.find('#', q);
    // Read in place: a copy of the query would be a copy of the token.
    std::string_view query = std::string_view(url).substr(
        q + 1, hash == std::string::npos ? std::string_view::npos : hash - q - 1);
    std::string kept;
    size_t from = 0;
    while (from <= query.size()) {
        size_t to = query.find('&', from);
        if (to == std::string::npos)
            to = query.size();
        std::string_view param = query.substr(from, to - from);
        std::string_view key = param.substr(0, param.find('='));
        if (!param.empty() && !iequals(key, "api_key") && !iequals(key, "ApiKey")) {
            if (!kept.empty())
                kept += '&';
            kept += param;
        }
        from = to + 1;
    }
    std::string out = url.substr(0, kept.empty() ? q : q + 1) + kept;
    if (hash != std::string::npos)
        out += url.substr(hash);
    return out;
}

namespace {

// mpv's length-prefixed value: exactly N bytes follow, whatever they are.
void append_sized(std::string &out, std::string_view v)
{
    out += "%" + std::to_string(v.size()) + "%";
    out += v;
}

std::string mpv_sized(std::string_view v)
{
    std::string out;
    append_sized(out, v);
    return out;
}

// One subtitle as mpv's EDL, which alone sets an external track's title and
// language from outside the file (mpv names it "Stream.srt" otherwise). No
// clipping, and the run time as its length, when known, spares the warning
// that a subtitle file has none of its own.
std::string mpv_subtitle(const subtitle_facts &t, const std::string &address, long long duration_ms)
{
    std::string edl = "edl://!no_clip;!track_meta,";
    if (!t.language.empty())
        edl += "lang=" + mpv_sized(t.language) + ",";
    edl += "title=" + mpv_sized(t.title) + ";" + mpv_sized(address);
    if (duration_ms > 0)
        edl += ",0," + seconds_text(duration_ms);
    return "sub-files-append=" + mpv_sized(edl);
}

} // namespace

std::string mpv_include_text(const stream_facts &s)
{
    // %N% takes exactly N bytes of value, so the header's quotes and commas
    // are not read as list separators or quoting (a comma would split the
    // list and send folded header lines, which proxies refuse).
    std::string out = "force-media-title=" + mpv_sized(s.title);
    // mpv numbers the file's own subtitle tracks first and the server does
    // not say how many there are, so no sid can name an external track.
    // mpv selects the first external file instead: the chosen track goes
    // first; with none chosen, external files are not selected at all and
    // the file's own flags decide.
    int chosen = chosen_subtitle(s);
    std::vector<size_t> order;
    if (chosen >= 0)
        order.push_back(static_cast<size_t>(chosen));
    for (size_t i = 0; i < s.subtitles.size(); i++)
        if (static_cast<int>(i) != chosen)
            order.push_back(i);
    for (size_t i : order) {
        // The subtitle requests carry the header like the stream's (checked
        // with mpv 0.35): the address needs its token no more than the
        // stream's does.
        out += "\n" + mpv_subtitle(s.subtitles[i], strip_token_params(s.subtitles[i].url),
                                   s.duration_ms);
    }
    if (!s.subtitles.empty() && chosen < 0)
        out += "\nautoload-files=no";
    // A redirect would take the header along, to whatever host it names.
    out += "\nstream-lavf-o-append=max_redirects=0";
    // When mpv cannot open an address it hands it to youtube-dl.
    out += "\nytdl=no\n";
    // The header last, into room made for it: the text never moves while it
    // holds the token, and the caller wipes the one copy.
    std::string_view auth = s.authorization;
    constexpr std::string_view line = "http-header-fields-append=", name = "Authorization: ";
    out.reserve(out.size() + line.size() + 24 + name.size() + auth.size() + 1);
    out += line;
    out += "%" + std::to_string(name.size() + auth.size()) + "%";
    out += name;
    out += auth;
    out += '\n';
    return out;
}

std::string ffconcat_quoted(std::string_view v)
{
    std::string out;
    out.reserve(v.size() * 4 + 2); // the most it grows to: it never moves
    out += '\'';
    for (char ch : v) {
        if (ch == '\'')
            out += "'\\''";
        else if (ch == '\\')
            out += "\\\\";
        else
            out += ch;
    }
    out += '\'';
    return out;
}

std::string ffconcat_text(const stream_facts &s, const std::string &address)
{
    std::string out = "ffconcat version 1.0\nfile " + ffconcat_quoted(address) + "\n";
    // The concat demuxer seeks only within a file whose length it is told.
    if (s.duration_ms > 0)
        out += "duration " + seconds_text(s.duration_ms) + "\n";
    // Room for the rest first: the text never moves while it holds the
    // token, and the caller wipes the one copy.
    std::string header = "Authorization: " + s.authorization, quoted = ffconcat_quoted(header);
    out.reserve(out.size() + quoted.size() + 160);
    out += "option headers ";
    out += quoted;
    out += '\n';
    wipe(header);
    wipe(quoted);
    // Without these a connection dropped mid-stream silently ends the picture.
    out += "option reconnect 1\noption reconnect_on_network_error 1\n";
    // A redirect would take the header along, to whatever host it names.
    out += "option max_redirects 0\n";
    return out;
}

std::string masked(std::string text, const stream_facts &s)
{
    text = replace_all(std::move(text), s.token, "***");
    return replace_all(std::move(text), s.device_id, "***");
}

std::string shell_word(const std::string &w)
{
    if (!w.empty() &&
        w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                            "_-+=./:,%@") == std::string::npos)
        return w;
    std::string out = "'";
    for (char ch : w)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

} // namespace lcjelly_cli
