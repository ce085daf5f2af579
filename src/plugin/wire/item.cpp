// SPDX-License-Identifier: MIT
/*
 * item.cpp - the conversion of one server item object into an lcjelly_item
 * (one walk over its members, its texts packed into one block), and the
 * reader of a single-item answer. Stateless; works on the caller's data only.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

using wire::bool_val;
using wire::num_val;
using wire::str_val;

namespace {

constexpr int kMinYear = 1800;
constexpr int kMaxYear = 9999;

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, text); }

bool is(const char *k, const char *lit, size_t n) { return memcmp(k, lit, n) == 0; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool key_is(yyjson_val *key, const char *want, size_t wn)
{
    if (yyjson_get_len(key) != wn)
        return false;
    const char *k = yyjson_get_str(key);
    for (size_t i = 0; i < wn; i++)
        if (lower(k[i]) != want[i])
            return false;
    return true;
}

/* Walks "ProviderIds" once for every wanted name: out[i] receives the first
 * non-empty string value whose folded key equals want[i]. */
void provider_vals(yyjson_val *pids, const char *const *want, const size_t *wn, yyjson_val **out,
                   size_t count)
{
    size_t idx, max;
    yyjson_val *k, *v;
    if (!yyjson_is_obj(pids))
        return;
    yyjson_obj_foreach(pids, idx, max, k, v)
    {
        if (!yyjson_is_str(v) || yyjson_get_len(v) == 0)
            continue;
        for (size_t i = 0; i < count; i++)
            if (!out[i] && key_is(k, want[i], wn[i]))
                out[i] = v;
    }
}

/* A text of an item object before it is copied. yyjson ends every string
 * with a NUL, so a slice reads as a C string just as its copy will. */
struct slice {
    const char *s;
    size_t n;
};

slice str_slice(yyjson_val *v)
{
    size_t n = yyjson_get_len(v);
    if (!yyjson_is_str(v) || n == 0)
        return slice{nullptr, 0};
    return slice{yyjson_get_str(v), n};
}

/* An id member as text: an integer is written into num. */
slice id_slice(yyjson_val *v, char (&num)[32])
{
    if (yyjson_is_int(v)) {
        int n = snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(v)));
        return n > 0 ? slice{num, static_cast<size_t>(n)} : slice{nullptr, 0};
    }
    return str_slice(v);
}

/* Every text of one item. */
struct item_texts {
    char num_id[32], num_parent[32];
    slice id, title, parent, type, media, container, imdb, tmdb;
};

/* Copies the texts into one block owned by the record: one allocation per
 * item instead of up to nine, for listings of many thousands. -1 when the
 * block cannot be had (nothing is set then). */
int pack(const item_texts &t, lcjelly_item *e)
{
    const slice *const parts[] = {&t.id, &t.title, &t.parent, &t.type, &t.media, &t.container,
                                  &t.imdb, &t.tmdb};
    char **const fields[] = {&e->id, &e->title, &e->parent_id, &e->type, &e->media_type,
                             &e->container, &e->imdb, &e->tmdb};
    lcjelly_name name;
    lcjelly_name_plan_read(&name, t.title.s, t.id.s);
    /* Mostly the name is the title as it stands: then it is the title's
     * text (read as a C string, the two cannot differ). */
    bool same = name.text == t.title.s && !name.cleaned;
    size_t total = same ? 0 : name.size + 1;
    for (const slice *p : parts)
        if (p->s)
            total += p->n + 1;
    char *block = static_cast<char *>(malloc(total));
    if (!block)
        return -1;
    char *w = block;
    for (size_t i = 0; i < sizeof parts / sizeof *parts; i++) {
        if (!parts[i]->s)
            continue;
        memcpy(w, parts[i]->s, parts[i]->n);
        *fields[i] = w;
        w += parts[i]->n;
        *w++ = '\0';
    }
    if (same) {
        e->name = e->title;
    } else {
        lcjelly_name_write(w, &name);
        e->name = w;
    }
    e->strings = block;
    e->text_bytes = 0;
    for (const slice *p : parts)
        e->text_bytes += p->n;
    e->text_bytes += same ? t.title.n : name.size;
    return 0;
}

