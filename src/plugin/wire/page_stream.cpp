// SPDX-License-Identifier: MIT
/*
 * page_stream.cpp - one page of a listing read as its answer arrives. The
 * root object is taken a token at a time; its keys and its other members'
 * values are each read with yyjson once they are whole; the elements of
 * its first "Items" array are read a run at a time, as one small array
 * (the separators before and after the run stand in for its brackets while
 * it is read), by the loop that reads a whole page. So it accepts and
 * refuses what the strict reading of the whole page does, and holds no
 * more than a run of elements and the piece that is arriving.
 *
 * Where a run ends: the first element is scanned to its end (strings,
 * escapes, nesting), and tells how elements begin ("{" and a first key);
 * after it, a run is cut at a "," between a "}" and that beginning, and
 * is right exactly when the run then reads as an array (nothing is taken
 * for an element that is not whole). A wrong cut (an object inside an
 * element that begins the same way) costs a read, and that stretch is
 * scanned instead. The record is the caller's; nothing is shared.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "item_reader.h"

namespace {

/* Elements read as one array, in bytes (a run ends at the first separator
 * past it): small enough that the run and its values stay in the caches
 * near the core while they are written out. */
constexpr size_t kRun = 128 * 1024;
constexpr size_t kNone = ~size_t{0};

enum state {
    kRoot,       // before the root object
    kFirstKey,   // after its "{"
    kNextKey,    // after a "," between members
    kKey,        // in a key
    kColon,      // after a key
    kValue,      // after the ":"
    kOther,      // in a member's value (not the first "Items" array)
    kItemsFirst, // after the "[" of the first "Items" array
    kElement,    // in an element
    kSeparator,  // after an element
    kNextElement, // after a "," between elements
    kAfterValue, // after a member's value
    kEnd,        // after the root object
};

enum member { kOtherMember, kItems, kTotal };
enum kind { kNotScanning, kScalar, kString, kContainer };

bool ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* The bytes a number or a literal is made of: the value ends at the first
 * other one (what it is made of is yyjson's to judge). */
bool scalar_byte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
}

/* Positions are counted from the answer's first byte; data holds the
 * bytes from ps->base on. */
unsigned char at(const lcjelly_page_stream *ps, const char *data, size_t pos)
{
    return static_cast<unsigned char>(data[pos - ps->base]);
}

/* The bytes a string or a container's scan stops at: a quote, a
 * backslash, a bracket or a brace. */
bool special(unsigned char c)
{
    return c == '"' || c == '\\' || (c | 0x20) == '{' || (c | 0x20) == '}';
}

/* The bytes of a block, sorted into masks (bit k for byte k): quotes,
 * backslashes, and brackets or braces. */
constexpr size_t kBlock = 64;

struct marks {
    uint64_t quotes, backslashes, brackets;
};

marks marks64(const unsigned char *p)
{
    marks m{0, 0, 0};
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), fold = _mm_set1_epi8(0x20);
    for (unsigned k = 0; k < kBlock; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        const __m128i folded = _mm_or_si128(v, fold); // [ ] as { }
        m.quotes |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) << k;
        m.backslashes |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash))))
                         << k;
        m.brackets |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
                          _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)))))
                      << k;
    }
#else
    for (unsigned k = 0; k < kBlock; k++) {
        const uint64_t bit = uint64_t{1} << k;
        m.quotes |= p[k] == '"' ? bit : 0;
        m.backslashes |= p[k] == '\\' ? bit : 0;
        m.brackets |= (p[k] | 0x20) == '{' || (p[k] | 0x20) == '}' ? bit : 0;
    }
#endif
    return m;
}

/* Bit k set when an odd number of the bits 0..k of q are: inside a string,
 * for a mask of quotes. */
uint64_t prefix_xor(uint64_t q)
{
    q ^= q << 1;
    q ^= q << 2;
    q ^= q << 4;
    q ^= q << 8;
    q ^= q << 16;
    q ^= q << 32;
    return q;
}

/* Scans the value that starts at ps->start over the bytes there are (up to
 * end): true once it is whole, ps->at one past it. A value that is not
 * well-formed may seem to end anywhere, or nowhere: reading it decides. The
 * scan resumes where it stopped, so a value that arrives in many pieces is
 * scanned once. */
