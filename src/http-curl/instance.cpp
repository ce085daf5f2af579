// SPDX-License-Identifier: MIT
// One transport instance: its checked options, the share handle every
// request uses for connections, DNS answers and TLS sessions (one lock per
// kind of data), and a pool of idle handles under its own lock.
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http_curl.h"

namespace kvcurl {

// Builds and tears down transport instances and lends out their curl handles.
// korvane_http_curl_new checks the options, starts libcurl once per process, then fills a zeroed
// instance and returns the interface embedded in it, whose request pointer is the function
// declared here. A handle taken with acquire must come back through release. The pool lock guards
// only the idle array and its count, while libcurl takes the per-kind locks through the share
// callbacks. korvane_http_curl_free must wait until all requests have ended, since destroy cleans
// up only idle handles and then frees the locks.
int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);

thread_local bool t_curl_oom = false;
bool g_curl_counted = false;

namespace {

// libcurl's global set-up, retried by a later creation when it failed (it
// can fail for lack of memory). libcurl's allocations go through the
// functions below, so a failed one is known to the thread whose transfer
// it broke; that holds only when this transport is the first in the
// process to set libcurl up (g_curl_counted).
pthread_mutex_t g_global_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_global_ok = false;
thread_local unsigned long t_curl_calls = 0;

void *c_malloc(size_t n)
{
    t_curl_calls++;
    void *p = malloc(n);
    t_curl_oom |= !p;
    return p;
}
void c_free(void *p) { free(p); }
void *c_realloc(void *p, size_t n)
{
    t_curl_calls++;
    void *q = realloc(p, n);
    t_curl_oom |= !q && n;
    return q;
}
char *c_strdup(const char *s)
{
    t_curl_calls++;
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(malloc(n));
    if (!p) {
        t_curl_oom = true;
        return nullptr;
    }
    return static_cast<char *>(memcpy(p, s, n));
}
void *c_calloc(size_t k, size_t n)
{
    t_curl_calls++;
    void *p = calloc(k, n);
    t_curl_oom |= !p;
    return p;
}

// Sets libcurl up once; false when that failed (*oom: for lack of memory).
bool global_init(bool *oom)
{
    pthread_mutex_lock(&g_global_lock);
    if (!g_global_ok) {
        t_curl_oom = false;
        g_global_ok = curl_global_init_mem(CURL_GLOBAL_ALL, c_malloc, c_free, c_realloc, c_strdup,
                                           c_calloc) == CURLE_OK;
        if (g_global_ok) {
            // Set up by someone else first, libcurl keeps its allocator:
            // an allocation here shows whether it calls these.
            unsigned long before = t_curl_calls;
            curl_free(curl_easy_escape(nullptr, "x", 1));
            g_curl_counted = t_curl_calls != before;
        }
        *oom = t_curl_oom;
    }
    bool ok = g_global_ok;
    pthread_mutex_unlock(&g_global_lock);
    return ok;
}

void free_text(void *, void *p) { free(p); }

// The kind of data libcurl is about to touch picks the mutex, in the instance that make_share set
// as user pointer. The access mode is ignored, so readers exclude one another too.
void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *user)
{
    pthread_mutex_lock(&static_cast<instance *>(user)->locks[data]);
}

void share_unlock(CURL *, curl_lock_data data, void *user)
{
    pthread_mutex_unlock(&static_cast<instance *>(user)->locks[data]);
}

bool has_protocol(const curl_version_info_data *v, const char *name)
{
    for (const char *const *p = v->protocols; p && *p; p++)
        if (strcmp(*p, name) == 0)
            return true;
    return false;
}

constexpr char kPemMark[] = "-----BEGIN CERTIFICATE-----";
constexpr size_t kPemMarkLen = sizeof kPemMark - 1;
constexpr size_t kCaScan = 4u << 20; // bytes of a CA file searched for a certificate

