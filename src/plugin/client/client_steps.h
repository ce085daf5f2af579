// SPDX-License-Identifier: MIT
/*
 * client_steps.h - the steps the client's operations share, for the client
 * layer's files only: one request through the session with both failure
 * kinds turned into a result code, the status check with its label, and the
 * look-up of one item (in list.cpp, beside the look-up itself), the members
 * of the details answer, and the token cache's slots. The layers above use lcjelly_client.h.
 */
#ifndef LCJELLY_CLIENT_STEPS_H
#define LCJELLY_CLIENT_STEPS_H

#include <stddef.h>

#include "lcjelly_client.h"

/* The fields asked for with every entry a listing is made of. */
inline constexpr char lcjelly_page_fields[] =
    "ParentId,ProductionYear,Size,ProviderIds,Container,MediaSources";

/* "out of memory" with LCRCH_E_PROTOCOL. */
int lcjelly_oom(char *msg, size_t mn);
/* Sends u through the session: 0 when an answer is in r, else the call's
 * result code. An answer past the body limit is LCRCH_E_NETWORK like any
 * driver failure; too_large, when given, is set to tell it apart. A reader
 * reads a 2xx body as it arrives (lcjelly_http_with). */
int lcjelly_send(lcjelly_sess *s, const lcjelly_buf *u, const char *post, lcjelly_resp *r,
                 char *msg, size_t mn, bool *too_large = nullptr,
                 const lcjelly_body_reader *reader = nullptr);
/* Maps the answer's status; reports a non-2xx one with its label. */
int lcjelly_check(const char *what, const lcjelly_buf *u, const lcjelly_resp *r, int not_found,
                  char *msg, size_t mn);
struct lcjelly_info_guard {
    lcjelly_info *i;
    ~lcjelly_info_guard() { lcjelly_info_free(i); }
};

/* GET /System/Info/Public into info: LCRCH_OK, or the call's code with its
 * message ("server info" for a failed status). The request is anonymous: k
 * carries no token, only what the messages mask. */
int lcjelly_public_info(const lcjelly_transport *t, const lcjelly_secrets *k, lcjelly_info *info,
                        char *msg, size_t mn);
/* Looks id up into scratch: 0 with *e the item of exactly this id (NULL when
 * the server knows none), or a negative code. */
int lcjelly_lookup_one(lcjelly_sess *s, const char *id, lcjelly_items *scratch,
                       const lcjelly_item **e, char *msg, size_t mn,
                       lcjelly_item_details *details = nullptr);

/* ---- beside the stream (details.cpp) ------------------------------------ */

/* Appends the members the details answer adds after the stream answer's
 * own, each after a comma: "duration", "resume", "image", "subtitles".
 * source is the media source id the stream address names; infinite that
 * the source has no end. 0, or -1 when memory runs out. The subtitle
 * addresses carry the session's token as the stream address does; what
 * they are built in is wiped before it goes back to the heap. */
[[nodiscard]] int lcjelly_details_json(lcjelly_buf *out, const lcjelly_sess *s, const char *id,
                                       const char *source, const lcjelly_item_details *item,
                                       const lcjelly_source_details *src, bool infinite);

/* ---- the token cache (token_cache.cpp) ---------------------------------- */

/* The key a call looks the cache up with: the settings' address, user and
 * device, and the keyed digest of the password. */
struct lcjelly_cache_key {
    const lcjelly_cfg *c;
    unsigned char pw[16];
    explicit lcjelly_cache_key(const lcjelly_cfg *cfg) : c(cfg), pw()
    {
        lcjelly_secret_digest(cfg->password ? cfg->password : "", pw);
    }
};

/* 1 with copies of a matching slot's token and user id, else 0. */
int lcjelly_cache_get(const lcjelly_cache_key &k, char **token, char **uid);
/* Stores the pair in the slot of k, a free slot or the least recently used. */
void lcjelly_cache_store(const lcjelly_cache_key &k, const char *token, const char *uid);
/* Empties every slot of k. */
void lcjelly_cache_drop(const lcjelly_cache_key &k);

#endif /* LCJELLY_CLIENT_STEPS_H */
