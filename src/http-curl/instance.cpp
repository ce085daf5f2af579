// SPDX-License-Identifier: MIT
// One transport instance: its checked options, the share handle every
// request uses for connections, DNS answers and TLS sessions (one lock per
// kind of data), and a pool of idle handles under its own lock.
#include <new>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "http_curl.h"

namespace kvcurl {

int request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err);

namespace {

pthread_once_t g_global_once = PTHREAD_ONCE_INIT;
CURLcode g_global_rc = CURLE_FAILED_INIT;

void global_init() { g_global_rc = curl_global_init(CURL_GLOBAL_ALL); }

void free_text(void *, void *p) { free(p); }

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

// The one-line reason why opt cannot make an instance, or NULL.
const char *refusal(const korvane_http_curl_options &o)
{
    if (o.connect_timeout_ms < 0 || o.stall_ms < 0 || o.timeout_ms < 0)
        return "korvane_http_curl: a time limit is negative";
    if (o.max_redirects < -1 || o.max_redirects > KORVANE_HTTP_CURL_MAX_REDIRECTS)
        return "korvane_http_curl: max_redirects must be -1 or 0 to 100";
    if (o.recv_buffer != 0 && (o.recv_buffer < 1024 || o.recv_buffer > CURL_MAX_READ_SIZE))
        return "korvane_http_curl: recv_buffer must be 0 or 1024 to 10485760 bytes";
    if (o.ca_file && access(o.ca_file, R_OK) != 0)
        return "korvane_http_curl: the CA file cannot be read";
    if (o.ca_dir && access(o.ca_dir, R_OK | X_OK) != 0)
        return "korvane_http_curl: the CA directory cannot be read";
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
    } texts[] = {{o.ca_file, &in.ca_file}, {o.ca_dir, &in.ca_dir}, {o.proxy, &in.proxy},
                 {o.user_agent ? o.user_agent : "lcjelly/1.0", &in.user_agent}};
    for (auto &t : texts)
        if (t.from && !(*t.to = korvane_strdup(t.from)))
            return false;
    return true;
}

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
    return curl_share_setopt(in.share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_USERDATA, &in) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
           curl_share_setopt(in.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
}

long pick(long asked, long dflt) { return asked > 0 ? asked : dflt; }

} // namespace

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
        if (opt->struct_size < sizeof o) {
            kvcurl::set_err(out_err, "korvane_http_curl: options record too short");
            return nullptr;
        }
        memcpy(&o, opt, sizeof o);
    }
    if (const char *why = kvcurl::refusal(o)) {
        kvcurl::set_err(out_err, why);
        return nullptr;
    }
    pthread_once(&kvcurl::g_global_once, kvcurl::global_init);
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    if (kvcurl::g_global_rc != CURLE_OK || !v || !kvcurl::has_protocol(v, "http") ||
        !kvcurl::has_protocol(v, "https")) {
        kvcurl::set_err(out_err, "korvane_http_curl: libcurl with http and https is not available");
        return nullptr;
    }

    void *mem = calloc(1, sizeof(instance));
    if (!mem) {
        kvcurl::set_err(out_err, "korvane_http_curl: out of memory");
        return nullptr;
    }
    instance *in = new (mem) instance();
    for (pthread_mutex_t &m : in->locks)
        pthread_mutex_init(&m, nullptr);
    pthread_mutex_init(&in->pool_lock, nullptr);
    in->insecure = o.insecure == 1;
    in->connect_ms = kvcurl::pick(o.connect_timeout_ms, KORVANE_HTTP_CURL_CONNECT_MS);
    in->stall_ms = kvcurl::pick(o.stall_ms, KORVANE_HTTP_CURL_STALL_MS);
    in->timeout_ms = kvcurl::pick(o.timeout_ms, KORVANE_HTTP_CURL_TIMEOUT_MS);
    in->max_redirects = o.max_redirects < 0 ? KORVANE_HTTP_CURL_REDIRECTS : o.max_redirects;
    in->recv_buffer = static_cast<long>(o.recv_buffer ? o.recv_buffer : KORVANE_HTTP_CURL_RECV_BUFFER);
    if (!kvcurl::copy_texts(*in, o) || !kvcurl::make_share(*in)) {
        kvcurl::destroy(in);
        kvcurl::set_err(out_err, "korvane_http_curl: out of memory");
        return nullptr;
    }
    in->iface.struct_size = sizeof(korvane_http);
    in->iface.abi = KORVANE_HTTP_ABI;
    in->iface.ctx = in;
    in->iface.request = kvcurl::request;
    in->iface.free_buf = kvcurl::free_text;
    return &in->iface;
}

extern "C" void korvane_http_curl_free(const korvane_http *http)
{
    // Only an interface this library made: its request and its own address
    // as context.
    if (!http || http->request != kvcurl::request || http->ctx != static_cast<const void *>(http))
        return;
    kvcurl::destroy(static_cast<instance *>(http->ctx));
}
