// SPDX-License-Identifier: MIT
/*
 * listing.cpp - the listing JSON written from an accumulator: every entry
 * measured first and written with one growth of the buffer, and the whole
 * listing's least size reserved up front. Stateless.
 */
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_wire.h"

namespace {

/* Decimal text of v into out (at least 21 bytes); returns its length. */
size_t put_dec(char *out, long long v)
{
    char tmp[20];
    size_t k = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    do {
        tmp[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    size_t n = 0;
    if (v < 0)
        out[n++] = '-';
    while (k)
        out[n++] = tmp[--k];
    return n;
}

template <size_t N> [[nodiscard]] int lit(lcjelly_buf *b, const char (&s)[N])
{
    return lcjelly_buf_add(b, s, N - 1);
}

/* One string member of an entry: its text, length and literal length. */
struct piece {
    const char *s;
    size_t n;
    size_t lit;
};

piece measure(const char *s)
{
    piece p{s, s ? strlen(s) : 0, 0};
    p.lit = lcjelly_json_str_len(p.s, p.n);
    return p;
}

piece measure(const char *s, size_t bound)
{
    piece p{s, 0, 0};
    p.lit = lcjelly_json_cstr_len(s, bound, &p.n);
    return p;
}

/* Every text of an entry measured, in one pass each when bounds are known. */
struct pieces {
    piece name, id, parent, title, type, media, container, imdb, tmdb;
};

pieces measure_all(const lcjelly_item *e, const lcjelly_item_bounds *bd)
{
    pieces p;
    if (!bd) {
        p.name = measure(e->name);
        p.title = e->title == e->name ? p.name : measure(e->title);
        p.id = measure(e->id), p.parent = measure(e->parent_id), p.type = measure(e->type);
        p.media = measure(e->media_type), p.container = measure(e->container);
        p.imdb = measure(e->imdb), p.tmdb = measure(e->tmdb);
        return p;
    }
    p.name = measure(e->name, bd->name);
    p.title = e->title == e->name ? p.name : measure(e->title, bd->title);
    p.id = measure(e->id, bd->id), p.parent = measure(e->parent_id, bd->parent_id);
    p.type = measure(e->type, bd->type), p.media = measure(e->media_type, bd->media_type);
    p.container = measure(e->container, bd->container);
    p.imdb = measure(e->imdb, bd->imdb), p.tmdb = measure(e->tmdb, bd->tmdb);
    return p;
}

/* Sums that would wrap stick at the largest size, so the room for them is
 * refused. */
size_t sat_add(size_t a, size_t b) { return a > ~size_t{0} - b ? ~size_t{0} : a + b; }

template <size_t N> constexpr size_t len_of(const char (&)[N]) { return N - 1; }

template <size_t N> char *put(char *w, const char (&s)[N])
{
    memcpy(w, s, N - 1);
    return w + N - 1;
}

char *put(char *w, const piece &p) { return lcjelly_json_str_put(w, p.s, p.n, p.lit); }

char *put(char *w, const char *s, size_t n)
{
    memcpy(w, s, n);
    return w + n;
}

constexpr char kName[] = "{\"name\":";
constexpr char kPath[] = ",\"path\":";
constexpr char kDir[] = ",\"folder\":true,\"kind\":\"dir\"";
constexpr char kFile[] = ",\"folder\":false,\"kind\":\"file\"";
constexpr char kSize[] = ",\"size\":";
constexpr char kId[] = ",\"mtime_ms\":-1,\"id\":";
constexpr char kParent[] = ",\"parent_id\":";
constexpr char kTitle[] = ",\"title\":";
constexpr char kYear[] = ",\"year\":";
constexpr char kNoYear[] = ",\"year\":null";
constexpr char kType[] = ",\"type\":";
constexpr char kMedia[] = ",\"media_type\":";
constexpr char kContainer[] = ",\"container\":";
constexpr char kImdb[] = ",\"imdb\":";
constexpr char kTmdb[] = ",\"tmdb\":";
constexpr char kAvailable[] = ",\"available\":true}";
constexpr char kUnavailable[] = ",\"available\":false}";

constexpr size_t smaller(size_t a, size_t b) { return a < b ? a : b; }

/* The shortest entry object there can be: every choice at its shortest,
 * one-digit numbers and empty strings. */
constexpr size_t kMinEntry =
    len_of(kName) + len_of(kPath) + smaller(len_of(kDir), len_of(kFile)) + len_of(kSize) + 1 +
    len_of(kId) + len_of(kParent) + len_of(kTitle) + smaller(len_of(kYear) + 1, len_of(kNoYear)) +
    len_of(kType) + len_of(kMedia) + len_of(kContainer) + len_of(kImdb) + len_of(kTmdb) +
    smaller(len_of(kAvailable), len_of(kUnavailable)) + 10 * 2;
constexpr char kOpen[] = "{\"items\":[";
constexpr char kClose[] = "]}";

/* Grows the buffer once for what a listing of n entries takes at the least.
 * Being no more than the listing will need, it leaves the capacity where
 * appending piece by piece would, without the copies of the steps between. */
int reserve_listing(lcjelly_buf *b, size_t n)
{
    if (n > (~size_t{0} - len_of(kOpen) - len_of(kClose)) / (kMinEntry + 1))
        return -1;
    return lcjelly_buf_room(b, len_of(kOpen) + n * (kMinEntry + 1) + len_of(kClose) - (n ? 1 : 0))
               ? 0
               : -1;
}

/* Everything an entry object is written from, measured: its length is
 * known before a byte is written. */
struct entry_plan {
    piece name, id, parent, title, type, media, container, imdb, tmdb;
    char size_txt[24], year_txt[24];
    size_t size_n, year_n;
    bool available;
    size_t total; /* without a leading comma */
};

void plan(const lcjelly_item *e, entry_plan *p, const lcjelly_item_bounds *bounds = nullptr)
{
    /* Mostly the name is the title's very text: measured once then. */
    const pieces all = measure_all(e, bounds);
    p->name = all.name;
    p->id = all.id;
    p->parent = all.parent;
    p->title = all.title;
    p->type = all.type;
    p->media = all.media;
    p->container = all.container;
    p->imdb = all.imdb;
    p->tmdb = all.tmdb;
    p->size_n = put_dec(p->size_txt, e->size);
    p->year_n = e->year ? put_dec(p->year_txt, e->year) : 0;
    p->available = e->title && e->year;
    size_t total = len_of(kName) + len_of(kPath) + (e->is_folder ? len_of(kDir) : len_of(kFile)) +
                   len_of(kSize) + p->size_n + len_of(kId) + len_of(kParent) + len_of(kTitle) +
                   (e->year ? len_of(kYear) + p->year_n : len_of(kNoYear)) + len_of(kType) +
                   len_of(kMedia) + len_of(kContainer) + len_of(kImdb) + len_of(kTmdb) +
                   (p->available ? len_of(kAvailable) : len_of(kUnavailable));
    const piece *const strings[] = {&p->name, &p->id, &p->id, &p->parent, &p->title,
                                    &p->type, &p->media, &p->container, &p->imdb, &p->tmdb};
    for (const piece *s : strings)
        total = sat_add(total, s->lit);
    p->total = total;
}

/* Appends one entry object (after a comma when asked) with a single growth:
 * every member is measured first, then written in place. A listing of
 * 100000 entries is built from this, so it makes no call per member. */
int put_item(lcjelly_buf *b, const lcjelly_item *e, bool comma, size_t *id_off = nullptr,
             const lcjelly_item_bounds *bounds = nullptr, size_t room = ~size_t{0})
{
    entry_plan p;
    plan(e, &p, bounds);
    size_t total = sat_add(p.total, comma ? 1 : 0);
    if (total > room)
        return 1;
    char *w = lcjelly_buf_room(b, total);
    if (!w)
        return -1;
    char *start = w;
    if (comma)
        *w++ = ',';
    w = put(put(w, kName), p.name);
    w = put(w, kPath);
    if (id_off)
        *id_off = static_cast<size_t>(w - b->p) + 1; /* past the opening quote */
    w = put(w, p.id);
    w = e->is_folder ? put(w, kDir) : put(w, kFile);
    w = put(put(w, kSize), p.size_txt, p.size_n);
    w = put(put(w, kId), p.id);
    w = put(put(w, kParent), p.parent);
    w = put(put(w, kTitle), p.title);
    w = e->year ? put(put(w, kYear), p.year_txt, p.year_n) : put(w, kNoYear);
    w = put(put(w, kType), p.type);
    w = put(put(w, kMedia), p.media);
    w = put(put(w, kContainer), p.container);
    w = put(put(w, kImdb), p.imdb);
    w = put(put(w, kTmdb), p.tmdb);
    w = p.available ? put(w, kAvailable) : put(w, kUnavailable);
    assert(static_cast<size_t>(w - start) == total);
    (void)start;
    lcjelly_buf_commit(b, total);
    return 0;
}

} // namespace

int lcjelly_item_json(lcjelly_buf *b, const lcjelly_item *e) { return put_item(b, e, false); }

int lcjelly_entry_json(lcjelly_buf *b, const lcjelly_item *e, bool comma, size_t *id_off,
                       const lcjelly_item_bounds *bounds, size_t room)
{
    return put_item(b, e, comma, id_off, bounds, room);
}

size_t lcjelly_item_json_len(const lcjelly_item *e)
{
    entry_plan p;
    plan(e, &p);
    return p.total;
}

size_t lcjelly_listing_frame_len(void) { return len_of(kOpen) + len_of(kClose); }

size_t lcjelly_item_json_most(const lcjelly_item *e)
{
    /* Each byte of a text takes at most six in the listing ("\u00XX");
     * what does not come from the texts is at most kFixed: the fixed
     * fragments at their longest, the quotes or "null" of each string,
     * both numbers at their longest, and the id written twice more (path
     * and id; it is plain digits, letters and hyphens). */
    constexpr size_t kFixed = len_of(kName) + len_of(kPath) + len_of(kFile) + len_of(kSize) + 20 +
                              len_of(kId) + len_of(kParent) + len_of(kTitle) + len_of(kYear) + 4 +
                              len_of(kType) + len_of(kMedia) + len_of(kContainer) + len_of(kImdb) +
                              len_of(kTmdb) + len_of(kUnavailable) + 10 * 4 + 2 * 36;
    constexpr size_t kPerByte = 6;
    if (e->text_bytes > (~size_t{0} - kFixed) / kPerByte)
        return ~size_t{0};
    return e->text_bytes * kPerByte + kFixed;
}

int lcjelly_items_json(lcjelly_buf *b, const lcjelly_items *it)
{
    if (reserve_listing(b, it->n) != 0 || lit(b, kOpen) != 0)
        return -1;
    for (size_t i = 0; i < it->n; i++)
        if (put_item(b, &it->v[i], i != 0) != 0)
            return -1;
    return lit(b, kClose);
}

int lcjelly_listing_open(lcjelly_buf *b) { return lit(b, kOpen); }

int lcjelly_listing_close(lcjelly_buf *b) { return lit(b, kClose); }

int lcjelly_items_json_drain(lcjelly_buf *b, lcjelly_items *it)
{
    /* The id set has done its work; each entry is released as soon as it
     * is written, so the items and the growing listing are never both
     * held whole. */
    free(it->h);
    it->h = nullptr;
    it->hcap = 0;
    int rc = reserve_listing(b, it->n);
    if (rc == 0)
        rc = lit(b, kOpen);
    for (size_t i = 0; i < it->n; i++) {
        if (rc == 0)
            rc = put_item(b, &it->v[i], i != 0);
        lcjelly_item_free(&it->v[i]);
    }
    if (rc == 0)
        rc = lit(b, kClose);
    lcjelly_items_free(it);
    return rc;
}
