// SPDX-License-Identifier: MIT
/*
 * korvane_http_fake.cpp - the scripted HTTP transport: canned, file, failing
 * and drip routes, request and write counters, the last-request description.
 * All of it is guarded by g_l; answers are copied out under the lock and
 * delivered without it, so sinks may call back in.
 */
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "korvane-http-exports.h"
#include "korvane-http-util.h"

namespace {

typedef pthread_mutex_t kvf_lock_t;

constexpr int kMaxRoutes = 256;
constexpr int kFirstRoutes = 16;
constexpr size_t kDripPiece = 64;
constexpr size_t kBodyPiece = 65536;
constexpr size_t kNameMax = 127;
constexpr size_t kValueMax = 511;
constexpr const char *kDefaultFail = "fake: transport failure";
constexpr const char *kDripHeaders = "Content-Type: application/octet-stream\n";
constexpr const char *kOutOfMemory = "fake: out of memory";

struct route {
    char *method;
    char *url;
    int kind;
    long code;
    char *headers;
    unsigned char *body;
    size_t body_len;
    int range_support;
    int drop_after;
    char *err;
    unsigned long calls;
};

constinit kvf_lock_t g_l = PTHREAD_MUTEX_INITIALIZER;
route *g_routes = nullptr;
int g_n = 0;
int g_cap = 0;
unsigned long g_total = 0;
unsigned long g_writes = 0;
char *g_last_req = nullptr;

class guard {
public:
    explicit guard(kvf_lock_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~guard() { pthread_mutex_unlock(m_); }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;

private:
    kvf_lock_t *m_;
};

/* ---- routes (g_l held) -------------------------------------------------------- */

/* A copy of n bytes, or NULL for none or when memory runs out. */
unsigned char *copy_bytes(const unsigned char *d, size_t n)
{
    if (n == 0)
        return nullptr;
    unsigned char *p = static_cast<unsigned char *>(malloc(n));
    if (p)
        memcpy(p, d, n);
    return p;
}

void release(route *r)
{
    free(r->method);
    free(r->url);
    free(r->headers);
    free(r->body);
    free(r->err);
}

route *find(const char *method, const char *url)
{
    for (int i = 0; i < g_n; i++) {
        if (strcmp(g_routes[i].method, method) == 0 && strcmp(g_routes[i].url, url) == 0)
            return &g_routes[i];
    }
    return nullptr;
}

route *upsert(const char *method, const char *url)
{
    if (route *r = find(method, url)) {
        free(r->headers);
        free(r->body);
        free(r->err);
        r->headers = nullptr;
        r->body = nullptr;
        r->err = nullptr;
        r->body_len = 0;
        return r;
    }
    if (g_n >= kMaxRoutes)
        return nullptr;
    if (g_n == g_cap) {
        int cap = g_cap ? g_cap * 2 : kFirstRoutes;
        void *p = realloc(g_routes, static_cast<size_t>(cap) * sizeof(route));
        if (!p)
            return nullptr;
        g_routes = static_cast<route *>(p);
        g_cap = cap;
    }
    char *m = korvane_strdup(method);
    char *u = korvane_strdup(url);
    if (!m || !u) {
        free(m);
        free(u);
        return nullptr;
    }
    route *r = &g_routes[g_n++];
    memset(r, 0, sizeof *r);
    r->method = m;
    r->url = u;
    return r;
}

/* Sets the route's body; false when the copy could not be made. */
bool set_body(route *r, const unsigned char *d, size_t n)
{
    r->body = copy_bytes(d, n);
    r->body_len = r->body ? n : 0;
    return n == 0 || r->body;
}

bool is_write(const char *m)
{
    static constexpr const char *kWrites[] = {"PUT",  "MKCOL", "DELETE", "MOVE", "COPY",
                                              "PROPPATCH", "LOCK", "UNLOCK", "POST"};
    for (const char *w : kWrites) {
        if (strcmp(m, w) == 0)
            return true;
    }
    return false;
}

/* ---- the last-request description ---------------------------------------------- */

/* Appends s as the inside of a JSON string; -1 when memory runs out. */
int json_escape(korvane_buf *b, const char *s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    int rc = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p && rc == 0; p++) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            unsigned char esc[2] = {'\\', c};
            rc = korvane_buf_add(b, esc, 2);
        } else if (c < 0x20) {
            unsigned char esc[6] = {'\\', 'u', '0', '0', static_cast<unsigned char>(kHex[c >> 4]),
                                    static_cast<unsigned char>(kHex[c & 15])};
            rc = korvane_buf_add(b, esc, 6);
        } else {
            rc = korvane_buf_addc(b, c);
        }
    }
    return rc;
}

