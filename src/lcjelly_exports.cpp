/*
 * lcjelly_exports.cpp - the flat exported family: constants, the readers of
 * the per-thread strings, the settings-only utilities and the write refusal.
 * Each entry point is a thin wrapper that publishes through the per-thread
 * strings; the operations themselves live with their subsystems.
 */
#include <stdlib.h>
#include <string.h>

#include "lcjelly_internal.h"

namespace {

constexpr size_t kUtilMsg = 512;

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
