// SPDX-License-Identifier: MIT
/*
 * scrub_find.cpp - finds, in one sweep per form, every text that reads as a
 * secret, so masking costs the text's length (times the few secrets and
 * forms) whatever a server writes. Stateless; allocates only for texts or
 * secrets beyond a few KiB, and says so when that fails.
 *
 * Each form reads the text as a chain of tokens: a byte, an escape ("\n",
 * "\u00e9", a surrogate pair, "%2B"), or a barrier (a backslash or percent
 * sign that starts no escape) that no form runs through. A token reads as
 * the excerpt shows what it stands for: control and non-ASCII bytes as
 * spaces. A form that starts inside an escape reads that escape's body as
 * bytes, so it follows a side chain (an odd backslash of a run, the "u00e9"
 * of an escape) until it rejoins the main chain (within one escape, or at
 * the end of a run of backslashes: together the side chains read each byte
 * about once). The main chain is searched backwards, with the state at
 * each token kept: how much of the secret's end starts there. A side chain
 * is searched forwards on its own; where it rejoins, the secret's rest is
 * checked against that kept state in constant time (the Z-function of the
 * reversed secret).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_request.h"

namespace {

constexpr unsigned char kBarrier = 0; /* no shown byte is 0 */
constexpr size_t kStackArena = 16384;

/* How a chain reads the text; a percent-encoded form reads a "+" as a space
 * for secrets without a "+", as a plus for those without a space. */
enum reading { plain, json, percent_space, percent_plus };

/* One token: the bytes it reads as (none for a barrier) and the text it
 * takes (one byte for a barrier). */
struct token {
    unsigned char b[4];
    unsigned char len;
    unsigned char used;
};

token spaces(unsigned char k, unsigned char used) { return {{' ', ' ', ' ', ' '}, k, used}; }

token one(unsigned char c, unsigned char used) { return {{lcjelly_shown(c), 0, 0, 0}, 1, used}; }

constexpr token kBarrierToken = {{0, 0, 0, 0}, 0, 1};

token json_token(const unsigned char *t, size_t left)
{
    if (left < 2)
        return kBarrierToken;
    static const char kShort[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char *e = kShort; *e; e += 2)
        if (t[1] == static_cast<unsigned char>(e[0]))
            return one(static_cast<unsigned char>(e[1]), 2);
    long u = t[1] == 'u' ? lcjelly_hex4(t + 2, left - 2) : -1;
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF))
        return kBarrierToken;
    if (u < 0x80)
        return one(static_cast<unsigned char>(u), 6);
    if (u < 0xD800 || u > 0xDBFF)
        return spaces(u < 0x800 ? 2 : 3, 6);
    long lo = left >= 12 && t[6] == '\\' && t[7] == 'u' ? lcjelly_hex4(t + 8, left - 8) : -1;
    return lo >= 0xDC00 && lo <= 0xDFFF ? spaces(4, 12) : kBarrierToken;
}

/* Whether b starts anything but a one-byte token in this reading. */
inline bool escapes(reading how, unsigned char b)
{
    return how == json ? b == '\\' : how != plain && (b == '%' || b == '+');
}

token read_token(const unsigned char *t, size_t left, reading how)
{
    if (how == json && *t == '\\')
        return json_token(t, left);
    if (how >= percent_space && *t == '%') {
        if (left < 3 || lcjelly_hex_digit(t[1]) < 0 || lcjelly_hex_digit(t[2]) < 0)
            return kBarrierToken;
        return one(static_cast<unsigned char>(lcjelly_hex_digit(t[1]) << 4 | lcjelly_hex_digit(t[2])), 3);
    }
    if (how == percent_space && *t == '+')
        return one(' ', 1);
    return one(*t, 1);
}

/* The tables of one secret, in the excerpt's view: p (m bytes), its prefix
 * function, and the prefix and Z-functions of r, p reversed. */
template <class I> struct pattern {
    unsigned char *p, *r;
    I *pi_p, *pi_r, *z_r;
    size_t m;
};

template <class I> void prefix_function(const unsigned char *s, size_t m, I *pi)
{
    pi[0] = 0;
    for (size_t i = 1; i < m; i++) {
        size_t k = pi[i - 1];
        while (k > 0 && s[i] != s[k])
            k = pi[k - 1];
        pi[i] = static_cast<I>(s[i] == s[k] ? k + 1 : k);
    }
}

