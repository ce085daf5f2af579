// SPDX-License-Identifier: MIT
// One hop of an exchange: the request set up on a pooled handle, the answer's
// header lines sorted into "final answer" (to the sinks at once) and
// "redirect" (held back, the transfer ended with the block, its body never
// read), and the transfer driven through libcurl's socket interface so that
// the connection's own byte counters can tell a stall from a server that
// sends slowly.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "http_curl.h"

namespace kvcurl {

namespace {

constexpr size_t kMaxSocks = 4;
constexpr size_t kMaxHeld = 256 * 1024;   // header bytes of a redirect kept back
constexpr int kTickMs = 250;               // longest wait between stall checks
constexpr long kMaxConnects = 32;          // connections the shared cache keeps

struct sock {
    curl_socket_t fd;
    int what;
    uint64_t rx, tx;
};

enum class fault { none, oom, held_too_long };

struct xfer {
    const korvane_http_request *rq;
    CURL *easy;
    bool follow;
    const char *redirected_to;

    long code = 0;
    bool block_start = true; // the next line opens a header block: a status line
    bool interim = false;   // inside a 1xx block
    bool holding = false;   // a redirect status: headers kept back until the block ends
    bool in_body = false;   // the final block has ended
    bool redirect = false;
    bool stopped = false;   // a sink asked to stop
    bool has_location = false;
    fault why = fault::none;
    korvane_buf held{};     // name NUL value NUL of a held block
    korvane_buf line{};     // scratch for one header as name NUL value NUL
    korvane_buf *location;

    sock socks[kMaxSocks]{};
    size_t nsocks = 0;
    int64_t timer_at = -1;  // libcurl's next timeout, -1: none
    bool connected = false; // the connection is set up: the stall clock runs
    int64_t last_ms = 0;
};

bool tcp_counts(curl_socket_t fd, uint64_t *rx, uint64_t *tx)
{
    tcp_info ti;
    memset(&ti, 0, sizeof ti);
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof ti.tcpi_bytes_received)
        return false;
    *rx = ti.tcpi_bytes_received;
    *tx = ti.tcpi_bytes_acked;
    return true;
}

// Whether any byte moved on the transfer's sockets since the last look.
bool bytes_moved(xfer &x)
{
    bool moved = false;
    for (size_t i = 0; i < x.nsocks; i++) {
        uint64_t rx, tx;
        if (tcp_counts(x.socks[i].fd, &rx, &tx) && (rx != x.socks[i].rx || tx != x.socks[i].tx)) {
            x.socks[i].rx = rx;
            x.socks[i].tx = tx;
            moved = true;
        }
    }
    return moved;
}

int on_socket(CURL *, curl_socket_t s, int what, void *user, void *)
{
    xfer &x = *static_cast<xfer *>(user);
    size_t i = 0;
    while (i < x.nsocks && x.socks[i].fd != s)
        i++;
    if (what == CURL_POLL_REMOVE) {
        if (i < x.nsocks)
            x.socks[i] = x.socks[--x.nsocks];
        return 0;
    }
    if (i == x.nsocks) {
        if (x.nsocks == kMaxSocks)
            return -1;
        x.socks[i] = sock{s, 0, 0, 0};
        tcp_counts(s, &x.socks[i].rx, &x.socks[i].tx);
        x.nsocks++;
    }
    x.socks[i].what = what;
    return 0;
}

int on_timer(CURLM *, long timeout_ms, void *user)
{
    xfer &x = *static_cast<xfer *>(user);
    x.timer_at = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    return 0;
}

int on_prereq(void *user, char *, char *, int, int)
{
    xfer &x = *static_cast<xfer *>(user);
    x.connected = true;
    x.last_ms = now_ms();
    return CURL_PREREQFUNC_OK;
}

bool deliver(xfer &x, const char *name, const char *value)
{
    const korvane_http_request *rq = x.rq;
    if (!rq->on_header || rq->on_header(rq->user, name, value) == 0)
        return true;
    x.stopped = true;
    return false;
}

bool deliver_status(xfer &x)
{
    char status[24];
    snprintf(status, sizeof status, "%ld", x.code);
    return deliver(x, ":status", status) &&
           (!x.redirected_to || deliver(x, ":redirected-to", x.redirected_to));
}

// A held block turned out to be the final answer (a 3xx without Location).
bool deliver_held(xfer &x)
{
    if (!deliver_status(x))
        return false;
    const char *p = reinterpret_cast<const char *>(x.held.p);
    const char *end = p + x.held.n;
    while (p && p < end) {
        const char *value = p + strlen(p) + 1;
        if (!deliver(x, p, value))
            return false;
        p = value + strlen(value) + 1;
    }
    return true;
}

bool is_redirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The status line starts a block; the code is libcurl's own reading of it.
size_t status_line(xfer &x, size_t n)
{
    long code = 0;
    curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &code);
    x.code = code;
    x.interim = code >= 100 && code < 200;
    x.in_body = false;
    x.has_location = false;
    x.held.n = 0;
    x.location->n = 0;
    x.holding = !x.interim && x.follow && is_redirect(code);
    if (!x.interim && !x.holding && !deliver_status(x))
        return 0;
    return n;
}

