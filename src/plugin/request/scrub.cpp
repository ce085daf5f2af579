// SPDX-License-Identifier: MIT
/*
 * scrub.cpp - masks the call's own secrets (the settings' password, API key
 * and device id, every token the call held or obtained, and a secret the
 * host passed in) in the texts that leave the library: in place in a
 * finished message, and in the one-line excerpt of a server's answer or a
 * transport's error text before that excerpt is cut.
 * Stateless; allocates only for texts beyond a few KiB, and falls back to
 * the position-by-position reading, which allocates nothing, when that
 * fails.
 *
 * A secret is masked in every form a peer writes it in: as sent (and as the
 * excerpt shows it, control and non-ASCII bytes turned into spaces),
 * JSON-escaped (short escapes, or \uXXXX for any character the way .NET
 * servers write them, non-ASCII characters also left raw), and
 * percent-encoded ("%XX" in either case, "+" for a space). The one-sweep
 * search (scrub_find.cpp) finds every form; the position-by-position
 * reading (scrub_match.cpp) is the reference it is tested against, and its
 * fallback.
 */
#include <stdlib.h>
#include <string.h>

#include "lcjelly_request.h"

namespace {

constexpr char kMask[] = "***";
constexpr size_t kMaskLen = 3;
constexpr size_t kMinSecret = 4;
constexpr size_t kMaxLine = 160;
/* The most text one byte of a secret takes in any form: "\u00XX". */
constexpr size_t kFormPerByte = 6;
constexpr size_t kMaxSecrets = LCJELLY_SCRUB_MAX;
/* Starts whose longest match is kept on the stack; beyond, on the heap. */
constexpr size_t kLocalStarts = 1024;
/* Stretches of text near masks a further pass looks at, at the most. */
constexpr size_t kStretches = 16;

/* The secrets of one call that are long enough to be masked. */
struct secret_set : lcjelly_scrub_set {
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
    add(&set, k->issued);
    add(&set, k->carried);
    return set;
}

/* Where a further pass has to look: the starts from which a form can take
 * in a mask the pass before wrote, as a few merged stretches; past
 * kStretches of them, everywhere. */
struct near_masks {
    size_t from[kStretches], to[kStretches];
    size_t count;
    bool everywhere;
    size_t reach; /* bytes of the longest form to look for */

    void add(size_t w)
    {
        size_t lo = w + 1 > reach ? w + 1 - reach : 0, hi = w + kMaskLen;
        if (count && lo <= to[count - 1] + reach)
            to[count - 1] = hi;
        else if (count == kStretches)
            everywhere = true;
        else {
            from[count] = lo;
            to[count++] = hi;
        }
    }
};

/* The longest match at each start of a text (or, given near, at each start
 * near a mask; none elsewhere): found in one sweep, into a table on the
 * stack for a text of ordinary size, else on the heap; where that memory is
 * not to be had, each start is tried the reference way. */
class match_table {
public:
    match_table(const secret_set &set, const unsigned char *t, size_t n, size_t starts,
                const near_masks *near = nullptr)
        : set_(set), t_(t), end_(t + n)
    {
        if (set.count == 0 || starts == 0)
            return;
        best_ = starts <= kLocalStarts ? local_
                                       : static_cast<unsigned *>(malloc(starts * sizeof *best_));
        if (best_ && !(near && !near->everywhere ? find_near(*near, starts)
                                                 : lcjelly_scrub_find(&set, t, n, starts, best_)))
            release();
    }
    ~match_table() { release(); }
    match_table(const match_table &) = delete;
    match_table &operator=(const match_table &) = delete;