struct fd_guard {
    int fd;
    ~fd_guard()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Why the CA file cannot serve, or NULL: it must be a regular file with a
// certificate in its first kCaScan bytes (a FIFO or a device is not even
// opened for waiting: O_NONBLOCK).
const char *ca_file_refusal(const char *path)
{
    fd_guard f{open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0)
        return KORVANE_HTTP_CURL_ERR_CA_FILE_UNREADABLE;
    if (!S_ISREG(st.st_mode))
        return KORVANE_HTTP_CURL_ERR_CA_FILE_NOT_FILE;
    // Read in pieces, each searched with the end of the one before, so that
    // a mark across two pieces is found.
    char buf[kPemMarkLen - 1 + 16384];
    size_t kept = 0, total = 0;
    while (total < kCaScan) {
        ssize_t got = read(f.fd, buf + kept, sizeof buf - kept);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return KORVANE_HTTP_CURL_ERR_CA_FILE_UNREADABLE;
        if (got == 0)
            break;
        size_t n = kept + static_cast<size_t>(got);
        if (memmem(buf, n, kPemMark, kPemMarkLen))
            return nullptr;
        total += static_cast<size_t>(got);
        kept = n < kPemMarkLen - 1 ? n : kPemMarkLen - 1;
        memmove(buf, buf + n - kept, kept);
    }
    return KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT;
}

const char *ca_dir_refusal(const char *path)
{
    fd_guard f{open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (f.fd < 0)
        return errno == ENOTDIR ? KORVANE_HTTP_CURL_ERR_CA_DIR_NOT_DIR
                                : KORVANE_HTTP_CURL_ERR_CA_DIR_UNREADABLE;
    if (access(path, R_OK | X_OK) != 0)
        return KORVANE_HTTP_CURL_ERR_CA_DIR_UNREADABLE;
    return nullptr;
}

// The proxy schemes libcurl takes ("socks" is its name for socks4).
constexpr const char *kProxySchemes[] = {"http",    "https",  "socks4", "socks4a",
                                         "socks5",  "socks5h", "socks"};

struct curlu_guard {
    CURLU *u;
    ~curlu_guard() { curl_url_cleanup(u); }
};

// The proxy option as libcurl is to get it (a heap text in *out; "" and a
// URL with a scheme as given, a bare "host:port" with "http://" in front,
// which is what libcurl makes of it unless the name looks like another
// scheme's, "ftp.host"), or the reason it is refused. libcurl would quote a
// refused one whole, credentials and all, in every request's error.
const char *proxy_option(const char *proxy, char **out)
{
    *out = nullptr;
    if (!proxy)
        return nullptr;
    const char *sep = strstr(proxy, "://");
    if (sep) {
        size_t n = static_cast<size_t>(sep - proxy);
        bool known = false;
        for (const char *s : kProxySchemes)
            known |= strlen(s) == n && strncasecmp(proxy, s, n) == 0;
        if (!known)
            return KORVANE_HTTP_CURL_ERR_PROXY_SCHEME;
    }
    const char *prefix = proxy[0] && !sep ? "http://" : "";
    size_t pn = strlen(prefix), n = strlen(proxy);
    *out = static_cast<char *>(malloc(pn + n + 1));
    if (!*out)
        return KORVANE_HTTP_CURL_ERR_NEW_MEMORY;
    memcpy(*out, prefix, pn);
    memcpy(*out + pn, proxy, n + 1);
    if (!proxy[0])
        return nullptr;
    curlu_guard u{curl_url()};
    CURLUcode rc = u.u ? curl_url_set(u.u, CURLUPART_URL, *out, CURLU_NON_SUPPORT_SCHEME)
                       : CURLUE_OUT_OF_MEMORY;
    if (rc == CURLUE_OK)
        return nullptr;
    free(*out);
    *out = nullptr;
    return rc == CURLUE_OUT_OF_MEMORY ? KORVANE_HTTP_CURL_ERR_NEW_MEMORY
                                      : KORVANE_HTTP_CURL_ERR_PROXY_SYNTAX;
}

// The one-line reason why opt cannot make an instance, or NULL.
const char *refusal(const korvane_http_curl_options &o)
{
    if (o.connect_timeout_ms < 0 || o.stall_ms < 0 || o.timeout_ms < 0)
        return KORVANE_HTTP_CURL_ERR_NEGATIVE_LIMIT;
    if (o.max_redirects < -1 || o.max_redirects > KORVANE_HTTP_CURL_MAX_REDIRECTS)
        return KORVANE_HTTP_CURL_ERR_REDIRECTS;
    if (o.recv_buffer != 0 && (o.recv_buffer < 1024 || o.recv_buffer > CURL_MAX_READ_SIZE))
        return KORVANE_HTTP_CURL_ERR_RECV_BUFFER;
    if (o.ca_file)
        if (const char *why = ca_file_refusal(o.ca_file))
            return why;
    if (o.ca_dir)
        if (const char *why = ca_dir_refusal(o.ca_dir))
            return why;
    return nullptr;
}

void set_err(char **out_err, const char *text)
{
    if (out_err)
        *out_err = korvane_strdup(text);
}

// Copies the option texts; false when memory ran out.
bool copy_texts(instance &in, const korvane_http_curl_options &o)
{
    struct {
        const char *from;
        char **to;
    } texts[] = {{o.ca_file, &in.ca_file}, {o.ca_dir, &in.ca_dir},
                 {o.user_agent ? o.user_agent : "lcjelly/1.0", &in.user_agent}};
    for (auto &t : texts)
        if (t.from && !(*t.to = korvane_strdup(t.from)))
            return false;
    return true;
}

// Also serves a partly built instance, where unset texts are NULL and n_idle is 0. Idle handles go
// first, since a share still used by an easy handle cannot be cleaned up; the mutexes outlive the
// share because its cleanup calls the lock callbacks.
void destroy(instance *in)
{
    for (size_t i = 0; i < in->n_idle; i++) {
        curl_multi_cleanup(in->idle[i].multi);
        curl_easy_cleanup(in->idle[i].easy);
    }
    if (in->share)
        curl_share_cleanup(in->share);
    for (pthread_mutex_t &m : in->locks)
        pthread_mutex_destroy(&m);
    pthread_mutex_destroy(&in->pool_lock);
    free(in->ca_file);
    free(in->ca_dir);
    free(in->proxy);
    free(in->user_agent);
    free(in);
}

bool make_share(instance &in)
{
    in.share = curl_share_init();
    if (!in.share)
        return false;
    // The lock callbacks and their user pointer go in before any data is shared. On a refusal
    // in.share stays set, so destroy releases it.
    return curl_share_setopt(in.share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_USERDATA, &in) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
}

} // namespace

long limit_ms(long asked, long dflt)
{
    long v = asked > 0 ? asked : dflt;
    return v > KORVANE_HTTP_CURL_MAX_LIMIT_MS ? KORVANE_HTTP_CURL_MAX_LIMIT_MS : v;
}

bool acquire(instance &in, pooled *out)
{
    pthread_mutex_lock(&in.pool_lock);
    if (in.n_idle > 0) {
        *out = in.idle[--in.n_idle];
        pthread_mutex_unlock(&in.pool_lock);
        return true;
    }
    pthread_mutex_unlock(&in.pool_lock);
    out->easy = curl_easy_init();
    out->multi = out->easy ? curl_multi_init() : nullptr;
    if (!out->multi) {
        // curl_easy_cleanup accepts NULL, so this covers a failed easy handle as well as a failed
        // multi handle.
        curl_easy_cleanup(out->easy);
        return false;
    }
    return true;
}

// A handle goes back with its own state only; connections live in the share.
void release(instance &in, pooled e)
{
    pthread_mutex_lock(&in.pool_lock);
    if (in.n_idle < kMaxIdle) {
        in.idle[in.n_idle++] = e;
        // Marks the local copy as taken by the pool. When 16 handles are already idle, a 17th
        // keeps its pointer and is closed below, outside the lock.
        e.easy = nullptr;
    }
    pthread_mutex_unlock(&in.pool_lock);
    if (e.easy) {
        curl_multi_cleanup(e.multi);
        curl_easy_cleanup(e.easy);
    }
}

} // namespace kvcurl