/* The one-line JSON description of rq; NULL when memory runs out (a cut
 * description would not be JSON, nor the request it claims to be). */
char *record(const korvane_http_request *rq)
{
    korvane_buf b{};
    int rc = korvane_buf_adds(&b, "{\"method\":\"");
    rc |= json_escape(&b, rq->method);
    rc |= korvane_buf_adds(&b, "\",\"url\":\"");
    rc |= json_escape(&b, rq->url);
    rc |= korvane_buf_adds(&b, "\",\"headers\":[");
    size_t count = rq->headers ? rq->header_count : 0;
    for (size_t i = 0; i < count && rc == 0; i++) {
        rc |= korvane_buf_adds(&b, i ? ",\"" : "\"");
        rc |= json_escape(&b, rq->headers[i] ? rq->headers[i] : "");
        rc |= korvane_buf_addc(&b, '"');
    }
    char tail[96];
    snprintf(tail, sizeof tail, "],\"body_len\":%lu,\"credentials\":%s}",
             static_cast<unsigned long>(rq->body_len), rq->username ? "true" : "false");
    rc |= korvane_buf_adds(&b, tail);
    if (rc != 0) {
        korvane_buf_free(&b);
        return nullptr;
    }
    return reinterpret_cast<char *>(b.p);
}

/* ---- file answers ------------------------------------------------------------------ */