bool scan(lcjelly_page_stream *ps, const char *data, size_t end, bool last)
{
    const unsigned char *d = reinterpret_cast<const unsigned char *>(data);
    const size_t n = end - ps->base;
    size_t i = ps->at - ps->base;
    if (ps->kind == kNotScanning) {
        i = ps->start - ps->base;
        ps->depth = 0;
        ps->in_str = ps->esc = 0;
        unsigned char c = d[i];
        if (c == '"') {
            ps->kind = kString;
            ps->in_str = 1;
            i++;
        } else if (c == '{' || c == '[') {
            ps->kind = kContainer;
            ps->depth = 1;
            i++;
        } else {
            ps->kind = kScalar;
        }
    }
    if (ps->kind == kScalar) {
        while (i < n && scalar_byte(d[i]))
            i++;
        ps->at = ps->base + i;
        /* A number or a literal ends at the first byte not its own, or with
         * the answer. */
        return i < n || last;
    }
    /* One special byte: false, or true when it ends the value (ps->at set). */
    auto one = [&](size_t k) {
        const unsigned char c = d[k];
        if (ps->in_str) {
            if (c == '\\') {
                ps->esc = 1; // the next byte is the escape's, whatever it is
            } else if (c == '"') {
                ps->in_str = 0;
                if (ps->kind == kString) {
                    ps->at = ps->base + k + 1;
                    return true;
                }
            }
        } else if (c == '"') {
            ps->in_str = 1;
        } else if (c == '{' || c == '[') {
            ps->depth++;
        } else if ((c == '}' || c == ']') && --ps->depth == 0) {
            ps->at = ps->base + k + 1;
            return true;
        }
        return false;
    };
    while (i < n) {
        if (ps->esc) { // the byte after a backslash, perhaps the piece before's last
            ps->esc = 0;
            i++;
            continue;
        }
        /* A block at a time, when none of its bytes is a backslash: the
         * quotes say which bytes are inside strings, and only the brackets
         * outside them are looked at. */
        if (ps->kind == kContainer && i + kBlock <= n) {
            const marks m = marks64(d + i);
            if (m.backslashes == 0) {
                const uint64_t inside = prefix_xor(m.quotes) ^ (ps->in_str ? ~uint64_t{0} : 0);
                for (uint64_t b = m.brackets & ~inside; b; b &= b - 1) {
                    const size_t k = i + static_cast<size_t>(__builtin_ctzll(b));
                    if (d[k] == '{' || d[k] == '[') {
                        ps->depth++;
                    } else if (--ps->depth == 0) {
                        ps->in_str = 0;
                        ps->at = ps->base + k + 1;
                        return true;
                    }
                }
                ps->in_str ^= __builtin_popcountll(m.quotes) & 1;
                i += kBlock;
                continue;
            }
        }
        /* Otherwise a byte at a time, to the end of the block. */
        for (const size_t stop = i + kBlock < n ? i + kBlock : n; i < stop; i++) {
            if (ps->esc) {
                ps->esc = 0;
                continue;
            }
            if (special(d[i]) && one(i))
                return true;
        }
    }
    ps->at = ps->base + i;
    return false;
}

/* Reads the bytes from pos (to the end of data) as one value, which must
 * take exactly len of them; NULL when they are not one. */
yyjson_doc *read_value(lcjelly_page_stream *ps, char *data, size_t end, size_t pos, size_t len)
{
    const yyjson_alc alc = wire::block_alc(&ps->seen->docs);
    yyjson_doc *d = yyjson_read_opts(data + (pos - ps->base), end - pos,
                                     YYJSON_READ_INSITU | YYJSON_READ_STOP_WHEN_DONE, &alc, nullptr);
    if (d && yyjson_doc_get_read_size(d) != len) {
        yyjson_doc_free(d);
        return nullptr;
    }
    return d;
}

/* Reads the run of whole elements from ps->batch to ps->batch_end as one
 * array, bracketed by the separators around it, and writes its items out
 * (unless an item was refused before: then it is only read). false when
 * the run is not well-formed. */
bool read_run(lcjelly_page_stream *ps, char *data, size_t end)
{
    char *open = data + (ps->batch - 1 - ps->base), *close = data + (ps->batch_end - ps->base);
    const char was_open = *open, was_close = *close;
    *open = '[';
    *close = ']';
    wire::doc d(read_value(ps, data, end, ps->batch - 1, ps->batch_end + 1 - (ps->batch - 1)));
    *open = was_open;
    *close = was_close;
    ps->batch = kNone;
    if (!d.get() || !yyjson_is_arr(d.root()))
        return false;
    if (ps->item_rc == 0)
        ps->item_rc = wire::read_elements(d.root(), ps->seen, ps->out, &ps->count, ps->item_msg,
                                          sizeof ps->item_msg);
    return true;
}

/* Where the element just read began, kept to find where later elements
 * begin: "{" and its first key, as written (no escape, no white space). */
