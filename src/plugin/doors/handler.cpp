// SPDX-License-Identifier: MIT
/*
 * handler.cpp - the four handler operations, each run in the operation
 * frame, the constant handler table returned by lcrch_get, and the stream
 * details operation, run as stream_url is. All state lives on the calling
 * thread's stack; the only thing a call leaves behind is the caller's buffer
 * and the thread's strings.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame.h"

namespace {

/* An operation run inside a session. */
typedef int (*sess_op)(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg,
                       size_t mn);

constexpr const char kRefusal[] = "{\"error\":\"JELLYFIN does not download\"}";

int run(const korvane_io *io, const char *settings_json, sess_op op, const void *arg, char *out,
        int cap, bool secret_answer = false)
{
    return lcjelly_frame(io, settings_json, out, cap,
                 [&](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess,
                     lcjelly_buf &answer, char *msg) {
                     int rc = lcjelly_sess_open(&sess, &t, &cfg, msg, LCJELLY_MSG);
                     return rc == 0 ? op(&sess, arg, &answer, msg, LCJELLY_MSG) : rc;
                 },
                 secret_answer);
}

int op_list(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg, size_t mn)
{
    /* This call replaces the thread's result: a listing of tens of
     * megabytes is written into the previous one's memory, already mapped,
     * instead of fresh pages, and the two are never held at once. The
     * folder id may be a text the host took from that result, so it is
     * copied first (a longer text is no id and is refused before anything
     * is written). */
    const char *folder = static_cast<const char *>(arg);
    char id[LCJELLY_ID_MAX + 1];
    if (size_t n = strnlen(folder, sizeof id); n < sizeof id) {
        memcpy(id, folder, n + 1);
        folder = id;
    }
    if (!out->p) {
        size_t usable = 0;
        if (char *p = lcjelly_reuse_result(&usable)) {
            out->p = p;
            out->cap = usable;
            out->n = 0;
            p[0] = '\0';
        }
    }
    return lcjelly_do_list(s, folder, out, msg, mn);
}

int op_stream(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg, size_t mn)
{
    return lcjelly_do_stream(s, static_cast<const char *>(arg), out, msg, mn);
}

int op_details(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg, size_t mn)
{
    return lcjelly_do_stream_details(s, static_cast<const char *>(arg), out, msg, mn);
}

/* An operation on the entry a listing gave: the settings are checked before
 * the entry, and an entry failure is reported masked of the settings'
 * secrets. */
int entry_op(const korvane_io *io, const char *settings_json, const char *entry_json, sess_op op,
             char *out, int cap)
{
    lcjelly_buf none{};
    char msg[LCJELLY_MSG] = {0};
    lcjelly_cfg cfg{};
    if (lcjelly_cfg_parse(settings_json, 1, &cfg, msg, sizeof msg) != 0)
        return lcjelly_finish(LCRCH_E_CONFIG, &none, msg, nullptr, nullptr, out, cap);
    lcjelly_cfg_free(&cfg);

    char msg2[LCJELLY_MSG] = {0};
    char *id = nullptr;
    int rc = lcjelly_entry_id(entry_json, &id, msg2, sizeof msg2);
    if (rc == 0) {
        /* Both answers carry the token (in the addresses and the header). */
        rc = run(io, settings_json, op, id, out, cap, true);
        free(id);
        return rc;
    }
    /* Mask the entry message with the settings' secrets: parse them again. */
    if (lcjelly_cfg_parse(settings_json, 1, &cfg, msg, sizeof msg) != 0)
        return lcjelly_finish(LCRCH_E_CONFIG, &none, msg, nullptr, nullptr, out, cap);
    lcjelly_cfg_guard cg{&cfg};
    return lcjelly_finish(rc, &none, msg2, &cfg, nullptr, out, cap);
}

constexpr lcrch_handler lcjelly_handler = {
    "JELLYFIN", 51, h_validate, h_list, h_stream_url, h_download,
};

} // namespace

int h_validate(const korvane_io *io, const char *settings_json, char *out, int cap)
{
    /* No session: validation always checks the credentials at the server. */
    return lcjelly_frame(io, settings_json, out, cap,
                 [](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &, lcjelly_buf &answer,
                    char *msg) {
                     return lcjelly_do_validate(&t, &cfg, cfg.id, &answer, msg, LCJELLY_MSG);
                 });
}

int h_list(const korvane_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap)
{
    return run(io, settings_json, op_list, folder_id ? folder_id : "", out, cap);
}

int h_stream_url(const korvane_io *io, const char *settings_json, const char *entry_json,
                 char *out, int cap)
{
    return entry_op(io, settings_json, entry_json, op_stream, out, cap);
}

int h_stream_details(const korvane_io *io, const char *settings_json, const char *entry_json,
                     char *out, int cap)
{
    return entry_op(io, settings_json, entry_json, op_details, out, cap);
}

int h_download(const korvane_io *, const char *, const char *, char *out, int cap)
{
    if (out && cap > 0) {
        if (static_cast<size_t>(cap) >= sizeof kRefusal)
            memcpy(out, kRefusal, sizeof kRefusal);
        else
            out[0] = '\0';
    }
    lcjelly_publish(LCRCH_E_NOTSUPPORTED, "JELLYFIN does not download", nullptr);
    return LCRCH_E_NOTSUPPORTED;
}

extern "C" LCJELLY_API const lcrch_handler *lcrch_get(void) { return &lcjelly_handler; }