size_t block_end(xfer &x, size_t n)
{
    if (x.interim) {
        x.interim = false;
        x.block_start = true;
        return n;
    }
    x.in_body = true;
    if (x.holding) {
        if (x.has_location) {
            // None of a redirect's body is read, however long the server
            // makes it or whatever it inflates to: its transfer ends here,
            // and libcurl closes a connection left in the middle of an
            // answer rather than reuse it.
            x.redirect = true;
            return 0;
        }
        if (!deliver_held(x))
            return 0;
    }
    return n;
}

// One "Name: value" line of the current block.
size_t field_line(xfer &x, const char *data, size_t len, size_t n)
{
    const char *colon = static_cast<const char *>(memchr(data, ':', len));
    if (data[0] == ' ' || data[0] == '\t' || !colon || colon == data)
        return n; // obsolete line folding or no name: not reported
    size_t name_len = static_cast<size_t>(colon - data);
    const char *value = colon + 1, *end = data + len;
    while (value < end && (*value == ' ' || *value == '\t'))
        value++;
    korvane_buf &b = x.holding ? x.held : x.line;
    if (!x.holding)
        b.n = 0;
    size_t start = b.n;
    if (x.holding && b.n + len + 2 > kMaxHeld) {
        x.why = fault::held_too_long;
        return 0;
    }
    if (korvane_buf_add(&b, data, name_len) != 0 || korvane_buf_addc(&b, 0) != 0 ||
        korvane_buf_add(&b, value, static_cast<size_t>(end - value)) != 0 ||
        korvane_buf_addc(&b, 0) != 0) {
        x.why = fault::oom;
        return 0;
    }
    const char *name = reinterpret_cast<const char *>(b.p + start);
    const char *val = name + name_len + 1;
    if (x.holding) {
        if (name_len == 8 && strncasecmp(name, "Location", 8) == 0) {
            x.location->n = 0;
            if (korvane_buf_adds(x.location, val) != 0) {
                x.why = fault::oom;
                return 0;
            }
            x.has_location = true;
        }
        return n;
    }
    return deliver(x, name, val) ? n : 0;
}

