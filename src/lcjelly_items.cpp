/*
 * lcjelly_items.cpp - the accumulator of a listing (items in arrival order
 * beside an open-addressing set of their ids), the reader of one /Items page
 * into it, the listing JSON writer and the exported page renderer. An
 * accumulator belongs to one operation on one thread; nothing here is shared.
 */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_internal.h"
#include "lcjelly_json.h"

namespace {

constexpr size_t kFirstItems = 64;
constexpr size_t kFirstSlots = 128;
constexpr size_t kParseMsg = 256;

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, text); }

/* 64-bit FNV-1a. */
uint64_t id_hash(const char *s)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char *u = reinterpret_cast<const unsigned char *>(s); *u; u++) {
        h ^= *u;
        h *= 1099511628211ull;
    }
    return h;
}

/* A slot is 0 (empty), or an item's index plus one in its low kIndexBits
 * with the low bits of the item's id hash (its tag) above them. The tag
 * settles most probes without reading the item, and lets a rebuild place
 * every entry again without hashing its id anew. */
constexpr unsigned kSlotBits = sizeof(size_t) * 8;
constexpr unsigned kIndexBits = kSlotBits >= 64 ? 32 : 20;
constexpr unsigned kTagBits = kSlotBits - kIndexBits;
constexpr size_t kIndexMask = (size_t{1} << kIndexBits) - 1;

size_t tag_of(uint64_t h) { return static_cast<size_t>(h) & ((size_t{1} << kTagBits) - 1); }

size_t slot_of(size_t idx, uint64_t h) { return (tag_of(h) << kIndexBits) | (idx + 1); }

bool has_id(const lcjelly_items *acc, const char *id, uint64_t h)
{
    if (acc->hcap == 0)
        return false;
    size_t mask = acc->hcap - 1;
    size_t tag = tag_of(h);
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
        size_t slot = acc->h[i];
        if (slot == 0)
            return false;
        if (slot >> kIndexBits == tag && strcmp(acc->v[(slot & kIndexMask) - 1].id, id) == 0)
            return true;
    }
}

void place(size_t *slots, size_t mask, size_t pos, size_t slot)
{
    size_t i = pos & mask;
    while (slots[i] != 0)
        i = (i + 1) & mask;
    slots[i] = slot;
}

void set_put(lcjelly_items *acc, size_t idx, uint64_t h)
{
    place(acc->h, acc->hcap - 1, static_cast<size_t>(h), slot_of(idx, h));
}

/* Keeps the set at most half full once one more item is in. A rebuild
 * enters every held item, also those a caller appended with acc_grow, so
 * the new size doubles as often as that needs (once, when only the page
 * reader adds items). */
int set_grow(lcjelly_items *acc)
{
    size_t need = 2 * acc->n + 2;
    if (acc->hcap >= need)
        return 0;
    if (acc->n >= kIndexMask)
        return -1;
    size_t cap = acc->hcap ? acc->hcap * 2 : kFirstSlots;
    while (cap < need)
        cap *= 2;
    size_t *slots = static_cast<size_t *>(calloc(cap, sizeof *slots));
    if (!slots)
        return -1;
    /* When the set holds every item and the tags are wide enough for the
     * new size, the entries move by their tags; otherwise every item is
     * hashed again. */
    size_t mask = cap - 1;
    size_t held = 0;
    for (size_t i = 0; i < acc->hcap; i++)
        held += acc->h[i] != 0;
    bool by_tag = held == acc->n && (mask >> kTagBits) == 0;
    if (by_tag) {
        for (size_t i = 0; i < acc->hcap; i++)
            if (size_t slot = acc->h[i])
                place(slots, mask, slot >> kIndexBits, slot);
    } else {
        for (size_t i = 0; i < acc->n; i++) {
            uint64_t h = id_hash(acc->v[i].id);
            place(slots, mask, static_cast<size_t>(h), slot_of(i, h));
        }
    }
    free(acc->h);
    acc->h = slots;
    acc->hcap = cap;
    return 0;
}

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

