/* SPDX-License-Identifier: MIT */
/*
 * c_host: a host written in plain C11 that needs no server. It links the
 * support layer's static library and the plug-in, turns the scripted HTTP
 * transport into an I/O table with the io-over-http adaptor, installs it, and
 * lists and streams end to end through both doors.
 *
 *     c_host [SERVER USER PASSWORD_FILE]
 *
 * Without arguments it signs in as carol at http://media.local:8096. With
 * them it builds the settings from the arguments as a host builds them from
 * what its user typed (the password is the first line of PASSWORD_FILE; an
 * empty file is an empty password), and scripts the server's answers at the
 * address the library makes of SERVER.
 *
 * Build it against the installed files:
 *     cc -std=c11 c_host.c $(pkg-config --cflags --libs lcjelly)
 * or with CMake, with the CMakeLists.txt beside it.
 *
 * Written to be copied: texts from outside go into buffers that grow or
 * refuse, never past their end; every call's result is checked; the buffers
 * that held the password are wiped. Exit status: 0 when every step answered
 * as expected, 1 otherwise (the reason on standard error), 2 for a wrong
 * command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "lcrch.h"

#define UID "0123456789abcdef0123456789abcdef"
#define FOLDER "00000000000000000000000000000f01"
#define MOVIE "00000000000000000000000000000a01"

/* The longest password line taken, its line end not counted. */
#define PASSWORD_MAX 1023

/* memset called through a volatile pointer: a compiler may drop a plain
 * memset of a buffer that is not read again, and these hold secrets. */
static void *(*const volatile wipe)(void *, int, size_t) = memset;

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "c_host: FAILED: %s (error text: %s)\n", what, lcjelly_last_error());
        failures++;
    }
}

static int fail(const char *what, const char *why)
{
    fprintf(stderr, "c_host: %s: %s\n", what, why && *why ? why : "failed");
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
        korvane_buf_adds(b, ",\"DeviceId\":\"c-host-1\"}") != 0)
        return -1;
    return 0;
}

/* Scripts one answer of the server at base: method base+path answers body. */
static void route(const char *base, const char *method, const char *path, const char *body)
{
    korvane_buf url = {NULL, 0, 0};
    int ok = korvane_buf_adds(&url, base) == 0 && korvane_buf_adds(&url, path) == 0 &&
             korvane_fake_set(method, (const char *)url.p, 200, "Content-Type: application/json\n",
                              (const unsigned char *)body, strlen(body)) == 0;
    expect(ok, path);
    korvane_buf_free(&url);
}

/* Requests the scripted server received for method base+path. */
static unsigned long calls(const char *base, const char *method, const char *path)
{
    korvane_buf url = {NULL, 0, 0};
    unsigned long n = 0;
    if (korvane_buf_adds(&url, base) == 0 && korvane_buf_adds(&url, path) == 0)
        n = korvane_fake_calls(method, (const char *)url.p);
    korvane_buf_free(&url);
    return n;
}

