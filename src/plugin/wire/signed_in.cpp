// SPDX-License-Identifier: MIT
/*
 * signed_in.cpp - the answer that hands a new token to the host: who signed
 * in, on which server. Written in one piece into one block, so that no copy
 * of the token is left in a block the text grew out of. No state.
 */
#include <string.h>

#include "lcjelly_wire.h"

namespace {

struct member {
    const char *key; /* with its comma and colon */
    const char *value;
    size_t n, lit;
};

} // namespace

int lcjelly_signed_in_json(lcjelly_buf *out, const char *lead, const lcjelly_auth *a,
                           const lcjelly_info *info)
{
    member m[] = {
        {"\"token\":", a->token, 0, 0},
        {",\"user_id\":", a->user_id, 0, 0},
        {",\"user_name\":", a->user_name, 0, 0},
        {",\"server_id\":", a->server_id ? a->server_id : info->id, 0, 0},
        {",\"server_name\":", info->name, 0, 0},
        {",\"server_version\":", info->version, 0, 0},
    };
    size_t lead_n = strlen(lead), total = lead_n + 1;
    for (member &e : m) {
        e.n = e.value ? strlen(e.value) : 0;
        e.lit = lcjelly_json_str_len(e.value, e.n);
        size_t k = strlen(e.key);
        if (e.lit > ~size_t{0} - k - total)
            return -1;
        total += k + e.lit;
    }
    char *w = lcjelly_buf_room(out, total);
    if (!w)
        return -1;
    memcpy(w, lead, lead_n);
    w += lead_n;
    for (const member &e : m) {
        size_t k = strlen(e.key);
        memcpy(w, e.key, k);
        w = lcjelly_json_str_put(w + k, e.value, e.n, e.lit);
    }
    *w = '}';
    lcjelly_buf_commit(out, total);
    return 0;
}
