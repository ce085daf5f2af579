// SPDX-License-Identifier: MIT
/*
 * item_reader.h - the wire layer's own shared pieces, for its files only:
 * the one-walk scan of an item object, its conversion into an lcjelly_item,
 * and the cleaning of entry names. The layers above use lcjelly_wire.h.
 */
#ifndef LCJELLY_WIRE_ITEM_READER_H
#define LCJELLY_WIRE_ITEM_READER_H

#include <stddef.h>

#include "lcjelly_json.h"
#include "lcjelly_wire.h"

namespace wire {

/* The first non-empty string member of "ProviderIds" whose key, ASCII
 * folded to lower case, equals want; a copy, or NULL. */
char *provider(yyjson_val *o, const char *want);

/* The first value of each member an item object is read for (NULL when
 * absent), found in one walk over the object. */
struct item_members {
    yyjson_val *id, *name, *folder, *parent, *type, *media, *container, *size, *sources,
        *year, *pids;
};
void scan_item(yyjson_val *it, item_members *m);

/* Whether an id member (an integer, or a string read with its length) passes
 * the id rule. */
bool id_val_ok(yyjson_val *v);

/* Converts one item object into e (emptied first): 0, or -1 when "Id" is
 * missing or memory runs out, with e left empty. The id rule is the
 * caller's to check. fill_members does the same from a finished scan. */
int fill_item(yyjson_val *it, lcjelly_item *e);
int fill_members(const item_members *m, lcjelly_item *e);
/* Appends the entry object of a finished scan to b (after a comma when
 * asked) straight from the document, the same bytes lcjelly_item_json
 * writes for what fill_members makes of it, telling where its id's text
 * starts in b: 0; 1, with nothing written, when it would take more than
 * room bytes; or -1 when "Id" is missing or memory runs out. */
int write_members(lcjelly_buf *b, const item_members *m, bool comma, size_t *id_off, size_t room);

/* ---- a page's items (items.cpp) ------------------------------------------ */

/* A page's "TotalRecordCount" as read with num_of: a negative count says no
 * more than a malformed one, unknown (-1). */
inline long long page_total(long long v) { return v < 0 ? -1 : v; }
/* Reads the elements of the array items into acc, each kept item written to
 * out at once when out is given (acc then keeps only ids), counting every
 * object element on *count: 0, or LCRCH_E_PROTOCOL with the message of the
 * first element refused ("folder has more than %u items", "out of
 * memory", "listing is larger than 256 MiB"). */
int read_elements(yyjson_val *items, lcjelly_items *acc, lcjelly_buf *out, size_t *count,
                  char *msg, size_t mn);
/* Room in a listing written out for the items a page's total announces. */
void reserve_listing(lcjelly_items *acc, long long all);

} // namespace wire

/* ---- entry names (item_text.cpp) ----------------------------------------- */

int lcjelly_utf8_ok(const char *s, size_t n);
/* The cleaned name as a new text of exactly its size (the caller frees it),
 * or NULL when memory runs out. */
char *lcjelly_name_dup(const char *name, const char *fallback);
/* Or in two steps, for room the caller holds: the plan says which text
 * stands in and how long the cleaned name is (size, NUL not counted);
 * lcjelly_name_write writes it and its NUL. The texts must stay as they are
 * in between. */
struct lcjelly_name {
    const char *text;
    size_t n;
    size_t size;
    int cleaned; /* some byte of text is replaced */
};
void lcjelly_name_plan(lcjelly_name *p, const char *name, const char *fallback);
/* The same for a name yyjson read: its strict reading refuses every text
 * that is not well-formed UTF-8 (a lone surrogate escape included), and a
 * string cut at an escaped NUL is still well-formed, so the check is not
 * made again. */
void lcjelly_name_plan_read(lcjelly_name *p, const char *name, const char *fallback);
void lcjelly_name_write(char *out, const lcjelly_name *p);

#endif /* LCJELLY_WIRE_ITEM_READER_H */