size_t on_header(char *data, size_t size, size_t nitems, void *user)
{
    xfer &x = *static_cast<xfer *>(user);
    size_t n = size * nitems;
    x.last_ms = now_ms();
    if (x.stopped)
        return 0;
    if (x.in_body)
        return n; // trailers, and anything else after the final block, are not reported
    size_t len = n;
    while (len > 0 && (data[len - 1] == '\n' || data[len - 1] == '\r'))
        len--;
    // Only the first line of a block is its status line (libcurl reads it
    // so too); "HTTP/1.1 302" further down is a field line like any other.
    if (x.block_start) {
        x.block_start = false;
        if (len >= 5 && memcmp(data, "HTTP/", 5) == 0)
            return status_line(x, n);
    }
    if (len == 0)
        return block_end(x, n);
    if (x.interim)
        return n;
    return field_line(x, data, len, n);
}

size_t on_body(char *data, size_t size, size_t nmemb, void *user)
{
    xfer &x = *static_cast<xfer *>(user);
    size_t n = size * nmemb;
    x.last_ms = now_ms();
    if (x.redirect || x.stopped)
        return 0;
    const korvane_http_request *rq = x.rq;
    if (rq->on_body && rq->on_body(rq->user, data, n) != 0) {
        x.stopped = true;
        return 0;
    }
    return n;
}

struct slist_guard {
    curl_slist *p = nullptr;
    ~slist_guard() { curl_slist_free_all(p); }
    bool add(const char *line)
    {
        curl_slist *next = curl_slist_append(p, line);
        if (!next)
            return false;
        p = next;
        return true;
    }
};

// The request's header lines for this hop; false when memory ran out.
bool header_list(const korvane_http_request &rq, const hop_ask &a, slist_guard &out)
{
    for (size_t i = 0; rq.headers && i < rq.header_count; i++) {
        const char *line = rq.headers[i];
        if (!line)
            continue;
        if (!a.trusted && credential_line(line))
            continue;
        if (a.drop_body && header_named(line, "Content-Type"))
            continue;
        if (!out.add(line))
            return false;
    }
    return out.add("Expect:");
}

void set_method(setter &set, const hop_ask &a)
{
    bool with_body = !a.drop_body && (a.body != nullptr || strcmp(a.method, "POST") == 0);
    if (strcmp(a.method, "GET") == 0 && !with_body) {
        set(CURLOPT_HTTPGET, 1L);
        return;
    }
    if (strcmp(a.method, "HEAD") == 0) {
        set(CURLOPT_NOBODY, 1L);
        return;
    }
    if (strcmp(a.method, "POST") != 0 || !with_body)
        set(CURLOPT_CUSTOMREQUEST, a.method);
    if (with_body)
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.body ? a.body_len : 0))(
            CURLOPT_POSTFIELDS, a.body ? a.body : "");
}

void set_tls_and_proxy(setter &set, const instance &in)
{
    set(CURLOPT_SSL_VERIFYPEER, in.insecure ? 0L : 1L)(CURLOPT_SSL_VERIFYHOST, in.insecure ? 0L : 2L);
    if (in.ca_file)
        set(CURLOPT_CAINFO, in.ca_file);
    if (in.ca_dir)
        set(CURLOPT_CAPATH, in.ca_dir);
    if (in.proxy)
        set(CURLOPT_PROXY, in.proxy);
    if (in.user_agent && in.user_agent[0])
        set(CURLOPT_USERAGENT, in.user_agent);
    // Without HTTP/2 support in libcurl this stays HTTP/1.1.
    curl_easy_setopt(set.e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
}

CURLcode configure(instance &in, CURL *e, const korvane_http_request &rq, const hop_ask &a,
                   xfer &x, curl_slist *hdrs, char *errbuf)
{
    curl_easy_reset(e);
    setter set{e};
    set(CURLOPT_SHARE, in.share)(CURLOPT_URL, a.url)(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L)(CURLOPT_FOLLOWLOCATION, 0L)(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_ACCEPT_ENCODING, "")(CURLOPT_TCP_KEEPALIVE, 1L)(CURLOPT_MAXCONNECTS, kMaxConnects);
    set(CURLOPT_BUFFERSIZE, in.recv_buffer)(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, hdrs)(CURLOPT_CONNECTTIMEOUT_MS, a.connect_ms);
    set(CURLOPT_TIMEOUT_MS, a.remain_ms);
    set(CURLOPT_HEADERFUNCTION, on_header)(CURLOPT_HEADERDATA, &x);
    set(CURLOPT_WRITEFUNCTION, on_body)(CURLOPT_WRITEDATA, &x);
    set(CURLOPT_PREREQFUNCTION, on_prereq)(CURLOPT_PREREQDATA, &x);
    set_tls_and_proxy(set, in);
    set_method(set, a);
    if (a.trusted && rq.username)
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC))(CURLOPT_USERNAME, rq.username)(
            CURLOPT_PASSWORD, rq.password ? rq.password : "");
    return set.rc;
}

