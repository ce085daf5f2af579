// SPDX-License-Identifier: MIT
// The redirect rules' building blocks: origins, Location resolution, which
// targets may see credentials, and which header lines carry them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "http_curl.h"

namespace kvcurl {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ieq_n(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// curl_url_get results, released together.
struct url_parts {
    CURLU *u = nullptr;
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *zone = nullptr;
    ~url_parts()
    {
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_free(zone);
        curl_url_cleanup(u);
    }
};

constexpr const char *kCredentialHeaders[] = {
    "Authorization", "Proxy-Authorization", "Cookie",
    "X-Emby-Authorization", "X-Emby-Token", "X-MediaBrowser-Token",
};

} // namespace

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void put_text(char *out, size_t n, const char *s)
{
    if (n == 0)
        return;
    snprintf(out, n, "%s", s);
}

origin origin_of(const char *url)
{
    origin o{};
    url_parts p;
    p.u = curl_url();
    // Read as libcurl reads the URL of a transfer, a missing scheme guessed.
    if (!p.u ||
        curl_url_set(p.u, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) !=
            CURLUE_OK ||
        curl_url_get(p.u, CURLUPART_SCHEME, &p.scheme, 0) != CURLUE_OK ||
        curl_url_get(p.u, CURLUPART_HOST, &p.host, 0) != CURLUE_OK)
        return o;
    if (strcmp(p.scheme, "http") != 0 && strcmp(p.scheme, "https") != 0)
        return o;
    if (curl_url_get(p.u, CURLUPART_PORT, &p.port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return o;
    // The host comes without its zone: two links' fe80::1 differ only there.
    CURLUcode zc = curl_url_get(p.u, CURLUPART_ZONEID, &p.zone, 0);
    if (zc != CURLUE_OK && zc != CURLUE_NO_ZONEID)
        return o;
    if (p.zone) {
        if (strlen(p.zone) >= sizeof o.zone)
            return o;
        put_text(o.zone, sizeof o.zone, p.zone);
        o.has_zone = true;
    }
    size_t hl = strlen(p.host);
    if (hl >= sizeof o.host) {
        o.long_host = true;
        return o;
    }
    put_text(o.scheme, sizeof o.scheme, p.scheme);
    for (size_t i = 0; i <= hl; i++)
        o.host[i] = lower(p.host[i]);
    o.port = strtol(p.port, nullptr, 10);
    o.ok = true;
    return o;
}

// Whether location starts with a scheme other than http and https
// ("javascript:", "data:", "ftp://"), which no parse needs to confirm.
bool foreign_scheme(const char *location)
{
    size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(location[0]))
        return false;
    while (alpha(location[i]) || (location[i] >= '0' && location[i] <= '9') ||
           location[i] == '+' || location[i] == '-' || location[i] == '.')
        i++;
    if (location[i] != ':')
        return false;
    return !((i == 4 && ieq_n(location, "http", 4)) || (i == 5 && ieq_n(location, "https", 5)));
}

char *resolve_location(const char *base, const char *location, bool *scheme_ok)
{
    *scheme_ok = false;
    if (foreign_scheme(location))
        return nullptr;
    url_parts p;
    p.u = curl_url();
    if (!p.u || curl_url_set(p.u, CURLUPART_URL, base, 0) != CURLUE_OK)
        return nullptr;
    // Relative references resolve against the base; absolute ones of any
    // scheme parse, so that a foreign scheme is reported as such.
    if (curl_url_set(p.u, CURLUPART_URL, location,
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(p.u, CURLUPART_SCHEME, &p.scheme, 0) != CURLUE_OK)
        return nullptr;
    *scheme_ok = strcmp(p.scheme, "http") == 0 || strcmp(p.scheme, "https") == 0;
    char *out = nullptr;
    if (curl_url_get(p.u, CURLUPART_URL, &out, 0) != CURLUE_OK)
        return nullptr;
    return out;
}

bool same_trust(const origin &named, const origin &to)
{
    if (!named.ok || !to.ok || strcmp(named.host, to.host) != 0 ||
        named.has_zone != to.has_zone || strcmp(named.zone, to.zone) != 0)
        return false;
    if (strcmp(named.scheme, to.scheme) == 0)
        return named.port == to.port;
    // A server that requires https sends its http clients there, often on
    // another port: that is still the host the user named.
    return strcmp(named.scheme, "http") == 0 && strcmp(to.scheme, "https") == 0;
}

namespace {

bool word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The closing quote of a part opened at p: the next same quote that no
// letter or digit follows ("'http://u:it's@h'"), or NULL for none.
const char *closing_quote(const char *p)
{
    for (const char *c = strchr(p + 1, *p); c; c = strchr(c + 1, *p))
        if (!word_byte(c[1]))
            return c;
    return nullptr;
}

} // namespace

void origin_text(const origin &o, char *out, size_t n)
{
    if (n == 0)
        return;
    size_t hl = strlen(o.host);
    if (o.has_zone && hl >= 2 && o.host[0] == '[' && o.host[hl - 1] == ']')
        snprintf(out, n, "%s://%.*s%%25%s]:%ld", o.scheme, static_cast<int>(hl - 1), o.host, o.zone,
                 o.port);
    else
        snprintf(out, n, "%s://%s:%ld", o.scheme, o.host, o.port);
}

void libcurl_text(char *out, size_t n, const char *text, CURLcode rc)
{
    if (n == 0)
        return;
    size_t w = 0;
    const char *t = text ? text : "";
    for (const char *p = t; *p && w + 1 < n; p++) {
        // A quote opens a part where no letter or digit comes before it;
        // an apostrophe ("Couldn't") is text.
        if ((*p != '\'' && *p != '"') || (p > t && word_byte(p[-1]))) {
            out[w++] = *p;
            continue;
        }
        const char *close = closing_quote(p);
        for (const char *c = "'...'"; *c && w + 1 < n; c++)
            out[w++] = *c;
        if (!close)
            break;
        p = close;
    }
    out[w] = '\0';
    if (w == 0 || strstr(out, "://") || strchr(out, '@'))
        put_text(out, n, curl_easy_strerror(rc));
}

bool header_named(const char *line, const char *name)
{
    size_t n = strlen(name);
    return strlen(line) > n && line[n] == ':' && ieq_n(line, name, n);
}

bool credential_line(const char *line)
{
    for (const char *name : kCredentialHeaders)
        if (header_named(line, name))
            return true;
    return false;
}

} // namespace kvcurl
