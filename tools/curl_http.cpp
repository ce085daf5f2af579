// The libcurl transport: one exchange per request() call, answers streamed
// into the caller's sinks. Holds a pool of idle easy handles (pool lock) and
// a share handle for connections, DNS and TLS sessions (one lock per kind).
// Redirects are followed here, not by libcurl, so that the Authorization
// header never travels to another origin and the sinks see only the final
// answer.
#include "curl_http.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace lcjelly_cli {

// Runs each HTTP exchange as a blocking libcurl transfer and hands the answer to the caller's
// header and body callbacks. request() checks the C arguments and calls perform(), which borrows a
// handle from the pool and makes one transfer per redirect hop, each with a fresh xfer through
// which the libcurl callbacks tell the loop what happened. Headers are held until their block
// ends, because only then is it known whether the answer is a redirect to swallow or the one to
// deliver. Threads share this state under its mutexes, while an exchange's own data lives on the
// calling thread's stack.
struct curl_http::state {
    // Null when libcurl's global setup or the share itself failed; perform() then reports an error
    // for each exchange.
    CURLSH *share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::mutex pool_lock;
    std::vector<CURL *> idle;
};

namespace {

using clock_type = std::chrono::steady_clock;
// Handles beyond this are closed by release(), so a burst of 20 concurrent requests leaves at most
// 16 behind.
constexpr size_t kMaxIdle = 16;

// curl_global_init is process-wide, so it runs once however many transports are made. Its result
// is kept because later constructors skip the call but still need to know whether it worked.
std::once_flag g_global_once;
CURLcode g_global_rc = CURLE_OK;

// Copies s with a terminating NUL into malloc memory, because the caller gives the text back
// through free_buf(), which uses free(). Null when memory runs out.
char *heap_text(std::string_view s)
{
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (p) {
        memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
    }
    return p;
}

// libcurl names the kind of data it is about to touch, and that number picks the mutex. The access
// mode is ignored, so readers exclude each other too.
void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *user)
{
    static_cast<curl_http::state *>(user)->locks[data].lock();
}

void share_unlock(CURL *, curl_lock_data data, void *user)
{
    static_cast<curl_http::state *>(user)->locks[data].unlock();
}

