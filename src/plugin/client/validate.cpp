// SPDX-License-Identifier: MIT
/*
 * validate.cpp - account validation without a session: the public server
 * information, then the credentials checked at the server (the API key
 * against /System/Info, a user's token also against the user it stands
 * for, or a sign-in whose token is cached), and the validation answer. No
 * state of its own.
 */
#include <stdlib.h>

#include "client_steps.h"

int lcjelly_do_validate(const lcjelly_transport *t, const lcjelly_cfg *cfg,
                        const char *settings_id, lcjelly_buf *out, char *msg, size_t mn)
{
    lcjelly_info info{};
    lcjelly_info_guard ig{&info};
    const lcjelly_secrets anon{cfg, nullptr, nullptr, nullptr, nullptr};
    if (int rc = lcjelly_public_info(t, &anon, &info, msg, mn); rc != LCRCH_OK)
        return rc;

    if (cfg->apikey) {
        lcjelly_buf u{};
        lcjelly_buf_guard ug{&u};
        if (lcjelly_buf_adds(&u, cfg->base) != 0 || lcjelly_buf_adds(&u, "/System/Info") != 0)
            return lcjelly_oom(msg, mn);
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        if (lcjelly_http(t, u.p, nullptr, cfg, cfg->apikey, &r, msg, mn) != 0)
            return LCRCH_E_NETWORK;
        int rc = lcjelly_check("APIKey check", &u, &r, LCRCH_E_PROTOCOL, msg, mn);
        if (rc != LCRCH_OK)
            return rc;
        /* A user's token must be that user's: it stands for them in every
         * request that names the UserId. */
        if (cfg->user_id && (rc = lcjelly_token_owner(t, cfg, msg, mn)) != LCRCH_OK)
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
