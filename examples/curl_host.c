/* SPDX-License-Identifier: MIT */
/*
 * curl_host: a plain C11 host on a real server, from installed files only.
 * It creates the libcurl transport, installs it for the flat door, lists the
 * server's first library view and resolves the first playable entry there.
 *
 *     curl_host SERVER USER PASSWORD_FILE [CA_FILE]
 *
 * The password is the first line of PASSWORD_FILE; an empty file is an empty
 * password (a Jellyfin account may have none).
 *
 * Build it against the installed files:
 *     cc -std=c11 curl_host.c $(pkg-config --cflags --libs lcjelly-curl)
 * or with CMake, with the CMakeLists.txt beside it (find_package(lcjelly),
 * linking lcjelly::korvane_http_curl and lcjelly::lcjelly).
 *
 * Written to be copied: every text from outside (the arguments, the password
 * file, the answers) goes into buffers that grow or refuse, never past their
 * end; every call's result is checked; the buffers that held the password
 * are wiped. Exit status: 0 when every step answered, 1 otherwise (the reason
 * on standard error), 2 for a wrong command line. Nothing secret is printed:
 * the stream's address goes through lcjelly_redact and its Authorization
 * header is only named.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lcjelly/korvane-http-curl.h>
#include <lcjelly/korvane-http-exports.h>
#include <lcjelly/lcjelly.h>

/* The longest password line taken, its line end not counted. */
#define PASSWORD_MAX 1023

/* memset called through a volatile pointer: a compiler may drop a plain
 * memset of a buffer that is not read again, and these hold secrets. */
static void *(*const volatile wipe)(void *, int, size_t) = memset;

static int fail(const char *what, const char *why)
{
    fprintf(stderr, "curl_host: %s: %s\n", what, why && *why ? why : "failed");
    return 1;
}

/*
 * The first line of the file at path, without its line end, into buf (n
 * bytes). 0; -1 when the file cannot be read; -2 when the line does not fit.
 * The file is read unbuffered, so that no copy of the secret is left in a
 * stdio buffer.
 */
static int read_secret(const char *path, char *buf, size_t n)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    int rc = setvbuf(f, NULL, _IONBF, 0) == 0 ? 0 : -1;
    size_t len = 0;
    int c;
    while (rc == 0 && (c = getc(f)) != EOF && c != '\n') {
        if (len + 1 >= n)
            rc = -2;
        else
            buf[len++] = (char)c;
    }
    if (ferror(f))
        rc = -1;
    if (fclose(f) != 0 && rc == 0)
        rc = -1;
    if (len > 0 && buf[len - 1] == '\r')
        len--;
    buf[len] = '\0';
    return rc;
}

/* Appends s to b as a JSON string. 0, or -1 when memory runs out. */
static int add_json_str(korvane_buf *b, const char *s)
{
    if (korvane_buf_addc(b, '"') != 0)
        return -1;
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        char esc[8];
        int rc;
        if (*p == '"' || *p == '\\')
            rc = snprintf(esc, sizeof esc, "\\%c", *p) == 2 ? korvane_buf_adds(b, esc) : -1;
        else if (*p < 0x20)
            rc = snprintf(esc, sizeof esc, "\\u%04x", *p) == 6 ? korvane_buf_adds(b, esc) : -1;
        else
            rc = korvane_buf_addc(b, *p);
        if (rc != 0)
            return -1;
    }
    return korvane_buf_addc(b, '"');
}

/* The settings JSON of one account, into b. 0, or -1 when memory runs out. */
static int build_settings(korvane_buf *b, const char *server, const char *user,
                          const char *password)
{
    if (korvane_buf_adds(b, "{\"FullUrl\":") != 0 || add_json_str(b, server) != 0 ||
        korvane_buf_adds(b, ",\"UserName\":") != 0 || add_json_str(b, user) != 0 ||
        korvane_buf_adds(b, ",\"Password\":") != 0 || add_json_str(b, password) != 0 ||
        korvane_buf_addc(b, '}') != 0)
        return -1;
    return 0;
}

/*
 * A heap copy of the string value of the first "key":"..." member at or after
 * from, taken as it stands (the ids and addresses read here carry no escapes
 * worth undoing); the caller frees it. NULL with *missing 1 when there is no
 * such member, NULL with *missing 0 when memory runs out.
 */
