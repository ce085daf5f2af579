// SPDX-License-Identifier: MIT
/*
 * items.cpp - the accumulator of a listing (items in arrival order beside an
 * open-addressing set of their ids) and the reader of one /Items page into
 * it. An accumulator belongs to one operation on one thread; nothing here is
 * shared.
 */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

namespace {

constexpr size_t kFirstItems = 64;
constexpr size_t kFirstSlots = 128;

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, text); }

/* Keyed with a secret of the process: a server that could predict where
 * its ids land could put them all in one cluster and make every insertion
 * walk it (quadratic work on the caller's thread). Compared with strcmp, so
 * hashed up to the NUL too. */
uint64_t id_hash(const char *s) { return lcjelly_id_hash(s, strlen(s)); }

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

/* Whether held item i has the id id. A listing written out as it is read
 * holds its ids only in its text, each ended by the closing quote (an id
 * that passed the id rule holds no quote, and the entry goes on well past
 * it). */
bool id_is(const lcjelly_items *acc, size_t i, const char *id)
{
    if (acc->v)
        return strcmp(acc->v[i].id, id) == 0;
    const char *t = acc->text->p + acc->offs[i];
    size_t n = strlen(id);
    return memcmp(t, id, n) == 0 && t[n] == '"';
}

/* The hash of held item i's id. */
uint64_t held_hash(const lcjelly_items *acc, size_t i)
{
    if (acc->v)
        return id_hash(acc->v[i].id);
    char id[LCJELLY_ID_MAX + 1];
    const char *t = acc->text->p + acc->offs[i];
    size_t n = 0;
    while (n < LCJELLY_ID_MAX && t[n] != '"') {
        id[n] = t[n];
        n++;
    }
    id[n] = '\0';
    return id_hash(id);
}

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
        if (slot >> kIndexBits == tag && id_is(acc, (slot & kIndexMask) - 1, id))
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
int set_room(lcjelly_items *acc, size_t n)
{
    size_t need = 2 * n + 2;
    if (acc->hcap >= need)
        return 0;
    if (n >= kIndexMask)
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
            uint64_t h = held_hash(acc, i);
            place(slots, mask, static_cast<size_t>(h), slot_of(i, h));
        }
    }
    free(acc->h);
    acc->h = slots;
    acc->hcap = cap;
    return 0;
}

int set_grow(lcjelly_items *acc) { return set_room(acc, acc->n); }

/* Room for the entries (with their commas) of a listing of at most
 * LCJELLY_MAX_LISTING bytes. */
const size_t kMaxEntries = LCJELLY_MAX_LISTING - lcjelly_listing_frame_len();

/* Texts have no length limit of their own: the listing's size is what
 * bounds the memory a server can make one listing take. Measuring every
 * item exactly would cost a large listing a sixth of its time, so an item
 * is counted at what its texts can make at the most, until one could cross
 * the limit: then the listing is measured (once) and every item after it. */