// Hands libcurl the events poll found, then any expired timer.
void dispatch(CURLM *m, xfer &x, pollfd *fds, size_t nfds, int *running)
{
    for (size_t i = 0; i < nfds; i++) {
        if (!fds[i].revents)
            continue;
        int ev = 0;
        if (fds[i].revents & (POLLIN | POLLHUP))
            ev |= CURL_CSELECT_IN;
        if (fds[i].revents & POLLOUT)
            ev |= CURL_CSELECT_OUT;
        if (fds[i].revents & (POLLERR | POLLNVAL))
            ev |= CURL_CSELECT_ERR;
        curl_multi_socket_action(m, fds[i].fd, ev, running);
    }
    if (x.timer_at >= 0 && now_ms() >= x.timer_at) {
        x.timer_at = -1;
        curl_multi_socket_action(m, CURL_SOCKET_TIMEOUT, 0, running);
    }
}

// Runs the transfer to its end, or until no byte moved for stall_ms once
// connected. Returns the transfer's result; *stalled tells a stall.
CURLcode drive(CURLM *m, CURL *e, xfer &x, long stall_ms, bool *stalled)
{
    *stalled = false;
    x.last_ms = now_ms();
    int running = 0;
    if (curl_multi_add_handle(m, e) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    curl_multi_socket_action(m, CURL_SOCKET_TIMEOUT, 0, &running);
    while (running) {
        int64_t now = now_ms();
        if (bytes_moved(x))
            x.last_ms = now;
        if (x.connected && now - x.last_ms >= stall_ms) {
            *stalled = true;
            break;
        }
        int64_t wait = kTickMs;
        if (x.timer_at >= 0 && x.timer_at - now < wait)
            wait = x.timer_at - now < 0 ? 0 : x.timer_at - now;
        if (x.connected && x.last_ms + stall_ms - now < wait)
            wait = x.last_ms + stall_ms - now;
        pollfd fds[kMaxSocks];
        size_t nfds = x.nsocks;
        for (size_t i = 0; i < nfds; i++) {
            short want = 0;
            if (x.socks[i].what & CURL_POLL_IN)
                want |= POLLIN;
            if (x.socks[i].what & CURL_POLL_OUT)
                want |= POLLOUT;
            fds[i] = pollfd{x.socks[i].fd, want, 0};
        }
        if (poll(fds, nfds, static_cast<int>(wait)) < 0)
            for (size_t i = 0; i < nfds; i++)
                fds[i].revents = 0;
        dispatch(m, x, fds, nfds, &running);
    }
    // A transfer that stopped running without saying how it ended (the
    // multi handle gave up on it, for want of memory as a rule) did not
    // complete.
    CURLcode rc = *stalled ? CURLE_OK : CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            rc = msg->data.result;
    curl_multi_remove_handle(m, e);
    return rc;
}

// The one-line text for a transfer that produced no answer.
void describe(const xfer &x, CURLcode rc, bool stalled, long stall_ms, const char *errbuf,
              hop_result &out)
{
    if (x.why == fault::oom || t_curl_oom ||
        (rc == CURLE_OUT_OF_MEMORY && (x.in_body || !x.connected))) {
        put_text(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_MEMORY);
    } else if (x.why == fault::held_too_long) {
        put_text(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_HELD_TOO_LONG);
    } else if (stalled) {
        snprintf(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_STALLED, stall_ms);
    } else if (rc == CURLE_OUT_OF_MEMORY) {
        // Sent and not yet in the body: libcurl refuses a header line past
        // its limit with this code and no text. Its allocations are counted,
        // so none of them failed here, unless it was set up before this
        // transport and then the two cannot be told apart.
        put_text(out.err, sizeof out.err,
                 g_curl_counted ? KORVANE_HTTP_CURL_ERR_LONG_HEADER
                                : KORVANE_HTTP_CURL_ERR_LONG_HEADER_OR_MEMORY);
    } else {
        libcurl_text(out.err, sizeof out.err, errbuf, rc);
    }
    out.err[strcspn(out.err, "\r\n")] = '\0';
}

struct bufs_guard {
    xfer &x;
    ~bufs_guard()
    {
        korvane_buf_free(&x.held);
        korvane_buf_free(&x.line);
    }
};

} // namespace