void learn_head(lcjelly_page_stream *ps, const char *data, size_t start, size_t end)
{
    ps->learn = 0;
    const unsigned char *d = reinterpret_cast<const unsigned char *>(data) + (start - ps->base);
    const size_t n = end - start;
    if (n < 3 || d[0] != '{' || d[1] != '"')
        return;
    for (size_t k = 2; k < n && k < sizeof ps->head; k++) {
        if (d[k] == '\\' || d[k] < 0x20)
            return;
        if (d[k] == '"') {
            memcpy(ps->head, d, k + 1);
            ps->head_n = k + 1;
            return;
        }
    }
}

/* Where a run of elements from pos may end: the "," of a "}," that the
 * page's first element's head follows, the first one past kRun bytes of
 * run when there are that many, else the last one there is; kNone. Each
 * byte is searched once (ps->searched). */
size_t cut_at(lcjelly_page_stream *ps, const char *data, size_t end)
{
    const size_t run = ps->pos, need = 2 + ps->head_n;
    if (end - run < need)
        return kNone;
    const char *d = data; // positions below are local
    const size_t lo = run - ps->base, hi = end - ps->base - need; // a "}" at k, k <= hi
    auto fits = [&](size_t k) { return d[k + 1] == ',' && memcmp(d + k + 2, ps->head, ps->head_n) == 0; };
    size_t from = lo;
    if (ps->searched > ps->base + lo)
        from = ps->searched - ps->base;
    if (end - run > kRun) {
        size_t k = from > lo + kRun ? from : lo + kRun;
        while (k <= hi) {
            const void *q = memchr(d + k, '}', hi + 1 - k);
            if (!q)
                break;
            k = static_cast<size_t>(static_cast<const char *>(q) - d);
            if (fits(k))
                return ps->base + k + 1;
            k++;
        }
    }
    for (size_t k = hi + 1; k-- > from;)
        if (d[k] == '}' && fits(k))
            return ps->base + k + 1;
    ps->searched = ps->base + hi + 1;
    return kNone;
}

/* Reads the elements from pos to a place guessed to end one (cut_at)
 * without scanning them: the guess is right exactly when they read as one
 * array there. 1 when they did; 0 when there is no place yet; -1 when the
 * guess was wrong (the bytes are as they were, and are scanned instead). */
int guess_run(lcjelly_page_stream *ps, char *data, size_t end)
{
    const size_t cut = cut_at(ps, data, end);
    if (cut == kNone || cut <= ps->pos)
        return 0;
    /* Reading in place changes the strings it reads: the run is kept as it
     * was, to scan it when the guess is wrong. */
    const size_t from = ps->pos - 1, len = cut + 1 - from;
    lcjelly_doc_block *copy = &ps->seen->spare;
    if (len > copy->cap) {
        void *p = realloc(copy->p, len);
        if (!p) {
            ps->exact_until = end;
            return -1;
        }
        copy->p = p;
        copy->cap = len;
    }
    char *at0 = data + (from - ps->base);
    memcpy(copy->p, at0, len);
    at0[0] = '[';
    at0[len - 1] = ']';
    const yyjson_alc alc = wire::block_alc(&ps->seen->docs);
    wire::doc d(yyjson_read_opts(at0, end - from, YYJSON_READ_INSITU | YYJSON_READ_STOP_WHEN_DONE, &alc,
                                 nullptr));
    if (!d.get() || !yyjson_is_arr(d.root()) || yyjson_doc_get_read_size(d.get()) != len) {
        memcpy(at0, copy->p, len);
        ps->exact_until = end;
        return -1;
    }
    at0[len - 1] = ',';
    if (ps->item_rc == 0)
        ps->item_rc = wire::read_elements(d.root(), ps->seen, ps->out, &ps->count, ps->item_msg,
                                          sizeof ps->item_msg);
    ps->pos = cut + 1;
    ps->searched = ps->pos;
    return 1;
}

/* Reads the rest of the array from pos, the byte before it standing in for
 * its "[", to the array's own "]", and writes its items out: false when it
 * is not well-formed. */
bool read_rest(lcjelly_page_stream *ps, char *data, size_t end)
{
    char *open = data + (ps->pos - 1 - ps->base);
    const char was = *open;
    *open = '[';
    const yyjson_alc alc = wire::block_alc(&ps->seen->docs);
    wire::doc d(yyjson_read_opts(open, end - (ps->pos - 1), YYJSON_READ_INSITU | YYJSON_READ_STOP_WHEN_DONE,
                                 &alc, nullptr));
    *open = was;
    if (!d.get() || !yyjson_is_arr(d.root()))
        return false;
    if (ps->item_rc == 0)
        ps->item_rc = wire::read_elements(d.root(), ps->seen, ps->out, &ps->count, ps->item_msg,
                                          sizeof ps->item_msg);
    ps->pos = ps->pos - 1 + yyjson_doc_get_read_size(d.get());
    ps->state = kAfterValue;
    return true;
}

