// SPDX-License-Identifier: MIT
/*
 * find.cpp - the operations that find entries other than by their folder:
 * a search, and a user's shelves, each run in the operation frame with its
 * own argument checked first, and their LCJELLY_1.1 exports. All state
 * lives on the calling thread's stack.
 */
#include "flat.h"
#include "frame.h"

namespace {

/* Opens the call's session and runs op in it. */
template <typename Op> auto in_session(Op op)
{
    return [op](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess, lcjelly_buf &answer,
                char *msg) {
        int rc = lcjelly_sess_open(&sess, &t, &cfg, msg, LCJELLY_MSG);
        return rc == 0 ? op(&sess, &answer, msg) : rc;
    };
}

} // namespace

int h_search(const korvane_io *io, const char *settings_json, const char *query_json,
             char *out, int cap)
{
    lcjelly_search_query q{};
    struct query_guard {
        lcjelly_search_query *q;
        ~query_guard() { lcjelly_search_query_free(q); }
    } qg{&q};
    return lcjelly_frame_checked(
        io, settings_json, out, cap,
        [&](char *msg) { return lcjelly_search_query_parse(query_json, &q, msg, LCJELLY_MSG); },
        in_session([&](lcjelly_sess *s, lcjelly_buf *answer, char *msg) {
            return lcjelly_do_search(s, &q, answer, msg, LCJELLY_MSG);
        }));
}

int h_shelf(const korvane_io *io, const char *settings_json, const char *shelf, char *out,
            int cap)
{
    int which = lcjelly_shelf_of(shelf);
    return lcjelly_frame_checked(
        io, settings_json, out, cap,
        [&](char *msg) {
            return which < 0 ? lcjelly_fail(msg, LCJELLY_MSG, LCRCH_E_CONFIG,
                                            "shelf is not resume, next_up or latest")
                             : 0;
        },
        in_session([&](lcjelly_sess *s, lcjelly_buf *answer, char *msg) {
            return lcjelly_do_shelf(s, static_cast<lcjelly_shelf_kind>(which), answer, msg, LCJELLY_MSG);
        }));
}

extern "C" {

LCJELLY_API int lcjelly_search(const korvane_io *io, const char *settings_json,
                               const char *query_json, char *out_json, int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_search(table, settings_json, query_json, o, c);
    });
}

LCJELLY_API int lcjelly_shelf(const korvane_io *io, const char *settings_json, const char *shelf,
                              char *out_json, int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_shelf(table, settings_json, shelf, o, c);
    });
}

} // extern "C"