// Accepts the characters HTTP allows in a token. The test for zero matters because strchr also
// finds the NUL that ends its string and would report a match.
bool token_char(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The method can end up in the request line as it stands, where a space or line break would change
// the request. Accepts 1 to 32 token characters.
bool method_ok(const char *m)
{
    size_t n = 0;
    for (; m[n]; n++)
        if (!token_char(static_cast<unsigned char>(m[n])))
            return false;
    return n > 0 && n <= 32;
}

// Folds just A to Z, whatever the locale, which is what header names need.
bool ieq(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Scheme, host and port of an absolute URL, lowercased where case does not
// matter; empty when it does not parse.
std::string origin_of(const std::string &url)
{
    CURLU *u = curl_url();
    if (!u)
        return {};
    std::string out;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    // CURLU_DEFAULT_PORT makes an implied port equal to a written one: scheme HTTPS, host Media
    // and no port give https, media and 443. The scheme is part of the result, so http and https
    // on one host are different origins.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        out = std::string(scheme) + "://" + host + ":" + port;
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

// One hop of an exchange: what the callbacks need and what they found out.
struct xfer {
    const korvane_http_request *rq = nullptr;
    bool follow = false; // a 3xx with Location is swallowed as a redirect
    long code = 0;
    bool interim = false; // inside a 1xx answer's header block
    bool in_body = false; // the final header block has ended
    bool redirect = false;
    bool stopped = false; // a sink asked to stop
    // Headers of the current block, held until its blank line shows whether the answer is final. A
    // new status line empties the list.
    std::vector<std::pair<std::string, std::string>> pending;
    bool has_location = false;
    long stall_ms = 0;
    // Moment of the last header line, body piece or change in the byte counters; on_progress()
    // measures the stall from here.
    clock_type::time_point last_activity;
    curl_off_t last_dl = 0, last_ul = 0;
    bool stalled = false;
    // Set instead of letting bad_alloc unwind through libcurl's C frames; perform() throws it
    // again once curl_easy_perform has returned.
    bool failed_alloc = false;
};

// Leaves the blank line that ends a header block empty, which is what on_header_line() tests for.
void trim_line(std::string_view &s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
}

// Delivers the held header block of the final answer; false when a sink
// asked to stop.
bool deliver_headers(xfer &x)
{
    const korvane_http_request *rq = x.rq;
    if (!rq->on_header)
        return true;
    char status[24];
    snprintf(status, sizeof status, "%ld", x.code);
    if (rq->on_header(rq->user, ":status", status) != 0)
        return false;
    for (const auto &[name, value] : x.pending)
        if (rq->on_header(rq->user, name.c_str(), value.c_str()) != 0)
            return false;
    return true;
}

// libcurl calls this once per header line, interim answers and trailers included. Returning n
// accepts the line; returning 0 fails the transfer, and perform() learns the reason from the flags
// in xfer.
size_t on_header_line(char *data, size_t size, size_t nitems, void *ud)
{
    xfer &x = *static_cast<xfer *>(ud);
    size_t n = size * nitems;
    x.last_activity = clock_type::now();
    if (x.stopped)
        return 0;
    std::string_view line(data, n);
    trim_line(line);
    try {
        // A status line starts a new block, so what an earlier answer left is cleared: with 100
        // followed by 200, the first sets interim and the second resets it. The digits after the
        // first space are the code, so "HTTP/1.1 404 Not Found" gives 404 and a line without a
        // space gives 0.
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            size_t sp = line.find(' ');
            long code = 0;
            if (sp != std::string_view::npos)
                for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++)
                    code = code * 10 + (line[i] - '0');
            x.code = code;
            x.interim = code >= 100 && code < 200;
            x.in_body = false;
            x.pending.clear();
            x.has_location = false;
            return n;
        }
        if (x.in_body || x.interim) {
            // A 1xx block ends at its blank line; trailers are not reported.
            if (line.empty())
                x.interim = false;
            return n;
        }
        if (line.empty()) {
            x.in_body = true;
            // Other 3xx codes, such as 304, are delivered as answers. So is a redirect code
            // without Location, and any redirect when max_redirects is 0, because follow is then
            // false.
            bool is_redirect = x.code == 301 || x.code == 302 || x.code == 303 ||
                               x.code == 307 || x.code == 308;
            if (x.follow && is_redirect && x.has_location) {
                x.redirect = true;
                return n;
            }
            if (!deliver_headers(x)) {
                x.stopped = true;
                return 0;
            }
            return n;
        }
        if (line[0] == ' ' || line[0] == '\t')
            return n; // obsolete line folding: not reported
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return n;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // Just its presence is noted; the target comes from CURLINFO_REDIRECT_URL, which libcurl
        // resolves against the current URL.
        if (ieq(name, "Location"))
            x.has_location = true;
        x.pending.emplace_back(std::string(name), std::string(value));
    } catch (const std::bad_alloc &) {
        x.failed_alloc = true;
        return 0;
    }
    return n;
}

// Passes body bytes on as they arrive. The body of a swallowed redirect is read and dropped,
// because returning less than n would fail the transfer before the next hop could start.
size_t on_body_piece(char *data, size_t size, size_t nmemb, void *ud)
{
    xfer &x = *static_cast<xfer *>(ud);
    size_t n = size * nmemb;
    x.last_activity = clock_type::now();
    if (x.redirect)
        return n;
    if (x.stopped)
        return 0;
    const korvane_http_request *rq = x.rq;
    if (rq->on_body && rq->on_body(rq->user, data, n) != 0) {
        x.stopped = true;
        return 0;
    }
    return n;
}

// libcurl calls this regularly even while nothing arrives, so silence is noticed here. Changed
// counters restart the clock; once the idle time reaches stall_ms, returning 1 aborts the
// transfer. The clock starts before the connection is made, so a silent connect counts as well.
int on_progress(void *ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    xfer &x = *static_cast<xfer *>(ud);
    auto now = clock_type::now();
    if (dlnow != x.last_dl || ulnow != x.last_ul) {
        x.last_dl = dlnow;
        x.last_ul = ulnow;
        x.last_activity = now;
        return 0;
    }
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - x.last_activity);
    if (idle.count() >= x.stall_ms) {
        x.stalled = true;
        return 1;
    }
    return 0;
}