bool is(yyjson_val *key, const char *want, size_t n)
{
    return yyjson_get_len(key) == n && memcmp(yyjson_get_str(key), want, n) == 0;
}

/* Whether the n bytes at p, a string's between its quotes, are its value
 * as they stand: printable ASCII, no escape (then it is well-formed). */
bool plain(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] < 0x20 || p[i] > 0x7e || p[i] == '\\')
            return false;
    return true;
}

/* The n bytes at p as an integer when they are one as JSON writes it (a
 * minus, then 0 or up to 18 digits without a leading zero): true with *v. */
bool plain_int(const unsigned char *p, size_t n, long long *v)
{
    size_t i = n && p[0] == '-' ? 1 : 0;
    if (i == n || n - i > 18 || (p[i] == '0' && n - i > 1))
        return false;
    long long x = 0;
    for (; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        x = x * 10 + (p[i] - '0');
    }
    *v = p[0] == '-' ? -x : x;
    return true;
}

/* Runs the reading over the bytes there are; returns where the bytes still
 * needed start. */
size_t step(lcjelly_page_stream *ps, char *data, size_t end, bool last)
{
    size_t &pos = ps->pos;
    for (;;) {
        const bool in_value = ps->state == kKey || ps->state == kOther || ps->state == kElement;
        if (!in_value) {
            while (pos < end && ws(at(ps, data, pos)))
                pos++;
            if (pos == end)
                break;
        }
        const unsigned char c = pos < end ? at(ps, data, pos) : 0;
        switch (ps->state) {
        case kRoot:
            if (c != '{')
                return ps->bad = 1, end;
            pos++;
            ps->state = kFirstKey;
            continue;
        case kFirstKey:
            if (c == '}') {
                pos++;
                ps->state = kEnd;
                continue;
            }
            [[fallthrough]];
        case kNextKey:
            if (c != '"')
                return ps->bad = 1, end;
            ps->start = pos;
            ps->kind = kNotScanning;
            ps->state = kKey;
            continue;
        case kKey: {
            if (!scan(ps, data, end, last))
                break;
            /* yyjson_obj_get's choice: the first member of each name. */
            const unsigned char *k = reinterpret_cast<const unsigned char *>(data) + (ps->start + 1 - ps->base);
            const size_t kn = ps->at - ps->start - 2;
            bool items = false, total = false;
            if (plain(k, kn)) {
                items = kn == 5 && memcmp(k, "Items", 5) == 0;
                total = kn == 16 && memcmp(k, "TotalRecordCount", 16) == 0;
            } else {
                wire::doc d(read_value(ps, data, end, ps->start, ps->at - ps->start));
                if (!d.get() || !yyjson_is_str(d.root()))
                    return ps->bad = 1, end;
                items = is(d.root(), "Items", 5);
                total = is(d.root(), "TotalRecordCount", 16);
            }
            ps->key = kOtherMember;
            if (items && ps->items == 0)
                ps->key = kItems;
            else if (total && !ps->has_total)
                ps->key = kTotal;
            pos = ps->at;
            ps->kind = kNotScanning;
            ps->state = kColon;
            continue;
        }
        case kColon:
            if (c != ':')
                return ps->bad = 1, end;
            pos++;
            ps->state = kValue;
            continue;
        case kValue:
            if (ps->key == kItems) {
                ps->items = c == '[' ? 1 : 2;
                if (c == '[') {
                    pos++;
                    ps->state = kItemsFirst;
                    continue;
                }
            }
            ps->start = pos;
            ps->kind = kNotScanning;
            ps->state = kOther;
            continue;
        case kOther: {
            if (!scan(ps, data, end, last))
                break;
            long long v = -1;
            const unsigned char *t = reinterpret_cast<const unsigned char *>(data) + (ps->start - ps->base);
            if (!(ps->kind == kScalar && plain_int(t, ps->at - ps->start, &v))) {
                wire::doc d(read_value(ps, data, end, ps->start, ps->at - ps->start));
                if (!d.get())
                    return ps->bad = 1, end;
                v = wire::num_val(d.root(), -1);
            }
            if (ps->key == kTotal) {
                ps->has_total = 1;
                ps->total = wire::page_total(v);
                if (ps->out)
                    wire::reserve_listing(ps->seen, ps->total);
            }
            pos = ps->at;
            ps->kind = kNotScanning;
            ps->state = kAfterValue;
            continue;
        }
        case kItemsFirst:
        case kNextElement: {
            const bool first = ps->state == kItemsFirst;
            if (c == ']') {
                if (!first) // a comma before the end
                    return ps->bad = 1, end;
                pos++;
                ps->state = kAfterValue;
                continue;
            }
            if (ps->batch == kNone && pos >= ps->exact_until) {
                /* Elements are let gather to a run's length first (pieces
                 * come as small as 16 KiB); what is left of the array when
                 * the answer is whole and no longer than a run is read at
                 * once, to its own end. */
                if (end - pos <= kRun) {
                    if (!last)
                        break;
                    if (!read_rest(ps, data, end))
                        return ps->bad = 1, end;
                    continue;
                }
                /* Past the first element, runs are cut where the next one
                 * seems to begin, unless a guess failed here. */
                if (ps->head_n) {
                    int g = guess_run(ps, data, end);
                    if (g > 0)
                        continue;
                    if (g == 0 && !last)
                        break;
                }
            }
            ps->start = pos;
            ps->kind = kNotScanning;
            ps->state = kElement;
            ps->learn = first;
            continue;
        }
        case kElement:
            if (!scan(ps, data, end, last))
                break;
            if (ps->learn)
                learn_head(ps, data, ps->start, ps->at);
            if (ps->batch == kNone)
                ps->batch = ps->start;
            ps->batch_end = ps->at;
            pos = ps->at;
            ps->kind = kNotScanning;
            ps->state = kSeparator;
            continue;
        case kSeparator:
            if (c == ',') {
                if (ps->batch_end - ps->batch >= kRun && !read_run(ps, data, end))
                    return ps->bad = 1, end;
                pos++;
                ps->state = kNextElement;
                continue;
            }
            if (c != ']' || !read_run(ps, data, end))
                return ps->bad = 1, end;
            pos++;
            ps->state = kAfterValue;
            continue;
        case kAfterValue:
            if (c == ',') {
                pos++;
                ps->state = kNextKey;
                continue;
            }
            if (c != '}')
                return ps->bad = 1, end;
            pos++;
            ps->state = kEnd;
            continue;
        case kEnd:
            return ps->bad = 1, end; // anything but white space after the root
        }
        break;
    }
    /* Waiting for more: what is scanned but not read stays, and inside the
     * array the byte before the run of elements to come (its bracket while
     * it is read). */
    size_t keep = pos;
    if (ps->kind != kNotScanning && ps->start < keep)
        keep = ps->start;
    switch (ps->state) {
    case kItemsFirst:
    case kNextElement:
    case kElement:
    case kSeparator:
        if (ps->batch != kNone)
            keep = ps->batch - 1;
        else if (keep > 0)
            keep--;
        break;
    default:
        break;
    }
    return keep;
}

} // namespace

