/*
 * lcjelly_internal.h - what the library's own files share.
 *
 * Records are valid when zero-initialised; each has a release routine that is
 * harmless on an empty record. Fallible low-level routines return 0 or -1
 * (-1: memory exhausted); the client's routines return LCRCH_OK or a negative
 * LCRCH_E_* code with a message written into a caller-supplied buffer.
 * Nothing here is exported: the exported family is declared in lcjelly.h.
 */
#ifndef LCJELLY_INTERNAL_H
#define LCJELLY_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>

#include "korvane-http.h"
#include "korvane-io.h"
#include "lcjelly.h"
#include "lcrch.h"

#if defined(__GNUC__)
#define LCJELLY_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LCJELLY_PRINTF(f, a)
#endif

/* Writes a fixed message into the caller's message buffer (cut to fit) and
 * returns rc, so a failure is reported and returned in one step. */
inline int lcjelly_fail(char *msg, size_t mn, int rc, const char *text)
{
    if (msg && mn)
        snprintf(msg, mn, "%s", text);
    return rc;
}

/* ---- locks --------------------------------------------------------------- */

typedef pthread_mutex_t lcjelly_lock_t;
#define LCJELLY_LOCK_INIT PTHREAD_MUTEX_INITIALIZER

/* Holds a statically initialised mutex for one scope. */
class lcjelly_guard {
public:
    explicit lcjelly_guard(lcjelly_lock_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~lcjelly_guard() { pthread_mutex_unlock(m_); }
    lcjelly_guard(const lcjelly_guard &) = delete;
    lcjelly_guard &operator=(const lcjelly_guard &) = delete;

private:
    lcjelly_lock_t *m_;
};

/* ---- text buffers (lcjelly_buf.cpp) -------------------------------------- */

/* Growable byte buffer: zeroed is empty; once grown, p[n] is always NUL and
 * cap is 256 times a power of two. */
struct lcjelly_buf {
    char *p;
    size_t n;
    size_t cap;
};

[[nodiscard]] int lcjelly_buf_add(lcjelly_buf *b, const void *s, size_t n);
[[nodiscard]] int lcjelly_buf_adds(lcjelly_buf *b, const char *s);
[[nodiscard]] int lcjelly_buf_addf(lcjelly_buf *b, const char *fmt, ...)
    LCJELLY_PRINTF(2, 3);
/* Appends s as a JSON string literal, or `null` for a NULL s. */
[[nodiscard]] int lcjelly_buf_json_str(lcjelly_buf *b, const char *s);
/* For writers that measure a whole piece and append it with one growth:
 * room for k more bytes (and the NUL) by the growth rule, returned as the
 * place to write them, or NULL with the buffer unchanged; then exactly k
 * bytes are written there and lcjelly_buf_commit(b, k) ends the piece. */
[[nodiscard]] char *lcjelly_buf_room(lcjelly_buf *b, size_t k);
void lcjelly_buf_commit(lcjelly_buf *b, size_t k);
/* Length of the JSON string literal of s (n bytes; NULL: `null`), and
 * writing it at w given that length; returns the end of what was written. */
size_t lcjelly_json_str_len(const char *s, size_t n);
char *lcjelly_json_str_put(char *w, const char *s, size_t n, size_t lit);
/* Appends "?key=" or "&key=" and the percent-encoded val (NULL: ""). */
[[nodiscard]] int lcjelly_buf_query(lcjelly_buf *b, const char *key, const char *val);
void lcjelly_buf_free(lcjelly_buf *b);
/* The buffer's text, or "" for a buffer that never grew. */
inline const char *lcjelly_buf_str(const lcjelly_buf *b) { return b->p ? b->p : ""; }

char *lcjelly_strndup(const char *s, size_t n);
char *lcjelly_strdup(const char *s);

/* Owns one heap text (malloc) for a scope. */
class lcjelly_text {
public:
    lcjelly_text() = default;
    explicit lcjelly_text(char *p) : p_(p) {}
    ~lcjelly_text();
    lcjelly_text(const lcjelly_text &) = delete;
    lcjelly_text &operator=(const lcjelly_text &) = delete;
    char *get() const { return p_; }
    char **out() { return &p_; }
    char *release()
    {
        char *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(char *p = nullptr);

private:
    char *p_ = nullptr;
};

/* ---- per-thread strings (lcjelly_tls.cpp) -------------------------------- */

/* Error text := err when rc != 0 and err != NULL, else ""; then result JSON
 * := json, or "" for NULL. */
void lcjelly_publish(int rc, const char *err, const char *json);
/* As lcjelly_publish, but takes over json (a malloc'd text, may be NULL for
 * ""), saving a copy of a large answer. */
void lcjelly_publish_take(int rc, const char *err, char *json);
void lcjelly_set_result(const char *s);
void lcjelly_set_error(const char *s);
/* Stores p (malloc'd, owned from now on) as the scratch text, releasing the
 * previous one; returns p. */
const char *lcjelly_set_scratch(char *p);
/* The same for the scripted transport's inspection text (t_ret). */
const char *lcjelly_set_inspect(char *p);
const char *lcjelly_tls_result(void);
/* Takes this thread's result block (at least 64 KiB, its usable size in
 * *usable) for an operation that is about to replace the result anyway, so a
 * large answer is written into memory already in use; NULL when there is no
 * such block. The slot reads as "" until the operation publishes. */
char *lcjelly_reuse_result(size_t *usable);
const char *lcjelly_tls_error(void);

/* ---- settings (lcjelly_cfg.cpp) ------------------------------------------ */

struct lcjelly_cfg {
    char *base;     /* normalised server address; never NULL after a parse */
    char *user;     /* UserName, trimmed, or NULL */
    char *password; /* Password as given, or ""; never NULL after a parse */
    char *apikey;   /* APIKey, trimmed, or NULL */
    char *id;       /* ID, trimmed, or NULL */
    char *device;   /* DeviceId as given, or the process default */
};

int lcjelly_cfg_parse(const char *settings_json, int creds, lcjelly_cfg *c, char *msg,
                      size_t mn);
void lcjelly_cfg_free(lcjelly_cfg *c);
char *lcjelly_norm_base(const char *full_url, char *msg, size_t mn);
const char *lcjelly_self_device_id(void);
/* 1 when s begins with pre, ASCII letters compared without case. */
int lcjelly_ci_prefix(const char *s, const char *pre);

/* Releases a settings record at the end of a scope. */
struct lcjelly_cfg_guard {
    lcjelly_cfg *c;
    ~lcjelly_cfg_guard() { lcjelly_cfg_free(c); }
};

/* ---- redaction (lcjelly_redact.cpp) -------------------------------------- */

void lcjelly_redact_into(const char *url, char *out, size_t n);
void lcjelly_scrub(char *s, const lcjelly_cfg *c, const char *token);

/* ---- small text rules (lcjelly_text.cpp) --------------------------------- */

int lcjelly_id_ok(const char *id);
int lcjelly_utf8_ok(const char *s, size_t n);
[[nodiscard]] int lcjelly_name_clean(lcjelly_buf *out, const char *name,
                                     const char *fallback);
/* The same cleaned name as a new text of exactly its size (the caller frees
 * it), or NULL when memory runs out. */
char *lcjelly_name_dup(const char *name, const char *fallback);
/* Or in two steps, for room the caller holds: the plan says which text
 * stands in and how long the cleaned name is (size, NUL not counted);
 * lcjelly_name_write writes it and its NUL. The texts must stay as they are
 * in between. */
struct lcjelly_name {
    const char *text;
    size_t n;
    size_t size;
    int cleaned; /* some byte of text is replaced */
};
void lcjelly_name_plan(lcjelly_name *p, const char *name, const char *fallback);
void lcjelly_name_write(char *out, const lcjelly_name *p);
/* First line of a body or a transport's error text, made printable, at most
 * 160 characters, into out (n bytes). */
void lcjelly_body_line(const char *body, char *out, size_t n);

/* ---- request driver (lcjelly_http.cpp) ----------------------------------- */

#define LCJELLY_MAX_URL 8192u
#define LCJELLY_MAX_BODY (32u * 1024u * 1024u)
#define LCJELLY_AUTH_LINE 512u

/* The adapter's context: the bare table it forwards to. */
struct lcjelly_bare_ctx {
    const korvane_io *io;
};

/* The interface one operation sends its requests through. When the host's
 * table is bare, h points at `bare`, which lives (and dies) with the holder:
 * never copy a filled holder. */
struct lcjelly_transport {
    const korvane_http *h;
    korvane_http bare;
    lcjelly_bare_ctx bare_ctx;
};

/* One collected answer. */
struct lcjelly_resp {
    long code;     /* HTTP status from the transport; 0 when none */
    char *body;    /* NUL-terminated (not counted in len); may hold NULs */
    size_t len;
    char *headers; /* name NUL value NUL ... NUL */
};

int lcjelly_transport_get(const korvane_io *io, lcjelly_transport *t, char *msg,
                          size_t mn);
int lcjelly_http(const lcjelly_transport *t, const char *url, const char *body_json,
                 const lcjelly_cfg *cfg, const char *token, lcjelly_resp *r, char *msg,
                 size_t mn);
int lcjelly_auth_header(const lcjelly_cfg *cfg, const char *token, char *out, size_t n);
void lcjelly_resp_free(lcjelly_resp *r);

struct lcjelly_resp_guard {
    lcjelly_resp *r;
    ~lcjelly_resp_guard() { lcjelly_resp_free(r); }
};

/* ---- items (lcjelly_item.cpp, lcjelly_items.cpp) ------------------------- */

#define LCJELLY_MAX_ITEMS 100000u

struct lcjelly_item {
    char *id;
    char *name; /* cleaned display name */
    char *title;
    char *parent_id;
    char *type;
    char *media_type;
    char *container;
    char *imdb;
    char *tmdb;
    int is_folder;
    int year;       /* 0: none */
    long long size; /* -1: none */
    /* NULL: each text above is a heap copy of its own. Otherwise the one
     * block that holds all of them (the item reader packs a record so; name
     * may then be the very text of title), and the only thing
     * lcjelly_item_free releases. */
    char *strings;
};

int lcjelly_parse_item(const char *body, size_t len, lcjelly_item *out, char *msg,
                       size_t mn);
void lcjelly_item_free(lcjelly_item *e);

struct lcjelly_items {
    lcjelly_item *v;
    size_t n;
    size_t cap;
    size_t *h; /* open-addressing id set: 0 empty, else index + 1 (and a tag of
                * the id's hash in the high bits, see lcjelly_items.cpp) */
    size_t hcap;
};

int lcjelly_parse_items_page(const char *body, size_t len, lcjelly_items *acc,
                             size_t *page_n, long long *total, char *msg, size_t mn);
[[nodiscard]] int lcjelly_acc_grow(lcjelly_items *acc, size_t want);
void lcjelly_items_free(lcjelly_items *it);
[[nodiscard]] int lcjelly_item_json(lcjelly_buf *b, const lcjelly_item *e);
[[nodiscard]] int lcjelly_items_json(lcjelly_buf *b, const lcjelly_items *it);
/* As lcjelly_items_json, releasing each item once it is written; the
 * accumulator is empty afterwards, whatever the result. */
[[nodiscard]] int lcjelly_items_json_drain(lcjelly_buf *b, lcjelly_items *it);

struct lcjelly_items_guard {
    lcjelly_items *it;
    ~lcjelly_items_guard() { lcjelly_items_free(it); }
};

/* ---- other answers (lcjelly_answers.cpp) --------------------------------- */

struct lcjelly_info {
    char *id;
    char *name;
    char *version;
    char *product;
};

struct lcjelly_playback {
    int sources;
    long long size;
    char *container;
    char *source_id;
};

int lcjelly_parse_auth(const char *body, size_t len, char **token, char **user_id,
                       char *msg, size_t mn);
int lcjelly_parse_info(const char *body, size_t len, lcjelly_info *out, char *msg,
                       size_t mn);
int lcjelly_parse_playback(const char *body, size_t len, lcjelly_playback *out,
                           char *msg, size_t mn);
int lcjelly_entry_id(const char *entry_json, char **id, char *msg, size_t mn);
void lcjelly_info_free(lcjelly_info *i);
void lcjelly_playback_free(lcjelly_playback *p);

/* ---- keyed digest (lcjelly_siphash.cpp) ---------------------------------- */

/* SipHash-2-4 with a 128-bit result (little-endian halves). */
void lcjelly_siphash128(const unsigned char key[16], const void *data, size_t len,
                        unsigned char out[16]);
/* The digest of a secret under a key drawn once per process: what the token
 * cache keeps in place of a password. */
void lcjelly_secret_digest(const char *secret, unsigned char out[16]);

/* ---- sessions and token cache (lcjelly_session.cpp) ---------------------- */

struct lcjelly_sess {
    const lcjelly_transport *t;
    const lcjelly_cfg *cfg;
    char *token;
    char *user_id; /* NULL for an API-key session */
    int from_cache;
};

int lcjelly_sess_open(lcjelly_sess *s, const lcjelly_transport *t, const lcjelly_cfg *cfg,
                      char *msg, size_t mn);
void lcjelly_sess_close(lcjelly_sess *s);
void lcjelly_cache_clear(void);
int lcjelly_authenticate(const lcjelly_transport *t, const lcjelly_cfg *c, char **token,
                         char **uid, char *msg, size_t mn);
void lcjelly_cache_put(const lcjelly_cfg *c, const char *token, const char *uid);
/* 0: an answer is in r; -1: driver failure (message in msg); -2: a re-sign-in
 * failed, its code in *rc_out. */
int lcjelly_api_get(lcjelly_sess *s, const lcjelly_buf *u, const char *post_body,
                    lcjelly_resp *r, int *rc_out, char *msg, size_t mn);
int lcjelly_fail_status(const char *what, const char *url, const lcjelly_resp *r, int rc,
                        char *msg, size_t mn);
int lcjelly_map_status(long code, int not_found_code);

/* ---- client operations (lcjelly_client.cpp) ------------------------------ */

int lcjelly_lookup(lcjelly_sess *s, const char *id, lcjelly_items *out, char *msg,
                   size_t mn);
int lcjelly_do_list(lcjelly_sess *s, const char *folder_id, lcjelly_items *out, char *msg,
                    size_t mn);
int lcjelly_do_stream(lcjelly_sess *s, const char *id, lcjelly_buf *out, char *msg,
                      size_t mn);
int lcjelly_do_validate(const lcjelly_transport *t, const lcjelly_cfg *cfg,
                        const char *settings_id, lcjelly_buf *out, char *msg, size_t mn);

/* ---- handler operations (lcjelly_handler.cpp) ---------------------------- */

#define LCJELLY_MSG 768u

typedef int (*sess_op)(lcjelly_sess *s, const void *arg, lcjelly_buf *out, char *msg,
                       size_t mn);

int h_validate(const korvane_io *io, const char *settings_json, char *out, int cap);
int h_list(const korvane_io *io, const char *settings_json, const char *folder_id,
           char *out, int cap);
int h_stream_url(const korvane_io *io, const char *settings_json, const char *entry_json,
                 char *out, int cap);
int h_download(const korvane_io *io, const char *settings_json, const char *config_json,
               char *out, int cap);

/* ---- transports (lcjelly_io_fake.cpp, lcjelly_io_curl.cpp) --------------- */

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

/* The support layer routines the library uses (defined in korvane_http_util). */
extern "C" const korvane_http *korvane_http_from_ctx(const void *ctx);

#endif /* LCJELLY_INTERNAL_H */
