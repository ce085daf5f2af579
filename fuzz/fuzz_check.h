// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a property check that stops the run
// with a message, the strict one-document JSON test, and input slicing.
#ifndef LCJELLY_FUZZ_CHECK_H
#define LCJELLY_FUZZ_CHECK_H

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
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

// ---- forms written in part one way and in part another --------------------
// A peer may escape some bytes of a secret and not others, or write "%2f"
// beside "%2F". The readings below take, byte by byte of the secret, any of
// the ways that stand for that one byte: itself, or as the excerpt shows it
// (control and non-ASCII bytes as spaces); a JSON short escape or \u00XX
// for an ASCII byte, %XX (hex digits in any case), each decoding to exactly
// that byte; "+" for a space or a plus. (A \uXXXX for a whole non-ASCII
// character is left to forms(), whole.) That is what every path of the scrub
// masks; its one-sweep search masks more (an escape of another byte the
// excerpt would show alike), which is no leak.

enum class reading { plain, json, percent };

inline int hex_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline unsigned char shown_byte(unsigned char c) { return c < 0x20 || c > 0x7E ? ' ' : c; }

// How many bytes of text at i stand for the secret's byte want (0: none).
inline size_t stands_for(std::string_view t, size_t i, unsigned char want, reading how)
{
    if (i >= t.size())
        return 0;
    const unsigned char w = shown_byte(want), c = static_cast<unsigned char>(t[i]);
    if (how == reading::json && c == '\\') {
        if (i + 1 >= t.size())
            return 0;
        static const char kShort[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
        for (const char *e = kShort; *e; e += 2)
            if (t[i + 1] == e[0])
                return static_cast<unsigned char>(e[1]) == want ? 2 : 0;
        if (t[i + 1] != 'u' || i + 6 > t.size())
            return 0;
        long v = 0;
        for (size_t k = 2; k < 6; k++) {
            int d = hex_of(t[i + k]);
            if (d < 0)
                return 0;
            v = v << 4 | d;
        }
        return v == want ? 6 : 0;
    }
    if (how == reading::percent && c == '%') {
        int hi = i + 2 < t.size() ? hex_of(t[i + 1]) : -1, lo = hi >= 0 ? hex_of(t[i + 2]) : -1;
        return lo >= 0 && (hi << 4 | lo) == want ? 3 : 0;
    }
    if (how == reading::percent && c == '+')
        return want == '+' || want == ' ' ? 1 : 0;
    return shown_byte(c) == w ? 1 : 0;
}

// Whether text holds the secret, from some start, in one reading with its
// bytes written in any mix of the ways above.
inline bool leaks_mixed_form(std::string_view text, const char *secret)
{
    size_t m = secret ? strlen(secret) : 0;
    if (m < 4)
        return false;
    std::string_view sec(secret, m);
    for (reading how : {reading::plain, reading::json, reading::percent})
        for (size_t p = 0; p < text.size(); p++) {
            size_t i = p, k = 0;
            for (; k < m; k++) {
                size_t used = stands_for(text, i, static_cast<unsigned char>(sec[k]), how);
                if (!used)
                    break;
                i += used;
            }
            if (k == m)
                return true;
        }
    return false;
}

// One such form of secret, its choices drawn from bits (a running value the
// caller chooses): JSON or percent as *how says, each byte written as itself
// where that reads back as the byte, or escaped, hex digits in either case.
inline std::string mixed_form(std::string_view sec, reading how, uint64_t bits)
{
    static const char kHex[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};
    auto bit = [&]() {
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>(bits >> 63);
    };
    std::string o;
    for (unsigned char c : sec) {
        bool raw_ok = how == reading::json ? c != '\\' : c != '%';
        if (raw_ok && bit()) {
            o += static_cast<char>(c);
        } else if (how == reading::json && c < 0x80) {
            static const char kShort[] = "\"\"\\\\//\bb\ff\nn\rr\tt";
            const char *e = kShort;
            while (*e && static_cast<unsigned char>(e[0]) != c)
                e += 2;
            if (*e && bit()) {
                o += '\\';
                o += e[1];
            } else {
                o += "\\u00";
                o += kHex[bit()][c >> 4];
                o += kHex[bit()][c & 0xF];
            }
        } else if (how == reading::percent && c == ' ' && bit()) {
            o += '+';
        } else if (how == reading::percent) {
            o += '%';
            o += kHex[bit()][c >> 4];
            o += kHex[bit()][c & 0xF];
        } else {
            o += static_cast<char>(c); // non-ASCII in JSON: raw, as servers leave it
        }
    }
    return o;
}

// Some form of a secret of 4 bytes or more inside a text: one of forms(),
// or one written in part one way and in part another.
inline bool leaks_any_form(std::string_view text, const char *secret)
{
    if (!secret || strlen(secret) < 4)
        return false;
    for (const std::string &f : forms(secret))
        if (text.find(f) != std::string_view::npos)
            return true;
    return leaks_mixed_form(text, secret);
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
