// SPDX-License-Identifier: MIT
/*
 * item_text.cpp - the byte-level rules applied to an item's texts from
 * outside: UTF-8 well-formedness and entry-name cleaning (the item id rule
 * is the base layer's, ids.cpp). Stateless.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "item_reader.h"

namespace {

constexpr size_t kMaxName = 1024;

/* Whether a server's name can stand as an entry name once cleaned. */
bool usable(const char *name, size_t n, bool utf8)
{
    return name && n >= 1 && n <= kMaxName && (utf8 || lcjelly_utf8_ok(name, n)) &&
           strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

/* The cleaning of one byte: a slash becomes U+2215 so the name stays one
 * path element, controls become '_'; NULL for a byte kept as it is. */
const char *replacement(unsigned char c, size_t *len)
{
    if (c == '/') {
        *len = 3;
        return "\xE2\x88\x95";
    }
    if (c < 0x20 || c == 0x7F) {
        *len = 1;
        return "_";
    }
    return nullptr;
}

/* Whether any of the eight bytes in w is one the cleaning replaces: below
 * 0x20, '/' or DEL. Exact, so a clear word needs no further look. */
inline bool word_may_clean(uint64_t w)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t below = (w - kOnes * 0x20) & ~w;
    uint64_t sl = w ^ (kOnes * 0x2f);
    uint64_t del = w ^ (kOnes * 0x7f);
    uint64_t hit = below | ((sl - kOnes) & ~sl) | ((del - kOnes) & ~del);
    return (hit & kHighs) != 0;
}

} // namespace

int lcjelly_utf8_ok(const char *s, size_t n)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < n) {
        /* Plain ASCII, the bulk of most names, eight bytes at a time. */
        if (n - i >= 8) {
            uint64_t w;
            memcpy(&w, u + i, sizeof w);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned c = u[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t len;
        unsigned v, min;
        if (c >= 0xC0 && c <= 0xDF) {
            len = 2, v = c & 0x1Fu, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, v = c & 0x0Fu, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF7) {
            len = 4, v = c & 0x07u, min = 0x10000;
        } else {
            return 0;
        }
        if (len > n - i)
            return 0;
        for (size_t k = 1; k < len; k++) {
            unsigned cc = u[i + k];
            if (cc < 0x80 || cc > 0xBF)
                return 0;
            v = (v << 6) | (cc & 0x3Fu);
        }
        if (v < min || (v >= 0xD800 && v <= 0xDFFF))
            return 0;
        i += len;
    }
    return 1;
}

namespace {

void plan_name(lcjelly_name *p, const char *name, const char *fallback, bool utf8)
{
    size_t n = name ? strlen(name) : 0;
    if (!usable(name, n, utf8)) {
        p->text = fallback && *fallback ? fallback : "item";
        p->n = p->size = strlen(p->text);
        p->cleaned = 0;
        return;
    }
    size_t size = n;
    int cleaned = 0;
    /* Most names have no byte to replace: eight at a time until one might. */
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, name + i, sizeof w);
        if (word_may_clean(w))
            break;
    }
    for (; i < n; i++) {
        size_t rl;
        if (replacement(static_cast<unsigned char>(name[i]), &rl)) {
            size += rl - 1;
            cleaned = 1;
        }
    }
    p->text = name;
    p->n = n;
    p->size = size;
    p->cleaned = cleaned;
}

} // namespace

void lcjelly_name_plan(lcjelly_name *p, const char *name, const char *fallback)
{
    plan_name(p, name, fallback, false);
}

void lcjelly_name_plan_read(lcjelly_name *p, const char *name, const char *fallback)
{
    plan_name(p, name, fallback, true);
}

void lcjelly_name_write(char *out, const lcjelly_name *p)
{
    if (!p->cleaned) {
        memcpy(out, p->text, p->n);
        out[p->n] = '\0';
        return;
    }
    char *w = out;
    for (size_t i = 0; i < p->n; i++) {
        size_t rl;
        if (const char *rep = replacement(static_cast<unsigned char>(p->text[i]), &rl)) {
            memcpy(w, rep, rl);
            w += rl;
        } else {
            *w++ = p->text[i];
        }
    }
    *w = '\0';
}

char *lcjelly_name_dup(const char *name, const char *fallback)
{
    lcjelly_name plan;
    lcjelly_name_plan(&plan, name, fallback);
    char *p = static_cast<char *>(malloc(plan.size + 1));
    if (p)
        lcjelly_name_write(p, &plan);
    return p;
}