/* Whether the line opens with "range" in any mix of ASCII case. */
bool is_range_name(const char *line)
{
    static constexpr char kName[] = "range";
    for (size_t i = 0; i < 5; i++) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

/* The value of the request's first "range:" line (any case), past the blanks
 * after the colon, or NULL. */
const char *req_header(const korvane_http_request *rq)
{
    size_t count = rq->headers ? rq->header_count : 0;
    for (size_t i = 0; i < count; i++) {
        const char *line = rq->headers[i];
        if (!line || !is_range_name(line) || line[5] != ':')
            continue;
        const char *v = line + 6;
        while (*v == ' ')
            v++;
        return v;
    }
    return nullptr;
}

struct file_answer {
    long status;
    long long a, b; /* bytes to send, both included; none when b < a */
    char headers[160];
};

/* The answer of a file route of len bytes to the Range value rv (NULL for
 * none). Every byte range it yields lies inside the file. */
file_answer file_rules(const char *rv, size_t len, int range_support)
{
    const long long n = static_cast<long long>(len);
    file_answer f{200, 0, n - 1, {}};
    snprintf(f.headers, sizeof f.headers, "Content-Length: %lu\nAccept-Ranges: bytes\n",
             static_cast<unsigned long>(len));
    if (!rv || range_support == 0 || strncmp(rv, "bytes=", 6) != 0)
        return f;

    const char *p = rv + 6;
    char *end = nullptr;
    long long a = strtoll(p, &end, 10);
    long long b = n - 1;
    bool digits = end != p;
    const char *q = p;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r'))
        q++;
    if (digits && *q == '-') {
        // A suffix range: the last N bytes; HTTP serves the whole file when N
        // covers it, and nothing can be served for N = 0 or an empty file.
        if (a == 0 || n == 0) {
            a = n;
        } else if (a == LLONG_MIN || -a >= n) {
            a = 0;
        } else {
            a = n + a;
        }
    } else if (*end == '-') {
        if (end[1])
            b = strtoll(end + 1, nullptr, 10);
    }

    // An end below the start is as unsatisfiable as a start past the end: a
    // 206 would carry an empty body and a Content-Range no reader accepts.
    if (a >= n || b < a || (range_support == 2 && b >= n)) {
        f.status = 416;
        f.a = 0;
        f.b = -1;
        snprintf(f.headers, sizeof f.headers, "Content-Range: bytes */%lu\n",
                 static_cast<unsigned long>(len));
        return f;
    }
    if (b > n - 1)
        b = n - 1;
    f.status = 206;
    f.a = a;
    f.b = b;
    snprintf(f.headers, sizeof f.headers,
             "Content-Range: bytes %lld-%lld/%lu\nContent-Length: %lld\n", a, b,
             static_cast<unsigned long>(len), b - a + 1);
    return f;
}

/* ---- delivery (g_l not held) ----------------------------------------------------- */

/* Reports status and header text to on_header; false when it asked to stop. */
bool deliver_head(const korvane_http_request *rq, long status, const char *headers)
{
    if (!rq->on_header)
        return true;
    char num[24];
    snprintf(num, sizeof num, "%ld", status);
    if (rq->on_header(rq->user, ":status", num) != 0)
        return false;
    for (const char *line = headers ? headers : ""; *line;) {
        const char *eol = strchr(line, '\n');
        const char *next = eol ? eol + 1 : line + strlen(line);
        if (!eol)
            eol = next;
        const char *colon = static_cast<const char *>(memchr(line, ':', static_cast<size_t>(eol - line)));
        // A pseudo-header (":redirected-to: ...") has its name through its
        // second colon.
        if (colon == line)
            if (const void *second = memchr(line + 1, ':', static_cast<size_t>(eol - line - 1)))
                colon = static_cast<const char *>(second);
        if (colon) {
            const char *v = colon + 1;
            while (v < eol && *v == ' ')
                v++;
            const char *vend = eol;
            if (vend > v && vend[-1] == '\r')
                vend--;
            size_t nlen = static_cast<size_t>(colon - line);
            size_t vlen = static_cast<size_t>(vend - v);
            if (nlen <= kNameMax && vlen <= kValueMax) {
                char name[kNameMax + 1];
                char value[kValueMax + 1];
                memcpy(name, line, nlen);
                name[nlen] = '\0';
                memcpy(value, v, vlen);
                value[vlen] = '\0';
                if (rq->on_header(rq->user, name, value) != 0)
                    return false;
            }
        }
        line = next;
    }
    return true;
}

void deliver(const korvane_http_request *rq, long status, const char *headers,
             const unsigned char *body, size_t len)
{
    if (!deliver_head(rq, status, headers) || !rq->on_body)
        return;
    for (size_t off = 0; off < len;) {
        size_t k = len - off < kBodyPiece ? len - off : kBodyPiece;
        if (rq->on_body(rq->user, body + off, k) != 0)
            return;
        off += k;
    }
}

void drip(const korvane_http_request *rq, long status, const char *headers,
          const unsigned char *body, size_t len, int drop_after)
{
    // The body goes out even when the header sink asked to stop: slow
    // servers behave that way, and consumers have to cope.
    (void)deliver_head(rq, status, headers);
    int pieces = 0;
    for (size_t off = 0; off < len;) {
        size_t k = len - off < kDripPiece ? len - off : kDripPiece;
        int rc = rq->on_body ? rq->on_body(rq->user, body + off, k) : 0;
        off += k;
        pieces++;
        if (rc != 0 || (drop_after > 0 && pieces >= drop_after) || off >= len)
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

/* ---- the interface ----------------------------------------------------------------- */

/* What a route answers, copied out under the lock. */
struct answer {
    int kind;
    long code;
    char *headers;
    unsigned char *body;
    size_t len;
    int drop_after;
    ~answer()
    {
        free(headers);
        free(body);
    }
};

/* The text a request is refused with before it reaches the routes, or NULL
 * for a request the transport takes. */
const char *refusal(const korvane_http_request *rq)
{
    if (!rq || rq->struct_size < sizeof(korvane_http_request) || !rq->method || !rq->url)
        return "fake: bad request";
    if (!korvane_method_ok(rq->method))
        return "fake: bad method";
    return nullptr;
}

/* Copies what route r answers rq into ans (g_l held); false for a failing
 * route, whose text is then in *out_err. */
bool copy_answer(const route *r, const korvane_http_request *rq, bool head, answer *ans,
                 char **out_err)
{
    ans->kind = r->kind;
    ans->code = r->code;
    switch (r->kind) {
    case KVF_FAIL:
        *out_err = korvane_strdup(r->err ? r->err : kDefaultFail);
        return false;
    case KVF_FILE: {
        file_answer f = file_rules(req_header(rq), r->body_len, r->range_support);
        ans->code = f.status;
        ans->headers = korvane_strdup(f.headers);
        if (!head && f.b >= f.a) {
            ans->len = static_cast<size_t>(f.b - f.a + 1);
            ans->body = copy_bytes(r->body + f.a, ans->len);
        }
        break;
    }
    default:
        ans->headers = korvane_strdup(r->headers ? r->headers : "");
        ans->len = r->body_len;
        ans->body = copy_bytes(r->body, r->body_len);
        ans->drop_after = r->drop_after;
        break;
    }
    return true;
}

int fake_request(void *, const korvane_http_request *rq, long *http_code, char **out_err)
{
    *http_code = 0;
    *out_err = nullptr;
    if (const char *why = refusal(rq)) {
        *out_err = korvane_strdup(why);
        return -1;
    }
    const bool head = strcmp(rq->method, "HEAD") == 0;
    char *desc = record(rq);
    /* Out of memory fails the request outright: an answer without its
     * headers or body, or a request left undescribed, would pass for what
     * the route holds. */
    if (!desc) {
        guard g(&g_l);
        free(g_last_req);
        g_last_req = nullptr;
        *out_err = korvane_strdup(kOutOfMemory);
        return -1;
    }

    answer ans{KVF_CANNED, 404, nullptr, nullptr, 0, 0};
    bool lost = false;
    {
        guard g(&g_l);
        g_total++;
        if (is_write(rq->method))
            g_writes++;
        free(g_last_req);
        g_last_req = desc;

        route *r = find(rq->method, rq->url);
        if (!r && head)
            r = find("GET", rq->url);
        if (r) {
            r->calls++;
            if (!copy_answer(r, rq, head, &ans, out_err))
                return -1;
            lost = !ans.headers || (ans.len && !ans.body);
        }
    }
    if (lost) {
        *out_err = korvane_strdup(kOutOfMemory);
        return -1;
    }

    if (ans.kind == KVF_DRIPROUTE)
        drip(rq, ans.code, ans.headers, ans.body, ans.len, ans.drop_after);
    else
        deliver(rq, ans.code, ans.headers, ans.body, ans.len);
    *http_code = ans.code;
    return 0;
}

void fake_free(void *, void *p) { free(p); }

constinit const korvane_http g_fake_http = {sizeof(korvane_http), KORVANE_HTTP_ABI, nullptr,
                                            fake_request, fake_free};

} // namespace

extern "C" {

const korvane_http *korvane_http_fake(void) { return &g_fake_http; }

void korvane_fake_reset(void)
{
    guard g(&g_l);
    for (int i = 0; i < g_n; i++)
        release(&g_routes[i]);
    free(g_routes);
    g_routes = nullptr;
    g_n = g_cap = 0;
    g_total = g_writes = 0;
    free(g_last_req);
    g_last_req = nullptr;
}

int korvane_fake_set(const char *method, const char *url, long http_code, const char *headers,
                     const unsigned char *body, size_t body_len)
{
    if (!method || !url || !korvane_method_ok(method))
        return -1;
    guard g(&g_l);
    route *r = upsert(method, url);
    if (!r)
        return -1;
    r->kind = KVF_CANNED;
    r->code = http_code;
    r->headers = korvane_strdup(headers ? headers : "");
    bool body_ok = set_body(r, body, body_len);
    return r->headers && body_ok ? 0 : -1;
}

int korvane_fake_file(const char *url, const unsigned char *data, size_t n, int range_support)
{
    if (!url)
        return -1;
    guard g(&g_l);
    route *r = upsert("GET", url);
    if (!r)
        return -1;
    r->kind = KVF_FILE;
    r->code = 200;
    r->range_support = range_support;
    return set_body(r, data, n) ? 0 : -1;
}

int korvane_fake_drip(const char *url, long http_code, const unsigned char *data, size_t n,
                      int drop_after)
{
    if (!url)
        return -1;
    guard g(&g_l);
    route *r = upsert("GET", url);
    if (!r)
        return -1;
    r->kind = KVF_DRIPROUTE;
    r->code = http_code;
    r->drop_after = drop_after;
    r->headers = korvane_strdup(kDripHeaders);
    bool body_ok = set_body(r, data, n);
    return r->headers && body_ok ? 0 : -1;
}

int korvane_fake_fail(const char *method, const char *url, const char *transport_error)
{
    if (!method || !url)
        return -1;
    guard g(&g_l);
    route *r = upsert(method, url);
    if (!r)
        return -1;
    r->kind = KVF_FAIL;
    r->err = korvane_strdup(transport_error ? transport_error : kDefaultFail);
    return r->err ? 0 : -1;
}

unsigned long korvane_fake_calls(const char *method, const char *url)
{
    guard g(&g_l);
    if (!method || !url)
        return g_total;
    const route *r = find(method, url);
    return r ? r->calls : 0;
}

unsigned long korvane_fake_writes_sent(void)
{
    guard g(&g_l);
    return g_writes;
}

const char *korvane_fake_last_request(void)
{
    guard g(&g_l);
    return g_last_req;
}

} // extern "C"
