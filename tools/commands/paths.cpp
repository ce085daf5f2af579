// SPDX-License-Identifier: MIT
// Paths of names: how a FOLDER or ENTRY-OR-ID argument reads (an id, a path,
// the entry JSON) and which entry of one listing a typed name picks. No
// request and no state; resolve.cpp walks the levels.
//
// A name is matched against the name the listing holds, the one the table
// shows: a "/" in a server's name is already U+2215 there, and the table
// shows a backslash as "\\" and a format character as "\uXXXX", so a typed
// "\/" stands for U+2215 and the table's escapes for what they show.
#include <cstring>

#include "tool_commands.h"

namespace lcjelly_cli {

namespace {

// The value of digits hex digits at s[i], or -1.
long hex_at(std::string_view s, size_t i, size_t digits)
{
    if (i + digits > s.size())
        return -1;
    long v = 0;
    for (size_t k = 0; k < digits; k++) {
        int d = hex_digit(s[i + k]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The escape at s[i] (a backslash) as the name's text appended to out; the
// bytes it took. A backslash that starts none of the escapes is itself.
size_t unescape_at(std::string_view s, size_t i, std::string &out)
{
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (next == '/') {
        out += "\xE2\x88\x95"; // U+2215, what the library made of a server's "/"
        return 2;
    }
    if (next == '\\') {
        out += '\\';
        return 2;
    }
    size_t digits = next == 'x' ? 2 : next == 'u' ? 4 : next == 'U' ? 8 : 0;
    long v = digits ? hex_at(s, i + 2, digits) : -1;
    if (v >= 0 && digits == 2) {
        out += static_cast<char>(v);
        return 4;
    }
    if (v >= 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        append_utf8(out, static_cast<char32_t>(v));
        return 2 + digits;
    }
    out += '\\';
    return 1;
}

// The names of a path, unescaped; empty levels ("a//b", a leading "/") are
// none. *trailing: the path ends in an unescaped "/".
std::vector<std::string> split_path(std::string_view s, bool *trailing)
{
    std::vector<std::string> names;
    std::string cur;
    *trailing = false;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\') {
            i += unescape_at(s, i, cur);
            *trailing = false;
        } else if (s[i] == '/') {
            if (!cur.empty())
                names.push_back(std::move(cur));
            cur.clear();
            *trailing = true;
            i++;
        } else {
            cur += s[i++];
            *trailing = false;
        }
    }
    if (!cur.empty())
        names.push_back(std::move(cur));
    return names;
}

// The code point lowered for a comparison that ignores letter case: the
// Latin, Greek, Cyrillic and Armenian capitals and the fullwidth Latin ones
// (simple one-to-one mappings: "ß" matches "ẞ", not "ss").
char32_t fold(char32_t c)
{
    auto pair = [](char32_t v, char32_t first, char32_t last, bool even) {
        return v >= first && v <= last && ((v & 1) == 0) == even;
    };
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A))
        return c + 32;
    if (c == 0x178)
        return 0xFF;
    if (c == 0x1E9E)
        return 0xDF; // capital sharp s
    if (c == 0x3C2)
        return 0x3C3; // final sigma
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return c + 37;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 63;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    if (c >= 0x531 && c <= 0x556)
        return c + 48;
    if (c == 0x4C0)
        return 0x4CF;
    if (pair(c, 0x100, 0x12F, true) || pair(c, 0x132, 0x137, true) ||
        pair(c, 0x139, 0x148, false) || pair(c, 0x14A, 0x177, true) ||
        pair(c, 0x179, 0x17E, false) || pair(c, 0x460, 0x481, true) ||
        pair(c, 0x48A, 0x4BF, true) || pair(c, 0x4C1, 0x4CE, false) ||
        pair(c, 0x4D0, 0x52F, true) || pair(c, 0x1E00, 0x1E95, true) ||
        pair(c, 0x1EA0, 0x1EFF, true))
        return c + 1;
    return c;
}

// The code point at s[*i] (a byte that is not UTF-8 as a value above every
// code point), *i moved past it.
char32_t next_cp(std::string_view s, size_t *i)
{
    const auto c = static_cast<unsigned char>(s[*i]);
    char32_t cp = c;
    size_t n = c < 0x80 ? 1 : utf8_at(s, *i, &cp);
    if (n == 0) {
        cp = 0x110000 + c;
        n = 1;
    }
    *i += n;
    return cp;
}

// Whether a and b are the same text when letter case is ignored.
bool same_folded(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (fold(next_cp(a, &i)) != fold(next_cp(b, &j)))
            return false;
    return i == a.size() && j == b.size();
}

// "Name (Year)": the name and the year, a year the library keeps (1800 to
// 9999); false for any other text.
bool name_and_year(std::string_view s, std::string_view *name, int *year)
{
    constexpr size_t kTail = 7; // " (YYYY)"
    if (s.size() <= kTail || s.substr(s.size() - kTail, 2) != " (" || s.back() != ')')
        return false;
    int y = 0;
    for (size_t k = s.size() - 5; k < s.size() - 1; k++) {
        if (s[k] < '0' || s[k] > '9')
            return false;
        y = y * 10 + (s[k] - '0');
    }
    if (y < 1800)
        return false;
    *name = s.substr(0, s.size() - kTail);
    *year = y;
    return true;
}

} // namespace