template <class I> void z_function(const unsigned char *s, size_t m, I *z)
{
    z[0] = static_cast<I>(m);
    for (size_t i = 1, l = 0, r = 0; i < m; i++) {
        size_t k = i < r ? (r - i < z[i - l] ? r - i : z[i - l]) : 0;
        while (i + k < m && s[k] == s[i + k])
            k++;
        z[i] = static_cast<I>(k);
        if (i + k > r) {
            l = i;
            r = i + k;
        }
    }
    z[m] = 0;
}

/* The tables of s (m bytes); those for the side chains only if asked. */
template <class I> void prepare(pattern<I> *pt, const unsigned char *s, size_t m, bool sides)
{
    pt->m = m;
    for (size_t i = 0; i < m; i++) {
        pt->p[i] = lcjelly_shown(s[i]);
        pt->r[m - 1 - i] = pt->p[i];
    }
    prefix_function(pt->r, m, pt->pi_r);
    if (!sides)
        return;
    prefix_function(pt->p, m, pt->pi_p);
    z_function(pt->r, m, pt->z_r);
}

/* One form's reading of the text: the main chain from the text's start,
 * as d (dn bytes) with at[k] the text offset of the token that starts at
 * d[k] (kNone inside a token; at[dn] = n) and dix[i] the index in d of the
 * token that starts at text offset i (kNone where no main token starts);
 * g[k] the longest end of the secret that d holds from k; a side chain in
 * q and qat, read as d and at. */
template <class I> struct chains {
    static constexpr I kNone = static_cast<I>(~I{0});
    const unsigned char *t;
    size_t n, starts, dn;
    reading how;
    unsigned *best;
    unsigned char *d, *q, *seen;
    I *at, *dix, *g, *qat;
};

template <class I> void record(chains<I> *c, size_t from, size_t to)
{
    if (from < c->starts && to - from > c->best[from])
        c->best[from] = static_cast<unsigned>(to - from);
}

template <class I> void read_main(chains<I> *c)
{
    if (c->how == plain) {
        /* Every byte is a token of its own: at and dix are the identity. */
        for (size_t i = 0; i < c->n; i++)
            c->d[i] = lcjelly_shown(c->t[i]);
        c->dn = c->n;
        return;
    }
    for (size_t i = 0; i <= c->n; i++)
        c->dix[i] = chains<I>::kNone;
    size_t k = 0;
    for (size_t i = 0; i < c->n;) {
        c->dix[i] = static_cast<I>(k);
        c->at[k] = static_cast<I>(i);
        if (!escapes(c->how, c->t[i])) {
            c->d[k++] = lcjelly_shown(c->t[i++]);
            continue;
        }
        token tk = read_token(c->t + i, c->n - i, c->how);
        if (tk.len == 0) {
            c->d[k++] = kBarrier;
        } else {
            for (unsigned j = 0; j < tk.len; j++) {
                c->d[k + j] = tk.b[j];
                if (j)
                    c->at[k + j] = chains<I>::kNone;
            }
            k += tk.len;
        }
        i += tk.used;
    }
    c->at[k] = static_cast<I>(c->n);
    c->dix[c->n] = static_cast<I>(k);
    c->dn = k;
}

/* Searches the main chain backwards for the reversed secret, keeping the
 * state at every byte in g for the side chains, and records each whole
 * match that starts and ends on a token's edge. Runs of bytes that cannot
 * end the secret are skipped with memrchr. The plain reading, whose every
 * byte is a token and which has no side chain, keeps nothing. */
