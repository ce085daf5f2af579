// SPDX-License-Identifier: MIT
/*
 * scrub_match.cpp - the reference reading of a secret's forms: one position
 * of a text at a time, in time proportional to the secret's length there.
 * The one-sweep search (scrub_find.cpp) is tested against it, and the
 * scrubbing falls back to it when the search's memory is not to be had; it
 * allocates nothing. Stateless.
 */
#include <stddef.h>

#include "lcjelly_request.h"

namespace {

/* The character of s (n bytes) at i as a code point, its length in *len; 0
 * in *len when the bytes there are not one well-formed UTF-8 sequence. */
unsigned long decode(const unsigned char *s, size_t n, size_t i, size_t *len)
{
    unsigned c = s[i];
    size_t k = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    *len = 0;
    if (k == 0 || c > 0xF4 || k > n - i)
        return 0;
    unsigned long v = c & (0x7Fu >> k);
    for (size_t j = 1; j < k; j++) {
        if ((s[i + j] & 0xC0) != 0x80)
            return 0;
        v = v << 6 | (s[i + j] & 0x3Fu);
    }
    static const unsigned long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[k] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *len = k;
    return v;
}

/* One JSON escape at t (a backslash) standing for the secret's character at
 * i: 1 with the bytes used of each side, else 0. */
bool json_escape(const unsigned char *s, size_t n, size_t i, const unsigned char *t,
                 const unsigned char *end, size_t *used_s, size_t *used_t)
{
    if (end - t < 2)
        return false;
    static const char kShort[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char *e = kShort; *e; e += 2)
        if (t[1] == static_cast<unsigned char>(e[0])) {
            *used_s = 1;
            *used_t = 2;
            return s[i] == static_cast<unsigned char>(e[1]);
        }
    long u = t[1] == 'u' ? lcjelly_hex4(t + 2, static_cast<size_t>(end - (t + 2))) : -1;
    if (u < 0)
        return false;
    if (s[i] < 0x80) {
        *used_s = 1;
        *used_t = 6;
        return static_cast<unsigned long>(u) == s[i];
    }
    size_t len;
    unsigned long cp = decode(s, n, i, &len);
    if (len == 0)
        return false;
    *used_s = len;
    if (cp < 0x10000) {
        *used_t = 6;
        return static_cast<unsigned long>(u) == cp;
    }
    unsigned long hi = 0xD800 + ((cp - 0x10000) >> 10), lo = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    *used_t = 12;
    return static_cast<unsigned long>(u) == hi && end - t >= 12 && t[6] == '\\' && t[7] == 'u' &&
           lcjelly_hex4(t + 8, static_cast<size_t>(end - (t + 8))) == static_cast<long>(lo);
}

} // namespace

/* Each form reads one way only: where the text has a backslash (JSON) or a
 * percent sign (percent), only an escape matches, so no character is tried
 * two ways. */
size_t lcjelly_scrub_match(const unsigned char *s, size_t n, const unsigned char *t,
                           const unsigned char *end, lcjelly_scrub_form f)
{
    constexpr lcjelly_scrub_form json = LCJELLY_FORM_JSON, percent = LCJELLY_FORM_PERCENT;
    const unsigned char *t0 = t;
    for (size_t i = 0; i < n;) {
        if (t >= end)
            return 0;
        if (f == json && *t == '\\') {
            size_t us = 0, ut = 0;
            if (!json_escape(s, n, i, t, end, &us, &ut))
                return 0;
            i += us;
            t += ut;
        } else if (f == percent && *t == '%') {
            if (end - t < 3 || lcjelly_hex_digit(t[1]) < 0 || lcjelly_hex_digit(t[2]) < 0 || (lcjelly_hex_digit(t[1]) << 4 | lcjelly_hex_digit(t[2])) != s[i])
                return 0;
            i++;
            t += 3;
        } else if (f == percent && *t == '+' && s[i] == ' ') {
            i++;
            t++;
        } else if (lcjelly_shown(*t) == lcjelly_shown(s[i])) {
            i++;
            t++;
        } else {
            return 0;
        }
    }
    return static_cast<size_t>(t - t0);
}

size_t lcjelly_scrub_match_any(const lcjelly_scrub_set *set, const unsigned char *t,
                               const unsigned char *end)
{
    size_t best = 0;
    static constexpr lcjelly_scrub_form kForms[] = {LCJELLY_FORM_SENT, LCJELLY_FORM_JSON,
                                                    LCJELLY_FORM_PERCENT};
    for (size_t i = 0; i < set->count; i++)
        for (lcjelly_scrub_form f : kForms) {
            size_t m = lcjelly_scrub_match(set->s[i], set->n[i], t, end, f);
            if (m > best)
                best = m;
        }
    return best;
}

