// SPDX-License-Identifier: MIT
// The library's entry form, member by member:
//   {"name":S,"path":S,"folder":true,"kind":"dir" | "folder":false,"kind":"file",
//    "size":N,"mtime_ms":-1,"id":S,"parent_id":S,"title":S,"year":N|null,"type":S,
//    "media_type":S,"container":S,"imdb":S,"tmdb":S,"available":true|false}
// (a search hit has one member more before the brace: ,"in":S),
// where S is a string or null. Strings are read strictly (well-formed UTF-8,
// no raw control characters, only the escapes below), so whatever is
// accepted is valid JSON; the rarer escapes are left to the general reading.
#include "listing_scan.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lcjelly_cli {

namespace {

template <size_t N> bool take(const char *&p, const char *end, const char (&lit)[N])
{
    constexpr size_t n = N - 1;
    if (static_cast<size_t>(end - p) < n || memcmp(p, lit, n) != 0)
        return false;
    p += n;
    return true;
}

// The length of the well-formed UTF-8 sequence at p (2 to 4 bytes), 0 when
// there is none: overlong forms, surrogates and values past U+10FFFF fail.
size_t utf8_len(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || static_cast<size_t>(end - p) < len)
        return 0;
    uint32_t v = c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    return len;
}

// How many bytes from p on need no look: not a quote, backslash, control
// character or non-ASCII byte. Sixteen at a time where SSE2 is there (every
// x86-64), else eight.
size_t plain_run(const char *p, const char *end)
{
    const char *q = p;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(0x20);
    for (; end - q >= 16; q += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        // Signed, a byte from 0x80 up is below 0x20 too.
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                   _mm_cmplt_epi8(v, space));
        if (int m = _mm_movemask_epi8(hit))
            return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#else
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (; end - q >= 8; q += 8) {
        uint64_t w;
        memcpy(&w, q, sizeof w);
        uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
        uint64_t hit = w | (w - kOnes * 0x20) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
        if (hit & kHighs)
            break;
    }
#endif
    while (q < end) {
        auto c = static_cast<unsigned char>(*q);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            break;
        q++;
    }
    return static_cast<size_t>(q - p);
}

// A string (into *out, when given) or null (out cleared), p past it; false
// for anything else or a string this reader leaves to the general one.
bool string_or_null(const char *&p, const char *end, std::string *out)
{
    if (take(p, end, "null")) {
        if (out)
            out->clear();
        return true;
    }
    if (p == end || *p != '"')
        return false;
    p++;
    if (out)
        out->clear();
    // Bytes that stand as they are gather into a run, appended whole at a
    // quote or an escape.
    const char *run = p;
    for (;;) {
        p += plain_run(p, end);
        if (p == end)
            return false;
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            size_t len = utf8_len(reinterpret_cast<const unsigned char *>(p),
                                  reinterpret_cast<const unsigned char *>(end));
            if (len == 0)
                return false;
            p += len;
            continue;
        }
        if (out)
            out->append(run, static_cast<size_t>(p - run));
        if (c == '"') {
            p++;
            return true;
        }
        if (c != '\\' || end - p < 2)
            return false; // a raw control character
        size_t used = 2;
        char d[2];
        size_t n = 1;
        switch (p[1]) {
        case '"': d[0] = '"'; break;
        case '\\': d[0] = '\\'; break;
        case '/': d[0] = '/'; break;
        case 'b': d[0] = '\b'; break;
        case 'f': d[0] = '\f'; break;
        case 'n': d[0] = '\n'; break;
        case 'r': d[0] = '\r'; break;
        case 't': d[0] = '\t'; break;
        case 'u': {
            // Only \u00XX, the form the library writes: U+0000 to U+00FF.
            if (end - p < 6 || p[2] != '0' || p[3] != '0')
                return false;
            int hi = hex_digit(p[4]), lo = hex_digit(p[5]);
            if (hi < 0 || lo < 0)
                return false;
            unsigned v = static_cast<unsigned>(hi * 16 + lo);
            if (v < 0x80) {
                d[0] = static_cast<char>(v);
            } else {
                d[0] = static_cast<char>(0xC0 | (v >> 6));
                d[1] = static_cast<char>(0x80 | (v & 0x3F));
                n = 2;
            }
            used = 6;
            break;
        }
        default:
            return false;
        }
        if (out)
            out->append(d, n);
        p += used;
        run = p;
    }
}

// An integer of at most 18 digits (so it cannot overflow), in JSON's form:
// no leading zero, no "-0"; anything longer or with a fraction is declined.
bool integer(const char *&p, const char *end, long long *v)
{
    const char *q = p;
    bool neg = q < end && *q == '-';
    if (neg)
        q++;
    const char *digits = q;
    long long n = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - digits < 18)
        n = n * 10 + (*q++ - '0');
    size_t count = static_cast<size_t>(q - digits);
    if (count == 0 || (digits[0] == '0' && (count > 1 || neg)))
        return false;
    if (q < end && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E'))
        return false;
    *v = neg ? -n : n;
    p = q;
    return true;
}

} // namespace

const char *scan_entry(const char *p, const char *end, entry &e)
{
    long long size = 0, year = 0;
    if (!take(p, end, "{\"name\":") || !string_or_null(p, end, &e.name) ||
        !take(p, end, ",\"path\":") || !string_or_null(p, end, nullptr))
        return nullptr;
    if (take(p, end, ",\"folder\":true,\"kind\":\"dir\""))
        e.folder = true;
    else if (take(p, end, ",\"folder\":false,\"kind\":\"file\""))
        e.folder = false;
    else
        return nullptr;
    if (!take(p, end, ",\"size\":") || !integer(p, end, &size) ||
        !take(p, end, ",\"mtime_ms\":-1,\"id\":") || !string_or_null(p, end, &e.id) ||
        !take(p, end, ",\"parent_id\":") || !string_or_null(p, end, nullptr) ||
        !take(p, end, ",\"title\":") || !string_or_null(p, end, nullptr) ||
        !take(p, end, ",\"year\":"))
        return nullptr;
    if (!take(p, end, "null") && !integer(p, end, &year))
        return nullptr;
    if (!take(p, end, ",\"type\":") || !string_or_null(p, end, &e.type) ||
        !take(p, end, ",\"media_type\":") || !string_or_null(p, end, nullptr) ||
        !take(p, end, ",\"container\":") || !string_or_null(p, end, &e.container) ||
        !take(p, end, ",\"imdb\":") || !string_or_null(p, end, nullptr) ||
        !take(p, end, ",\"tmdb\":") || !string_or_null(p, end, nullptr) ||
        !take(p, end, ",\"available\":"))
        return nullptr;
    if (!take(p, end, "true") && !take(p, end, "false"))
        return nullptr;
    if (take(p, end, ",\"in\":")) {
        if (!string_or_null(p, end, &e.in))
            return nullptr;
    } else {
        e.in.clear();
    }
    if (!take(p, end, "}"))
        return nullptr;
    e.size = size;
    e.year = static_cast<int>(year);
    return p;
}

} // namespace lcjelly_cli
