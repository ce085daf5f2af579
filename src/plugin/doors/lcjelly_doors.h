// SPDX-License-Identifier: MIT
/*
 * lcjelly_doors.h - the host's two doors and what stands behind them: the
 * operation frame with its output-buffer contract and masked error object,
 * the handler operations behind lcrch_get, the flat door's installed
 * transport, and the transports built into the plug-in (the scripted one
 * and the network entry points that answer NULL). Nothing below includes it.
 */
#ifndef LCJELLY_DOORS_H
#define LCJELLY_DOORS_H

#include <stddef.h>

#include "korvane-http.h"
#include "korvane-io.h"
#include "lcjelly_client.h"

#define LCJELLY_MSG 768u

/* ---- the operation frame (frame.cpp, frame.h) ---------------------------- */

/* Turns an outcome into exactly one answer in the caller's buffer: the
 * success JSON in ok (taken over), or the error object with msg masked of the
 * call's secrets (the settings' and every token the session held; either
 * may be NULL); publishes both to the thread's strings. */
int lcjelly_finish(int rc, lcjelly_buf *ok, char *msg, const lcjelly_cfg *cfg,
                   const lcjelly_sess *sess, char *out, int cap);
/* The same; a secret answer (one that hands a token over) is wiped
 * wherever the library lets go of it: in the thread's result when that is
 * replaced or released, and in ok on a failure. */
int lcjelly_finish_answer(int rc, lcjelly_buf *ok, char *msg, const lcjelly_cfg *cfg,
                          const lcjelly_sess *sess, char *out, int cap, bool secret);

/* ---- handler operations (handler.cpp) ------------------------------------ */

int h_validate(const korvane_io *io, const char *settings_json, char *out, int cap);
int h_list(const korvane_io *io, const char *settings_json, const char *folder_id,
           char *out, int cap);
int h_stream_url(const korvane_io *io, const char *settings_json, const char *entry_json,
                 char *out, int cap);
int h_download(const korvane_io *io, const char *settings_json, const char *config_json,
               char *out, int cap);
/* Not in the handler table (its layout is the host's): the stream answer
 * with its details, behind lcjelly_stream_details. */
int h_stream_details(const korvane_io *io, const char *settings_json, const char *entry_json,
                     char *out, int cap);

/* ---- the table an operation runs on (flat.cpp, flat.h) ------------------- */

/* io itself when the host passed one (the handler's rule: for this call
 * alone); else, for NULL, a copy into *copy, taken under the installation
 * lock, of the table installed with lcjelly_set_io or lcjelly_use_fake (the
 * flat door's rule), or NULL when none is. The copy is the call's: an
 * installation while it runs does not reach it. */
const korvane_io *lcjelly_io_pick(const korvane_io *io, korvane_io *copy);

/* ---- a user's token (account.cpp) ---------------------------------------- */

/* The operations behind lcjelly_sign_in and lcjelly_sign_out, run in the
 * frame against io as given. */
int h_sign_in(const korvane_io *io, const char *settings_json, char *out, int cap);
int h_sign_out(const korvane_io *io, const char *settings_json, char *out, int cap);

/* ---- search and shelves (find.cpp) -------------------------------------- */

int h_search(const korvane_io *io, const char *settings_json, const char *query_json,
             char *out, int cap);
int h_shelf(const korvane_io *io, const char *settings_json, const char *shelf, char *out,
            int cap);

/* ---- Quick Connect (quick_connect.cpp) ------------------------------------ */

/* The operations behind lcjelly_quick_connect_start, _poll and _approve,
 * run in the frame against io as given. */
int h_qc_start(const korvane_io *io, const char *settings_json, char *out, int cap);
int h_qc_poll(const korvane_io *io, const char *settings_json, const char *secret, char *out,
              int cap);
int h_qc_approve(const korvane_io *io, const char *settings_json, const char *code, char *out,
                 int cap);

/* ---- built-in transports (io_fake.cpp, io_curl.cpp) ---------------------- */

const korvane_io *lcjelly_io_fake(void);
const korvane_http *lcjelly_http_fake(void);
const korvane_io *lcjelly_io_curl(void);
const korvane_http *lcjelly_http_curl(void);

void fake_reset_impl(void);
int fake_set_impl(const char *method, const char *url, int http_code, const char *body);
int fake_fail_impl(const char *method, const char *url, const char *transport_error);
int fake_calls_impl(const char *method, const char *url);
const char *fake_last_body_impl(const char *url);
const char *fake_last_url_impl(void);
const char *fake_last_headers_impl(void);

#endif /* LCJELLY_DOORS_H */