template <class I, bool kPlain> void search_main(chains<I> *c, const pattern<I> &pt)
{
    const size_t m = pt.m;
    const unsigned char *d = c->d, *r = pt.r;
    const size_t after = pt.pi_r[m - 1]; /* the state after a whole match */
    unsigned *const best = c->best;
    const size_t starts = c->starts;
    if (!kPlain)
        memset(c->g, 0, (c->dn + 1) * sizeof(I));
    size_t s = 0;
    for (size_t i = c->dn; i > 0;) {
        if (s == 0) {
            const void *hit = memrchr(d, r[0], i);
            if (!hit)
                break;
            i = static_cast<size_t>(static_cast<const unsigned char *>(hit) - d);
            if (!kPlain)
                c->g[i] = 1;
            s = 1;
            continue;
        }
        unsigned char b = d[--i];
        if (s == m)
            s = after;
        while (s > 0 && r[s] != b)
            s = pt.pi_r[s - 1];
        if (r[s] == b)
            s++;
        if (kPlain) {
            if (s == m && i < starts && best[i] < m)
                best[i] = static_cast<unsigned>(m);
            continue;
        }
        c->g[i] = static_cast<I>(s);
        if (s == m && c->at[i] != chains<I>::kNone && c->at[i + m] != chains<I>::kNone)
            record(c, c->at[i], c->at[i + m]);
    }
}

/* Reads the side chain from text offset from into q until it rejoins the
 * main chain (its index in d, into *join), meets a barrier or the text's
 * end (kNone). */
template <class I> size_t read_side(chains<I> *c, size_t from, size_t *join)
{
    size_t k = 0, i = from;
    *join = chains<I>::kNone;
    while (i < c->n) {
        if (i != from && c->dix[i] != chains<I>::kNone) {
            *join = c->dix[i];
            break;
        }
        c->seen[i] = 1;
        c->qat[k] = static_cast<I>(i);
        if (!escapes(c->how, c->t[i])) {
            c->q[k++] = lcjelly_shown(c->t[i++]);
            continue;
        }
        token tk = read_token(c->t + i, c->n - i, c->how);
        if (tk.len == 0)
            break;
        for (unsigned j = 0; j < tk.len; j++) {
            c->q[k + j] = tk.b[j];
            if (j)
                c->qat[k + j] = chains<I>::kNone;
        }
        k += tk.len;
        i += tk.used;
    }
    c->qat[k] = static_cast<I>(i);
    return k;
}

/* Every match that starts on a side chain: those within it, found by a
 * forward search, and those that run on into the main chain, one for each
 * end of the side chain that begins the secret (the borders of the search's
 * last state), whose rest the main chain's kept state confirms. */
template <class I> void search_side(chains<I> *c, const pattern<I> &pt, size_t from)
{
    const size_t m = pt.m;
    size_t join;
    size_t qd = read_side(c, from, &join);
    size_t s = 0;
    for (size_t j = 0; j < qd; j++) {
        if (s == m)
            s = pt.pi_p[m - 1];
        while (s > 0 && pt.p[s] != c->q[j])
            s = pt.pi_p[s - 1];
        if (pt.p[s] == c->q[j])
            s++;
        if (s == m && c->qat[j + 1 - m] != chains<I>::kNone && c->qat[j + 1] != chains<I>::kNone)
            record(c, c->qat[j + 1 - m], c->qat[j + 1]);
    }
    if (join == chains<I>::kNone)
        return;
    for (size_t k = s == m ? pt.pi_p[m - 1] : s; k > 0; k = pt.pi_p[k - 1]) {
        size_t rest = m - k, g = c->g[join];
        if (c->qat[qd - k] == chains<I>::kNone || rest > g || pt.z_r[g - rest] < rest ||
            c->at[join + rest] == chains<I>::kNone)
            continue;
        record(c, c->qat[qd - k], c->at[join + rest]);
    }
}

template <class I> void search(chains<I> *c, const pattern<I> &pt)
{
    if (c->how == plain)
        return search_main<I, true>(c, pt);
    search_main<I, false>(c, pt);
    memset(c->seen, 0, c->n);
    for (size_t i = 0; i < c->n; i++)
        if (c->dix[i] == chains<I>::kNone && !c->seen[i])
            search_side(c, pt, i);
}

bool has(const unsigned char *s, size_t n, unsigned char b) { return memchr(s, b, n) != nullptr; }

/* Which secrets a reading serves: percent_space those without a "+",
 * percent_plus those with a "+" and no space; a secret with both, where the
 * text holds a "+", is left to the reference reading, which tries a "+" both
 * ways. */
bool serves(reading how, const unsigned char *s, size_t m, bool text_plus)
{
    bool plus = has(s, m, '+'), space = has(s, m, ' ');
    switch (how) {
    case percent_space:
        return !plus || (space && !text_plus);
    case percent_plus:
        return plus && !space;
    default:
        return true;
    }
}

