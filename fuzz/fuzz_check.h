// Helpers shared by the fuzz targets: a property check that stops the run
// with a message, the strict one-document JSON test, and input slicing.
#ifndef LCJELLY_FUZZ_CHECK_H
#define LCJELLY_FUZZ_CHECK_H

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
