// SPDX-License-Identifier: MIT
/*
 * quick_connect.cpp - the Quick Connect operations (lcjelly_quick_connect_
 * start, _poll and _approve of LCJELLY_1.1), each run in the operation
 * frame on the table the host passed, or the installed one. Start and poll
 * need no credentials in the settings and finish their answers as secret
 * ones (the request's secret, the new token). All state lives on the
 * calling thread's stack.
 */
#include "flat.h"
#include "frame.h"

int h_qc_start(const korvane_io *io, const char *settings_json, char *out, int cap)
{
    return lcjelly_frame(
        io, settings_json, out, cap,
        [](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess, lcjelly_buf &answer,
           char *msg) { return lcjelly_do_qc_start(&t, &cfg, &sess, &answer, msg, LCJELLY_MSG); },
        true, false);
}

int h_qc_poll(const korvane_io *io, const char *settings_json, const char *secret, char *out,
              int cap)
{
    return lcjelly_frame(
        io, settings_json, out, cap,
        [secret](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess, lcjelly_buf &answer,
                 char *msg) {
            return lcjelly_do_qc_poll(&t, &cfg, secret, &sess, &answer, msg, LCJELLY_MSG);
        },
        true, false);
}

int h_qc_approve(const korvane_io *io, const char *settings_json, const char *code, char *out,
                 int cap)
{
    return lcjelly_frame(io, settings_json, out, cap,
                         [code](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess,
                                lcjelly_buf &answer, char *msg) {
                             return lcjelly_do_qc_approve(&t, &cfg, code, &sess, &answer, msg,
                                                          LCJELLY_MSG);
                         });
}

extern "C" {

LCJELLY_API int lcjelly_quick_connect_start(const korvane_io *io, const char *settings_json,
                                            char *out_json, int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_qc_start(table, settings_json, o, c);
    });
}

LCJELLY_API int lcjelly_quick_connect_poll(const korvane_io *io, const char *settings_json,
                                           const char *secret, char *out_json, int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_qc_poll(table, settings_json, secret, o, c);
    });
}

LCJELLY_API int lcjelly_quick_connect_approve(const korvane_io *io, const char *settings_json,
                                              const char *code, char *out_json, int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_qc_approve(table, settings_json, code, o, c);
    });
}

} // extern "C"