/* The same texts each in a copy of its own, the way out when one block
 * cannot be had. A text that was sent but could not be copied fails the
 * item: a record without it would be a wrong answer, not a smaller one. */
int copy_each(const item_texts &t, lcjelly_item *e)
{
    const slice *const parts[] = {&t.id, &t.title, &t.parent, &t.type, &t.media, &t.container,
                                  &t.imdb, &t.tmdb};
    char **const fields[] = {&e->id, &e->title, &e->parent_id, &e->type, &e->media_type,
                             &e->container, &e->imdb, &e->tmdb};
    for (size_t i = 0; i < sizeof parts / sizeof *parts; i++)
        if (parts[i]->s && !(*fields[i] = lcjelly_strndup(parts[i]->s, parts[i]->n)))
            return -1;
    e->name = lcjelly_name_dup(e->title, e->id);
    if (!e->name)
        return -1;
    e->text_bytes = strlen(e->name);
    for (const slice *p : parts)
        e->text_bytes += p->n;
    return 0;
}

long long item_size(const wire::item_members &m, int is_folder)
{
    /* A folder's own "Size" does not describe one playable file, so only a
     * media source it carries can give it a size. */
    long long size = is_folder ? -1 : num_val(m.size, -1);
    if (size < 0 && yyjson_is_arr(m.sources) && yyjson_arr_size(m.sources) > 0) {
        yyjson_val *first = yyjson_arr_get_first(m.sources);
        if (yyjson_is_obj(first))
            size = wire::num_of(first, "Size", -1);
    }
    return size < -1 ? -1 : size;
}

} // namespace

