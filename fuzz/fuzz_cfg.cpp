// SPDX-License-Identifier: MIT
// Fuzz target: the settings parser and the server address normaliser, fed
// the same text both as settings JSON and as an address. An accepted address
// normalises to itself again; a rejected one fails with one of the fixed
// messages and leaves nothing behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "lcjelly.h"
#include "lcjelly_doors.h"

namespace {

const char *const kMessages[] = {
    "settings are NULL",
    "settings are larger than 1 MiB",
    "settings are not a JSON object",
    "RuntimeType is not JELLYFIN",
    "FullUrl (or ServerUrl / HostName) is required",
    "FullUrl is empty",
    "FullUrl is longer than 2048 bytes",
    "FullUrl contains a space or a control character",
    "FullUrl scheme is not http or https",
    "FullUrl has no host",
    "FullUrl has an unterminated IPv6 literal",
    "FullUrl host is malformed",
    "FullUrl host contains an invalid character",
    "FullUrl port is invalid",
    "FullUrl port is out of range",
    "FullUrl must not carry a query or a fragment",
    "FullUrl path must not contain '@'",
    "DeviceId is longer than 64 bytes",
    "DeviceId carries a forbidden byte",
    "APIKey carries a forbidden byte",
    "UserId is not a valid id",
    "UserId needs APIKey",
    "out of memory",
    "APIKey or UserName is required",
};

bool known(const char *msg)
{
    for (const char *m : kMessages)
        if (strcmp(m, msg) == 0)
            return true;
    return false;
}

// The shape every normalised address has, whatever it came from.
void check_address(const char *base)
{
    FUZZ_CHECK(base != nullptr);
    size_t n = strlen(base);
    bool https = strncmp(base, "https://", 8) == 0;
    FUZZ_CHECK(https || strncmp(base, "http://", 7) == 0);
    FUZZ_CHECK(n > (https ? 8u : 7u));
    FUZZ_CHECK(base[n - 1] != '/');
    FUZZ_CHECK(!strpbrk(base, "?# \t\r\n\"<>\\"));

    char msg[512];
    lcjelly_text again(lcjelly_norm_base(base, msg, sizeof msg));
    FUZZ_CHECK(again.get() != nullptr);
    FUZZ_CHECK(strcmp(again.get(), base) == 0);
}

void check_address_text(const char *text)
{
    // Starts empty, so a rejection that writes no message fails known(), which has no empty entry.
    char msg[512] = {0};
    lcjelly_text base(lcjelly_norm_base(text, msg, sizeof msg));
    if (base.get())
        check_address(base.get());
    else
        FUZZ_CHECK(known(msg));
}

void check_settings(const char *text)
{
    for (int creds = 0; creds <= 1; creds++) {
        char msg[768] = {0};
        lcjelly_cfg c{};
        int rc = lcjelly_cfg_parse(text, creds, &c, msg, sizeof msg);
        lcjelly_cfg_guard g{&c};
        if (rc != 0) {
            FUZZ_CHECK(rc == LCRCH_E_CONFIG);
            FUZZ_CHECK(known(msg));
            FUZZ_CHECK(!c.base && !c.user && !c.password && !c.apikey && !c.id && !c.device &&
                       !c.user_id);
            continue;
        }
        check_address(c.base);
        FUZZ_CHECK(c.password && c.device && *c.device);
        FUZZ_CHECK(strlen(c.device) <= 64);
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(c.device); *p; p++)
            FUZZ_CHECK(*p >= 0x20 && *p != 0x7f && *p != '"' && *p != ',' && *p != '\\');
        if (creds)
            FUZZ_CHECK(c.user || c.apikey);
        // A user's token: only with a key, and an id the server can write.
        if (c.user_id)
            FUZZ_CHECK(c.apikey && lcjelly_id_ok(c.user_id));
        if (creds == 0) {
            // The exported utilities agree with the parser.
            const char *full = lcjelly_full_url(text);
            FUZZ_CHECK(full && strcmp(full, c.base) == 0);
            FUZZ_CHECK(strcmp(lcjelly_result_json(), c.base) == 0);
            FUZZ_CHECK(*lcjelly_last_error() == '\0');
            lcjelly_text dev(lcjelly_device_id(text));
            FUZZ_CHECK(dev.get() && strcmp(dev.get(), c.device) == 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The copy supplies the terminating NUL that raw fuzzer data lacks. Through c_str(), input
    // holding a NUL is seen only up to it.
    std::string text(reinterpret_cast<const char *>(data), size);
    check_address_text(text.c_str());
    check_settings(text.c_str());
    // Rejections reach the exported utilities as NULL with the message.
    char msg[768] = {0};
    lcjelly_cfg c{};
    // Parses again with creds 0, the mode compared with the utilities above, to have the message
    // at hand for lcjelly_last_error().
    if (lcjelly_cfg_parse(text.c_str(), 0, &c, msg, sizeof msg) != 0) {
        FUZZ_CHECK(lcjelly_full_url(text.c_str()) == nullptr);
        FUZZ_CHECK(strcmp(lcjelly_last_error(), msg) == 0);
        FUZZ_CHECK(*lcjelly_result_json() == '\0');
    }
    lcjelly_cfg_free(&c);
    return 0;
}
