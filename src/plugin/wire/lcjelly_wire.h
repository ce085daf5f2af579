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
     * are read into, one after another, and one its page reader keeps a
     * copy of a run of elements in while it tries a guess. */
    lcjelly_doc_block docs;
    lcjelly_doc_block spare;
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

/* Where a listing written out as it is read stood before a page: a page
 * read in part and then refused (to be asked again smaller) is taken back
 * to it, its entries gone from the listing and their ids from the set. */
struct lcjelly_listing_mark {
    size_t text;
    size_t n;
    size_t json;
    int json_exact;
};
lcjelly_listing_mark lcjelly_listing_mark_of(const lcjelly_buf *out, const lcjelly_items *seen);
void lcjelly_listing_back(lcjelly_buf *out, lcjelly_items *seen, const lcjelly_listing_mark *m);

/* ---- a page read as it arrives (page_stream.cpp) ------------------------- */

/* One page of a listing written out as it is read, fed its answer a piece
 * at a time: each item is written to the listing once the bytes of its
 * element are in, so neither the whole answer nor a document of it is held.
 * It accepts and refuses what lcjelly_listing_page does on the whole
 * answer, with the same result, message, count and total, and writes the
 * same bytes; a page it refuses may have written some entries first (the
 * listing fails, or is taken back with lcjelly_listing_back). Zeroed, then
 * lcjelly_page_stream_start. */
struct lcjelly_page_stream {
    lcjelly_items *seen;
    lcjelly_buf *out;
    size_t base;  /* bytes of the answer before the piece being fed */
    size_t fed;   /* bytes of the answer fed */
    int state;    /* where in the answer's root object */
    int bad;      /* not JSON, or not an object */
    int items;    /* the first "Items" member: 0 none yet, 1 an array, 2 not one */
    int key;      /* the member being read: 0 another, 1 "Items", 2 "TotalRecordCount" */
    int has_total;
    long long total;
    size_t count;
    int item_rc; /* the first item refused, and why */
    char item_msg[96];
    size_t pos; /* where the reading stands */
    /* The value being scanned: where it starts, how far the scan is, and
     * the scan's state (what it is, inside a string, after a backslash,
     * nesting). */
    size_t start, at;
    size_t depth;
    int kind, in_str, esc;
    /* The elements whole but not yet read: from batch, to batch_end. */
    size_t batch, batch_end;
    /* How the page's first element begins ("{" and its first key), which
     * the elements after it are cut before without being scanned; the
     * bytes searched for such a place; the bytes before exact_until are
     * scanned (a guess failed there). */
    char head[16];
    size_t head_n;
    int learn; /* the element being read is the first */
    size_t searched, exact_until;
};
void lcjelly_page_stream_start(lcjelly_page_stream *ps, lcjelly_items *seen, lcjelly_buf *out);
/* Feeds data (n bytes, writable, followed by wire::kInsituPad zero bytes:
 * the rest of the answer not yet used, then what just arrived), last when
 * the answer is complete; returns how many bytes from the front it is done
 * with (the next piece starts after them). */
size_t lcjelly_page_stream_feed(lcjelly_page_stream *ps, char *data, size_t n, bool last);
/* The page's result once its last piece was fed: as lcjelly_listing_page's. */
int lcjelly_page_stream_end(const lcjelly_page_stream *ps, size_t *page_n, long long *total,
                            char *msg, size_t mn);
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

/* ---- signing in and the token's user (answers.cpp, signed_in.cpp) ------- */

/* What a sign-in answer tells: the token and the user's id (both
 * required), the user's name and the server's id when given. */
struct lcjelly_auth {
    char *token;
    char *user_id;
    char *user_name;
    char *server_id;
};
/* Reads the answer of a sign-in route (named in the messages, e.g.
 * "AuthenticateByName"): the rules and messages of lcjelly_parse_auth. */
int lcjelly_parse_sign_in(const char *route, const char *body, size_t len, lcjelly_auth *out,
                          char *msg, size_t mn);
/* Releases the texts (the token wiped) and zeroes the record. */
void lcjelly_auth_free(lcjelly_auth *a);
struct lcjelly_auth_guard {
    lcjelly_auth *a;
    ~lcjelly_auth_guard() { lcjelly_auth_free(a); }
};
/* The "Id" of a user object, the answer of route ("Users/Me"), as an owned
 * text passing the id rule. */
int lcjelly_parse_user(const char *route, const char *body, size_t len, char **id, char *msg,
                       size_t mn);