void lcjelly_page_stream_start(lcjelly_page_stream *ps, lcjelly_items *seen, lcjelly_buf *out)
{
    *ps = lcjelly_page_stream{};
    ps->seen = seen;
    ps->out = out;
    ps->state = kRoot;
    ps->total = -1;
    ps->batch = kNone;
}

size_t lcjelly_page_stream_feed(lcjelly_page_stream *ps, char *data, size_t n, bool last)
{
    const size_t end = ps->base + n;
    ps->fed = end;
    size_t keep = ps->bad ? end : step(ps, data, end, last);
    if (last && !ps->bad && (ps->state != kEnd || ps->pos != end))
        ps->bad = 1; // the answer ended inside its root object
    if (ps->bad)
        keep = end;
    size_t used = keep - ps->base;
    /* The caller moves what is left to the front: only once that is no
     * more than what goes, so the moves cost no more than the answer's
     * length in all. */
    if (!last && !ps->bad && used < n - used)
        return 0;
    ps->base = keep;
    return used;
}

int lcjelly_page_stream_end(const lcjelly_page_stream *ps, size_t *page_n, long long *total,
                            char *msg, size_t mn)
{
    if (page_n)
        *page_n = 0;
    if (total)
        *total = -1;
    if (ps->bad || ps->state != kEnd)
        return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL,
                            "/Items answered something that is not a JSON object");
    if (ps->items != 1)
        return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "/Items answer has no Items array");
    if (page_n)
        *page_n = ps->count;
    if (total)
        *total = ps->has_total ? ps->total : -1;
    if (ps->item_rc != 0) {
        if (msg && mn)
            snprintf(msg, mn, "%s", ps->item_msg);
        return ps->item_rc;
    }
    return 0;
}
