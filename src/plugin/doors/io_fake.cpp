// SPDX-License-Identifier: MIT
/*
 * io_fake.cpp - the scripted IO transport: canned routes answered from
 * memory, and a record of what was last sent. Routes, counters and the last
 * request live under g_fl; each thread's inspection text is its own (t_ret).
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_doors.h"

namespace {

constexpr int kFirstRoutes = 32;
constexpr size_t kFirstCollect = 1024;
constexpr char kNotFound[] = "Not Found";

/* A route's answer, shared with the requests delivering it: a request takes
 * a reference under g_fl and hands the text to its sink after the lock is
 * dropped, so a page is never copied for a request, and a route replaced
 * meanwhile frees its old answer only when the last request lets go. */
struct answer {
    size_t refs;
    size_t len; /* strlen(text), kept so an answer is not measured again */
    char *text() { return reinterpret_cast<char *>(this + 1); }
};

answer *answer_new(const char *s)
{
    size_t len = strlen(s);
    if (len > ~size_t{0} - sizeof(answer) - 1)
        return nullptr;
    answer *a = static_cast<answer *>(malloc(sizeof(answer) + len + 1));
    if (!a)
        return nullptr;
    a->refs = 1;
    a->len = len;
    memcpy(a->text(), s, len + 1);
    return a;
}

answer *answer_ref(answer *a)
{
    __atomic_add_fetch(&a->refs, 1, __ATOMIC_RELAXED);
    return a;
}

void answer_drop(answer *a)
{
    if (a && __atomic_sub_fetch(&a->refs, 1, __ATOMIC_ACQ_REL) == 0)
        free(a);
}

struct route {
    char *method;
    char *url;
    answer *body;    /* NULL while failing */
    char *err;       /* non-NULL: every match fails with it */
    char *last_body; /* survives a switch to failing */
    char *sent_body;
    long code;
    int calls;
};

lcjelly_lock_t g_fl = LCJELLY_LOCK_INIT;
route *g_r;
int g_n;
int g_cap;
int g_total;
char *g_last_url;
char *g_last_req_headers;

int fake_request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);
void fake_free_buf(void *ctx, void *p);
int f_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
int f_post(void *ctx, const char *url, const char *body, const char *content_type,
           char **out_body, long *http_code, char **out_err);
void f_free(void *ctx, void *p);

constinit const korvane_http g_fake_http = {sizeof(korvane_http), KORVANE_HTTP_ABI, nullptr,
                                            fake_request, fake_free_buf};
constinit korvane_io_http_ctx g_fake_ctx = {KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx),
                                            &g_fake_http, nullptr};
constinit const korvane_io g_fake_io = {&g_fake_ctx, f_get, f_post, f_free};

/* ---- per-thread inspection text ------------------------------------------- */

/* Replaces this thread's inspection text with s (owned from now on); the
 * thread's strings release it when the thread ends. */
const char *keep(char *s) { return lcjelly_set_inspect(s); }

/* ---- route table (g_fl held) ---------------------------------------------- */

/* An index of the routes by URL beside the table: open addressing, each
 * slot 0 (empty) or a route's position plus one, kept at most half full, so
 * scripting a route or answering a request costs the same with a hundred
 * thousand routes as with ten. The URL hash is the id set's keyed one: a
 * route's URL carries ids a server chose. */
size_t *g_idx;
size_t g_icap;

size_t url_hash(const char *url) { return static_cast<size_t>(lcjelly_id_hash(url, strlen(url))); }

void index_put(size_t *idx, size_t cap, size_t pos)
{
    size_t mask = cap - 1;
    size_t i = url_hash(g_r[pos].url) & mask;
    while (idx[i] != 0)
        i = (i + 1) & mask;
    idx[i] = pos + 1;
}

/* Room in the index for `routes` routes; -1 when memory runs out, the index
 * unchanged. */
int index_room(size_t routes)
{
    if (g_icap >= 2 * routes + 2)
        return 0;
    size_t cap = g_icap ? g_icap : 64;
    while (cap < 2 * routes + 2)
        cap *= 2;
    size_t *idx = static_cast<size_t *>(calloc(cap, sizeof *idx));
    if (!idx)
        return -1;
    for (int i = 0; i < g_n; i++)
        index_put(idx, cap, static_cast<size_t>(i));
    free(g_idx);
    g_idx = idx;
    g_icap = cap;
    return 0;
}