void run_hop(instance &in, pooled &e, const korvane_http_request &rq, const hop_ask &a,
             hop_result &out)
{
    out.rc = -1;
    out.redirect = false;
    out.err[0] = '\0';
    t_curl_oom = false;
    xfer x;
    x.rq = &rq;
    x.easy = e.easy;
    x.follow = a.follow;
    x.redirected_to = a.redirected_to;
    x.location = &out.location;
    bufs_guard guard{x};

    slist_guard hdrs;
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    if (!header_list(rq, a, hdrs)) {
        put_text(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_MEMORY);
        return;
    }
    if (CURLcode rc = configure(in, e.easy, rq, a, x, hdrs.p, errbuf); rc != CURLE_OK) {
        if (rc == CURLE_OUT_OF_MEMORY || t_curl_oom)
            put_text(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_MEMORY);
        else
            snprintf(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_REFUSED,
                     curl_easy_strerror(rc));
        return;
    }
    // The cache is the share's; without MAXCONNECTS the multi handle of one
    // transfer would trim it to four connections as each one ends.
    if (curl_multi_setopt(e.multi, CURLMOPT_MAXCONNECTS, kMaxConnects) != CURLM_OK ||
        curl_multi_setopt(e.multi, CURLMOPT_SOCKETFUNCTION, on_socket) != CURLM_OK ||
        curl_multi_setopt(e.multi, CURLMOPT_SOCKETDATA, &x) != CURLM_OK ||
        curl_multi_setopt(e.multi, CURLMOPT_TIMERFUNCTION, on_timer) != CURLM_OK ||
        curl_multi_setopt(e.multi, CURLMOPT_TIMERDATA, &x) != CURLM_OK) {
        put_text(out.err, sizeof out.err, KORVANE_HTTP_CURL_ERR_MEMORY);
        return;
    }
    bool stalled = false;
    CURLcode rc = drive(e.multi, e.easy, x, a.stall_ms, &stalled);
    // The callbacks' state lives on this stack: nothing may reach it later.
    curl_multi_setopt(e.multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(e.multi, CURLMOPT_TIMERFUNCTION, nullptr);
    out.code = x.code;
    // A followable redirect and a sink's stop both end the transfer from
    // the header callback; neither is a failure.
    const bool ended_here = x.why == fault::none && !stalled &&
                            (rc == CURLE_OK || rc == CURLE_WRITE_ERROR);
    if (x.redirect && ended_here) {
        out.rc = 0;
        out.redirect = true;
        return;
    }
    if (x.stopped && ended_here) {
        out.rc = 0;
        return;
    }
    if (rc != CURLE_OK || stalled || x.why != fault::none) {
        describe(x, rc, stalled, a.stall_ms, errbuf, out);
        return;
    }
    out.rc = 0;
}

} // namespace kvcurl