long pick(long asked, long dflt) { return asked > 0 ? asked : dflt; }

// Error text in the caller's convention: one line on the process heap.
void set_err(char **out_err, std::string_view text)
{
    if (!out_err)
        return;
    std::string_view t = text;
    size_t nl = t.find_first_of("\r\n");
    if (nl != std::string_view::npos)
        t = t.substr(0, nl);
    *out_err = heap_text(t);
}

} // namespace

curl_http::curl_http(curl_options opt) : opt_(std::move(opt)), st_(new state)
{
    std::call_once(g_global_once, [] { g_global_rc = curl_global_init(CURL_GLOBAL_ALL); });
    // call_once has finished by now on this thread, so g_global_rc can be read without a lock.
    st_->share = g_global_rc == CURLE_OK ? curl_share_init() : nullptr;
    if (st_->share) {
        curl_share_setopt(st_->share, CURLSHOPT_LOCKFUNC, share_lock);
        curl_share_setopt(st_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
        curl_share_setopt(st_->share, CURLSHOPT_USERDATA, st_.get());
        curl_share_setopt(st_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(st_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(st_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    iface_.struct_size = sizeof(korvane_http);
    iface_.abi = KORVANE_HTTP_ABI;
    // The interface points back at this object, which a copied iface_ would still do; the class
    // therefore cannot be copied.
    iface_.ctx = this;
    iface_.request = &curl_http::request;
    iface_.free_buf = &curl_http::free_buf;
}

// Handles go before the share, because curl_share_cleanup refuses while an easy handle is
// attached. No request() may still be running, since its handle would be missing from the idle
// list.
curl_http::~curl_http()
{
    for (CURL *h : st_->idle)
        curl_easy_cleanup(h);
    st_->idle.clear();
    if (st_->share)
        curl_share_cleanup(st_->share);
}

namespace {

// Takes the handle returned last, or makes one outside the lock when the pool is empty. Null means
// libcurl could not make one.
CURL *acquire(curl_http::state &st)
{
    {
        std::lock_guard<std::mutex> g(st.pool_lock);
        if (!st.idle.empty()) {
            CURL *h = st.idle.back();
            st.idle.pop_back();
            return h;
        }
    }
    return curl_easy_init();
}

// A handle goes back to the pool with its connection cache, so the next
// request (on any thread) can reuse the connection.
void release(curl_http::state &st, CURL *h)
{
    {
        std::lock_guard<std::mutex> g(st.pool_lock);
        if (st.idle.size() < kMaxIdle) {
            st.idle.push_back(h);
            return;
        }
    }
    // The pool is full; the handle is closed after the lock is dropped, so other threads do not
    // wait for it.
    curl_easy_cleanup(h);
}

// Owns the header list of one hop and frees it on return, on a throw and before the next hop.
struct slist_guard {
    curl_slist *p = nullptr;
    ~slist_guard() { curl_slist_free_all(p); }
    bool add(const char *line)
    {
        // On failure curl_slist_append returns null and leaves the list alone, so p must keep its
        // old value or the lines so far would leak.
        curl_slist *n = curl_slist_append(p, line);
        if (!n)
            return false;
        p = n;
        return true;
    }
};

// Matches the whole name up to the colon: "authorization: x" matches Authorization,
// "Authorization-Info: x" does not.
bool header_named(const char *line, std::string_view name)
{
    std::string_view l(line);
    return l.size() > name.size() && l[name.size()] == ':' && ieq(l.substr(0, name.size()), name);
}

} // namespace

// Returns 0 with *http_code set when an answer arrived, whatever its status, or when a sink
// stopped it, and -1 with a text when the exchange failed. It may throw bad_alloc, which request()
// turns into an error.
int curl_http::perform(const korvane_http_request &rq, long *http_code, char **out_err)
{
    if (!st_->share) {
        set_err(out_err, "libcurl could not be initialised");
        return -1;
    }
    CURL *h = acquire(*st_);
    if (!h) {
        set_err(out_err, "libcurl could not make a handle");
        return -1;
    }
    // Gives the handle back on every way out, exceptions included. It sits outside the loop so
    // that one handle serves all hops.
    struct handle_back {
        state &st;
        CURL *h;
        ~handle_back() { release(st, h); }
    } back{*st_, h};

    const auto deadline = clock_type::now() + std::chrono::milliseconds(pick(rq.timeout_ms, opt_.timeout_ms));
    const long connect_ms = pick(rq.connect_timeout_ms, opt_.connect_timeout_ms);
    const long stall_ms = pick(rq.stall_ms, opt_.stall_ms);
    // Later hops are compared with this first origin, not with the one before them.
    const std::string first_origin = origin_of(rq.url);

    std::string url = rq.url, method = rq.method;
    const char *body = static_cast<const char *>(rq.body);
    size_t body_len = rq.body ? rq.body_len : 0;
    bool same_origin = true, drop_body = false;

    for (int hops = 0;; hops++) {
        // Drops the options of the previous use, among them pointers to a header list, xfer and
        // error buffer that no longer exist. Live connections survive a reset.
        curl_easy_reset(h);
        slist_guard hdrs;
        for (size_t i = 0; rq.headers && i < rq.header_count; i++) {
            const char *line = rq.headers[i];
            if (!line)
                continue;
            // Credentials stay with the origin they were meant for.
            if (!same_origin && header_named(line, "Authorization"))
                continue;
            if (drop_body && header_named(line, "Content-Type"))
                continue;
            if (!hdrs.add(line))
                throw std::bad_alloc();
        }
        // A header without a value makes libcurl leave it out; otherwise it may announce a larger
        // body with Expect: 100-continue and wait for the reply.
        if (!hdrs.add("Expect:"))
            throw std::bad_alloc();

        // Each hop gets what is left: with 600000 ms allowed and 45000 used, the next transfer may
        // take 555000. Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit.
        auto remain = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (remain <= 0) {
            set_err(out_err, "timed out following redirects");
            return -1;
        }

        xfer x;
        x.rq = &rq;
        x.follow = opt_.max_redirects > 0;
        x.stall_ms = stall_ms;
        x.last_activity = clock_type::now();
        char errbuf[CURL_ERROR_SIZE];
        errbuf[0] = '\0';

        curl_easy_setopt(h, CURLOPT_SHARE, st_->share);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Needed with several threads, since libcurl may otherwise use signals to time out name
        // lookups.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "lcjelly/1.0");
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        // The shared cache holds this many connections in all (libcurl's
        // default of 5 would close some while more threads are at work).
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 32L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs.p);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remain));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, opt_.insecure ? 0L : 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, opt_.insecure ? 0L : 2L);
        if (!opt_.cacert.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, opt_.cacert.c_str());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        // libcurl skips the progress function unless this is cleared, and the stall check depends
        // on it.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        // Follows the rule for the Authorization header: the reset removed the login, and it is
        // not set again once a hop has left the first origin.
        if (same_origin && rq.username) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_USERNAME, rq.username);
            curl_easy_setopt(h, CURLOPT_PASSWORD, rq.password ? rq.password : "");
        }
        bool with_body = !drop_body && (body != nullptr || method == "POST");
        if (method == "GET" && !with_body) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            // These methods are set by name: DELETE without a body replaces the GET libcurl would
            // send, PUT with a body replaces the POST that POSTFIELDS implies.
            if (method != "POST" || !with_body)
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (with_body) {
                // The explicit length lets the body contain zero bytes. libcurl does not copy the
                // body, so the caller's buffer has to last for the whole exchange; a 307 or 308
                // sends it again.
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_len));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body : "");
            }
        }

        CURLcode rc = curl_easy_perform(h);
        // Counted before errors are sorted out, so connections opened by failed hops are included.
        long fresh = 0;
        if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &fresh) == CURLE_OK && fresh > 0)
            conns_ += static_cast<unsigned long>(fresh);
        if (x.failed_alloc)
            throw std::bad_alloc();

        if (x.stopped && (rc == CURLE_OK || rc == CURLE_WRITE_ERROR)) {
            *http_code = x.code;
            return 0; // a sink's stop ends the exchange, it does not fail it
        }
        if (rc != CURLE_OK) {
            char text[CURL_ERROR_SIZE + 64];
            if (x.stalled)
                snprintf(text, sizeof text, "no data moved for %ld ms (stalled)", stall_ms);
            else
                snprintf(text, sizeof text, "%s", errbuf[0] ? errbuf : curl_easy_strerror(rc));
            set_err(out_err, text);
            return -1;
        }
        if (!x.redirect) {
            *http_code = x.code;
            return 0;
        }
        // With max_redirects 5, hops 0 to 4 may each lead on and a redirect at hop 5 fails, so at
        // most 6 requests go out.
        if (hops >= opt_.max_redirects) {
            char text[64];
            snprintf(text, sizeof text, "more than %d redirects", opt_.max_redirects);
            set_err(out_err, text);
            return -1;
        }
        char *next = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
            set_err(out_err, "redirect without a usable Location");
            return -1;
        }
        // Copied because next belongs to the handle, which the next hop resets. An address that
        // does not parse has an empty origin and fails the scheme test below.
        std::string next_url = next, next_origin = origin_of(next_url);
        if (next_origin.rfind("http://", 0) != 0 && next_origin.rfind("https://", 0) != 0) {
            set_err(out_err, "redirect to an address that is not http or https");
            return -1;
        }
        if (next_origin != first_origin)
            same_origin = false; // and stays so for every later hop
        // 303 turns any method but HEAD into GET, 301 and 302 do so for POST alone, and 307 and
        // 308 repeat method and body. drop_body is never cleared, so later hops omit the body and
        // Content-Type too.
        if (x.code == 303 || ((x.code == 301 || x.code == 302) && method == "POST")) {
            if (method != "HEAD")
                method = "GET";
            drop_body = true;
        }
        url = std::move(next_url);
    }
}

void curl_http::free_buf(void *, void *p) { free(p); }

int curl_http::request(void *ctx, const korvane_http_request *rq, long *http_code,
                       char **out_err)
{
    auto *self = static_cast<curl_http *>(ctx);
    // Cleared first, so the caller finds null after a success.
    if (out_err)
        *out_err = nullptr;
    // The size check refuses a request struct smaller than the one compiled here, whose last
    // fields would be read past its end.
    if (!self || !rq || rq->struct_size < sizeof(korvane_http_request) || !rq->method ||
        !rq->url || !http_code) {
        set_err(out_err, "bad request");
        return -1;
    }
    if (!method_ok(rq->method)) {
        set_err(out_err, "bad method");
        return -1;
    }
    try {
        return self->perform(*rq, http_code, out_err);
    } catch (const std::bad_alloc &) {
        set_err(out_err, "out of memory");
        return -1;
    }
}

} // namespace lcjelly_cli
