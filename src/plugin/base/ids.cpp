// SPDX-License-Identifier: MIT
/*
 * ids.cpp - the id rule: which texts from outside (a server's answers, an
 * entry a host hands back, the settings' UserId) can be an id the server
 * wrote. Stateless.
 */
#include <string.h>

#include "lcjelly_base.h"

namespace {

/* Character classes of the id rule: bit 1 decimal digit, bit 2 hex digit. */
struct digit_table {
    unsigned char cls[256];
    constexpr digit_table() : cls()
    {
        for (int c = '0'; c <= '9'; c++)
            cls[c] = 3;
        for (int c = 'a'; c <= 'f'; c++)
            cls[c] = cls[c - 'a' + 'A'] = 2;
    }
};
constexpr digit_table kDigits;

/* Whether every byte of s[0..n) is in class bit. */
bool all_of(const char *s, size_t n, unsigned char bit)
{
    unsigned char all = bit;
    for (size_t i = 0; i < n; i++)
        all &= kDigits.cls[static_cast<unsigned char>(s[i])];
    return all != 0;
}

} // namespace

int lcjelly_id_ok(const char *id) { return id ? lcjelly_id_ok_n(id, strnlen(id, 37)) : 0; }

int lcjelly_id_ok_n(const char *id, size_t n)
{
    if (!id)
        return 0;
    if (n >= 1 && n <= 20)
        return all_of(id, n, 1);
    if (n == 32)
        return all_of(id, n, 2);
    if (n == 36)
        return id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-' && all_of(id, 8, 2) &&
               all_of(id + 9, 4, 2) && all_of(id + 14, 4, 2) && all_of(id + 19, 4, 2) &&
               all_of(id + 24, 12, 2);
    return 0;
}

int lcjelly_same_id(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    if (strcmp(a, b) == 0)
        return 1;
    /* Jellyfin writes a GUID as 32 hex digits; a host may keep the dashed
     * form, or capitals. Either is the same user to the server. */
    size_t an = strnlen(a, 37), bn = strnlen(b, 37);
    if ((an != 32 && an != 36) || (bn != 32 && bn != 36) || !lcjelly_id_ok_n(a, an) ||
        !lcjelly_id_ok_n(b, bn))
        return 0;
    for (size_t i = 0, j = 0; i < an && j < bn; i++, j++) {
        if (a[i] == '-')
            i++;
        if (b[j] == '-')
            j++;
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if ((x | 0x20) != (y | 0x20))
            return 0;
    }
    return 1;
}
