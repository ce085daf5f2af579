// SPDX-License-Identifier: MIT
/*
 * redact.cpp - keeps secrets out of every URL that leaves the library:
 * userinfo dropped, secret query values masked. Stateless. (Messages are
 * scrubbed of the call's own secrets by the request layer, which knows them.)
 */
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "lcjelly_base.h"

namespace {

/* Tried in this order; the equals sign is part of the key. */
constexpr std::string_view kSecretKeys[] = {"api_key=", "x-emby-token=", "apikey=",
                                            "accesstoken=", "pw=", "password="};
constexpr const char kMask[] = "***";

bool alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_scheme(std::string_view s)
{
    if (s.empty() || !alpha(static_cast<unsigned char>(s[0])))
        return false;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

/* Builds the redacted text; stops at the first failed append, so what was
 * built never holds an unmasked value (a value is skipped before its mask is
 * written) or a userinfo (dropped before anything is copied). */
void redact(const char *url, lcjelly_buf *b)
{
    const char *p = url;
    const char *sep = strstr(url, "://");
    if (sep && is_scheme(std::string_view(url, static_cast<size_t>(sep - url)))) {
        const char *auth = sep + 3;
        if (lcjelly_buf_add(b, url, static_cast<size_t>(auth - url)) != 0)
            return;
        size_t alen = strcspn(auth, "/?#");
        const char *at = nullptr;
        for (const char *q = auth; q < auth + alen; q++)
            if (*q == '@')
                at = q;
        p = at ? at + 1 : auth;
    }
    for (;;) {
        size_t run = strcspn(p, "?&");
        if (lcjelly_buf_add(b, p, run) != 0)
            return;
        p += run;
        if (!*p)
            return;
        if (lcjelly_buf_add(b, p, 1) != 0)
            return;
        p++;
        for (std::string_view key : kSecretKeys) {
            if (!lcjelly_ci_prefix(p, key.data()))
                continue;
            if (lcjelly_buf_add(b, p, key.size()) != 0 || lcjelly_buf_add(b, kMask, 3) != 0)
                return;
            p += key.size();
            p += strcspn(p, "&#");
            break;
        }
    }
}

/* Drops a UTF-8 sequence that a cut at `len` left incomplete: the text goes
 * into JSON error objects, which must stay valid UTF-8. */
void trim_partial(char *out, size_t len)
{
    size_t i = len, tail = 0;
    while (i > 0 && tail < 3 && (static_cast<unsigned char>(out[i - 1]) & 0xC0) == 0x80)
        i--, tail++;
    if (i == 0)
        return;
    unsigned char lead = static_cast<unsigned char>(out[i - 1]);
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want > 1 && tail + 1 < want)
        out[i - 1] = '\0';
}

} // namespace

void lcjelly_redact_into(const char *url, char *out, size_t n)
{
    if (n == 0)
        return;
    out[0] = '\0';
    if (!url)
        return;
    lcjelly_buf b{};
    redact(url, &b);
    if (b.n >= n) {
        memcpy(out, b.p, n - 1);
        out[n - 1] = '\0';
        trim_partial(out, n - 1);
    } else {
        snprintf(out, n, "%s", lcjelly_buf_str(&b));
    }
    lcjelly_buf_free(&b);
}

int lcjelly_ci_prefix(const char *s, const char *pre)
{
    for (; *pre; s++, pre++) {
        unsigned char a = static_cast<unsigned char>(*s), b = static_cast<unsigned char>(*pre);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        if (a != b)
            return 0;
    }
    return 1;
}
