// SPDX-License-Identifier: MIT
/*
 * lcjelly_client.h - the Jellyfin client: sessions with the process-wide
 * token cache, the authenticated request with its one re-sign-in, and the
 * operations run inside a session (item lookup, folder listing, stream
 * resolution) or, for validation, straight through the request driver.
 *
 * The client's routines return LCRCH_OK or a negative LCRCH_E_* code with a
 * message written into a caller-supplied buffer.
 */
#ifndef LCJELLY_CLIENT_H
#define LCJELLY_CLIENT_H

#include <stddef.h>

#include "lcjelly_base.h"
#include "lcjelly_request.h"
#include "lcjelly_settings.h"
#include "lcjelly_wire.h"

/* ---- sessions and token cache (session.cpp, token_cache.cpp) ------------- */

struct lcjelly_sess {
    const lcjelly_transport *t;
    const lcjelly_cfg *cfg;
    char *token;
    char *user_id; /* NULL for an API-key session */
    int from_cache;
    /* The cached token the server refused, replaced by a new sign-in; kept
     * only so that later messages of the call mask it too. */
    char *stale;
};

int lcjelly_sess_open(lcjelly_sess *s, const lcjelly_transport *t, const lcjelly_cfg *cfg,
                      char *msg, size_t mn);
/* Releases (and wipes) the session's tokens; harmless on an empty one. */
void lcjelly_sess_close(lcjelly_sess *s);
/* What the call must never show: the settings' secrets and every token the
 * session held. s may be NULL (the settings' secrets only, from cfg). */
lcjelly_secrets lcjelly_sess_secrets(const lcjelly_sess *s, const lcjelly_cfg *cfg);
void lcjelly_cache_clear(void);
int lcjelly_authenticate(const lcjelly_transport *t, const lcjelly_cfg *c, char **token,
                         char **uid, char *msg, size_t mn);
void lcjelly_cache_put(const lcjelly_cfg *c, const char *token, const char *uid);
/* 0: an answer is in r; -1: driver failure (message in msg); -2: a re-sign-in
 * failed, its code in *rc_out; -3: the answer passed the body limit (a
 * driver failure too, message in msg). A reader reads a 2xx body as it
 * arrives (lcjelly_http_with). */
int lcjelly_api_get(lcjelly_sess *s, const lcjelly_buf *u, const char *post_body,
                    lcjelly_resp *r, int *rc_out, char *msg, size_t mn,
                    const lcjelly_body_reader *reader = nullptr);

/* ---- operations (list.cpp, stream.cpp, validate.cpp) --------------------- */

/* A folder's pages: the first asks LCJELLY_FIRST_PAGE entries; once it came
 * back full with a total saying more remain, later pages ask
 * lcjelly_page_size_after of it (see list.cpp for the whole schedule). */
#define LCJELLY_FIRST_PAGE 500u
#define LCJELLY_PAGE_MAX 5000u
#define LCJELLY_PAGE_BYTES (8u * 1024u * 1024u)
/* The page size that keeps a page near LCJELLY_PAGE_BYTES at the bytes per
 * entry of a first page of count entries in bytes bytes, within
 * LCJELLY_FIRST_PAGE..LCJELLY_PAGE_MAX. */
size_t lcjelly_page_size_after(size_t count, size_t bytes);

/* 1 when the server knows an item of exactly this id (its record appended to
 * out), 0 when not, or a negative code. */
int lcjelly_lookup(lcjelly_sess *s, const char *id, lcjelly_items *out, char *msg,
                   size_t mn);
/* The listing JSON of a folder (or of the top level, for no folder id)
 * appended to out, which the caller passes empty. */
int lcjelly_do_list(lcjelly_sess *s, const char *folder_id, lcjelly_buf *out, char *msg,
                    size_t mn);
int lcjelly_do_stream(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg,
                      size_t mn);
int lcjelly_do_validate(const lcjelly_transport *t, const lcjelly_cfg *cfg,
                        const char *settings_id, lcjelly_buf *out, char *msg, size_t mn);

#endif /* LCJELLY_CLIENT_H */