    size_t at(size_t i) const
    {
        if (set_.count == 0)
            return 0;
        return best_ ? best_[i] : lcjelly_scrub_match_any(&set_, t_ + i, end_);
    }

private:
    /* Only the starts near a mask are filled in: the pass reads no other. */
    bool find_near(const near_masks &near, size_t starts)
    {
        size_t n = static_cast<size_t>(end_ - t_);
        for (size_t i = 0; i < near.count; i++) {
            size_t a = near.from[i], c = near.to[i] < starts ? near.to[i] : starts;
            size_t b = near.reach < n - c + 1 ? c - 1 + near.reach : n;
            if (a < c && !lcjelly_scrub_find(&set_, t_ + a, b - a, c - a, best_ + a))
                return false;
        }
        return true;
    }
    void release()
    {
        if (best_ != local_)
            free(best_);
        best_ = nullptr;
    }
    const secret_set &set_;
    const unsigned char *t_, *end_;
    unsigned *best_ = nullptr;
    unsigned local_[kLocalStarts];
};

/* One pass over s (n bytes) that replaces, left to right, each form of a
 * secret by the mask; the new length, with *masked telling whether any was
 * found. The text only shrinks (a form has at least 4 bytes), so it is
 * rewritten in place behind the reading point. Given look, only starts near
 * the masks it lists are tried; given wrote, the masks written are listed. */
size_t mask_pass(char *s, size_t n, const secret_set &set, bool *masked,
                 const near_masks *look = nullptr, near_masks *wrote = nullptr)
{
    const match_table found(set, reinterpret_cast<const unsigned char *>(s), n, n, look);
    const bool all = !look || look->everywhere;
    size_t r = 0, w = 0;
    *masked = false;
    for (size_t i = 0; i < (all ? 1 : look->count); i++) {
        size_t from = all ? 0 : look->from[i], to = all || look->to[i] > n ? n : look->to[i];
        if (from > r) {
            memmove(s + w, s + r, from - r);
            w += from - r;
            r = from;
        }
        while (r < to) {
            size_t m = found.at(r);
            if (m) {
                if (wrote)
                    wrote->add(w);
                memcpy(s + w, kMask, kMaskLen);
                w += kMaskLen;
                r += m;
                *masked = true;
            } else {
                s[w++] = s[r++];
            }
        }
    }
    if (r < n)
        memmove(s + w, s + r, n - r);
    w += n - r;
    s[w] = '\0';
    return w;
}

/* Masks in place until stable. A pass leaves no form that lies wholly in
 * text it kept (a start there found none, and the bytes such a form reads
 * are the same), so a further pass can only find one that takes in a mask
 * the pass before wrote, and only near it: it is needed only while some
 * secret holds an asterisk, and each pass that masks shortens the text, so
 * this ends. */
void mask_all(char *s, const secret_set &set)
{
    if (!s || set.count == 0)
        return;
    /* The forms that can take in a mask, which every form reads as
     * asterisks, are those of secrets that hold one. */
    secret_set stars{};
    for (size_t i = 0; i < set.count; i++)
        if (memchr(set.s[i], '*', set.n[i]))
            add(&stars, reinterpret_cast<const char *>(set.s[i]));
    near_masks near[2]{};
    near[0].reach = near[1].reach = stars.longest;
    size_t n = strlen(s);
    bool masked;
    n = mask_pass(s, n, set, &masked, nullptr, stars.count ? &near[0] : nullptr);
    for (int k = 0; masked && stars.count; k ^= 1) {
        near[k ^ 1].count = 0;
        near[k ^ 1].everywhere = false;
        n = mask_pass(s, n, stars, &masked, &near[k], &near[k ^ 1]);
    }
}

} // namespace

void lcjelly_scrub_secrets(char *s, const lcjelly_secrets *k) { mask_all(s, gather(k)); }

void lcjelly_scrub(char *s, const lcjelly_cfg *c, const char *token)
{
    const lcjelly_secrets k{c, token, nullptr, nullptr, nullptr};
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
    const unsigned char *from = p;
    const match_table found(set, from, static_cast<size_t>(end - from),
                            static_cast<size_t>(stop - from));
    while (p < stop && w < max) {
        size_t m = found.at(static_cast<size_t>(p - from));
        if (m) {
            for (size_t i = 0; i < kMaskLen && w < max; i++)
                out[w++] = '*';
            p += m;
        } else {
            out[w++] = static_cast<char>(lcjelly_shown(*p++));
        }
    }
    out[w] = '\0';
    if (set.star)
        mask_all(out, set);
}
