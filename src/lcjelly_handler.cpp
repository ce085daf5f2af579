/*
 * lcjelly_handler.cpp - the operation frame (settings, transport, session,
 * finish) every server operation runs in, the output-buffer contract and the
 * masked error object, the four handler operations and the constant handler
 * table returned by lcrch_get. All state lives on the calling thread's stack;
 * the only thing a call leaves behind is the caller's buffer and the thread's
 * strings.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_internal.h"

namespace {

constexpr const char kRefusal[] = "{\"error\":\"JELLYFIN does not download\"}";

/* Copies text (length n) into the caller's buffer when it fits. */
int emit(const char *text, size_t n, char *out, int cap)
{
    bool buffer = out && cap > 0;
    if (buffer && n + 1 <= static_cast<size_t>(cap)) {
        memcpy(out, text, n + 1);
        return LCRCH_OK;
    }
    if (buffer)
        out[0] = '\0';
    return LCRCH_E_BUFFER;
}

/* Hands a finished answer to the thread's result slot without copying it:
 * listings run to tens of megabytes. */
char *take_answer(lcjelly_buf *ok)
{
    if (!ok->p)
        return lcjelly_strdup("{}");
    char *p = ok->p;
    if (ok->cap > ok->n + 1)
        if (char *shrunk = static_cast<char *>(realloc(p, ok->n + 1)))
            p = shrunk;
    *ok = lcjelly_buf{};
    return p;
}

/* Turns the outcome into exactly one answer: the success JSON, or the error
 * object with the message masked of the call's secrets. */
int finish(int rc, lcjelly_buf *ok, char *msg, const lcjelly_cfg *cfg, const char *token,
           char *out, int cap)
{
    if (rc != LCRCH_OK) {
        lcjelly_scrub(msg, cfg, token);
        lcjelly_buf err{};
        if (lcjelly_buf_adds(&err, "{\"error\":") == 0 && lcjelly_buf_json_str(&err, msg) == 0 &&
            lcjelly_buf_adds(&err, "}") == 0)
            emit(err.p, err.n, out, cap);
        lcjelly_buf_free(&err);
        lcjelly_publish(rc, msg, nullptr);
        return rc;
    }
    const char *text = ok->p ? ok->p : "{}";
    size_t n = ok->p ? ok->n : 2;
    int code = emit(text, n, out, cap);
    lcjelly_publish_take(code, code ? "output buffer too small" : nullptr, take_answer(ok));
    return code;
}

/* What every server operation shares: the settings, then the transport, then
 * `step` (which may open the session whose token is masked), then finish.
 * Settings are checked before the transport is looked at. */
template <typename Step>
int frame(const korvane_io *io, const char *settings_json, char *out, int cap, Step step)
{
    lcjelly_buf answer{};
    char msg[LCJELLY_MSG] = {0};
    lcjelly_cfg cfg{};
    int rc = lcjelly_cfg_parse(settings_json, 1, &cfg, msg, sizeof msg);
    if (rc != 0)
        return finish(rc, &answer, msg, nullptr, nullptr, out, cap);
    lcjelly_cfg_guard cg{&cfg};
    if (!io) {
        snprintf(msg, sizeof msg, "no transport");
        return finish(LCRCH_E_NETWORK, &answer, msg, &cfg, nullptr, out, cap);
    }
    lcjelly_transport t{};
    if (lcjelly_transport_get(io, &t, msg, sizeof msg) != 0)
        return finish(LCRCH_E_NOTSUPPORTED, &answer, msg, &cfg, nullptr, out, cap);
    lcjelly_sess sess{};
    rc = step(cfg, t, sess, answer, msg);
    rc = finish(rc, &answer, msg, &cfg, sess.token, out, cap);
    lcjelly_sess_close(&sess);
    lcjelly_buf_free(&answer);
    return rc;
}

int run(const korvane_io *io, const char *settings_json, sess_op op, const void *arg, char *out,
        int cap)
{
    return frame(io, settings_json, out, cap,
                 [&](lcjelly_cfg &cfg, lcjelly_transport &t, lcjelly_sess &sess,
                     lcjelly_buf &answer, char *msg) {
                     int rc = lcjelly_sess_open(&sess, &t, &cfg, msg, LCJELLY_MSG);
                     return rc == 0 ? op(&sess, arg, &answer, msg, LCJELLY_MSG) : rc;
                 });
}

int op_list(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg, size_t mn)
{
    lcjelly_items items{};
    lcjelly_items_guard g{&items};
    int rc = lcjelly_do_list(s, static_cast<const char *>(arg), &items, msg, mn);
    if (rc != LCRCH_OK)
        return rc;
    /* This call replaces the thread's result: a listing of tens of
     * megabytes is written into the previous one's memory, already mapped,
     * instead of fresh pages, and the two are never held at once. */
    if (!out->p && items.n > 0) {
        size_t usable = 0;
        if (char *p = lcjelly_reuse_result(&usable)) {
            out->p = p;
            out->cap = usable;
            out->n = 0;
            p[0] = '\0';
        }
    }
    if (lcjelly_items_json_drain(out, &items) != 0) {
        snprintf(msg, mn, "out of memory");
        return LCRCH_E_PROTOCOL;
    }
    return LCRCH_OK;
}

int op_stream(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg, size_t mn)
{
    return lcjelly_do_stream(s, static_cast<const char *>(arg), out, msg, mn);
}

constexpr lcrch_handler lcjelly_handler = {
    "JELLYFIN", 51, h_validate, h_list, h_stream_url, h_download,
};

} // namespace

int h_validate(const korvane_io *io, const char *settings_json, char *out, int cap)
{
    /* No session: validation always checks the credentials at the server. */
    return frame(io, settings_json, out, cap,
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
    lcjelly_buf none{};
    char msg[LCJELLY_MSG] = {0};
    lcjelly_cfg cfg{};
    if (lcjelly_cfg_parse(settings_json, 1, &cfg, msg, sizeof msg) != 0)
        return finish(LCRCH_E_CONFIG, &none, msg, nullptr, nullptr, out, cap);
    lcjelly_cfg_free(&cfg);

    char msg2[LCJELLY_MSG] = {0};
    char *id = nullptr;
    int rc = lcjelly_entry_id(entry_json, &id, msg2, sizeof msg2);
    if (rc == 0) {
        rc = run(io, settings_json, op_stream, id, out, cap);
        free(id);
        return rc;
    }
    /* Mask the entry message with the settings' secrets: parse them again. */
    if (lcjelly_cfg_parse(settings_json, 1, &cfg, msg, sizeof msg) != 0)
        return finish(LCRCH_E_CONFIG, &none, msg, nullptr, nullptr, out, cap);
    lcjelly_cfg_guard cg{&cfg};
    return finish(rc, &none, msg2, &cfg, nullptr, out, cap);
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
