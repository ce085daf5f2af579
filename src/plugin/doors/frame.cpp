// SPDX-License-Identifier: MIT
/*
 * frame.cpp - the end of every operation: the output-buffer contract, the
 * masked error object, and the answer handed to the thread's result string
 * without a copy (marked there when it holds a token, so that it is wiped).
 * State lives on the calling thread's stack only.
 */
#include <stdlib.h>
#include <string.h>

#include "lcjelly_doors.h"

namespace {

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
 * listings run to tens of megabytes. A secret answer keeps its block as it
 * is: a shrink may move it and leave the old block unwiped. */
char *take_answer(lcjelly_buf *ok, bool secret)
{
    if (!ok->p)
        return lcjelly_strdup("{}");
    char *p = ok->p;
    if (!secret && ok->cap > ok->n + 1)
        if (char *shrunk = static_cast<char *>(realloc(p, ok->n + 1)))
            p = shrunk;
    *ok = lcjelly_buf{};
    return p;
}

} // namespace

int lcjelly_finish(int rc, lcjelly_buf *ok, char *msg, const lcjelly_cfg *cfg,
                   const lcjelly_sess *sess, char *out, int cap)
{
    return lcjelly_finish_answer(rc, ok, msg, cfg, sess, out, cap, false);
}

int lcjelly_finish_answer(int rc, lcjelly_buf *ok, char *msg, const lcjelly_cfg *cfg,
                          const lcjelly_sess *sess, char *out, int cap, bool secret)
{
    if (rc != LCRCH_OK && secret && ok->p)
        explicit_bzero(ok->p, ok->cap);
    if (rc != LCRCH_OK) {
        const lcjelly_secrets k = lcjelly_sess_secrets(sess, cfg);
        lcjelly_scrub_secrets(msg, &k);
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
    const char *err = code ? "output buffer too small" : nullptr;
    if (secret)
        lcjelly_publish_secret(code, err, take_answer(ok, true));
    else
        lcjelly_publish_take(code, err, take_answer(ok, false));
    return code;
}
