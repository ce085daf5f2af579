// SPDX-License-Identifier: MIT
// Server text made safe for a terminal, sizes and widths for human output
// (no state). Everything the tool shows from a server goes through visible().
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tool_output.h"

namespace lcjelly_cli {

namespace {

// The code points drawn as escapes besides C0, DEL and C1: Unicode's format
// characters (general category Cf) and the line and paragraph separators,
// which reorder, hide or break text on a terminal.
struct cp_range {
    char32_t first, last;
};
constexpr cp_range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

constexpr bool between_ranges(char32_t first, char32_t last)
{
    for (const auto &r : kFormat)
        if (r.first <= last && r.last >= first)
            return false;
    return true;
}
static_assert(between_ranges(0, 0x00AC) && between_ranges(0x2070, 0xFEFE),
              "is_format's shortcut covers no format character");

bool is_format(char32_t cp)
{
    // Most text (Latin, Greek, Cyrillic, CJK, ...) lies between the ranges.
    if (cp < 0x00AD || (cp >= 0x2070 && cp < 0xFEFF))
        return false;
    for (const auto &r : kFormat)
        if (cp >= r.first && cp <= r.last)
            return true;
    return false;
}

void escape(std::string &out, const char *fmt, unsigned long v)
{
    char buf[16];
    snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

} // namespace

size_t utf8_at(std::string_view s, size_t i, char32_t *cp)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size())
        return 0;
    char32_t v = c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b(k) & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

std::string human_size(long long bytes)
{
    if (bytes < 0)
        return "-";
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < (1ll << 53)) {
        // What "%.1f" makes of bytes / 1024^k, in integers: the quotient
        // is exact in a double here, and printf rounds a tie to even. A
        // listing formats a size per entry; this keeps printf out of it.
        unsigned shift = 10;
        size_t u = 0;
        while (u + 1 < sizeof units / sizeof *units && bytes >> shift >= 1024) {
            shift += 10;
            u++;
        }
        auto b10 = static_cast<unsigned long long>(bytes) * 10;
        unsigned long long d = 1ull << shift, t = b10 >> shift, r = b10 & (d - 1);
        if (2 * r > d || (2 * r == d && (t & 1)))
            t++;
        return std::to_string(t / 10) + "." + static_cast<char>('0' + t % 10) + " " + units[u];
    }
    double v = static_cast<double>(bytes) / 1024;
    size_t u = 0;
    while (v >= 1024 && u + 1 < sizeof units / sizeof *units) {
        v /= 1024;
        u++;
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

void append_visible(std::string &out, std::string_view s)
{
    // Mostly a text is printable ASCII from end to end: then it stands as it
    // is, found eight bytes at a time.
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        memcpy(&w, s.data() + i, sizeof w);
        constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        uint64_t del = w ^ (kOnes * 0x7F), bs = w ^ (kOnes * '\\');
        if (((w | ((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del) | ((bs - kOnes) & ~bs)) &
             kHighs) != 0)
            break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
           static_cast<unsigned char>(s[i]) < 0x7F && s[i] != '\\')
        i++;
    out.append(s.substr(0, i));
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(out, "\\x%02lX", c);
            else if (c == '\\')
                out += "\\\\";
            else
                out += static_cast<char>(c);
            i++;
            continue;
        }
        char32_t cp = 0;
        size_t len = utf8_at(s, i, &cp);
        if (len == 0) {
            escape(out, "\\x%02lX", c);
            i++;
        } else if (cp <= 0x9F || is_format(cp)) {
            escape(out, cp > 0xFFFF ? "\\U%08lX" : "\\u%04lX", static_cast<unsigned long>(cp));
            i += len;
        } else {
            // A run of characters that stand as they are, appended whole.
            size_t from = i;
            i += len;
            while (i < s.size()) {
                const auto d = static_cast<unsigned char>(s[i]);
                if (d < 0x80) {
                    if (d < 0x20 || d == 0x7F || d == '\\')
                        break;
                    i++;
                    continue;
                }
                size_t n = utf8_at(s, i, &cp);
                if (n == 0 || cp <= 0x9F || is_format(cp))
                    break;
                i += n;
            }
            out.append(s, from, i - from);
        }
    }
}

std::string visible(std::string_view s)
{
    std::string out;
    append_visible(out, s);
    return out;
}

size_t display_width(std::string_view s)
{
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len = c < 0x80 ? 0 : utf8_at(s, i, &cp);
        if (len == 0) {
            n++;
            i++;
        } else {
            n += static_cast<size_t>(cell_width(cp));
            i += len;
        }
    }
    return n;
}

std::string seconds_text(long long ms)
{
    std::string out = std::to_string(ms / 1000);
    if (int frac = static_cast<int>(ms % 1000); frac != 0) {
        char digits[8];
        snprintf(digits, sizeof digits, ".%03d", frac);
        std::string f = digits;
        out += f.substr(0, f.find_last_not_of('0') + 1);
    }
    return out;
}

std::string clock_text(long long ms)
{
    long long s = ms / 1000;
    char buf[40];
    snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string byte_total::human() const { return over ? "more than 8 EiB" : human_size(bytes); }

void byte_total::add(long long size)
{
    if (size <= 0)
        return;
    if (size > LLONG_MAX - bytes) {
        bytes = LLONG_MAX;
        over = true;
    } else {
        bytes += size;
    }
}

void byte_total::add(const byte_total &t)
{
    add(t.bytes);
    over = over || t.over;
}

} // namespace lcjelly_cli
