/*
 * scrub.cpp - masks the call's own secrets (the settings' password, API key
 * and device id, and every token the call held) in the texts that leave the
 * library: in place in a finished message, and in the one-line excerpt of a
 * server's answer or a transport's error text before that excerpt is cut.
 * Stateless; allocates nothing.
 *
 * A secret is masked in every form a peer writes it in: as sent (and as the
 * excerpt shows it, control and non-ASCII bytes turned into spaces),
 * JSON-escaped (short escapes, or \uXXXX for any character the way .NET
 * servers write them, non-ASCII characters also left raw), and
 * percent-encoded ("%XX" in either case, "+" for a space).
 */
#include <string.h>

#include "lcjelly_request.h"

namespace {

constexpr char kMask[] = "***";
constexpr size_t kMaskLen = 3;
constexpr size_t kMinSecret = 4;
constexpr size_t kMaxLine = 160;
/* The most text one byte of a secret takes in any form: "\u00XX". */
constexpr size_t kFormPerByte = 6;
constexpr size_t kMaxSecrets = 5;

unsigned char shown(unsigned char c) { return c < 0x20 || c > 0x7E ? ' ' : c; }

int hex(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The value of four hex digits at t, or -1. */
long hex4(const unsigned char *t, const unsigned char *end)
{
    if (end - t < 4)
        return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int d = hex(t[i]);
        if (d < 0)
            return -1;
        v = v << 4 | d;
    }
    return v;
}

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
    long u = t[1] == 'u' ? hex4(t + 2, end) : -1;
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
           hex4(t + 8, end) == static_cast<long>(lo);
}

enum form { as_sent, json, percent };

/* The length of the text at t (up to end) that writes the secret s (n
 * bytes) in form f, or 0. Each form reads one way only: where the text has
 * a backslash (JSON) or a percent sign (percent), only an escape matches,
 * so no character is tried two ways. */
size_t match(const unsigned char *s, size_t n, const unsigned char *t, const unsigned char *end,
             form f)
{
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
            if (end - t < 3 || hex(t[1]) < 0 || hex(t[2]) < 0 || (hex(t[1]) << 4 | hex(t[2])) != s[i])
                return 0;
            i++;
            t += 3;
        } else if (f == percent && *t == '+' && s[i] == ' ') {
            i++;
            t++;
        } else if (shown(*t) == shown(s[i])) {
            i++;
            t++;
        } else {
            return 0;
        }
    }
    return static_cast<size_t>(t - t0);
}

/* The secrets of one call that are long enough to be masked. */
struct secret_set {
    const unsigned char *s[kMaxSecrets];
    size_t n[kMaxSecrets];
    size_t count;
    size_t longest; /* bytes of the longest form of any of them */
    bool star;      /* one of them can be formed out of a mask */
};

void add(secret_set *set, const char *sec)
{
    size_t n = sec ? strlen(sec) : 0;
    if (n < kMinSecret || set->count == kMaxSecrets)
        return;
    set->s[set->count] = reinterpret_cast<const unsigned char *>(sec);
    set->n[set->count] = n;
    set->count++;
    if (n > set->longest / kFormPerByte)
        set->longest = n > ~size_t{0} / kFormPerByte ? ~size_t{0} : n * kFormPerByte;
    set->star |= memchr(sec, '*', n) != nullptr;
}

secret_set gather(const lcjelly_secrets *k)
{
    secret_set set{};
    if (!k)
        return set;
    if (k->cfg) {
        add(&set, k->cfg->password);
        add(&set, k->cfg->apikey);
        add(&set, k->cfg->device);
    }
    add(&set, k->token);
    add(&set, k->stale);
    return set;
}

/* The length of the longest form of any secret that starts at t, or 0. */
size_t match_any(const secret_set &set, const unsigned char *t, const unsigned char *end)
{
    size_t best = 0;
    static constexpr form kForms[] = {as_sent, json, percent};
    for (size_t i = 0; i < set.count; i++)
        for (form f : kForms) {
            size_t m = match(set.s[i], set.n[i], t, end, f);
            if (m > best)
                best = m;
        }
    return best;
}

/* One pass over s (n bytes) that replaces, left to right, each form of a
 * secret by the mask; the new length, with *masked telling whether any was
 * found. The text only shrinks (a form has at least 4 bytes), so it is
 * rewritten in place behind the reading point. */
size_t mask_pass(char *s, size_t n, const secret_set &set, bool *masked)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t r = 0, w = 0;
    *masked = false;
    while (r < n) {
        size_t m = match_any(set, u + r, u + n);
        if (m) {
            memcpy(s + w, kMask, kMaskLen);
            w += kMaskLen;
            r += m;
            *masked = true;
        } else {
            s[w++] = s[r++];
        }
    }
    s[w] = '\0';
    return w;
}

/* Masks in place until stable. A pass leaves no form that lies wholly in
 * text it kept, so a further pass can only find one that takes in a mask:
 * it is needed only while some secret holds an asterisk, and each pass that
 * masks shortens the text, so this ends. */
void mask_all(char *s, const secret_set &set)
{
    if (!s || set.count == 0)
        return;
    size_t n = strlen(s);
    bool masked = true;
    while (masked) {
        n = mask_pass(s, n, set, &masked);
        if (!set.star)
            break;
    }
}

} // namespace

void lcjelly_scrub_secrets(char *s, const lcjelly_secrets *k) { mask_all(s, gather(k)); }

void lcjelly_scrub(char *s, const lcjelly_cfg *c, const char *token)
{
    const lcjelly_secrets k{c, token, nullptr};
    lcjelly_scrub_secrets(s, &k);
}

void lcjelly_excerpt(const char *text, const lcjelly_secrets *k, char *out, size_t n)
{
    if (n == 0)
        return;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*p == '\r' || *p == '\n')
        p++;
    const secret_set set = gather(k);
    /* Forms are found before the cut, so none is shown in part; the line
     * is read no further than a form that starts within the excerpt's
     * reach can run, never through a whole body. */
    size_t reach = kMaxLine + set.longest;
    size_t limit = reach + set.longest;
    if (reach < kMaxLine || limit < reach)
        reach = limit = ~size_t{0};
    const unsigned char *end = p;
    while (static_cast<size_t>(end - p) < limit && *end && *end != '\r' && *end != '\n')
        end++;
    const unsigned char *stop = static_cast<size_t>(end - p) < reach ? end : p + reach;
    size_t max = n - 1 < kMaxLine ? n - 1 : kMaxLine;
    size_t w = 0;
    while (p < stop && w < max) {
        size_t m = set.count ? match_any(set, p, end) : 0;
        if (m) {
            for (size_t i = 0; i < kMaskLen && w < max; i++)
                out[w++] = '*';
            p += m;
        } else {
            out[w++] = static_cast<char>(shown(*p++));
        }
    }
    out[w] = '\0';
    if (set.star)
        mask_all(out, set);
}
