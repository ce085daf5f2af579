// SPDX-License-Identifier: MIT
/*
 * found.cpp - the reader of a search's or a shelf's answer (an items page,
 * or the latest shelf's bare array of items) into a short list held to a
 * listing's rules, with the series or album each entry belongs to, and its
 * listing JSON. Stateless; a list belongs to one operation on one thread.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

namespace {

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, text); }

/* A message naming the request: what, then the fixed rest. */
int fail_as(char *msg, size_t mn, const char *what, const char *rest)
{
    if (msg && mn)
        snprintf(msg, mn, "%s%s", what, rest);
    return LCRCH_E_PROTOCOL;
}

/* A string member of at least one byte, or NULL. */
yyjson_val *text_member(yyjson_val *o, const char *k)
{
    yyjson_val *v = yyjson_obj_get(o, k);
    return yyjson_is_str(v) && yyjson_get_len(v) > 0 ? v : nullptr;
}

/* Room for one more "in" beside the items. */
int in_room(lcjelly_found *f)
{
    size_t want = f->items.n + 1;
    if (want <= f->incap)
        return 0;
    size_t cap = f->incap ? f->incap * 2 : 16;
    void *p = realloc(f->in, cap * sizeof *f->in);
    if (!p)
        return -1;
    f->in = static_cast<char **>(p);
    f->incap = cap;
    return 0;
}

/* Keeps one element when it is a new item: 0 (kept or passed over), or -1
 * when memory runs out. */
int keep(yyjson_val *el, lcjelly_found *f)
{
    wire::item_members m;
    wire::scan_item(el, &m);
    if (!wire::id_val_ok(m.id))
        return 0;
    char num[32];
    const char *id = nullptr;
    if (yyjson_is_int(m.id)) {
        snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(m.id)));
        id = num;
    } else {
        id = yyjson_get_str(m.id);
    }
    if (lcjelly_items_has(&f->items, id))
        return 0;
    /* What the entry belongs to comes with it: no request per hit. */
    yyjson_val *in = text_member(el, "SeriesName");
    if (!in)
        in = text_member(el, "Album");
    lcjelly_text in_copy(wire::str_val(in));
    if (in && !in_copy.get())
        return -1;
    lcjelly_item e;
    if (wire::fill_members(&m, &e) != 0)
        return -1;
    if (in_room(f) != 0 || lcjelly_items_add(&f->items, &e) != 0) {
        lcjelly_item_free(&e);
        return -1;
    }
    f->in[f->items.n - 1] = in_copy.release();
    return 0;
}

} // namespace

int lcjelly_parse_found(const char *body, size_t len, lcjelly_found_form form, size_t most,
                        const char *what, lcjelly_found *out, char *msg, size_t mn)
{
    wire::doc d(wire::read_json(body, len));
    yyjson_val *root = d.root();
    yyjson_val *arr = root;
    if (form == LCJELLY_FOUND_PAGE) {
        if (!yyjson_is_obj(root))
            return fail_as(msg, mn, what, " answered something that is not a JSON object");
        arr = yyjson_obj_get(root, "Items");
        if (!yyjson_is_arr(arr))
            return fail_as(msg, mn, what, " answer has no Items array");
    } else if (!yyjson_is_arr(root)) {
        return fail_as(msg, mn, what, " answered something that is not a JSON array");
    }
    if (most > LCJELLY_MAX_ITEMS)
        most = LCJELLY_MAX_ITEMS;
    size_t idx, max;
    yyjson_val *el;
    yyjson_arr_foreach(arr, idx, max, el)
    {
        /* A server that sends more than it was asked for is cut short. */
        if (out->items.n >= most)
            break;
        if (yyjson_is_obj(el) && keep(el, out) != 0)
            return fail(msg, mn, "out of memory");
    }
    return 0;
}

int lcjelly_found_json(lcjelly_buf *b, const lcjelly_found *f, bool with_in)
{
    if (lcjelly_buf_adds(b, "{\"items\":[") != 0)
        return -1;
    for (size_t i = 0; i < f->items.n; i++) {
        if (i && lcjelly_buf_add(b, ",", 1) != 0)
            return -1;
        if (lcjelly_item_json(b, &f->items.v[i]) != 0)
            return -1;
        /* The entry is a listing's with one member more: it goes in place of
         * the closing brace, which an entry object always ends with. */
        if (with_in) {
            b->p[--b->n] = '\0';
            if (lcjelly_buf_adds(b, ",\"in\":") != 0 || lcjelly_buf_json_str(b, f->in[i]) != 0 ||
                lcjelly_buf_add(b, "}", 1) != 0)
                return -1;
        }
        if (b->n > LCJELLY_MAX_LISTING - 2)
            return 1;
    }
    return lcjelly_buf_add(b, "]}", 2);
}

void lcjelly_found_free(lcjelly_found *f)
{
    for (size_t i = 0; f->in && i < f->items.n; i++)
        free(f->in[i]);
    free(f->in);
    lcjelly_items_free(&f->items);
    *f = lcjelly_found{};
}