using kvcurl::instance;

extern "C" const korvane_http *korvane_http_curl_new(const korvane_http_curl_options *opt,
                                                     char **out_err)
{
    if (out_err)
        *out_err = nullptr;
    korvane_http_curl_options o;
    memset(&o, 0, sizeof o);
    o.max_redirects = -1;
    if (opt) {
        // A host built against an older header passes an older, shorter
        // record: what it has is read, the rest keeps the defaults above; a
        // newer header's record is read as far as this one reaches.
        if (opt->struct_size < KORVANE_HTTP_CURL_OPTIONS_SIZE_1_0) {
            kvcurl::set_err(out_err, KORVANE_HTTP_CURL_ERR_SHORT_RECORD);
            return nullptr;
        }
        memcpy(&o, opt, opt->struct_size < sizeof o ? opt->struct_size : sizeof o);
        o.struct_size = sizeof o;
    }
    if (const char *why = kvcurl::refusal(o)) {
        kvcurl::set_err(out_err, why);
        return nullptr;
    }
    bool oom = false;
    bool ready = kvcurl::global_init(&oom);
    const curl_version_info_data *v = ready ? curl_version_info(CURLVERSION_NOW) : nullptr;
    if (!v || !kvcurl::has_protocol(v, "http") || !kvcurl::has_protocol(v, "https")) {
        kvcurl::set_err(out_err, oom ? KORVANE_HTTP_CURL_ERR_NEW_MEMORY
                                     : KORVANE_HTTP_CURL_ERR_NO_LIBCURL);
        return nullptr;
    }
    char *proxy = nullptr;
    if (const char *why = kvcurl::proxy_option(o.proxy, &proxy)) {
        kvcurl::set_err(out_err, why);
        return nullptr;
    }

    void *mem = calloc(1, sizeof(instance));
    if (!mem) {
        free(proxy);
        kvcurl::set_err(out_err, KORVANE_HTTP_CURL_ERR_NEW_MEMORY);
        return nullptr;
    }
    instance *in = new (mem) instance();
    in->proxy = proxy;
    for (pthread_mutex_t &m : in->locks)
        pthread_mutex_init(&m, nullptr);
    pthread_mutex_init(&in->pool_lock, nullptr);
    in->insecure = o.insecure == 1;
    in->connect_ms = kvcurl::limit_ms(o.connect_timeout_ms, KORVANE_HTTP_CURL_CONNECT_MS);
    in->stall_ms = kvcurl::limit_ms(o.stall_ms, KORVANE_HTTP_CURL_STALL_MS);
    in->timeout_ms = kvcurl::limit_ms(o.timeout_ms, KORVANE_HTTP_CURL_TIMEOUT_MS);
    in->max_redirects = o.max_redirects < 0 ? KORVANE_HTTP_CURL_REDIRECTS : o.max_redirects;
    in->recv_buffer = static_cast<long>(o.recv_buffer ? o.recv_buffer : KORVANE_HTTP_CURL_RECV_BUFFER);
    if (!kvcurl::copy_texts(*in, o) || !kvcurl::make_share(*in)) {
        kvcurl::destroy(in);
        kvcurl::set_err(out_err, KORVANE_HTTP_CURL_ERR_NEW_MEMORY);
        return nullptr;
    }
    in->iface.struct_size = sizeof(korvane_http);
    in->iface.abi = KORVANE_HTTP_ABI;
    in->iface.ctx = in;
    in->iface.request = kvcurl::request;
    in->iface.free_buf = kvcurl::free_text;
    return &in->iface;
}

namespace kvcurl {

instance *instance_of(const korvane_http *http)
{
    // Only an interface this library made: its request and its own address
    // as context.
    if (!http || http->request != request || http->ctx != static_cast<const void *>(http))
        return nullptr;
    return static_cast<instance *>(http->ctx);
}

} // namespace kvcurl

extern "C" void korvane_http_curl_free(const korvane_http *http)
{
    if (instance *in = kvcurl::instance_of(http))
        kvcurl::destroy(in);
}