static char *string_member(const char *from, const char *key, int *missing)
{
    char pat[32];
    int n = snprintf(pat, sizeof pat, "\"%s\":\"", key);
    const char *p = n > 0 && (size_t)n < sizeof pat ? strstr(from, pat) : NULL;
    *missing = 1;
    if (!p)
        return NULL;
    p += n;
    *missing = 0;
    return korvane_strndup(p, strcspn(p, "\""));
}

/* The steps, through the installed transport. The answers are read from the
 * thread's result string (no output buffer), so none is too big to read. */
static int list_and_stream(const char *settings)
{
    char *view = NULL, *item = NULL, *url = NULL;
    korvane_buf entry = {NULL, 0, 0};
    const char *p;
    int missing, st = 1;
    if (lcjelly_list(settings, "", NULL, 0) != LCRCH_OK)
        fail("listing the views", lcjelly_last_error());
    else if (!(view = string_member(lcjelly_result_json(), "id", &missing)))
        fail("listing the views", missing ? "no view" : "out of memory");
    else if (lcjelly_list(settings, view, NULL, 0) != LCRCH_OK)
        fail("listing a view", lcjelly_last_error());
    else if (!(p = strstr(lcjelly_result_json(), "\"folder\":false")))
        fail("listing a view", "no playable entry");
    else if (!(item = string_member(p, "id", &missing)))
        fail("listing a view", missing ? "no playable entry" : "out of memory");
    else if (printf("view %s: listed\n", view) < 0)
        fail("standard output", "cannot be written");
    else if (korvane_buf_addc(&entry, '"') != 0 || korvane_buf_adds(&entry, item) != 0 ||
             korvane_buf_addc(&entry, '"') != 0)
        fail("resolving a stream", "out of memory");
    else if (lcjelly_stream_url(settings, (const char *)entry.p, NULL, 0) != LCRCH_OK)
        fail("resolving a stream", lcjelly_last_error());
    else if (!(url = string_member(lcjelly_result_json(), "url", &missing)))
        fail("resolving a stream", missing ? "no address" : "out of memory");
    else if (printf("stream %s: %s (send its Authorization header)\n", item,
                    lcjelly_redact(url)) < 0)
        fail("standard output", "cannot be written");
    else
        st = 0;
    if (url)
        wipe(url, 0, strlen(url)); /* it carries the access token */
    free(url);
    korvane_buf_free(&entry);
    free(item);
    free(view);
    return st;
}

/* Creates the transport (defaults everywhere but the CA file), installs it,
 * runs the steps, uninstalls and releases it. */
static int run(const char *settings, const char *ca_file)
{
    korvane_http_curl_options opt;
    memset(&opt, 0, sizeof opt);
    opt.struct_size = sizeof opt;
    opt.max_redirects = -1;
    opt.ca_file = ca_file;
    char *err = NULL;
    const korvane_http *http = korvane_http_curl_new(&opt, &err);
    if (!http) {
        int st = fail("transport", err ? err : "out of memory");
        free(err);
        return st;
    }
    const korvane_io *io = korvane_io_over_http(http, NULL);
    int st = 1;
    if (!io || lcjelly_set_io(io) != LCRCH_OK) {
        fail("transport", "cannot be installed");
    } else {
        st = list_and_stream(settings);
        if (lcjelly_set_io(NULL) != LCRCH_OK)
            st = fail("transport", "cannot be uninstalled");
    }
    korvane_http_curl_free(http);
    return st;
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: curl_host SERVER USER PASSWORD_FILE [CA_FILE]\n");
        return 2;
    }
    char password[PASSWORD_MAX + 1];
    korvane_buf settings = {NULL, 0, 0};
    int st = 1;
    int rc = read_secret(argv[3], password, sizeof password);
    if (rc == -2)
        fail("password file", "its first line is longer than 1023 bytes");
    else if (rc != 0)
        fail("password file", "cannot be read");
    else if (build_settings(&settings, argv[1], argv[2], password) != 0)
        fail("settings", "out of memory");
    else
        st = run((const char *)settings.p, argc == 5 ? argv[4] : NULL);
    wipe(password, 0, sizeof password);
    if (settings.p)
        wipe(settings.p, 0, settings.cap);
    korvane_buf_free(&settings);
    if (fflush(stdout) != 0 && st == 0)
        st = fail("standard output", "cannot be written");
    return st;
}
