// SPDX-License-Identifier: MIT
/*
 * search.cpp - a search inside a session: one /Items request for the query,
 * answered in the server's own (relevance) order as listing JSON whose
 * entries also say what series or album they belong to. No state of its
 * own.
 */
#include <stdio.h>

#include "client_steps.h"

namespace {

/* Every value is percent-encoded, so none can add a parameter or end the
 * query; the kinds were held to the server's own names beforehand. No
 * SortBy: with a search term the server's order is its relevance order. A
 * signed-in session names its user where a listing does (Jellyfin 10.8
 * wants it; later releases and the Emby family read it the same way), an
 * API key has none to name. */
int search_url(lcjelly_buf *u, const lcjelly_sess *s, const lcjelly_search_query *q)
{
    char limit[16];
    snprintf(limit, sizeof limit, "%u", q->limit);
    return (lcjelly_buf_adds(u, s->cfg->base) != 0 || lcjelly_buf_adds(u, "/Items") != 0 ||
            lcjelly_buf_query(u, "SearchTerm", q->text) != 0 ||
            lcjelly_buf_query(u, "Recursive", "true") != 0 ||
            (q->kinds && lcjelly_buf_query(u, "IncludeItemTypes", q->kinds) != 0) ||
            (q->folder && lcjelly_buf_query(u, "ParentId", q->folder) != 0) ||
            (s->user_id && lcjelly_buf_query(u, "userId", s->user_id) != 0) ||
            lcjelly_buf_query(u, "Fields", lcjelly_page_fields) != 0 ||
            lcjelly_buf_query(u, "Limit", limit) != 0)
               ? -1
               : 0;
}

} // namespace

int lcjelly_do_search(lcjelly_sess *s, const lcjelly_search_query *q, lcjelly_buf *out,
                      char *msg, size_t mn)
{
    lcjelly_buf u{};
    lcjelly_buf_guard ug{&u};
    if (search_url(&u, s, q) != 0)
        return lcjelly_oom(msg, mn);
    lcjelly_found hits{};
    lcjelly_found_guard hg{&hits};
    {
        lcjelly_resp r{};
        lcjelly_resp_guard rg{&r};
        int rc = lcjelly_send(s, &u, nullptr, &r, msg, mn);
        if (rc != 0)
            return rc;
        /* 10.9 and later answer 400 for a folder that names no item. */
        if ((rc = lcjelly_check("search", &u, &r, LCRCH_E_NOTFOUND, msg, mn)) != LCRCH_OK)
            return rc;
        rc = lcjelly_parse_found(r.body, r.len, LCJELLY_FOUND_PAGE, q->limit, "search", &hits, msg, mn);
        if (rc != 0)
            return rc;
    }
    switch (lcjelly_found_json(out, &hits, true)) {
    case 0: return LCRCH_OK;
    case 1: return lcjelly_fail(msg, mn, LCRCH_E_PROTOCOL, "listing is larger than 256 MiB");
    default: return lcjelly_oom(msg, mn);
    }
}
