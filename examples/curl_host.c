/* SPDX-License-Identifier: MIT */
/*
 * curl_host: a plain C11 host on a real server, from installed files only.
 * It creates the libcurl transport, installs it for the flat door, lists the
 * server's first library view and resolves the first playable entry there.
 *
 *     curl_host SERVER USER PASSWORD_FILE [CA_FILE]
 *
 * Build it against the installed tree:
 *     cc -std=c11 curl_host.c $(pkg-config --cflags --libs lcjelly-curl)
 * or with CMake: find_package(lcjelly) and link lcjelly::korvane_http_curl
 * and lcjelly::lcjelly.
 *
 * Exit status: 0 when every step answered, 1 otherwise (the reason on
 * standard error). Nothing secret is printed: the stream's address goes
 * through lcjelly_redact and its Authorization header is only named.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lcjelly/korvane-http-curl.h>
#include <lcjelly/korvane-http-exports.h>
#include <lcjelly/lcjelly.h>

static char out[8 << 20]; /* a listing of up to 100000 entries fits */

/* Appends s to the JSON text j (size n) as a JSON string. */
static void json_str(char *j, size_t n, const char *s)
{
    size_t w = strlen(j);
    if (w + 1 < n)
        j[w++] = '"';
    for (; *s && w + 7 < n; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            w += (size_t)snprintf(j + w, n - w, "\\%c", c);
        else if (c < 0x20)
            w += (size_t)snprintf(j + w, n - w, "\\u%04x", c);
        else
            j[w++] = (char)c;
    }
    if (w + 1 < n)
        j[w++] = '"';
    j[w] = '\0';
}

/* The first line of the file at path, without its line end, into buf. */
static int read_secret(const char *path, char *buf, size_t n)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    int ok = fgets(buf, (int)n, f) != NULL;
    fclose(f);
    buf[strcspn(buf, "\r\n")] = '\0';
    return ok ? 0 : -1;
}

/* Copies the string value of the first "key":"..." at or after from into
 * val (ids and addresses carry no escapes worth undoing here). */
static const char *string_member(const char *from, const char *key, char *val, size_t n)
{
    char pat[32];
    snprintf(pat, sizeof pat, "\"%s\":\"", key);
    const char *p = from ? strstr(from, pat) : NULL;
    if (!p)
        return NULL;
    p += strlen(pat);
    size_t len = strcspn(p, "\"");
    if (len >= n)
        return NULL;
    memcpy(val, p, len);
    val[len] = '\0';
    return p + len;
}

static int fail(const char *what, const char *why)
{
    fprintf(stderr, "curl_host: %s: %s\n", what, why ? why : "failed");
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: curl_host SERVER USER PASSWORD_FILE [CA_FILE]\n");
        return 2;
    }
    char password[256], settings[2048] = "{\"FullUrl\":";
    if (read_secret(argv[3], password, sizeof password) != 0)
        return fail("password file", "cannot be read");
    json_str(settings, sizeof settings, argv[1]);
    strcat(settings, ",\"UserName\":");
    json_str(settings, sizeof settings, argv[2]);
    strcat(settings, ",\"Password\":");
    json_str(settings, sizeof settings, password);
    strcat(settings, "}");
    memset(password, 0, sizeof password);

    /* The transport: defaults everywhere but the CA file. */
    korvane_http_curl_options opt;
    memset(&opt, 0, sizeof opt);
    opt.struct_size = sizeof opt;
    opt.max_redirects = -1;
    opt.ca_file = argc == 5 ? argv[4] : NULL;
    char *err = NULL;
    const korvane_http *http = korvane_http_curl_new(&opt, &err);
    if (!http) {
        int st = fail("transport", err);
        free(err);
        return st;
    }
    lcjelly_set_io(korvane_io_over_http(http, NULL));

    int st = 1;
    char view[64], item[64], entry[80], url[2048];
    const char *p;
    if (lcjelly_list(settings, "", out, (int)sizeof out) != 0) {
        st = fail("listing the views", lcjelly_last_error());
    } else if (!string_member(out, "id", view, sizeof view)) {
        st = fail("listing the views", "no view");
    } else if (lcjelly_list(settings, view, out, (int)sizeof out) != 0) {
        st = fail("listing a view", lcjelly_last_error());
    } else if (!(p = strstr(out, "\"folder\":false")) ||
               !string_member(p, "id", item, sizeof item)) {
        st = fail("listing a view", "no playable entry");
    } else {
        printf("view %s: %s\n", view, strstr(out, "\"items\":[]") ? "empty" : "listed");
        snprintf(entry, sizeof entry, "\"%s\"", item);
        if (lcjelly_stream_url(settings, entry, out, (int)sizeof out) != 0) {
            st = fail("resolving a stream", lcjelly_last_error());
        } else if (!string_member(out, "url", url, sizeof url)) {
            st = fail("resolving a stream", "no address");
        } else {
            printf("stream %s: %s (send its Authorization header)\n", item, lcjelly_redact(url));
            st = 0;
        }
    }
    lcjelly_set_io(NULL);
    korvane_http_curl_free(http);
    return st;
}