route *find(const char *method, const char *url)
{
    if (g_icap == 0)
        return nullptr;
    size_t mask = g_icap - 1;
    for (size_t i = url_hash(url) & mask; g_idx[i] != 0; i = (i + 1) & mask) {
        route &r = g_r[g_idx[i] - 1];
        if (strcmp(r.url, url) == 0 && strcmp(r.method, method) == 0)
            return &r;
    }
    return nullptr;
}

route *upsert(const char *method, const char *url)
{
    if (route *r = find(method, url)) {
        answer_drop(r->body);
        free(r->err);
        r->body = nullptr;
        r->err = nullptr;
        return r;
    }
    if (g_n == g_cap) {
        if (g_cap > (1 << 29))
            return nullptr;
        int cap = g_cap ? g_cap * 2 : kFirstRoutes;
        void *p = realloc(g_r, static_cast<size_t>(cap) * sizeof(route));
        if (!p)
            return nullptr;
        g_r = static_cast<route *>(p);
        g_cap = cap;
    }
    if (index_room(static_cast<size_t>(g_n) + 1) != 0)
        return nullptr;
    route r{};
    r.method = lcjelly_strdup(method);
    r.url = lcjelly_strdup(url);
    if (!r.method || !r.url) {
        free(r.method);
        free(r.url);
        return nullptr;
    }
    g_r[g_n] = r;
    index_put(g_idx, g_icap, static_cast<size_t>(g_n));
    return &g_r[g_n++];
}

void replace(char **slot, char *s)
{
    free(*slot);
    *slot = s;
}

/* The request's header lines, each ended by "\n"; "" when joining fails. */
char *join_lines(const korvane_http_request *rq)
{
    lcjelly_buf b{};
    for (size_t i = 0; rq->headers && i < rq->header_count; i++) {
        const char *l = rq->headers[i];
        if (!l)
            continue;
        if (lcjelly_buf_adds(&b, l) != 0 || lcjelly_buf_add(&b, "\n", 1) != 0) {
            lcjelly_buf_free(&b);
            return lcjelly_strdup("");
        }
    }
    return b.p ? b.p : lcjelly_strdup("");
}

void fail_with(char **out_err, const char *text)
{
    if (out_err)
        *out_err = lcjelly_strdup(text);
}

/* ---- the transport -------------------------------------------------------- */

int fake_request(void *, const korvane_http_request *rq, long *http_code, char **out_err)
{
    /* Built before taking the lock, which then only swaps them in. */
    char *url = lcjelly_strdup(rq->url);
    char *lines = join_lines(rq);
    answer *held = nullptr;
    const char *text;
    size_t len;
    long code;
    {
        lcjelly_guard g(&g_fl);
        g_total++;
        replace(&g_last_url, url);
        if (!lines) {
            fail_with(out_err, "oom");
            return -1;
        }
        replace(&g_last_req_headers, lines);

        text = kNotFound;
        len = sizeof kNotFound - 1;
        code = 404;
        if (route *r = find(rq->method, rq->url)) {
            if (rq->body)
                replace(&r->sent_body,
                        lcjelly_strndup(static_cast<const char *>(rq->body), rq->body_len));
            r->calls++;
            if (r->err || !r->body) {
                fail_with(out_err, r->err ? r->err : "fake: no body");
                return -1;
            }
            held = answer_ref(r->body);
            text = held->text();
            len = held->len;
            code = r->code;
        }
    }
    if (http_code)
        *http_code = code;
    /* The status first, as the contract has it: a reader of the body then
     * knows as it arrives that the answer is one to read. */
    char status[24];
    snprintf(status, sizeof status, "%ld", code);
    if (rq->on_header)
        (void)rq->on_header(rq->user, ":status", status);
    if (rq->on_body)
        (void)rq->on_body(rq->user, text, len);
    answer_drop(held);
    if (out_err)
        *out_err = nullptr;
    return 0;
}

void fake_free_buf(void *, void *p) { free(p); }

struct f_col {
    char *p;
    size_t n;
    size_t cap;
    int over;
};

int f_on_body(void *user, const void *data, size_t n)
{
    f_col *c = static_cast<f_col *>(user);
    if (c->over)
        return 1;
    if (n >= ~size_t{0} - c->n) {
        c->over = 1;
        return 1;
    }
    size_t need = c->n + n + 1;
    if (need > c->cap) {
        size_t cap = c->cap ? c->cap : kFirstCollect;
        while (cap < need) {
            if (cap > ~size_t{0} / 2) {
                c->over = 1;
                return 1;
            }
            cap *= 2;
        }
        char *p = static_cast<char *>(realloc(c->p, cap));
        if (!p) {
            c->over = 1;
            return 1;
        }
        c->p = p;
        c->cap = cap;
    }
    if (n)
        memcpy(c->p + c->n, data, n);
    c->n += n;
    c->p[c->n] = '\0';
    return 0;
}

