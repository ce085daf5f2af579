// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a property check that stops the run
// with a message, the strict one-document JSON test, and input slicing.
#ifndef LCJELLY_FUZZ_CHECK_H
#define LCJELLY_FUZZ_CHECK_H

#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "yyjson.h"

// A violated property is a crash as far as the fuzzer is concerned.
#define FUZZ_CHECK(cond)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                  \
        }                                                                             \
    } while (0)

namespace fuzz {

// Exactly one strict JSON document (yyjson refuses anything after the value)
// with no NUL inside it.
inline bool one_document(std::string_view s)
{
    if (memchr(s.data(), '\0', s.size()))
        return false;
    yyjson_doc *d = yyjson_read(s.data(), s.size(), 0);
    bool ok = d != nullptr;
    yyjson_doc_free(d);
    return ok;
}

// Owns a parsed document for a scope.
struct json {
    yyjson_doc *d;
    explicit json(std::string_view s) : d(yyjson_read(s.data(), s.size(), 0)) {}
    ~json() { yyjson_doc_free(d); }
    json(const json &) = delete;
    json &operator=(const json &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(d); }
};

inline std::string str_member(yyjson_val *o, const char *k)
{
    yyjson_val *v = yyjson_obj_get(o, k);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : std::string();
}

// Well-formed UTF-8 as JSON readers take it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
inline bool strict_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (!len || len > s.size() - i)
            return false;
        unsigned v = len == 1 ? c : c & (0x3Fu >> (len - 1));
        for (size_t k = 1; k < len; k++) {
            unsigned cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            v = (v << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// A secret (4 bytes or longer; shorter ones are never masked) inside a text.
inline bool leaks(std::string_view text, const char *secret)
{
    if (!secret || strlen(secret) < 4)
        return false;
    return text.find(secret) != std::string_view::npos;
}

// What the error texts show of a byte: control and non-ASCII bytes become
// spaces.
inline std::string shown(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = ' ';
    return out;
}

// The code point of the UTF-8 sequence at s[i] (its length in *len), or
// *len 0 when the bytes there are not one well-formed sequence.
inline unsigned long utf8_at(std::string_view s, size_t i, size_t *len)
{
    *len = 0;
    for (size_t n = 2; n <= 4 && i + n <= s.size(); n++)
        if (strict_utf8(s.substr(i, n))) {
            unsigned long v = static_cast<unsigned char>(s[i]) & (0x7Fu >> n);
            for (size_t k = 1; k < n; k++)
                v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
            *len = n;
            return v;
        }
    return 0;
}

// The forms a peer writes a secret in, each written out whole in one way:
// as it is, as the excerpt shows it, JSON-escaped (minimal, with \uXXXX for
// non-ASCII in either case, and the .NET way that also escapes +<>&'`), and
// percent-encoded (either case, and "+" for a space).
inline std::vector<std::string> forms(std::string_view sec)
{
    static const char kHex[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};
    auto u4 = [](std::string &o, unsigned long v, int up) {
        o += "\\u";
        for (int sh = 12; sh >= 0; sh -= 4)
            o += kHex[up][(v >> sh) & 0xF];
    };
    std::vector<std::string> out{std::string(sec), shown(sec)};
    for (int style = 0; style < 3; style++) { // minimal, \u lower, .NET
        std::string o;
        for (size_t i = 0; i < sec.size();) {
            unsigned char c = static_cast<unsigned char>(sec[i]);
            size_t len = 0;
            unsigned long cp = c >= 0x80 ? utf8_at(sec, i, &len) : 0;
            if (c == '"' || c == '\\') {
                o += '\\';
                o += static_cast<char>(c);
            } else if (c == '\n') {
                o += "\\n";
            } else if (c < 0x20 || c == 0x7F) {
                u4(o, c, style == 2);
            } else if (style == 2 && strchr("+<>&'`", c)) {
                u4(o, c, 1);
            } else if (len && style > 0) {
                if (cp >= 0x10000) {
                    u4(o, 0xD800 + ((cp - 0x10000) >> 10), style == 2);
                    u4(o, 0xDC00 + ((cp - 0x10000) & 0x3FF), style == 2);
                } else {
                    u4(o, cp, style == 2);
                }
                i += len;
                continue;
            } else {
                o += static_cast<char>(c);
            }
            i++;
        }
        out.push_back(o);
        out.push_back(shown(o));
    }
    for (int up = 0; up < 2; up++)
        for (int plus = 0; plus < 2; plus++) {
            std::string o;
            for (unsigned char c : sec) {
                if (isalnum(c) || strchr("-._~", c)) {
                    o += static_cast<char>(c);
                } else if (plus && c == ' ') {
                    o += '+';
                } else {
                    o += '%';
                    o += kHex[up][c >> 4];
                    o += kHex[up][c & 0xF];
                }
            }
            out.push_back(o);
        }
    return out;
}

// Some form of a secret of 4 bytes or more inside a text.
inline bool leaks_any_form(std::string_view text, const char *secret)
{
    if (!secret || strlen(secret) < 4)
        return false;
    for (const std::string &f : forms(secret))
        if (text.find(f) != std::string_view::npos)
            return true;
    return false;
}

// The input cut at every occurrence of sep.
inline std::vector<std::string> split(std::string_view in, std::string_view sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t hit = in.find(sep, at);
        if (hit == std::string_view::npos) {
            parts.emplace_back(in.substr(at));
            return parts;
        }
        parts.emplace_back(in.substr(at, hit - at));
        at = hit + sep.size();
    }
}

} // namespace fuzz

#endif
