// SPDX-License-Identifier: MIT
/*
 * exports.cpp - the flat exported family: constants, the readers of the
 * per-thread strings, the settings-only utilities, the page renderer and the
 * write refusal.
 * Each entry point is a thin wrapper that publishes through the per-thread
 * strings; the operations themselves live with their subsystems.
 */
#include <stdlib.h>
#include <string.h>

#include "lcjelly_doors.h"

namespace {

constexpr size_t kUtilMsg = 512;
constexpr size_t kParseMsg = 256;

} // namespace

extern "C" {

LCJELLY_API const char *lcjelly_result_json(void) { return lcjelly_tls_result(); }

LCJELLY_API const char *lcjelly_last_error(void) { return lcjelly_tls_error(); }

LCJELLY_API const char *lcjelly_version(void) { return "1.0.0"; }

LCJELLY_API const char *lcjelly_runtime_type(void) { return "JELLYFIN"; }

LCJELLY_API int lcjelly_caps(void) { return 51; }

LCJELLY_API int lcjelly_allow_writes(int enable)
{
    if (enable) {
        lcjelly_publish(LCRCH_E_NOTSUPPORTED, "JELLYFIN has no write ops", nullptr);
        return LCRCH_E_NOTSUPPORTED;
    }
    lcjelly_publish(LCRCH_OK, nullptr, nullptr);
    return LCRCH_OK;
}

LCJELLY_API const char *lcjelly_full_url(const char *settings_json)
{
    char msg[kUtilMsg] = {0};
    lcjelly_cfg cfg{};
    if (lcjelly_cfg_parse(settings_json, 0, &cfg, msg, sizeof msg) != 0) {
        lcjelly_publish(LCRCH_E_CONFIG, msg, nullptr);
        return nullptr;
    }
    lcjelly_cfg_guard g{&cfg};
    /* Without its copy there is no address to hand out: "" would pass for
     * one, so the call fails like rejected settings do, with the reason. */
    const char *kept = lcjelly_set_scratch(lcjelly_strdup(cfg.base));
    if (!kept) {
        lcjelly_publish(LCRCH_E_PROTOCOL, "out of memory", nullptr);
        return nullptr;
    }
    lcjelly_publish(LCRCH_OK, nullptr, cfg.base);
    return kept;
}

LCJELLY_API char *lcjelly_device_id(const char *settings_json)
{
    char msg[kUtilMsg] = {0};
    lcjelly_cfg cfg{};
    if (lcjelly_cfg_parse(settings_json, 0, &cfg, msg, sizeof msg) != 0) {
        lcjelly_publish(LCRCH_E_CONFIG, msg, nullptr);
        return nullptr;
    }
    char *dev = cfg.device;
    cfg.device = nullptr;
    lcjelly_cfg_free(&cfg);
    return dev;
}

LCJELLY_API const char *lcjelly_redact(const char *url)
{
    size_t n = url ? 2 * strlen(url) + 16 : 1;
    char *buf = static_cast<char *>(malloc(n));
    if (!buf)
        return "";
    lcjelly_redact_into(url, buf, n);
    return lcjelly_set_scratch(buf);
}

} // extern "C"

extern "C" LCJELLY_API int lcjelly_parse_items(const char *body, char *out_json, int cap)
{
    char msg[kParseMsg] = {0};
    int rc = LCRCH_OK;
    lcjelly_buf json{};
    if (!body) {
        rc = lcjelly_fail(msg, sizeof msg, LCRCH_E_PROTOCOL, "body is NULL");
    } else {
        lcjelly_items items{};
        lcjelly_items_guard g{&items};
        size_t page_n = 0;
        long long total = -1;
        rc = lcjelly_parse_items_page(body, strlen(body), &items, &page_n, &total, msg,
                                      sizeof msg);
        if (rc == LCRCH_OK && lcjelly_items_json(&json, &items) != 0) {
            lcjelly_buf_free(&json);
            rc = lcjelly_fail(msg, sizeof msg, LCRCH_E_PROTOCOL, "out of memory");
        }
    }
    if (rc == LCRCH_OK && out_json && cap > 0) {
        if (json.n + 1 <= static_cast<size_t>(cap)) {
            memcpy(out_json, json.p, json.n + 1);
        } else {
            out_json[0] = '\0';
            rc = LCRCH_E_BUFFER;
            snprintf(msg, sizeof msg, "%s", "output buffer too small");
        }
    }
    /* The listing is the thread's result also when it did not fit. */
    bool rendered = rc == LCRCH_OK || rc == LCRCH_E_BUFFER;
    if (!rendered)
        lcjelly_buf_free(&json);
    lcjelly_publish_take(rc, msg, json.p);
    return rc;
}
