// SPDX-License-Identifier: MIT
// A programmable stand-in for a server, for end-to-end tests of the client:
// routes are answered by lambdas that see the whole request (method, URL,
// header lines, body), so a test can hand out tokens, refuse stale ones and
// count what was asked. Presented as an HTTP-backed I/O table.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "korvane-http.h"
#include "korvane-io.h"

namespace test {

struct Request {
    std::string method, url, body;
    std::vector<std::string> headers;
    bool has_body = false;

    // Names are compared with their exact case and the first match wins. The value starts after
    // the colon and one space: in "Accept: x" that is offset 6 + 2.
    std::string header(const std::string &name) const
    {
        for (const auto &h : headers)
            if (h.size() > name.size() + 1 && h.compare(0, name.size(), name) == 0 &&
                h[name.size()] == ':')
                return h.substr(name.size() + 2);
        return "";
    }
    // The Token="..." part of the Authorization header, or "".
    std::string token() const
    {
        std::string a = header("Authorization");
        size_t at = a.find("Token=\"");
        if (at == std::string::npos)
            return "";
        // The 7 skips Token=" itself. Without a closing quote, end is npos and the length becomes
        // huge, so substr returns the rest of the header.
        size_t end = a.find('"', at + 7);
        return a.substr(at + 7, end - at - 7);
    }
};

// Must stay an aggregate with status and body as its first two members, since Reply{404, "Not
// Found"} and the fixed-answer overload of on() fill them by position.
struct Reply {
    long status = 200;
    std::string body;
    bool fail = false; // a transport failure instead of an answer
    std::string err;
    std::vector<std::pair<std::string, std::string>> headers; // after ":status"
    size_t piece = 0; // the body handed over in pieces of this size (0: at once)
};

class ScriptServer {
public:
    using Handler = std::function<Reply(const Request &)>;

    // The three tables are chained by address: io_ points to ctx_, ctx_ to http_, and http_
    // carries this. Unlike korvane_io_over_http_init, it leaves the function pointers of the I/O
    // table null, so a user of io() has to reach the server through its ctx.
    ScriptServer()
    {
        http_ = korvane_http{sizeof(korvane_http), KORVANE_HTTP_ABI, this, &ScriptServer::request,
                             &ScriptServer::release};
        ctx_ = korvane_io_http_ctx{KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx), &http_, nullptr};
        io_ = korvane_io{&ctx_, nullptr, nullptr, nullptr};
    }
    // A copy would keep pointers to the tables of the object it came from, and requests would land
    // in that object's log and routes. Deleting the copy constructor also rules out implicit
    // moves.
    ScriptServer(const ScriptServer &) = delete;

    const korvane_io *io() const { return &io_; }

    void on(const std::string &method, const std::string &url, Handler h)
    {
        std::lock_guard<std::mutex> g(m_);
        routes_[{method, url}] = std::move(h);
    }
    void on(const std::string &method, const std::string &url, long status, std::string body)
    {
        // Takes no lock here: the overload it calls locks m_, and std::mutex cannot be locked
        // twice by one thread.
        on(method, url, [status, body](const Request &) { return Reply{status, body}; });
    }

    // Answers every request of method whose URL starts with prefix and that
    // has no route of its own (the longest such prefix wins).
    void on_prefix(const std::string &method, const std::string &prefix, Handler h)
    {
        std::lock_guard<std::mutex> g(m_);
        prefixes_[{method, prefix}] = std::move(h);
    }

    int count(const std::string &method, const std::string &url) const
    {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto &r : log_)
            if (r.method == method && r.url == url)
                n++;
        return n;
    }
    int count_prefix(const std::string &method, const std::string &prefix) const
    {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto &r : log_)
            if (r.method == method && r.url.compare(0, prefix.size(), prefix) == 0)
                n++;
        return n;
    }
    std::vector<Request> log() const
    {
        std::lock_guard<std::mutex> g(m_);
        // Returns a copy made under the lock, so a test can walk it while other threads keep
        // sending requests.
        return log_;
    }
    void clear_log()
    {
        std::lock_guard<std::mutex> g(m_);
        log_.clear();
    }

