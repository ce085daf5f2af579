// SPDX-License-Identifier: MIT
/*
 * lcjelly_wire.h - the server's answers as the library's records, and the
 * listing JSON made of them: the item model and the item id rule, the
 * accumulator of a listing with its page reader and writer, and the readers
 * of the sign-in, server-information and playback answers and of the entry a
 * host hands back. Pure functions of their input; no state, no lock.
 */
#ifndef LCJELLY_WIRE_H
#define LCJELLY_WIRE_H

#include <stddef.h>

#include "lcjelly_base.h"

#define LCJELLY_MAX_ITEMS 100000u
/* The longest text lcjelly_id_ok accepts. */
#define LCJELLY_ID_MAX 36u
/* The most listing JSON one listing may make, in bytes. */
#define LCJELLY_MAX_LISTING (256u * 1024u * 1024u)

/* ---- the item model (item.cpp, item_text.cpp) ---------------------------- */

struct lcjelly_item {
    char *id;
    char *name; /* cleaned display name */
    char *title;
    char *parent_id;
    char *type;
    char *media_type;
    char *container;
    char *imdb;
    char *tmdb;
    int is_folder;
    int year;       /* 0: none */
    long long size; /* -1: none */
    /* NULL: each text above is a heap copy of its own. Otherwise the one
     * block that holds all of them (the item reader packs a record so; name
     * may then be the very text of title), and the only thing
     * lcjelly_item_free releases. */
    char *strings;
    /* Bytes of the texts above (name counted also when it is title's), as
     * the item reader read them; 0 for a record made otherwise. */
    size_t text_bytes;
};

/* 1 when id is an item id the server can have written: 1 to 20 decimal
 * digits, 32 hex digits, or the 36-character dashed form. */
int lcjelly_id_ok(const char *id);
/* The same rule for a counted text, as a JSON string arrives: a NUL inside
 * it (an escaped \u0000) fails, where the C string would end early. */
int lcjelly_id_ok_n(const char *id, size_t n);
int lcjelly_parse_item(const char *body, size_t len, lcjelly_item *out, char *msg,
                       size_t mn);
void lcjelly_item_free(lcjelly_item *e);

/* ---- a listing (items.cpp, listing.cpp) ---------------------------------- */

struct lcjelly_items {
    lcjelly_item *v;
    size_t n;
    size_t cap;
    size_t *h; /* open-addressing id set: 0 empty, else index + 1 (and a tag of
                * the id's hash in the high bits, see items.cpp) */
    size_t hcap;
    /* A listing written out as its pages are read keeps no items (v stays
     * empty): item i's id is its text in that listing, at text->p +
     * offs[i] up to the closing quote (offcap records at offs). */
    const lcjelly_buf *text;
    size_t *offs;
    size_t offcap;
    /* Bytes of listing JSON the items the page reader added make, with the
     * commas between them, kept below LCJELLY_MAX_LISTING as they arrive:
     * at the most (from their texts' sizes) until an item could cross the
     * limit, exactly (json_exact) from then on. */
    size_t json;
    int json_exact;
    /* A listing written out as it is read: the block its pages' documents
     * are read into, one after another. */
    lcjelly_doc_block docs;
};

int lcjelly_parse_items_page(const char *body, size_t len, lcjelly_items *acc,
                             size_t *page_n, long long *total, char *msg, size_t mn);
/* The same, reading body in place: it must be writable and followed by
 * wire::kInsituPad zero bytes (a collected answer's body is), and holds no
 * longer the page's text afterwards. Accepts and refuses what the above does. */
int lcjelly_parse_items_page_insitu(char *body, size_t len, lcjelly_items *acc,
                                    size_t *page_n, long long *total, char *msg, size_t mn);
/* The same reading in place, for a listing written out as it is read: each
 * item kept (by the same rules, against the ids in seen) is appended to out
 * at once as its entry object, after a comma unless it is the first, and
 * only its id is kept in seen. out is a listing opened with
 * lcjelly_listing_open; lcjelly_listing_close ends it. */
int lcjelly_listing_page(char *body, size_t len, lcjelly_items *seen, lcjelly_buf *out,
                         size_t *page_n, long long *total, char *msg, size_t mn);
[[nodiscard]] int lcjelly_listing_open(lcjelly_buf *b);
[[nodiscard]] int lcjelly_listing_close(lcjelly_buf *b);
[[nodiscard]] int lcjelly_acc_grow(lcjelly_items *acc, size_t want);
void lcjelly_items_free(lcjelly_items *it);
[[nodiscard]] int lcjelly_item_json(lcjelly_buf *b, const lcjelly_item *e);
/* For a record whose texts are borrowed: how far each may run at most (it
 * ends at its NUL, found within that many bytes and one more), so each is
 * measured in one pass. */
struct lcjelly_item_bounds {
    size_t id, name, title, parent_id, type, media_type, container, imdb, tmdb;
};
/* The same after a comma when asked, telling where in b the text of the
 * entry's "path" (its id) starts; bounds may be NULL. Written only when it
 * takes (with its comma) at most room bytes: 1, with b unchanged, when it
 * would take more. */
[[nodiscard]] int lcjelly_entry_json(lcjelly_buf *b, const lcjelly_item *e, bool comma,
                                     size_t *id_off, const lcjelly_item_bounds *bounds,
                                     size_t room);
/* The length of e's entry object, and of the listing's own text around the
 * entries. */
size_t lcjelly_item_json_len(const lcjelly_item *e);
size_t lcjelly_listing_frame_len(void);
/* The most e's entry object can take, from its text_bytes alone. */
size_t lcjelly_item_json_most(const lcjelly_item *e);
[[nodiscard]] int lcjelly_items_json(lcjelly_buf *b, const lcjelly_items *it);
/* As lcjelly_items_json, releasing each item once it is written; the
 * accumulator is empty afterwards, whatever the result. */
[[nodiscard]] int lcjelly_items_json_drain(lcjelly_buf *b, lcjelly_items *it);

struct lcjelly_items_guard {
    lcjelly_items *it;
    ~lcjelly_items_guard() { lcjelly_items_free(it); }
};

/* ---- other answers (answers.cpp) ----------------------------------------- */

struct lcjelly_info {
    char *id;
    char *name;
    char *version;
    char *product;
};

struct lcjelly_playback {
    int sources;
    long long size;
    char *container;
    char *source_id;
    /* The first media source is a live stream: the server must open it
     * before it plays ("RequiresOpening"), and it has no end
     * ("IsInfiniteStream"; size is then -1). */
    int requires_opening;
    int infinite;
};

int lcjelly_parse_auth(const char *body, size_t len, char **token, char **user_id,
                       char *msg, size_t mn);
int lcjelly_parse_info(const char *body, size_t len, lcjelly_info *out, char *msg,
                       size_t mn);
int lcjelly_parse_playback(const char *body, size_t len, lcjelly_playback *out,
                           char *msg, size_t mn);
int lcjelly_entry_id(const char *entry_json, char **id, char *msg, size_t mn);
void lcjelly_info_free(lcjelly_info *i);
void lcjelly_playback_free(lcjelly_playback *p);

#endif /* LCJELLY_WIRE_H */
