// SPDX-License-Identifier: MIT
/*
 * frame.h - the operation frame every server operation runs in, for the
 * doors' files only: the settings, then the transport, then the operation's
 * step (which may open the session whose token is masked), then the finish.
 */
#ifndef LCJELLY_DOORS_FRAME_H
#define LCJELLY_DOORS_FRAME_H

#include <stdio.h>

#include "lcjelly_doors.h"

/* What every server operation shares: the settings, then the transport, then
 * `step` (which may open the session whose token is masked), then finish.
 * Settings are checked before the transport is looked at. A secret answer
 * (a token for the host) is finished as such. Without creds the settings
 * need no APIKey or UserName (an operation that sends no credentials). */
template <typename Step>
int lcjelly_frame(const korvane_io *io, const char *settings_json, char *out, int cap, Step step,
                  bool secret_answer = false, bool creds = true)
{
    lcjelly_buf answer{};
    char msg[LCJELLY_MSG] = {0};
    lcjelly_cfg cfg{};
    int rc = lcjelly_cfg_parse(settings_json, creds ? 1 : 0, &cfg, msg, sizeof msg);
    if (rc != 0)
        return lcjelly_finish(rc, &answer, msg, nullptr, nullptr, out, cap);
    lcjelly_cfg_guard cg{&cfg};
    if (!io) {
        snprintf(msg, sizeof msg, "no transport");
        return lcjelly_finish(LCRCH_E_NETWORK, &answer, msg, &cfg, nullptr, out, cap);
    }
    lcjelly_transport t{};
    if (lcjelly_transport_get(io, &t, msg, sizeof msg) != 0)
        return lcjelly_finish(LCRCH_E_NOTSUPPORTED, &answer, msg, &cfg, nullptr, out, cap);
    lcjelly_sess sess{};
    rc = step(cfg, t, sess, answer, msg);
    rc = lcjelly_finish_answer(rc, &answer, msg, &cfg, &sess, out, cap, secret_answer);
    lcjelly_sess_close(&sess);
    lcjelly_buf_free(&answer);
    return rc;
}

/* ---- operations with an argument of their own (search, shelves) --------- */

/* As lcjelly_frame, with `check` (int(char *msg)) run once the settings are
 * read and before the transport is looked at, so that an operation's own
 * argument is refused as the settings are, whatever the transport. The
 * settings are read again by the frame: their record is not kept between. */
template <typename Check, typename Step>
int lcjelly_frame_checked(const korvane_io *io, const char *settings_json, char *out, int cap,
                          Check check, Step step)
{
    {
        lcjelly_buf none{};
        char msg[LCJELLY_MSG] = {0};
        lcjelly_cfg cfg{};
        int rc = lcjelly_cfg_parse(settings_json, 1, &cfg, msg, sizeof msg);
        if (rc != 0)
            return lcjelly_finish(rc, &none, msg, nullptr, nullptr, out, cap);
        lcjelly_cfg_guard cg{&cfg};
        if ((rc = check(msg)) != 0)
            return lcjelly_finish(rc, &none, msg, &cfg, nullptr, out, cap);
    }
    return lcjelly_frame(io, settings_json, out, cap, step);
}

#endif /* LCJELLY_DOORS_FRAME_H */