private:
    // Static because the C table needs a plain function pointer; the object comes back through
    // ctx.
    static int request(void *ctx, const korvane_http_request *rq, long *code, char **err)
    {
        auto *self = static_cast<ScriptServer *>(ctx);
        Request r;
        r.method = rq->method;
        r.url = rq->url;
        for (size_t i = 0; i < rq->header_count; i++)
            if (rq->headers[i])
                r.headers.emplace_back(rq->headers[i]);
        // The pointer decides, not the length: a non-null body of 0 bytes still counts as a body.
        if (rq->body) {
            r.has_body = true;
            r.body.assign(static_cast<const char *>(rq->body), rq->body_len);
        }
        Handler h;
        {
            std::lock_guard<std::mutex> g(self->m_);
            // Logged before any route is looked up, so requests that end in a 404 or a scripted
            // failure are counted too.
            self->log_.push_back(r);
            auto it = self->routes_.find({r.method, r.url});
            if (it != self->routes_.end()) {
                h = it->second;
            } else {
                size_t best = 0;
                // Starting from best = 0 with >= lets an empty prefix serve as a catch-all. Two
                // different prefixes of equal length cannot both match one URL, so ties do not
                // arise.
                for (const auto &p : self->prefixes_)
                    if (p.first.first == r.method && p.first.second.size() >= best &&
                        r.url.compare(0, p.first.second.size(), p.first.second) == 0) {
                        best = p.first.second.size();
                        h = p.second;
                    }
            }
        }
        // Runs on a copy of the handler with m_ released, so a handler may itself call on(),
        // count() or log() without deadlock. Handlers can therefore run concurrently when requests
        // do, and must guard what they share.
        Reply rep = h ? h(r) : Reply{404, "Not Found"};
        if (rep.fail) {
            *err = strdup(rep.err.c_str());
            return -1;
        }
        *code = rep.status;
        if (rq->on_header) {
            std::string st = std::to_string(rep.status);
            rq->on_header(rq->user, ":status", st.c_str());
            for (const auto &[name, value] : rep.headers)
                rq->on_header(rq->user, name.c_str(), value.c_str());
        }
        // With piece 4, a body of 10 bytes arrives as 4, 4 and 2; an empty body causes no call. A
        // nonzero answer from on_body stops the delivery, yet the request still returns 0. The
        // bytes belong to rep and are gone once this function returns.
        for (size_t at = 0; rq->on_body && at < rep.body.size();) {
            size_t n = rep.piece ? std::min(rep.piece, rep.body.size() - at) : rep.body.size();
            if (rq->on_body(rq->user, rep.body.data() + at, n) != 0)
                break;
            at += n;
        }
        return 0;
    }
    // Pairs with the strdup that fills *err, so both must stay on the malloc family.
    static void release(void *, void *p) { free(p); }

    korvane_http http_;
    korvane_io_http_ctx ctx_;
    korvane_io io_;
    mutable std::mutex m_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::map<std::pair<std::string, std::string>, Handler> prefixes_;
    std::vector<Request> log_;
};

// JSON text of one server item object.
struct ItemSpec {
    std::string id, name;
    bool folder = false;
    int year = 0;
    // Negative means unknown and leaves Size out; 0 is written as a real size. A year of 0, by
    // contrast, is left out.
    long long size = -1;
    std::string type = "Movie";
    std::string container;
};

// Strings are pasted in without escaping, so id, name, type and container must not hold quotes,
// backslashes or control characters.
inline std::string item_json(const ItemSpec &s)
{
    std::string j = "{\"Id\":\"" + s.id + "\",\"Name\":\"" + s.name + "\",\"IsFolder\":" +
                    (s.folder ? "true" : "false") + ",\"Type\":\"" + s.type + "\"";
    if (s.year)
        j += ",\"ProductionYear\":" + std::to_string(s.year);
    if (s.size >= 0)
        j += ",\"Size\":" + std::to_string(s.size);
    if (!s.container.empty())
        j += ",\"Container\":\"" + s.container + "\"";
    return j + "}";
}

// A negative total leaves TotalRecordCount out, which is how a test plays a server that gives no
// total. The total is not checked against the number of items.
inline std::string page_json(const std::vector<ItemSpec> &items, long long total = -1)
{
    std::string j = "{\"Items\":[";
    for (size_t i = 0; i < items.size(); i++)
        j += (i ? "," : "") + item_json(items[i]);
    j += "]";
    if (total >= 0)
        j += ",\"TotalRecordCount\":" + std::to_string(total);
    return j + "}";
}

// A 32-hex-digit id made from a number.
inline std::string hex_id(unsigned long long n)
{
    // 32 digits and the terminating NUL. A 64-bit n fills at most the last 16 digits and the rest
    // are zeros: 255 gives thirty zeros and "ff".
    char b[33];
    snprintf(b, sizeof b, "%032llx", n);
    return b;
}

} // namespace test
