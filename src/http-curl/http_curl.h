// SPDX-License-Identifier: MIT
// Internals of the libcurl transport: the instance (options, shared cache,
// pool of handles), one hop of an exchange, and the redirect rules.
#pragma once

#include <curl/curl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "korvane-http-curl.h"
#include "korvane-http-util.h"

namespace kvcurl {

// An easy handle with the multi handle that drives it (the multi interface
// is what lets the transport watch the connection's own byte counters).
struct pooled {
    CURL *easy;
    CURLM *multi;
};

constexpr size_t kMaxIdle = 16;

struct instance {
    korvane_http iface; // first: the address hosts hold is the instance's
    CURLSH *share;
    pthread_mutex_t locks[CURL_LOCK_DATA_LAST];
    pthread_mutex_t pool_lock;
    pooled idle[kMaxIdle];
    size_t n_idle;

    int insecure;
    char *ca_file, *ca_dir, *proxy, *user_agent; // owned; NULL when not set
    long connect_ms, stall_ms, timeout_ms;
    int max_redirects;
    long recv_buffer;
};

// A limit asked for (0 or less: dflt), at most KORVANE_HTTP_CURL_MAX_LIMIT_MS.
long limit_ms(long asked, long dflt);

// A libcurl allocation on this thread failed since the flag was last
// cleared; known only when g_curl_counted (libcurl was set up by this
// transport with its counting allocator, instance.cpp).
extern thread_local bool t_curl_oom;
extern bool g_curl_counted;

// libcurl's description of a failure (its error buffer, may be empty) as a
// text that quotes nothing: every quoted part becomes '...', and a text
// that would still hold an address becomes libcurl's fixed text for rc.
void libcurl_text(char *out, size_t n, const char *text, CURLcode rc);

// What one hop is asked to send.
struct hop_ask {
    const char *url;
    const char *method;
    const void *body; // NULL: no body
    size_t body_len;
    bool trusted;     // the host the request named: credentials go along
    bool drop_body;   // a 303 (or POST after 301/302) turned it into a body-less GET
    long connect_ms, stall_ms;
    long remain_ms;   // of the whole exchange
    bool follow;      // a 3xx with Location is taken as a redirect
    // The origin of this hop when it is not the named host's: reported
    // after ":status" as ":redirected-to"; NULL otherwise.
    const char *redirected_to;
};

// What one hop found out.
struct hop_result {
    int rc;            // 0: an answer; -1: failed (text set)
    long code;
    bool redirect;     // a followable redirect came; location holds its target
    korvane_buf location;
    char err[256];
};

// Runs one hop on e; the final answer (not a redirect) goes to rq's sinks.
void run_hop(instance &in, pooled &e, const korvane_http_request &rq, const hop_ask &a,
             hop_result &out);

// The instance behind an interface korvane_http_curl_new made; NULL for
// NULL or any other interface.
instance *instance_of(const korvane_http *http);

// Pool of handles; acquire returns false when none could be made.
bool acquire(instance &in, pooled *out);
void release(instance &in, pooled e);

// Sets options on one handle, keeping the first refusal: a text copy that
// could not be made is an out-of-memory, anything else libcurl's own reason.
struct setter {
    CURL *e;
    CURLcode rc = CURLE_OK;
    template <class T> setter &operator()(CURLoption o, T v)
    {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(e, o, v);
        return *this;
    }
};

// ---- redirect rules -----------------------------------------------------------

struct origin {
    char scheme[8];   // "http" or "https" (anything else: empty)
    char host[256];   // lower case
    char zone[64];    // an IPv6 zone id as written, "" for none
    bool has_zone;
    long port;
    bool ok;
    bool long_host;   // not ok only because the host name is 256 bytes or more
};

// The origin of an absolute URL; ok false when it does not parse, names
// another scheme, or holds a host or zone too long to keep.
origin origin_of(const char *url);

// The absolute target of a Location value relative to base, as a heap text
// (release with curl_free); NULL when it does not parse or names a scheme
// other than http and https. *scheme_ok is false for such a scheme.
char *resolve_location(const char *base, const char *location, bool *scheme_ok);
bool foreign_scheme(const char *location);

// Whether a request for `named` may carry credentials and a body to `to`.
bool same_trust(const origin &named, const origin &to);

// o as "scheme://host:port" (an IPv6 zone written "%25zone") into out (n
// bytes, cut to fit).
void origin_text(const origin &o, char *out, size_t n);

// A credential header line (Authorization, Cookie, ...).
bool credential_line(const char *line);
// A line naming the given header.
bool header_named(const char *line, const char *name);

// Milliseconds on a monotonic clock.
int64_t now_ms();

// Copies s (cut to fit) into out, which holds n bytes.
void put_text(char *out, size_t n, const char *s);

} // namespace kvcurl
