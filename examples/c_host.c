/* SPDX-License-Identifier: MIT */
/*
 * A host written in plain C11: it links the support layer's static library
 * and the plug-in, turns the scripted HTTP transport into an I/O table with
 * the io-over-http adaptor, installs it, and lists and streams end to end
 * through both doors. Exit status 0 means every step answered as expected.
 */
#include <stdio.h>
#include <string.h>

#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "lcrch.h"

#define BASE "http://media.local:8096"
#define UID "0123456789abcdef0123456789abcdef"
#define FOLDER "00000000000000000000000000000f01"
#define MOVIE "00000000000000000000000000000a01"

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "c_host: FAILED: %s (error text: %s)\n", what, lcjelly_last_error());
        failures++;
    }
}

static void route(const char *method, const char *url, const char *body)
{
    expect(korvane_fake_set(method, url, 200, "Content-Type: application/json\n",
                            (const unsigned char *)body, strlen(body)) == 0,
           url);
}

int main(void)
{
    static const char settings[] = "{\"FullUrl\":\"" BASE "\",\"UserName\":\"carol\","
                                   "\"Password\":\"pa55word\",\"DeviceId\":\"c-host-1\"}";
    static char out[8192];
    const korvane_io *io = korvane_io_over_http(korvane_http_fake(), NULL);
    const lcrch_handler *h = lcrch_get();
    int rc;

    expect(io != NULL, "adaptor table");
    korvane_fake_reset();
    route("POST", BASE "/Users/AuthenticateByName",
          "{\"AccessToken\":\"tokC\",\"User\":{\"Id\":\"" UID "\"}}");
    route("GET", BASE "/UserViews",
          "{\"Items\":[{\"Id\":\"" FOLDER "\",\"Name\":\"Films\",\"IsFolder\":true}],"
          "\"TotalRecordCount\":1}");
    route("GET", BASE "/Users/" UID "/Items/" FOLDER,
          "{\"Id\":\"" FOLDER "\",\"Name\":\"Films\",\"IsFolder\":true}");
    route("GET", BASE "/Users/" UID "/Items/" MOVIE,
          "{\"Id\":\"" MOVIE "\",\"Name\":\"Alphaville\",\"IsFolder\":false,\"ProductionYear\":1965}");
    route("GET", BASE "/Items?ParentId=" FOLDER "&userId=" UID
                 "&Fields=ParentId%2CProductionYear%2CSize%2CProviderIds%2CContainer%2CMediaSources"
                 "&SortBy=SortName&SortOrder=Ascending&StartIndex=0&Limit=500",
          "{\"Items\":[{\"Id\":\"" MOVIE "\",\"Name\":\"Alphaville\",\"IsFolder\":false,"
          "\"ProductionYear\":1965,\"Size\":734003200,\"Container\":\"mkv\"}],\"TotalRecordCount\":1}");
    route("GET", BASE "/Items/" MOVIE "/PlaybackInfo?userId=" UID,
          "{\"MediaSources\":[{\"Id\":\"" MOVIE "\",\"Size\":734003200,\"Container\":\"mkv\"}]}");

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
    expect(korvane_fake_calls("POST", BASE "/Users/AuthenticateByName") == 1,
           "one sign-in for the whole session");

    rc = lcjelly_download(settings, "{}", out, (int)sizeof out);
    expect(rc == LCRCH_E_NOTSUPPORTED, "download refused");

    lcjelly_set_io(NULL);
    if (failures == 0)
        printf("c_host: all steps answered as expected\n");
    return failures ? 1 : 0;
}
