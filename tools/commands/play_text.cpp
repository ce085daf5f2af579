// SPDX-License-Identifier: MIT
// What each player is given, as text: the stream answer read, the address
// without its token, mpv's include file, ffplay's concat script, and the
// masking of --dry-run (no state). Every copy of a secret is wiped.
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

stream_facts::~stream_facts()
{
    for (std::string *p : {&url, &authorization, &token, &device_id})
        wipe(*p);
}

bool read_stream_answer(const std::string &json, stream_facts *out)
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
    *out = std::move(s);
    return true;
}

std::string strip_token_params(const std::string &url)
{
    size_t q = url.find('?');
    if (q == std::string::npos)
        return url;
    size_t hash = url.find('#', q);
    std::string query = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
    std::string kept;
    size_t from = 0;
    while (from <= query.size()) {
        size_t to = query.find('&', from);
        if (to == std::string::npos)
            to = query.size();
        std::string_view param = std::string_view(query).substr(from, to - from);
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

std::string mpv_include_text(const stream_facts &s)
{
    // %N% takes exactly N bytes of value, so the header's quotes and commas
    // are not read as list separators or quoting (a comma would split the
    // list and send folded header lines, which proxies refuse).
    std::string header = "Authorization: " + s.authorization;
    std::string out = "http-header-fields-append=%" + std::to_string(header.size()) + "%" + header;
    out += "\nforce-media-title=%" + std::to_string(s.title.size()) + "%" + s.title;
    // A redirect would take the header along, to whatever host it names.
    out += "\nstream-lavf-o-append=max_redirects=0";
    // When mpv cannot open an address it hands it to youtube-dl.
    out += "\nytdl=no\n";
    return out;
}

std::string ffconcat_quoted(std::string_view v)
{
    std::string out = "'";
    for (char ch : v) {
        if (ch == '\'')
            out += "'\\''";
        else if (ch == '\\')
            out += "\\\\";
        else
            out += ch;
    }
    return out + "'";
}

std::string ffconcat_text(const stream_facts &s, const std::string &address)
{
    std::string out = "ffconcat version 1.0\nfile " + ffconcat_quoted(address) + "\n";
    out += "option headers " + ffconcat_quoted("Authorization: " + s.authorization) + "\n";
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