/* The steps, against the answers scripted at base. */
static void list_and_stream(const char *settings, const char *base)
{
    static char out[8192];
    const korvane_io *io = korvane_io_over_http(korvane_http_fake(), NULL);
    const lcrch_handler *h = lcrch_get();
    int rc;

    expect(io != NULL, "adaptor table");
    korvane_fake_reset();
    route(base, "POST", "/Users/AuthenticateByName",
          "{\"AccessToken\":\"tokC\",\"User\":{\"Id\":\"" UID "\"}}");
    route(base, "GET", "/UserViews",
          "{\"Items\":[{\"Id\":\"" FOLDER "\",\"Name\":\"Films\",\"IsFolder\":true}],"
          "\"TotalRecordCount\":1}");
    route(base, "GET", "/Users/" UID "/Items/" FOLDER,
          "{\"Id\":\"" FOLDER "\",\"Name\":\"Films\",\"IsFolder\":true}");
    route(base, "GET", "/Users/" UID "/Items/" MOVIE,
          "{\"Id\":\"" MOVIE "\",\"Name\":\"Alphaville\",\"IsFolder\":false,\"ProductionYear\":1965}");
    route(base, "GET",
          "/Items?ParentId=" FOLDER "&userId=" UID
          "&Fields=ParentId%2CProductionYear%2CSize%2CProviderIds%2CContainer%2CMediaSources"
          "&SortBy=SortName&SortOrder=Ascending&StartIndex=0&Limit=500",
          "{\"Items\":[{\"Id\":\"" MOVIE "\",\"Name\":\"Alphaville\",\"IsFolder\":false,"
          "\"ProductionYear\":1965,\"Size\":734003200,\"Container\":\"mkv\"}],\"TotalRecordCount\":1}");
    route(base, "GET", "/Items/" MOVIE "/PlaybackInfo?userId=" UID,
          "{\"MediaSources\":[{\"Id\":\"" MOVIE "\",\"Size\":734003200,\"Container\":\"mkv\"}]}");
    if (failures)
        return;

    expect(lcjelly_set_io(io) == LCRCH_OK, "install the adaptor table");

    rc = lcjelly_list(settings, NULL, out, (int)sizeof out);
    expect(rc == LCRCH_OK && strstr(out, "\"name\":\"Films\"") != NULL, "flat list of the views");

    rc = lcjelly_list(settings, FOLDER, NULL, 0);
    expect(rc == LCRCH_OK && strstr(lcjelly_result_json(), "\"title\":\"Alphaville\"") != NULL &&
               strstr(lcjelly_result_json(), "\"size\":734003200") != NULL,
           "flat list of a folder without a buffer");

    rc = h->list(io, settings, FOLDER, out, (int)sizeof out);
    expect(rc == LCRCH_OK && strstr(out, "\"year\":1965") != NULL, "handler list of a folder");

    rc = h->stream_url(io, settings, "{\"id\":\"" MOVIE "\"}", out, (int)sizeof out);
    expect(rc == LCRCH_OK && strstr(out, "/videos/" MOVIE "/stream?static=true") != NULL &&
               strstr(out, "Token=\\\"tokC\\\"") != NULL,
           "handler stream resolution");
    expect(korvane_fake_last_request() != NULL &&
               strstr(korvane_fake_last_request(), "Authorization: MediaBrowser") != NULL,
           "the Authorization header reached the transport");
    expect(calls(base, "POST", "/Users/AuthenticateByName") == 1, "one sign-in for the whole session");
    wipe(out, 0, sizeof out); /* the stream answer carries the access token */

    rc = lcjelly_download(settings, "{}", out, (int)sizeof out);
    expect(rc == LCRCH_E_NOTSUPPORTED, "download refused");

    expect(lcjelly_set_io(NULL) == LCRCH_OK, "uninstall the adaptor table");
}

int main(int argc, char **argv)
{
    if (argc != 1 && argc != 4) {
        fprintf(stderr, "usage: c_host [SERVER USER PASSWORD_FILE]\n");
        return 2;
    }
    const char *server = argc == 4 ? argv[1] : "http://media.local:8096";
    const char *user = argc == 4 ? argv[2] : "carol";
    char password[PASSWORD_MAX + 1] = "pa55word";
    korvane_buf settings = {NULL, 0, 0};
    const char *full = NULL;
    char *base = NULL;
    int rc = argc == 4 ? read_secret(argv[3], password, sizeof password) : 0;
    if (rc == -2)
        fail("password file", "its first line is longer than 1023 bytes");
    else if (rc != 0)
        fail("password file", "cannot be read");
    else if (build_settings(&settings, server, user, password) != 0)
        fail("settings", "out of memory");
    /* The address the library sends its requests to, scheme and port added;
     * the copy outlives the thread's next call. */
    else if (!(full = lcjelly_full_url((const char *)settings.p)))
        fail("settings", lcjelly_last_error());
    else if (!(base = korvane_strdup(full)))
        fail("settings", "out of memory");
    else
        list_and_stream((const char *)settings.p, base);
    wipe(password, 0, sizeof password);
    if (settings.p)
        wipe(settings.p, 0, settings.cap);
    korvane_buf_free(&settings);
    int ok = base != NULL && failures == 0;
    free(base);
    if (ok && printf("c_host: all steps answered as expected\n") < 0)
        ok = 0;
    if (fflush(stdout) != 0)
        ok = 0;
    return ok ? 0 : 1;
}
