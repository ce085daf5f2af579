// SPDX-License-Identifier: MIT
/*
 * validate.cpp - account validation without a session: the public server
 * information, then the credentials checked at the server (the API key
 * against /System/Info, or a sign-in whose token is cached), and the
 * validation answer. No state of its own.
 */
#include <stdlib.h>

#include "client_steps.h"

int lcjelly_do_validate(const lcjelly_transport *t, const lcjelly_cfg *cfg,
                        const char *settings_id, lcjelly_buf *out, char *msg, size_t mn)
{
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (lcjelly_buf_adds(&u, cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info/Public") != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_info info{};
    struct info_guard {
        lcjelly_info *i;
        ~info_guard() { lcjelly_info_free(i); }
    } ig{&info};
    {
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        if (lcjelly_http(t, u.p, nullptr, cfg, nullptr, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
        int rc = lcjelly_check("server info", &u, &r, LCRCH_E_NETWORK, msg, mn);
        if (rc != LCRCH_OK)
            return rc;
        if ((rc = lcjelly_parse_info(r.body, r.len, &info, msg, mn)) != 0)
            return rc;
    }

    if (cfg->apikey) {
        lcjelly_buf_free(&u);
        if (lcjelly_buf_adds(&u, cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info") != 0)
            return lcjelly_oom(msg, mn);
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        if (lcjelly_http(t, u.p, nullptr, cfg, cfg->apikey, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
        int rc = lcjelly_check("APIKey check", &u, &r, LCRCH_E_PROTOCOL, msg, mn);
        if (rc != LCRCH_OK)
            return rc;
    } else if (!cfg->user) {
        if (mn)
            snprintf(msg, mn, "APIKey or UserName is required");
        return LCRCH_E_CONFIG;
    } else {
        char *token = nullptr, *uid = nullptr;
        int rc = lcjelly_authenticate(t, cfg, &token, &uid, msg, mn);
        if (rc != 0)
            return rc;
        lcjelly_cache_put(cfg, token, uid);
        lcjelly_free_secret(token);
        free(uid);
    }

    if (lcjelly_buf_adds(out, "{\"FullUrl\":") != 0 || lcjelly_buf_json_str(out, cfg->base) != 0)
        return lcjelly_oom(msg, mn);
    if ((!settings_id || !*settings_id) &&
        (lcjelly_buf_adds(out, ",\"ID\":") != 0 || lcjelly_buf_json_str(out, info.id) != 0))
        return lcjelly_oom(msg, mn);
    if (info.name &&
        (lcjelly_buf_adds(out, ",\"ServerName\":") != 0 || lcjelly_buf_json_str(out, info.name) != 0))
        return lcjelly_oom(msg, mn);
    if (lcjelly_buf_adds(out, ",\"ServerVersion\":") != 0 ||
        lcjelly_buf_json_str(out, info.version) != 0 || lcjelly_buf_adds(out, "}") != 0)
        return lcjelly_oom(msg, mn);
    return LCRCH_OK;
}
