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
    /* NULL for an administrator's API key; the settings' UserId for a
     * user's token, the signed-in user's id otherwise. */
    char *user_id;
    int from_cache;
    /* The cached token the server refused, replaced by a new sign-in; kept
     * only so that later messages of the call mask it too. */
    char *stale;
    /* A token this call obtained for the host, which its answer hands over
     * (owned, wiped at close); and a secret the host passed in with the call
     * (not owned). Neither is ever sent as the session's token; both are
     * masked like it. */
    char *issued;
    const char *carried;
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
/* Signs in with k's settings (their name and password) and reads the whole
 * answer into a; every secret of k is masked in the messages. */
int lcjelly_authenticate_as(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_auth *a,
                            char *msg, size_t mn);
/* 0: an answer is in r; -1: driver failure (message in msg); -2: a re-sign-in
 * failed, its code in *rc_out. A reader reads a 2xx body as it arrives
 * (lcjelly_http_with); too_large, when given, is set when the failure was an
 * answer past the body limit. */
int lcjelly_api_get(lcjelly_sess *s, const lcjelly_buf *u, const char *post_body,
                    lcjelly_resp *r, int *rc_out, char *msg, size_t mn,
                    const lcjelly_body_reader *reader = nullptr, bool *too_large = nullptr);
/* The same with the method named, as lcjelly_http_send takes it (a POST
 * may go without a body). */
int lcjelly_api_send(lcjelly_sess *s, const char *method, const lcjelly_buf *u,
                     const char *body, lcjelly_resp *r, int *rc_out, char *msg, size_t mn,
                     const lcjelly_body_reader *reader = nullptr, bool *too_large = nullptr);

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
 * out), 0 when not, or a negative code. With details, what the same answer
 * tells beside the stream is read into it too. */
int lcjelly_lookup(lcjelly_sess *s, const char *id, lcjelly_items *out, char *msg,
                   size_t mn, lcjelly_item_details *details = nullptr);
/* The listing JSON of a folder (or of the top level, for no folder id)
 * appended to out, which the caller passes empty. */
int lcjelly_do_list(lcjelly_sess *s, const char *folder_id, lcjelly_buf *out, char *msg,
                    size_t mn);
int lcjelly_do_stream(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg,
                      size_t mn);
/* The stream answer with what a player shows beside the picture after its
 * members: run time, resume point, poster and external subtitles. The same
 * requests as lcjelly_do_stream. */
int lcjelly_do_stream_details(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg,
                              size_t mn);
int lcjelly_do_validate(const lcjelly_transport *t, const lcjelly_cfg *cfg,
                        const char *settings_id, lcjelly_buf *out, char *msg, size_t mn);

/* ---- a user's token (account.cpp) ---------------------------------------- */

/* LCRCH_OK when the settings' APIKey is the token of the user their UserId
 * names (GET /Users/Me; on a server without it, GET /Users/{UserId}), else
 * LCRCH_E_AUTH ("the token belongs to another user", or the failed status
 * as "user check") or the call's code. */
int lcjelly_token_owner(const lcjelly_transport *t, const lcjelly_cfg *cfg, char *msg, size_t mn);
/* Signs in by UserName and Password (settings with an APIKey, or without a
 * UserName: LCRCH_E_CONFIG) after reading the public server information,
 * and appends the signed-in answer to out (passed empty). The new token is
 * left in s (empty on entry) as its issued token, for the frame to mask and
 * wipe. */
int lcjelly_do_sign_in(const lcjelly_transport *t, const lcjelly_cfg *cfg, lcjelly_sess *s,
                       lcjelly_buf *out, char *msg, size_t mn);
/* Revokes the settings' user token (APIKey with UserId, else
 * LCRCH_E_CONFIG) once lcjelly_token_owner holds, with POST
 * /Sessions/Logout; appends {} to out. s (empty on entry) is opened on the
 * token. */
int lcjelly_do_sign_out(const lcjelly_transport *t, const lcjelly_cfg *cfg, lcjelly_sess *s,
                        lcjelly_buf *out, char *msg, size_t mn);

/* ---- search and shelves (search.cpp, shelf.cpp) -------------------------- */

/* The hits of q as listing JSON with "in", appended to out (passed empty). */
int lcjelly_do_search(lcjelly_sess *s, const lcjelly_search_query *q, lcjelly_buf *out,
                      char *msg, size_t mn);

enum lcjelly_shelf_kind { LCJELLY_SHELF_RESUME, LCJELLY_SHELF_NEXT_UP, LCJELLY_SHELF_LATEST };
#define LCJELLY_SHELF_MAX 100u
/* The shelf called name ("resume", "next_up", "latest"), or -1. */
int lcjelly_shelf_of(const char *name);
/* Whether the server that answered info serves the shelves at the routes of
 * Jellyfin 10.9 and later (else at the 10.8 ones). */
bool lcjelly_shelf_new_routes(const lcjelly_info *info);
/* A user's shelf as listing JSON, at most LCJELLY_SHELF_MAX entries,
 * appended to out (passed empty); LCRCH_E_NOTSUPPORTED for a session
 * without a user. */
int lcjelly_do_shelf(lcjelly_sess *s, lcjelly_shelf_kind shelf, lcjelly_buf *out, char *msg,
                     size_t mn);

/* ---- Quick Connect (quick_connect.cpp) ------------------------------------ */

/* Each needs only the settings' address and device id, sends no token but
 * the approval's, and answers as lcjelly.h documents; s (empty on entry)
 * holds what the frame masks and wipes: the new request's secret (start),
 * the host's secret and the new token (poll), the approving session
 * (approve). */
int lcjelly_do_qc_start(const lcjelly_transport *t, const lcjelly_cfg *cfg, lcjelly_sess *s,
                        lcjelly_buf *out, char *msg, size_t mn);
int lcjelly_do_qc_poll(const lcjelly_transport *t, const lcjelly_cfg *cfg, const char *secret,
                       lcjelly_sess *s, lcjelly_buf *out, char *msg, size_t mn);
int lcjelly_do_qc_approve(const lcjelly_transport *t, const lcjelly_cfg *cfg, const char *code,
                          lcjelly_sess *s, lcjelly_buf *out, char *msg, size_t mn);

#endif /* LCJELLY_CLIENT_H */
