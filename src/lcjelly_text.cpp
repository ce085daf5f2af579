/*
 * lcjelly_text.cpp - small byte-level rules applied to text from outside:
 * the item id rule, UTF-8 well-formedness, entry-name cleaning, and the
 * one-line printable excerpt of a server body or transport error. Stateless.
 */
#include <string.h>

#include "lcjelly_internal.h"

namespace {

constexpr size_t kMaxName = 1024;
constexpr size_t kMaxLine = 160;

bool dec(char c) { return c >= '0' && c <= '9'; }
bool hexd(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

// Passes three shapes: 1 to 20 decimal digits, 32 hex digits, or 36 characters with dashes. NULL,
// the empty string and a negative number such as "-5" fail.
int lcjelly_id_ok(const char *id)
{
    if (!id)
        return 0;
    size_t n = strlen(id);
    if (n >= 1 && n <= 20) {
        for (size_t i = 0; i < n; i++)
            if (!dec(id[i]))
                return 0;
        return 1;
    }
    if (n == 32) {
        for (size_t i = 0; i < n; i++)
            if (!hexd(id[i]))
                return 0;
        return 1;
    }
    if (n == 36) {
        for (size_t i = 0; i < n; i++) {
            // Dashes must sit exactly between groups of 8, 4, 4, 4 and 12 hex digits.
            bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_here ? id[i] != '-' : !hexd(id[i]))
                return 0;
        }
        return 1;
    }
    return 0;
}

int lcjelly_utf8_ok(const char *s, size_t n)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < n) {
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
        // i < n here, so n - i cannot wrap; a sequence cut off by the end is refused before its
        // missing bytes are read.
        if (len > n - i)
            return 0;
        for (size_t k = 1; k < len; k++) {
            unsigned cc = u[i + k];
            if (cc < 0x80 || cc > 0xBF)
                return 0;
            v = (v << 6) | (cc & 0x3Fu);
        }
        // min refuses overlong forms: C0 AF decodes to 0x2F, below 0x80, so a slash cannot hide in
        // two bytes.
        if (v < min || (v >= 0xD800 && v <= 0xDFFF))
            return 0;
        i += len;
    }
    return 1;
}

// After a -1, pieces already appended stay in out. The fallback goes in as given, without
// cleaning.
int lcjelly_name_clean(lcjelly_buf *out, const char *name, const char *fallback)
{
    size_t n = name ? strlen(name) : 0;
    bool usable = name && n >= 1 && n <= kMaxName && lcjelly_utf8_ok(name, n) &&
                  strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
    if (!usable) {
        const char *f = fallback && *fallback ? fallback : "item";
        return lcjelly_buf_adds(out, f);
    }
    /* Copy runs of plain bytes at once; a slash becomes U+2215 so the name
     * stays one path element, controls become '_'. */
    size_t run = 0;
    // Single bytes can be tested because the name passed the UTF-8 check: those of a multi-byte
    // character are 0x80 or above and match neither case.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        const char *rep;
        size_t rl;
        if (c == '/') {
            rep = "\xE2\x88\x95";
            rl = 3;
        } else if (c < 0x20 || c == 0x7F) {
            rep = "_";
            rl = 1;
        } else {
            continue;
        }
        if (lcjelly_buf_add(out, name + run, i - run) != 0 || lcjelly_buf_add(out, rep, rl) != 0)
            return -1;
        // For "a/b" the slash at i = 1 flushes "a" and moves run to 2, leaving "b" for the final
        // append.
        run = i + 1;
    }
    return lcjelly_buf_add(out, name + run, n - run);
}

void lcjelly_body_line(const char *body, char *out, size_t n)
{
    if (n == 0)
        return;
    const char *p = body ? body : "";
    while (*p == '\r' || *p == '\n')
        p++;
    size_t k = 0;
    // k + 1 < n keeps a byte for the NUL, so n = 1 yields an empty string.
    for (; *p && *p != '\r' && *p != '\n' && k < kMaxLine && k + 1 < n; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A two-byte character becomes two spaces, so the cut cannot split one.
        out[k++] = (c < 0x20 || c > 0x7E) ? ' ' : static_cast<char>(c);
    }
    out[k] = '\0';
}