/* Appends lead, the members "token", "user_id", "user_name", "server_id",
 * "server_name", "server_version" (from a and info; null where neither
 * gives one; the server id is a's, else info's) and "}" to out, which the
 * caller passes empty, in one allocation of the exact size: the token is
 * never left behind in a block the buffer grew out of. -1 when memory runs
 * out, with out empty. */
[[nodiscard]] int lcjelly_signed_in_json(lcjelly_buf *out, const char *lead,
                                         const lcjelly_auth *a, const lcjelly_info *info);
int lcjelly_parse_info(const char *body, size_t len, lcjelly_info *out, char *msg,
                       size_t mn);
int lcjelly_parse_playback(const char *body, size_t len, lcjelly_playback *out,
                           char *msg, size_t mn);
int lcjelly_entry_id(const char *entry_json, char **id, char *msg, size_t mn);
void lcjelly_info_free(lcjelly_info *i);
void lcjelly_playback_free(lcjelly_playback *p);

/* ---- Quick Connect (quick_connect.cpp) ----------------------------------- */

/* The pace a host polls a Quick Connect request at, in seconds, as the
 * start answer tells it. */
#define LCJELLY_QC_POLL_SECONDS 5
#define LCJELLY_QC_POLL_TEXT "5"
/* A secret is 4 to 256 letters, digits, '-', '.' or '_' (a server writes 64
 * hex digits; 4 bytes is the least the messages can mask); a code is 1 to
 * 32 letters or digits (a server writes six digits). */
#define LCJELLY_QC_SECRET_MIN 4u
#define LCJELLY_QC_SECRET_MAX 256u
#define LCJELLY_QC_CODE_MAX 32u

/* How a server starts a Quick Connect request: not at all (not Jellyfin, or
 * a release before 10.8), GET /QuickConnect/Initiate (10.8), or POST (from
 * 10.9). */
enum lcjelly_qc_form { LCJELLY_QC_NONE, LCJELLY_QC_GET, LCJELLY_QC_POST };
lcjelly_qc_form lcjelly_qc_form_of(const lcjelly_info *info);
bool lcjelly_qc_secret_ok(const char *s);
bool lcjelly_qc_code_ok(const char *s);
/* The JSON boolean of /QuickConnect/Enabled. */
int lcjelly_parse_qc_enabled(const char *body, size_t len, bool *on, char *msg, size_t mn);
/* The Secret and Code of an Initiate answer (a QuickConnectResult), each an
 * owned text passing its rule; the document's copy of the answer is
 * wiped. */
int lcjelly_parse_qc_initiate(const char *body, size_t len, char **secret, char **code, char *msg,
                              size_t mn);
/* The Authenticated flag of a /QuickConnect/Connect answer; its document is
 * wiped (it repeats the secret). */
int lcjelly_parse_qc_state(const char *body, size_t len, bool *authenticated, char *msg, size_t mn);
/* Appends {"code":...,"secret":...,"poll_seconds":5} to out (passed empty)
 * in one allocation of the exact size; -1 when memory runs out. */
[[nodiscard]] int lcjelly_qc_start_json(lcjelly_buf *out, const char *code, const char *secret);

/* ---- beside the stream: run time, resume point, poster, subtitles
 * (details.cpp) ------------------------------------------------------------ */

/* The most subtitles an answer lists, and the longest image tag taken. */
#define LCJELLY_MAX_SUBTITLES 64u
#define LCJELLY_TAG_MAX 64u

/* What an item answer tells beside the stream. No texts on the heap: a
 * zeroed record with both counts -1 is the empty one. */
/* Tick counts (100 ns) are read as a JSON integer from 0 to 2^63-1, or a
 * real in [0, 9.2e18) truncated to whole ticks; anything else (negative,
 * beyond 63 bits, a string, absent) is none. */
struct lcjelly_item_details {
    long long ticks;    /* "RunTimeTicks"; -1: none */
    long long position; /* "PlaybackPositionTicks" of "UserData"; -1: none */
    /* The poster: the item's own primary image, else its series' or its
     * album's; image_id "" when there is none or its tag is no tag. */
    char image_id[LCJELLY_ID_MAX + 1];
    char image_tag[LCJELLY_TAG_MAX + 1];
};

/* One external text subtitle of the first media source. */
struct lcjelly_subtitle {
    int index;
    const char *format; /* static: "srt", "ass", "ssa" or "vtt" */
    char *language;     /* NULL: none */
    char *title;        /* "DisplayTitle"; NULL: none */
    int is_default, forced, hearing_impaired;
};

