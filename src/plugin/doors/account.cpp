// SPDX-License-Identifier: MIT
/*
 * account.cpp - the operations that sign a user in once, handing the host a
 * token to keep, and revoke such a token; each run in the operation frame.
 * All state lives on the calling thread's stack; the sign-in's answer is
 * finished as a secret one.
 */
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
