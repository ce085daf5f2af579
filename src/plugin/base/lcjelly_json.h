// SPDX-License-Identifier: MIT
/*
 * lcjelly_json.h - the JSON reading conventions the settings parser and every
 * answer reader share: strict yyjson documents held by a guard, and the
 * member readers (first member with the exact key; wrong types count as
 * absent). Everything here works on the caller's data only.
 */
#ifndef LCJELLY_JSON_H
#define LCJELLY_JSON_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_base.h"
#include "yyjson.h"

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
    /* Overwrites the document's copy of the len bytes it was read from (its
     * strings too), for a text that held a secret. Afterwards only the
     * value tree's shape is left to read. */
    void wipe(size_t len)
    {
        if (d_ && d_->str_pool)
            explicit_bzero(d_->str_pool, len);
    }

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

/* A document read from a text that holds a secret (a password, a token):
 * its copy of the text is wiped when the scope ends, on every way out. */
class secret_doc {
public:
    secret_doc(const char *body, size_t len) : d_(read_json(body, len)), len_(len) {}
    ~secret_doc() { d_.wipe(len_); }
    secret_doc(const secret_doc &) = delete;
    secret_doc &operator=(const secret_doc &) = delete;
    yyjson_val *root() const { return d_.root(); }

private:
    doc d_;
    size_t len_;
};

/* Zero bytes a text read in place must have after its end. */
constexpr size_t kInsituPad = YYJSON_PADDING_SIZE;

/* The same reading done in place: the text (len bytes, then kInsituPad zero
 * bytes) is the document's string store from now on, so it must outlive the
 * document, and is no longer the text that was read. It accepts and refuses
 * exactly what read_json does: the reader is the same and sees the same
 * bytes; only the copy into a padded block of its own is left out. */
inline yyjson_doc *read_json_insitu(char *body, size_t len)
{
    if (!body)
        return nullptr;
    return yyjson_read_opts(body, len, YYJSON_READ_INSITU, nullptr, nullptr);
}

/* The same reading in place with an allocator of the caller's: for the
 * documents of a series that one doc_block serves one after another. */
inline yyjson_doc *read_json_insitu(char *body, size_t len, const yyjson_alc *alc)
{
    if (!body)
        return nullptr;
    return yyjson_read_opts(body, len, YYJSON_READ_INSITU, alc, nullptr);
}

/* An allocator whose first allocation for a document is b's block: a
 * document's values go into the block the one before it left, grown when
 * they need more, so memory already touched is used again instead of fresh
 * memory faulting in page after page (a page of thousands of entries has
 * megabytes of values). One document at a time: any other allocation, or
 * one while the block is taken, is plain malloc. */
namespace block_detail {
inline void *take(void *ctx, size_t n)
{
    lcjelly_doc_block *b = static_cast<lcjelly_doc_block *>(ctx);
    if (b->busy)
        return malloc(n);
    if (n > b->cap) {
        /* Grown in place where it can be (a large block is remapped, not
         * copied, and keeps the memory it touched). Pages of one size
         * differ by a few bytes: a little more spares the next one a
         * growth of its own. */
        size_t more = n <= SIZE_MAX - n / 32 ? n + n / 32 : n;
        void *q = realloc(b->p, more);
        if (!q && !(q = realloc(b->p, more = n)))
            return nullptr;
        b->p = q;
        b->cap = more;
    }
    b->busy = 1;
    return b->p;
}
inline void *resize(void *ctx, void *q, size_t, size_t n)
{
    lcjelly_doc_block *b = static_cast<lcjelly_doc_block *>(ctx);
    if (!b->busy || q != b->p)
        return realloc(q, n);
    if (n <= b->cap)
        return q;
    void *r = realloc(q, n);
    if (r) {
        b->p = r;
        b->cap = n;
    }
    return r;
}
inline void give_back(void *ctx, void *q)
{
    lcjelly_doc_block *b = static_cast<lcjelly_doc_block *>(ctx);
    if (b->busy && q == b->p)
        b->busy = 0;
    else
        free(q);
}
} // namespace block_detail

inline yyjson_alc block_alc(lcjelly_doc_block *b)
{
    return yyjson_alc{block_detail::take, block_detail::resize, block_detail::give_back, b};
}

/* The readers of one value: a copy of a string of at least one byte, or
 * NULL; an id (an integer in decimal, else as str_val); an integer, a real
 * in [0, 9.2e18) truncated, or dflt; a boolean, or a string equal to "true"
 * in any case (else 0). */
char *str_val(yyjson_val *v);
char *id_val(yyjson_val *v);
long long num_val(yyjson_val *v, long long dflt);
int bool_val(yyjson_val *v);

/* The same readers applied to the member k of object o. */
char *str_of(yyjson_val *o, const char *k);
char *id_of(yyjson_val *o, const char *k);
long long num_of(yyjson_val *o, const char *k, long long dflt);
int bool_of(yyjson_val *o, const char *k);

} // namespace wire

#endif /* LCJELLY_JSON_H */