/* Appends one entry object (after a comma when asked) with a single growth:
 * every member is measured first, then written in place. A listing of
 * 100000 entries is built from this, so it makes no call per member. */
int put_item(lcjelly_buf *b, const lcjelly_item *e, bool comma)
{
    const piece name = measure(e->name), id = measure(e->id), parent = measure(e->parent_id),
                title = measure(e->title), type = measure(e->type), media = measure(e->media_type),
                container = measure(e->container), imdb = measure(e->imdb), tmdb = measure(e->tmdb);
    char size_txt[24], year_txt[24];
    size_t size_n = put_dec(size_txt, e->size);
    size_t year_n = e->year ? put_dec(year_txt, e->year) : 0;
    bool available = e->title && e->year;

    size_t total = (comma ? 1 : 0) + len_of(kName) + len_of(kPath) +
                   (e->is_folder ? len_of(kDir) : len_of(kFile)) + len_of(kSize) + size_n +
                   len_of(kId) + len_of(kParent) + len_of(kTitle) +
                   (e->year ? len_of(kYear) + year_n : len_of(kNoYear)) + len_of(kType) +
                   len_of(kMedia) + len_of(kContainer) + len_of(kImdb) + len_of(kTmdb) +
                   (available ? len_of(kAvailable) : len_of(kUnavailable));
    const piece *const strings[] = {&name, &id, &id, &parent, &title, &type, &media, &container, &imdb, &tmdb};
    for (const piece *p : strings)
        total = sat_add(total, p->lit);
    char *w = lcjelly_buf_room(b, total);
    if (!w)
        return -1;
    char *start = w;
    if (comma)
        *w++ = ',';
    w = put(put(w, kName), name);
    w = put(put(w, kPath), id);
    w = e->is_folder ? put(w, kDir) : put(w, kFile);
    w = put(put(w, kSize), size_txt, size_n);
    w = put(put(w, kId), id);
    w = put(put(w, kParent), parent);
    w = put(put(w, kTitle), title);
    w = e->year ? put(put(w, kYear), year_txt, year_n) : put(w, kNoYear);
    w = put(put(w, kType), type);
    w = put(put(w, kMedia), media);
    w = put(put(w, kContainer), container);
    w = put(put(w, kImdb), imdb);
    w = put(put(w, kTmdb), tmdb);
    w = available ? put(w, kAvailable) : put(w, kUnavailable);
    assert(static_cast<size_t>(w - start) == total);
    (void)start;
    lcjelly_buf_commit(b, total);
    return 0;
}

} // namespace

int lcjelly_acc_grow(lcjelly_items *acc, size_t want)
{
    if (want > ~size_t{0} - acc->n)
        return -1;
    size_t need = acc->n + want;
    if (need <= acc->cap)
        return 0;
    size_t cap = acc->cap ? acc->cap : kFirstItems;
    while (cap < need) {
        if (cap > ~size_t{0} / 2)
            return -1;
        cap *= 2;
    }
    if (cap > ~size_t{0} / sizeof(lcjelly_item))
        return -1;
    void *v = realloc(acc->v, cap * sizeof(lcjelly_item));
    if (!v)
        return -1;
    acc->v = static_cast<lcjelly_item *>(v);
    acc->cap = cap;
    return 0;
}

