/*
 * lcjelly_redact.cpp - keeps secrets out of every text that leaves the
 * library: URL redaction (userinfo dropped, secret query values masked) and
 * in-place scrubbing of a message. Stateless.
 */
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "lcjelly_internal.h"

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

void mask(char *s, const char *sec)
{
    if (!s || !sec)
        return;
    size_t sl = strlen(sec);
    if (sl < 4)
        return;
    /* Always from the start: a replacement can create a new occurrence out
     * of the mask and its neighbours. */
    for (char *hit; (hit = strstr(s, sec)) != nullptr;) {
        memcpy(hit, kMask, 3);
        memmove(hit + 3, hit + sl, strlen(hit + sl) + 1);
    }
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
    snprintf(out, n, "%s", lcjelly_buf_str(&b));
    lcjelly_buf_free(&b);
}

void lcjelly_scrub(char *s, const lcjelly_cfg *c, const char *token)
{
    if (c) {
        mask(s, c->password);
        mask(s, c->apikey);
        mask(s, c->device);
    }
    mask(s, token);
}