int run(const char *method, const char *url, const char *body, char **out_body,
        long *http_code, char **out_err)
{
    f_col col{};
    korvane_http_request rq{};
    rq.struct_size = sizeof(korvane_http_request);
    rq.method = method;
    rq.url = url;
    rq.body = body;
    rq.body_len = body ? strlen(body) : 0;
    rq.on_body = f_on_body;
    rq.user = &col;
    int rc = fake_request(nullptr, &rq, http_code, out_err);
    /* An answer that could not be stored whole is no answer: reporting it as
     * an empty success would hide the failure. */
    if (rc == 0 && col.over) {
        fail_with(out_err, "oom");
        rc = -1;
    }
    if (rc != 0 || !col.p) {
        free(col.p);
        if (out_body)
            *out_body = nullptr;
    } else if (out_body) {
        *out_body = col.p;
    } else {
        free(col.p);
    }
    return rc;
}

int f_get(void *, const char *url, char **out_body, long *http_code, char **out_err)
{
    return run("GET", url, nullptr, out_body, http_code, out_err);
}

int f_post(void *, const char *url, const char *body, const char *, char **out_body,
           long *http_code, char **out_err)
{
    return run("POST", url, body ? body : "", out_body, http_code, out_err);
}

void f_free(void *, void *p) { free(p); }

} // namespace

const korvane_io *lcjelly_io_fake(void) { return &g_fake_io; }

const korvane_http *lcjelly_http_fake(void) { return &g_fake_http; }

void fake_reset_impl(void)
{
    lcjelly_guard g(&g_fl);
    for (int i = 0; i < g_n; i++) {
        route &r = g_r[i];
        free(r.method);
        free(r.url);
        answer_drop(r.body);
        free(r.err);
        free(r.last_body);
        free(r.sent_body);
    }
    free(g_r);
    g_r = nullptr;
    g_n = g_cap = g_total = 0;
    free(g_idx);
    g_idx = nullptr;
    g_icap = 0;
    replace(&g_last_url, nullptr);
    replace(&g_last_req_headers, nullptr);
}

int fake_set_impl(const char *method, const char *url, int http_code, const char *body)
{
    if (!method || !url || http_code < 100 || http_code > 599)
        return LCRCH_E_CONFIG;
    const char *b = body ? body : "";
    lcjelly_guard g(&g_fl);
    route *r = upsert(method, url);
    if (!r)
        return LCRCH_E_PROTOCOL;
    replace(&r->last_body, lcjelly_strdup(b));
    r->body = answer_new(b);
    r->code = http_code;
    /* A route that lost its body answers "fake: no body": not what was
     * asked for, so the caller hears of it. */
    return r->body && r->last_body ? LCRCH_OK : LCRCH_E_PROTOCOL;
}

int fake_fail_impl(const char *method, const char *url, const char *transport_error)
{
    if (!method || !url || !transport_error)
        return LCRCH_E_CONFIG;
    lcjelly_guard g(&g_fl);
    route *r = upsert(method, url);
    if (!r)
        return LCRCH_E_PROTOCOL;
    r->err = lcjelly_strdup(transport_error);
    r->code = 0;
    return r->err ? LCRCH_OK : LCRCH_E_PROTOCOL;
}

int fake_calls_impl(const char *method, const char *url)
{
    lcjelly_guard g(&g_fl);
    if (!method || !url)
        return g_total;
    const route *r = find(method, url);
    return r ? r->calls : 0;
}

const char *fake_last_body_impl(const char *url)
{
    lcjelly_guard g(&g_fl);
    keep(nullptr);
    const route *r = url ? find("POST", url) : nullptr;
    if (!r || (!r->sent_body && !r->last_body))
        return "";
    return keep(lcjelly_strdup(r->sent_body ? r->sent_body : r->last_body));
}

const char *fake_last_url_impl(void)
{
    lcjelly_guard g(&g_fl);
    return keep(lcjelly_strdup(g_last_url ? g_last_url : ""));
}

const char *fake_last_headers_impl(void)
{
    lcjelly_guard g(&g_fl);
    return keep(lcjelly_strdup(g_last_req_headers ? g_last_req_headers : ""));
}

namespace {

/* Unloading the library takes its scripted routes with it, so a host that
 * loads and unloads the plug-in does not leak a table per cycle. */
__attribute__((destructor)) void unload_routes() { fake_reset_impl(); }

} // namespace