int lcjelly_parse_items_page(const char *body, size_t len, lcjelly_items *acc, size_t *page_n,
                             long long *total, char *msg, size_t mn)
{
    wire::doc d(wire::read_json(body, len));
    if (page_n)
        *page_n = 0;
    if (total)
        *total = -1;
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail(msg, mn, "/Items answered something that is not a JSON object");
    yyjson_val *items = yyjson_obj_get(root, "Items");
    if (!yyjson_is_arr(items))
        return fail(msg, mn, "/Items answer has no Items array");
    if (total)
        *total = wire::num_of(root, "TotalRecordCount", -1);

    size_t count = 0;
    size_t idx, max;
    yyjson_val *el;
    yyjson_arr_foreach(items, idx, max, el)
    {
        if (!yyjson_is_obj(el))
            continue;
        count++;
        if (page_n)
            *page_n = count;
        /* One walk finds every member; the id is checked in place (decimal
         * text for an integer) and copied only for an item that is kept. */
        wire::item_members m;
        wire::scan_item(el, &m);
        yyjson_val *idv = m.id;
        char num[32];
        const char *id;
        if (yyjson_is_int(idv)) {
            snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(idv)));
            id = num;
        } else if (yyjson_is_str(idv)) {
            id = yyjson_get_str(idv);
        } else {
            continue;
        }
        /* The slot the id hashes to is fetched while the id rule runs: in a
         * set of 100000 ids it is rarely in the cache. */
        uint64_t h = id_hash(id);
        if (acc->hcap)
            __builtin_prefetch(&acc->h[static_cast<size_t>(h) & (acc->hcap - 1)]);
        if (!lcjelly_id_ok(id))
            continue;
        if (has_id(acc, id, h))
            continue;
        if (acc->n >= LCJELLY_MAX_ITEMS) {
            if (msg && mn)
                snprintf(msg, mn, "folder has more than %u items", LCJELLY_MAX_ITEMS);
            return LCRCH_E_PROTOCOL;
        }
        lcjelly_item e;
        if (wire::fill_members(&m, &e) != 0)
            return fail(msg, mn, "out of memory");
        if (lcjelly_acc_grow(acc, 1) != 0 || set_grow(acc) != 0) {
            lcjelly_item_free(&e);
            return fail(msg, mn, "out of memory");
        }
        acc->v[acc->n] = e;
        set_put(acc, acc->n, h);
        acc->n++;
    }
    return 0;
}

void lcjelly_items_free(lcjelly_items *it)
{
    for (size_t i = 0; i < it->n; i++)
        lcjelly_item_free(&it->v[i]);
    free(it->v);
    free(it->h);
    *it = lcjelly_items{};
}

int lcjelly_item_json(lcjelly_buf *b, const lcjelly_item *e) { return put_item(b, e, false); }

int lcjelly_items_json(lcjelly_buf *b, const lcjelly_items *it)
{
    if (reserve_listing(b, it->n) != 0 || lit(b, kOpen) != 0)
        return -1;
    for (size_t i = 0; i < it->n; i++)
        if (put_item(b, &it->v[i], i != 0) != 0)
            return -1;
    return lit(b, kClose);
}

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

extern "C" LCJELLY_API int lcjelly_parse_items(const char *body, char *out_json, int cap)
{
    char msg[kParseMsg] = {0};
    int rc = LCRCH_OK;
    lcjelly_buf json{};
    if (!body) {
        rc = fail(msg, sizeof msg, "body is NULL");
    } else {
        lcjelly_items items{};
        lcjelly_items_guard g{&items};
        size_t page_n = 0;
        long long total = -1;
        rc = lcjelly_parse_items_page(body, strlen(body), &items, &page_n, &total, msg,
                                      sizeof msg);
        if (rc == LCRCH_OK && lcjelly_items_json(&json, &items) != 0) {
            lcjelly_buf_free(&json);
            rc = fail(msg, sizeof msg, "out of memory");
        }
    }
    if (rc == LCRCH_OK && out_json && cap > 0) {
        if (json.n + 1 <= static_cast<size_t>(cap)) {
            memcpy(out_json, json.p, json.n + 1);
        } else {
            out_json[0] = '\0';
            rc = LCRCH_E_BUFFER;
            snprintf(msg, sizeof msg, "%s", "output buffer too small");
        }
    }
    /* The listing is the thread's result also when it did not fit. */
    bool rendered = rc == LCRCH_OK || rc == LCRCH_E_BUFFER;
    if (!rendered)
        lcjelly_buf_free(&json);
    lcjelly_publish_take(rc, msg, json.p);
    return rc;
}
