/*
 * lcjelly_json.h - the JSON reading conventions every answer parser and the
 * settings parser share: strict yyjson documents held by a guard, and the
 * member readers (first member with the exact key; wrong types count as
 * absent). Everything here works on the caller's data only.
 */
#ifndef LCJELLY_JSON_H
#define LCJELLY_JSON_H

#include <stddef.h>
#include <stdint.h>

#include "yyjson.h"

struct lcjelly_item;

namespace wire {

/* Owns one yyjson document for a scope. */
class doc {
public:
    explicit doc(yyjson_doc *d) : d_(d) {}
    ~doc() { yyjson_doc_free(d_); }
    doc(const doc &) = delete;
    doc &operator=(const doc &) = delete;
    yyjson_doc *get() const { return d_; }
    yyjson_val *root() const { return yyjson_doc_get_root(d_); }

private:
    yyjson_doc *d_;
};

/* Strict RFC 8259 reading: no flags, default allocator, no error record. The
 * text is never modified (yyjson only writes into it with the in-situ flag). */
inline yyjson_doc *read_json(const char *body, size_t len)
{
    if (!body)
        return nullptr;
    return yyjson_read_opts(const_cast<char *>(body), len, 0, nullptr, nullptr);
}

/* A copy of a string member of at least one byte, or NULL. */
char *str_of(yyjson_val *o, const char *k);
/* A copy of an id member: an integer in decimal, else as str_of. */
char *id_of(yyjson_val *o, const char *k);
/* An integer member, a real member in [0, 9.2e18) truncated, or dflt. */
long long num_of(yyjson_val *o, const char *k, long long dflt);
/* A boolean member, or a string member equal to "true" in any case; else 0. */
int bool_of(yyjson_val *o, const char *k);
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

/* Converts one item object into e (emptied first): 0, or -1 when "Id" is
 * missing or memory runs out, with e left empty. The id rule is the
 * caller's to check. fill_members does the same from a finished scan. */
int fill_item(yyjson_val *it, lcjelly_item *e);
int fill_members(const item_members *m, lcjelly_item *e);

} // namespace wire

#endif /* LCJELLY_JSON_H */