namespace wire {

char *provider(yyjson_val *o, const char *want)
{
    yyjson_val *v = nullptr;
    size_t wn = strlen(want);
    provider_vals(yyjson_obj_get(o, "ProviderIds"), &want, &wn, &v, 1);
    return str_val(v);
}

/* Later duplicates of a key are ignored. */
void scan_item(yyjson_val *o, item_members *m)
{
    *m = item_members{};
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(o, idx, max, key, val)
    {
        const char *k = yyjson_get_str(key);
        yyjson_val **slot = nullptr;
        switch (yyjson_get_len(key)) {
        case 2:
            if (is(k, "Id", 2))
                slot = &m->id;
            break;
        case 4:
            if (is(k, "Name", 4))
                slot = &m->name;
            else if (is(k, "Type", 4))
                slot = &m->type;
            else if (is(k, "Size", 4))
                slot = &m->size;
            break;
        case 8:
            if (is(k, "IsFolder", 8))
                slot = &m->folder;
            else if (is(k, "ParentId", 8))
                slot = &m->parent;
            break;
        case 9:
            if (is(k, "MediaType", 9))
                slot = &m->media;
            else if (is(k, "Container", 9))
                slot = &m->container;
            break;
        case 11:
            if (is(k, "ProviderIds", 11))
                slot = &m->pids;
            break;
        case 12:
            if (is(k, "MediaSources", 12))
                slot = &m->sources;
            break;
        case 14:
            if (is(k, "ProductionYear", 14))
                slot = &m->year;
            break;
        default:
            break;
        }
        if (slot && !*slot)
            *slot = val;
    }
}

bool id_val_ok(yyjson_val *v)
{
    char num[32];
    slice id = id_slice(v, num);
    return lcjelly_id_ok_n(id.s, id.n) != 0;
}

int fill_item(yyjson_val *it, lcjelly_item *e)
{
    item_members m;
    scan_item(it, &m);
    return fill_members(&m, e);
}

/* Reads an item's texts (slices of the document, or of t's number room) and
 * its other fields into e; -1 when it has no id. */
static int read_members(const item_members &m, item_texts &t, lcjelly_item *e)
{
    *e = lcjelly_item{};
    t.id = id_slice(m.id, t.num_id);
    if (!t.id.s)
        return -1;
    t.title = str_slice(m.name);
    t.parent = id_slice(m.parent, t.num_parent);
    t.type = str_slice(m.type);
    t.media = str_slice(m.media);
    t.container = str_slice(m.container);
    static const char *const kWant[] = {"imdb", "tmdb"};
    static const size_t kWantLen[] = {4, 4};
    yyjson_val *pids[2] = {nullptr, nullptr};
    provider_vals(m.pids, kWant, kWantLen, pids, 2);
    t.imdb = str_slice(pids[0]);
    t.tmdb = str_slice(pids[1]);

    e->is_folder = bool_val(m.folder);
    e->size = item_size(m, e->is_folder);
    long long year = num_val(m.year, 0);
    e->year = year >= kMinYear && year <= kMaxYear ? static_cast<int>(year) : 0;
    return 0;
}

int fill_members(const item_members *mp, lcjelly_item *e)
{
    item_texts t;
    if (read_members(*mp, t, e) != 0)
        return -1;
    if (pack(t, e) == 0 || copy_each(t, e) == 0)
        return 0;
    lcjelly_item_free(e);
    return -1;
}

int write_members(lcjelly_buf *b, const item_members *mp, bool comma, size_t *id_off, size_t room)
{
    item_texts t;
    lcjelly_item e;
    if (read_members(*mp, t, &e) != 0)
        return -1;
    /* The record borrows the document's texts for as long as it is written:
     * each is a C string ending where its copy would (yyjson ends every
     * string with a NUL), so the entry comes out byte for byte the same. */
    const slice *const parts[] = {&t.id, &t.title, &t.parent, &t.type, &t.media, &t.container,
                                  &t.imdb, &t.tmdb};
    char **const fields[] = {&e.id, &e.title, &e.parent_id, &e.type, &e.media_type,
                             &e.container, &e.imdb, &e.tmdb};
    for (size_t i = 0; i < sizeof parts / sizeof *parts; i++)
        *fields[i] = const_cast<char *>(parts[i]->s);
    lcjelly_item_bounds bd{t.id.n,   0,           t.title.n,  t.parent.n, t.type.n,
                           t.media.n, t.container.n, t.imdb.n, t.tmdb.n};
    lcjelly_name name;
    lcjelly_name_plan_read(&name, t.title.s, t.id.s);
    bd.name = name.size;
    /* A usable name is at most 1024 bytes, each cleaned into at most three;
     * a stand-in is an item id or "item". */
    char cleaned[3 * 1024 + 1];
    lcjelly_text big;
    if (name.text == t.title.s && !name.cleaned) {
        e.name = e.title;
    } else {
        char *w = cleaned;
        if (name.size >= sizeof cleaned) {
            big.reset(static_cast<char *>(malloc(name.size + 1)));
            if (!(w = big.get()))
                return -1;
        }
        lcjelly_name_write(w, &name);
        e.name = w;
    }
    return lcjelly_entry_json(b, &e, comma, id_off, &bd, room);
}

} // namespace wire

int lcjelly_parse_item(const char *body, size_t len, lcjelly_item *out, char *msg, size_t mn)
{
    *out = lcjelly_item{};
    wire::doc d(wire::read_json(body, len));
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail(msg, mn, "item answer is not a JSON object");
    if (!wire::id_val_ok(yyjson_obj_get(root, "Id")))
        return fail(msg, mn, "item answer has no valid Id");
    if (wire::fill_item(root, out) != 0)
        return fail(msg, mn, "out of memory");
    return 0;
}

void lcjelly_item_free(lcjelly_item *e)
{
    if (e->strings) {
        free(e->strings);
        *e = lcjelly_item{};
        return;
    }
    free(e->id);
    free(e->name);
    free(e->title);
    free(e->parent_id);
    free(e->type);
    free(e->media_type);
    free(e->container);
    free(e->imdb);
    free(e->tmdb);
    *e = lcjelly_item{};
}