/* What the first media source of a playback answer tells beside the
 * stream; lcjelly_source_details_free releases its texts. */
struct lcjelly_source_details {
    long long ticks; /* "RunTimeTicks"; -1: none */
    size_t n;
    lcjelly_subtitle subs[LCJELLY_MAX_SUBTITLES];
};

/* Appends ticks (>= 0) as seconds: whole milliseconds (truncated), at most
 * three decimals, trailing zeros cut ("7947.52", "0.005", "12"). */
[[nodiscard]] int lcjelly_buf_seconds(lcjelly_buf *b, long long ticks);
/* Reads the details of item id from a look-up answer: a single item, or
 * (page) an items page holding it. What cannot be read is none; the only
 * failure is LCRCH_E_PROTOCOL with "out of memory" (out then empty). */
int lcjelly_parse_item_details(const char *body, size_t len, const char *id, bool page,
                               lcjelly_item_details *out, char *msg, size_t mn);
/* Reads the details of the first media source of a playback answer: 0, or
 * LCRCH_E_PROTOCOL with "out of memory" (out then empty). What cannot be
 * read is none. */
int lcjelly_parse_source_details(const char *body, size_t len, lcjelly_source_details *out,
                                 char *msg, size_t mn);
void lcjelly_source_details_free(lcjelly_source_details *d);
/* 1 when tag is an image tag this library hands on: 1 to LCJELLY_TAG_MAX
 * ASCII letters and digits (n bytes). */
int lcjelly_tag_ok(const char *tag, size_t n);

/* ---- search and shelves (search_query.cpp, found.cpp) -------------------- */

/* A host's search query, checked: every text in it is fit for a request. */
struct lcjelly_search_query {
    char *text;     /* 1 to 1024 bytes, no NUL */
    char *folder;   /* an item id, or NULL: the whole library */
    char *kinds;    /* server item kinds joined with commas, or NULL: every kind */
    unsigned limit; /* 1 to 1000 */
};

/* LCRCH_OK, or LCRCH_E_CONFIG with a fixed message (LCRCH_E_PROTOCOL for
 * "out of memory"); q is empty after a failure. */
int lcjelly_search_query_parse(const char *query_json, lcjelly_search_query *q, char *msg,
                               size_t mn);
void lcjelly_search_query_free(lcjelly_search_query *q);
/* The index of the server item kind (BaseItemKind) spelt exactly s (n
 * bytes), or -1. */
int lcjelly_item_kind(const char *s, size_t n);

/* Adding to an accumulator one item at a time, by the page reader's rules:
 * whether its id set holds id, and a filled record taken over (e is empty
 * afterwards) with its id entered; -1, e untouched, when memory runs out or
 * the accumulator holds LCJELLY_MAX_ITEMS. */
bool lcjelly_items_has(const lcjelly_items *acc, const char *id);
[[nodiscard]] int lcjelly_items_add(lcjelly_items *acc, lcjelly_item *e);

/* The hits of a search or the entries of a shelf, in the server's order. */
struct lcjelly_found {
    lcjelly_items items; /* ids unique, as in a listing */
    char **in;           /* in[i]: the series or album of items.v[i], or NULL */
    size_t incap;
};

/* How the answer holds its items: an items page ({"Items":[...]}), or a
 * bare array of items (the latest shelf). */
enum lcjelly_found_form { LCJELLY_FOUND_PAGE, LCJELLY_FOUND_ARRAY };

/* Reads an answer of the given form into out (empty on entry), keeping at
 * most `most` items by the page reader's rules (objects with a valid id, the
 * first of each id) and passing over the rest of the array. `what` names
 * the request in the messages: "%s answered something that is not a JSON
 * object" (or "... array"), "%s answer has no Items array", "out of memory";
 * all LCRCH_E_PROTOCOL. */
int lcjelly_parse_found(const char *body, size_t len, lcjelly_found_form form, size_t most,
                        const char *what, lcjelly_found *out, char *msg, size_t mn);
/* Appends the listing JSON of the found items; with_in adds to each entry,
 * after its listing members, "in": its series or album, or null. 0; 1 when
 * it would pass LCJELLY_MAX_LISTING (b then holds a partial text); -1 when
 * memory runs out. */
[[nodiscard]] int lcjelly_found_json(lcjelly_buf *b, const lcjelly_found *f, bool with_in);
void lcjelly_found_free(lcjelly_found *f);

struct lcjelly_found_guard {
    lcjelly_found *f;
    ~lcjelly_found_guard() { lcjelly_found_free(f); }
};

#endif /* LCJELLY_WIRE_H */
