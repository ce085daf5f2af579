/*
 * A small C11 host built against the installed tree: it turns the support
 * layer's scripted HTTP transport into an I/O table with the io-over-http
 * adaptor, installs it, and validates and lists through the flat door. Exit
 * status 0 when every answer is the expected one.
 */
#include <stdio.h>
#include <string.h>

#include "korvane-http-exports.h"
#include "lcjelly.h"

#define BASE "http://media.local:8096"
#define UID "0123456789abcdef0123456789abcdef"
#define VIEW "00000000000000000000000000000f01"

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "host: FAILED: %s (%s)\n", what, lcjelly_last_error());
        failures++;
    }
}

static void route(const char *method, const char *url, const char *body)
{
    expect(korvane_fake_set(method, url, 200, NULL, (const unsigned char *)body, strlen(body)) == 0,
           url);
}

int main(void)
{
    static const char settings[] = "{\"FullUrl\":\"" BASE "\",\"UserName\":\"dana\","
                                   "\"Password\":\"pw\",\"DeviceId\":\"install-host\"}";
    char out[4096];
    const korvane_io *io = korvane_io_over_http(korvane_http_fake(), NULL);

    korvane_fake_reset();
    route("GET", BASE "/System/Info/Public",
          "{\"Id\":\"5ca1ab1e0ddba11f00dfacedcafe0001\",\"ServerName\":\"Installed\",\"Version\":\"10.9.11\"}");
    route("POST", BASE "/Users/AuthenticateByName",
          "{\"AccessToken\":\"tokI\",\"User\":{\"Id\":\"" UID "\"}}");
    route("GET", BASE "/UserViews",
          "{\"Items\":[{\"Id\":\"" VIEW "\",\"Name\":\"Films\",\"IsFolder\":true}],\"TotalRecordCount\":1}");
    expect(io != NULL && lcjelly_set_io(io) == 0, "install the adaptor");

    expect(lcjelly_validate(settings, out, (int)sizeof out) == 0, "validate");
    expect(strstr(out, "\"ServerName\":\"Installed\"") != NULL, "validation answer");
    expect(lcjelly_list(settings, NULL, out, (int)sizeof out) == 0, "list");
    expect(strstr(out, "\"name\":\"Films\"") != NULL && strstr(out, "\"folder\":true") != NULL,
           "listing answer");
    expect(korvane_fake_calls("POST", BASE "/Users/AuthenticateByName") == 1,
           "one sign-in for both calls");
    printf("host: %s %s\n", lcjelly_version(), failures ? "FAILED" : "ok");
    lcjelly_set_io(NULL);
    return failures ? 1 : 0;
}