bool item_id_ok(std::string_view s)
{
    auto all = [&](auto pred) {
        for (char ch : s)
            if (!pred(static_cast<unsigned char>(ch)))
                return false;
        return true;
    };
    auto digit = [](unsigned char ch) { return ch >= '0' && ch <= '9'; };
    auto hex = [](unsigned char ch) { return hex_digit(static_cast<char>(ch)) >= 0; };
    if (s.size() >= 1 && s.size() <= 20)
        return all(digit);
    if (s.size() == 32)
        return all(hex);
    if (s.size() == 36) {
        for (size_t i = 0; i < s.size(); i++) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? s[i] != '-' : !hex(static_cast<unsigned char>(s[i])))
                return false;
        }
        return true;
    }
    return false;
}

path_arg read_argument(const std::string &arg, bool entry)
{
    path_arg a;
    std::string_view s = arg;
    if (entry) {
        size_t i = s.find_first_not_of(" \t\r\n");
        if (i != std::string_view::npos && (s[i] == '{' || s[i] == '"')) {
            a.form = arg_form::json;
            return a;
        }
    }
    if (s.rfind("id:", 0) == 0) {
        a.form = arg_form::id;
        a.id = s.substr(3);
        return a;
    }
    const bool forced = s.rfind("path:", 0) == 0;
    if (forced) {
        s.remove_prefix(5); // a name, whatever it looks like
    } else if (s.find('/') == std::string_view::npos && item_id_ok(s)) {
        a.form = arg_form::id;
        a.id = s;
        return a;
    }
    a.names = split_path(s, &a.trailing_slash);
    a.form = a.names.empty() ? arg_form::top : arg_form::path;
    a.trailing_slash = a.trailing_slash && !a.names.empty();
    // A shelf's word at the top: the shelf, the rest of the path in it.
    if (const char *shelf = forced || a.names.empty() ? nullptr : shelf_named(a.names[0])) {
        a.shelf = shelf;
        a.names.erase(a.names.begin());
        if (a.names.empty()) {
            a.form = arg_form::shelf;
            a.trailing_slash = false;
        }
    }
    return a;
}

bool starts_folded(std::string_view s, std::string_view prefix)
{
    size_t i = 0, j = 0;
    while (i < s.size() && j < prefix.size())
        if (fold(next_cp(s, &i)) != fold(next_cp(prefix, &j)))
            return false;
    return j == prefix.size();
}

level_match match_level(std::string_view listing, const std::string &name, bool folders_only)
{
    std::string_view base;
    int year = 0;
    const bool with_year = name_and_year(name, &base, &year);
    // Per rule, the entries that fit and (of the wrong kind) the first that
    // would have: the first rule that has any decides.
    struct rule {
        size_t n = 0;
        std::vector<entry> kept;
        bool other = false;
        entry first_other;
    } rules[3];
    auto note = [&](rule &r, const entry &e) {
        if (folders_only && !e.folder) {
            if (!r.other)
                r.first_other = e;
            r.other = true;
            return;
        }
        if (r.kept.size() < kShownCandidates)
            r.kept.push_back(e);
        r.n++;
    };
    auto visit = [&](const entry &e) {
        if (e.name == name)
            note(rules[0], e);
        else if (with_year && e.year == year && e.name == base)
            note(rules[1], e);
        else if (same_folded(e.name, name) ||
                 (with_year && e.year == year && same_folded(e.name, base)))
            note(rules[2], e);
    };
    level_match m;
    if (!visit_listing(listing, visit, [&] {
            for (auto &r : rules)
                r = rule{};
        })) {
        m.what = level_match::unreadable;
        return m;
    }
    for (auto &r : rules) {
        if (r.n == 0)
            continue;
        m.what = r.n == 1 ? level_match::found : level_match::several;
        m.count = r.n;
        m.candidates = std::move(r.kept);
        return m;
    }
    for (auto &r : rules) {
        if (r.other) {
            m.what = level_match::file;
            m.candidates.push_back(std::move(r.first_other));
            m.count = 1;
            return m;
        }
    }
    m.what = level_match::none;
    return m;
}

} // namespace lcjelly_cli
