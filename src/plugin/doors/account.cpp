// SPDX-License-Identifier: MIT
/*
 * account.cpp - the operations that sign a user in once, handing the host a
 * token to keep, and revoke such a token (lcjelly_sign_in, lcjelly_sign_out
 * of LCJELLY_1.1); each run in the operation frame on the table the host
 * passed, or the installed one. All state lives on the calling thread's
 * stack; the sign-in's answer is finished as a secret one.
 */
#include "flat.h"
#include "frame.h"

int h_sign_in(const korvane_io *io, const char *settings_json, char *out, int cap)
{
    return lcjelly_frame(
        io, settings_json, out, cap,
        [](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess, lcjelly_buf &answer,
           char *msg) { return lcjelly_do_sign_in(&t, &cfg, &sess, &answer, msg, LCJELLY_MSG); },
        true);
}

int h_sign_out(const korvane_io *io, const char *settings_json, char *out, int cap)
{
    return lcjelly_frame(io, settings_json, out, cap,
                         [](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess,
                            lcjelly_buf &answer, char *msg) {
                             return lcjelly_do_sign_out(&t, &cfg, &sess, &answer, msg, LCJELLY_MSG);
                         });
}

extern "C" {

LCJELLY_API int lcjelly_sign_in(const korvane_io *io, const char *settings_json, char *out_json,
                                int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_sign_in(table, settings_json, o, c);
    });
}

LCJELLY_API int lcjelly_sign_out(const korvane_io *io, const char *settings_json, char *out_json,
                                 int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_sign_out(table, settings_json, o, c);
    });
}

} // extern "C"