/* Carves the tables for a text of n bytes and secrets of at most m bytes out
 * of area, or says how many bytes it takes when area is null. */
template <class I> size_t carve(unsigned char *area, size_t n, size_t m, chains<I> *c, pattern<I> *pt)
{
    size_t off = 0;
    auto take = [&](size_t bytes) {
        unsigned char *p = area ? area + off : nullptr;
        off += (bytes + 7) & ~size_t{7};
        return p;
    };
    c->d = take(n);
    c->q = take(n);
    c->seen = take(n);
    c->at = reinterpret_cast<I *>(take((n + 1) * sizeof(I)));
    c->dix = reinterpret_cast<I *>(take((n + 1) * sizeof(I)));
    c->g = reinterpret_cast<I *>(take((n + 1) * sizeof(I)));
    c->qat = reinterpret_cast<I *>(take((n + 1) * sizeof(I)));
    pt->p = take(m);
    pt->r = take(m);
    pt->pi_p = reinterpret_cast<I *>(take(m * sizeof(I)));
    pt->pi_r = reinterpret_cast<I *>(take(m * sizeof(I)));
    pt->z_r = reinterpret_cast<I *>(take((m + 1) * sizeof(I)));
    return off;
}

template <class I>
bool find(const lcjelly_scrub_set *set, const unsigned char *t, size_t n, size_t starts,
          unsigned *best)
{
    size_t m = 0;
    for (size_t i = 0; i < set->count; i++)
        m = set->n[i] > m ? set->n[i] : m;
    chains<I> c{};
    pattern<I> pt{};
    alignas(8) unsigned char local[kStackArena];
    size_t need = carve<I>(nullptr, n, m, &c, &pt);
    unsigned char *area = need <= sizeof local ? local : static_cast<unsigned char *>(malloc(need));
    if (!area)
        return false;
    carve<I>(area, n, m, &c, &pt);
    c.t = t;
    c.n = n;
    c.starts = starts;
    c.best = best;
    bool text_plus = has(t, n, '+'), text_pct = has(t, n, '%');
    /* A reading that meets no escape in the text is the plain one. */
    const bool wanted[] = {true, has(t, n, '\\'), text_pct || text_plus, text_pct};
    for (int how = plain; how <= percent_plus; how++) {
        if (!wanted[how])
            continue;
        c.how = static_cast<reading>(how);
        bool read = false;
        for (size_t i = 0; i < set->count; i++) {
            if (!serves(c.how, set->s[i], set->n[i], text_plus))
                continue;
            if (!read)
                read_main(&c);
            read = true;
            prepare(&pt, set->s[i], set->n[i], c.how != plain);
            search(&c, pt);
        }
    }
    if (area != local)
        free(area);
    return true;
}

} // namespace

bool lcjelly_scrub_find(const lcjelly_scrub_set *set, const unsigned char *t, size_t n,
                        size_t starts, unsigned *best)
{
    memset(best, 0, starts * sizeof *best);
    if (!set || set->count == 0 || n == 0)
        return true;
    size_t m = 0;
    for (size_t i = 0; i < set->count; i++)
        m = set->n[i] > m ? set->n[i] : m;
    bool ok = n < 0xFFFE && m < 0xFFFE ? find<uint16_t>(set, t, n, starts, best)
                                       : n < 0xFFFFFFFEu && m < 0xFFFFFFFEu &&
                                             find<uint32_t>(set, t, n, starts, best);
    if (!ok)
        return false;
    /* A secret with a "+" and a space, where the text holds a "+", read the
     * reference way in its percent-encoded form. */
    if (!has(t, n, '+'))
        return true;
    for (size_t i = 0; i < set->count; i++) {
        if (!has(set->s[i], set->n[i], '+') || !has(set->s[i], set->n[i], ' '))
            continue;
        for (size_t p = 0; p < starts; p++) {
            size_t len = lcjelly_scrub_match(set->s[i], set->n[i], t + p, t + n, LCJELLY_FORM_PERCENT);
            if (len > best[p])
                best[p] = static_cast<unsigned>(len);
        }
    }
    return true;
}