int count_json(lcjelly_items *acc, const lcjelly_item *e)
{
    size_t comma = acc->n ? 1 : 0;
    if (!acc->json_exact) {
        size_t most = lcjelly_item_json_most(e);
        if (most < kMaxEntries - acc->json) {
            acc->json += most + comma;
            return 0;
        }
        size_t exact = 0;
        for (size_t i = 0; i < acc->n; i++)
            exact += lcjelly_item_json_len(&acc->v[i]) + (i ? 1 : 0);
        acc->json = exact;
        acc->json_exact = 1;
    }
    size_t grows = lcjelly_item_json_len(e) + comma;
    if (grows > kMaxEntries - acc->json)
        return -1;
    acc->json += grows;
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

namespace {

/* Room for `want` id offsets in a streamed listing, doubling from the
 * first size. */
int offs_room(lcjelly_items *acc, size_t want)
{
    if (want <= acc->offcap)
        return 0;
    size_t cap = acc->offcap ? acc->offcap * 2 : kFirstItems;
    while (cap < want)
        cap *= 2;
    if (cap > ~size_t{0} / sizeof *acc->offs)
        return -1;
    void *p = realloc(acc->offs, cap * sizeof *acc->offs);
    if (!p)
        return -1;
    acc->offs = static_cast<size_t *>(p);
    acc->offcap = cap;
    return 0;
}

/* Keeps one item of a listing written out as it is read: its entry goes
 * to out, where its id is found again. */
int keep_written(lcjelly_items *acc, lcjelly_buf *out, const wire::item_members *m, uint64_t h,
                 char *msg, size_t mn)
{
    size_t off = 0;
    if (offs_room(acc, acc->n + 1) != 0 || set_grow(acc) != 0)
        return fail(msg, mn, "out of memory");
    /* Written out, the listing is measured exactly as it grows: an entry
     * that would take it past the bound is refused before it is written. */
    size_t had = out->n;
    int rc = wire::write_members(out, m, acc->n != 0, &off, kMaxEntries - acc->json);
    if (rc != 0)
        return fail(msg, mn, rc > 0 ? "listing is larger than 256 MiB" : "out of memory");
    acc->json += out->n - had;
    acc->text = out;
    acc->offs[acc->n] = off;
    set_put(acc, acc->n, h);
    acc->n++;
    return 0;
}

/* The id of an element about to be read, found and hashed ahead of time so
 * that its slot in the set (rarely in the cache when the set holds many
 * thousands) is on its way while the element before it is written. Only a
 * string id is looked at; NULL when there is none. */
yyjson_val *look_ahead(const lcjelly_items *acc, yyjson_val *el, uint64_t *h)
{
    if (!acc->hcap || !yyjson_is_obj(el))
        return nullptr;
    yyjson_val *idv = yyjson_obj_get(el, "Id");
    if (!yyjson_is_str(idv))
        return nullptr;
    *h = id_hash(yyjson_get_str(idv));
    __builtin_prefetch(&acc->h[static_cast<size_t>(*h) & (acc->hcap - 1)]);
    return idv;
}

} // namespace

namespace wire {

void reserve_listing(lcjelly_items *acc, long long all)
{
    /* A listing written out as it is read learns how many items are coming
     * from its page's total: the id set and the offsets take their room for
     * all of them (never past the item limit) at once, in place of a
     * rebuild and a copy at every doubling. Only a reservation: what
     * cannot be had now grows as items arrive. */
    if (all <= 0)
        return;
    size_t coming = all < LCJELLY_MAX_ITEMS ? static_cast<size_t>(all) : LCJELLY_MAX_ITEMS;
    if (acc->hcap < 2 * coming + 2)
        (void)set_room(acc, coming);
    (void)offs_room(acc, coming);
}

int read_elements(yyjson_val *items, lcjelly_items *acc, lcjelly_buf *out, size_t *count,
                  char *msg, size_t mn)
{
    size_t idx, max;
    yyjson_val *el;
    yyjson_val *ahead = nullptr;
    uint64_t ahead_h = 0;
    yyjson_arr_foreach(items, idx, max, el)
    {
        if (!yyjson_is_obj(el))
            continue;
        ++*count;
        /* One walk finds every member; the id is checked in place (decimal
         * text for an integer) and copied only for an item that is kept. */
        wire::item_members m;
        wire::scan_item(el, &m);
        yyjson_val *idv = m.id;
        char num[32];
        const char *id;
        size_t id_n;
        if (yyjson_is_int(idv)) {
            int k = snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(idv)));
            id = num;
            id_n = k > 0 ? static_cast<size_t>(k) : 0;
        } else if (yyjson_is_str(idv)) {
            id = yyjson_get_str(idv);
            id_n = yyjson_get_len(idv);
        } else {
            continue;
        }
        /* The slot the id hashes to is fetched while the id rule runs: in a
         * set of 100000 ids it is rarely in the cache. */
        uint64_t h = idv == ahead ? ahead_h : id_hash(id);
        if (acc->hcap)
            __builtin_prefetch(&acc->h[static_cast<size_t>(h) & (acc->hcap - 1)]);
        ahead = look_ahead(acc, idx + 1 < max ? unsafe_yyjson_get_next(el) : nullptr, &ahead_h);
        if (!lcjelly_id_ok_n(id, id_n))
            continue;
        if (has_id(acc, id, h))
            continue;
        if (acc->n >= LCJELLY_MAX_ITEMS) {
            if (msg && mn)
                snprintf(msg, mn, "folder has more than %u items", LCJELLY_MAX_ITEMS);
            return LCRCH_E_PROTOCOL;
        }
        if (out) {
            if (int rc = keep_written(acc, out, &m, h, msg, mn); rc != 0)
                return rc;
            continue;
        }
        lcjelly_item e;
        if (wire::fill_members(&m, &e) != 0)
            return fail(msg, mn, "out of memory");
        if (count_json(acc, &e) != 0) {
            lcjelly_item_free(&e);
            return fail(msg, mn, "listing is larger than 256 MiB");
        }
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

} // namespace wire

namespace {

/* Reads one page into acc; with out, each kept item is written to out at
 * once instead of being held (acc then keeps only ids). */
int read_page(yyjson_doc *parsed, lcjelly_items *acc, lcjelly_buf *out, size_t *page_n,
              long long *total, char *msg, size_t mn)
{
    wire::doc d(parsed);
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
    long long all = wire::page_total(wire::num_of(root, "TotalRecordCount", -1));
    if (total)
        *total = all;
    if (out && acc->hcap == 0)
        wire::reserve_listing(acc, all);
    size_t count = 0;
    int rc = wire::read_elements(items, acc, out, &count, msg, mn);
    if (page_n)
        *page_n = count;
    return rc;
}

} // namespace

int lcjelly_parse_items_page(const char *body, size_t len, lcjelly_items *acc, size_t *page_n,
                             long long *total, char *msg, size_t mn)
{
    return read_page(wire::read_json(body, len), acc, nullptr, page_n, total, msg, mn);
}

int lcjelly_parse_items_page_insitu(char *body, size_t len, lcjelly_items *acc,
                                    size_t *page_n, long long *total, char *msg, size_t mn)
{
    return read_page(wire::read_json_insitu(body, len), acc, nullptr, page_n, total, msg, mn);
}

int lcjelly_listing_page(char *body, size_t len, lcjelly_items *seen, lcjelly_buf *out,
                         size_t *page_n, long long *total, char *msg, size_t mn)
{
    const yyjson_alc alc = wire::block_alc(&seen->docs);
    return read_page(wire::read_json_insitu(body, len, &alc), seen, out, page_n, total, msg, mn);
}

lcjelly_listing_mark lcjelly_listing_mark_of(const lcjelly_buf *out, const lcjelly_items *seen)
{
    return lcjelly_listing_mark{out->n, seen->n, seen->json, seen->json_exact};
}

void lcjelly_listing_back(lcjelly_buf *out, lcjelly_items *seen, const lcjelly_listing_mark *m)
{
    assert(!seen->v && m->n <= seen->n && m->text <= out->n);
    out->n = m->text;
    if (out->p)
        out->p[out->n] = '\0';
    seen->n = m->n;
    seen->json = m->json;
    seen->json_exact = m->json_exact;
    /* The set is entered again from the ids left: open addressing has no
     * removal, and this is the rare path. */
    if (seen->hcap) {
        memset(seen->h, 0, seen->hcap * sizeof *seen->h);
        for (size_t i = 0; i < seen->n; i++)
            set_put(seen, i, held_hash(seen, i));
    }
}

void lcjelly_items_free(lcjelly_items *it)
{
    for (size_t i = 0; it->v && i < it->n; i++)
        lcjelly_item_free(&it->v[i]);
    free(it->v);
    free(it->h);
    free(it->offs);
    free(it->docs.p);
    free(it->spare.p);
    *it = lcjelly_items{};
}

/* ---- one item at a time (the readers of search and shelf answers) ------- */

bool lcjelly_items_has(const lcjelly_items *acc, const char *id)
{
    return has_id(acc, id, id_hash(id));
}

int lcjelly_items_add(lcjelly_items *acc, lcjelly_item *e)
{
    if (acc->n >= LCJELLY_MAX_ITEMS || lcjelly_acc_grow(acc, 1) != 0 || set_grow(acc) != 0)
        return -1;
    uint64_t h = id_hash(e->id);
    acc->v[acc->n] = *e;
    set_put(acc, acc->n, h);
    acc->n++;
    *e = lcjelly_item{};
    return 0;
}
