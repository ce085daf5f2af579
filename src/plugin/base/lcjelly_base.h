// SPDX-License-Identifier: MIT
/*
 * lcjelly_base.h - what every layer of the plug-in stands on: the growable
 * text buffer and its JSON and query writers, heap copies and their guard,
 * the fixed-message failure helper, locks, the thread's result strings, URL
 * redaction and the keyed hashes. Nothing here knows the settings, the
 * server or the host's doors.
 *
 * Records are valid when zero-initialised; each has a release routine that is
 * harmless on an empty record. Fallible low-level routines return 0 or -1
 * (-1: memory exhausted).
 */
#ifndef LCJELLY_BASE_H
#define LCJELLY_BASE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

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

/* ---- locks (statically initialised mutexes) ------------------------------ */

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

/* ---- text buffers (buf.cpp) ---------------------------------------------- */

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
/* The same for the C string s when it is known to end (at a NUL) within
 * its first bound + 1 bytes: one pass finds both its length (*n, what
 * strlen gives) and its literal's. */
size_t lcjelly_json_cstr_len(const char *s, size_t bound, size_t *n);
char *lcjelly_json_str_put(char *w, const char *s, size_t n, size_t lit);
/* Appends "?key=" or "&key=" and the percent-encoded val (NULL: ""). */
[[nodiscard]] int lcjelly_buf_query(lcjelly_buf *b, const char *key, const char *val);
void lcjelly_buf_free(lcjelly_buf *b);
/* The buffer's text, or "" for a buffer that never grew. */
inline const char *lcjelly_buf_str(const lcjelly_buf *b) { return b->p ? b->p : ""; }

/* Releases an lcjelly_buf at the end of a scope. */
struct lcjelly_buf_guard {
    lcjelly_buf *b;
    ~lcjelly_buf_guard() { lcjelly_buf_free(b); }
};

char *lcjelly_strndup(const char *s, size_t n);
char *lcjelly_strdup(const char *s);
/* Releases a heap text that holds a secret (a password, key, token or device
 * id), its bytes overwritten first so that none lingers in released memory.
 * NULL is harmless. */
void lcjelly_free_secret(char *s);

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

/* One block that a series of JSON documents (a listing's pages) take in
 * turn, read with wire::block_alc (lcjelly_json.h); zeroed, it is empty.
 * Released with free(p). */
struct lcjelly_doc_block {
    void *p;
    size_t cap;
    int busy; /* a document holds it */
};

/* ---- per-thread strings (thread_strings.cpp) ----------------------------- */

/* Error text := err when rc != 0 and err != NULL, else ""; then result JSON
 * := json, or "" for NULL. */
void lcjelly_publish(int rc, const char *err, const char *json);
/* As lcjelly_publish, but takes over json (a malloc'd text, may be NULL for
 * ""), saving a copy of a large answer. */
void lcjelly_publish_take(int rc, const char *err, char *json);
/* As lcjelly_publish_take, for an answer that holds a secret (a token handed
 * to the host): its bytes are wiped when the result is replaced, handed on
 * or released at thread exit. */
void lcjelly_publish_secret(int rc, const char *err, char *json);
void lcjelly_set_error(const char *s);
/* Stores p (malloc'd, owned from now on) as the scratch text, releasing the
 * previous one; returns p. */
const char *lcjelly_set_scratch(char *p);
/* The same for the scripted transport's inspection text. */
const char *lcjelly_set_inspect(char *p);
const char *lcjelly_tls_result(void);
/* Takes this thread's result block (at least 64 KiB, its usable size in
 * *usable) for an operation that is about to replace the result anyway, so a
 * large answer is written into memory already in use; NULL when there is no
 * such block. The slot reads as "" until the operation publishes. */
char *lcjelly_reuse_result(size_t *usable);
const char *lcjelly_tls_error(void);

/* ---- redaction (redact.cpp) ---------------------------------------------- */

/* The URL with its userinfo dropped and secret query values masked, cut to
 * fit n bytes on a whole UTF-8 character. */
void lcjelly_redact_into(const char *url, char *out, size_t n);
/* 1 when s begins with pre, ASCII letters compared without case. */
int lcjelly_ci_prefix(const char *s, const char *pre);

/* ---- the id rule (ids.cpp) ---------------------------------------------- */

/* The longest text lcjelly_id_ok accepts. */
#define LCJELLY_ID_MAX 36u
/* 1 when id is an id the server can have written (of an item, or of a
 * user): 1 to 20 decimal digits, 32 hex digits, or the 36-character dashed
 * form. */
int lcjelly_id_ok(const char *id);
/* The same rule for a counted text, as a JSON string arrives: a NUL inside
 * it (an escaped \u0000) fails, where the C string would end early. */
int lcjelly_id_ok_n(const char *id, size_t n);
/* 1 when two ids name the same thing: the same text, or the same GUID
 * written in either form (32 hex digits or dashed) and either case. */
int lcjelly_same_id(const char *a, const char *b);

/* ---- keyed hashes (siphash.cpp) ------------------------------------------ */

/* SipHash-2-4 with a 128-bit result (little-endian halves). */
void lcjelly_siphash128(const unsigned char key[16], const void *data, size_t len,
                        unsigned char out[16]);
/* The digest of a secret under a key drawn once per process: what the token
 * cache keeps in place of a password. */
void lcjelly_secret_digest(const char *secret, unsigned char out[16]);
/* SipHash-1-3 with a 64-bit result. */
uint64_t lcjelly_siphash13(const unsigned char key[16], const void *data, size_t len);
/* The hash of a listing's id set: SipHash-1-3 under a key drawn once per
 * process, so no server can choose ids that collide. */
uint64_t lcjelly_id_hash(const char *id, size_t len);

#endif /* LCJELLY_BASE_H */
