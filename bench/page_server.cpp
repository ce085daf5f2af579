// SPDX-License-Identifier: MIT
// A loopback HTTP/1.1 server for the tool's benchmarks: it answers the
// benchmark folder's sign-in, lookup and /Items pages from memory, so what is
// measured is the client, not the server. The pages the library asks are
// made before it listens; any other StartIndex and Limit (a client of
// before, which asked pages of 500) is made when first asked and kept.
// Listens on 127.0.0.1 only, keeps connections alive, and is bounded in
// every way a client could push it: connections, request size, idle time,
// the pages it keeps and its own lifetime.
//
//   page_server --items N [--delay-ms D] [--lifetime-s S] [--info FILE]
//
// Writes a JSON description (port, folder id, settings, the page URLs of the
// library's schedule and of pages of 500) to FILE (or standard output) once
// it listens, then serves until its lifetime ends or it is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fixture.h"

namespace {

constexpr size_t kMaxRequest = 64 * 1024;     // request line, headers and body
constexpr int kMaxConnections = 16;
constexpr int kIdleSeconds = 30;
constexpr size_t kMadeBytes = size_t{1} << 30; // pages made on demand and kept

std::atomic<int> g_open{0};
bench::Table g_table;
const bench::Folder *g_folder;
std::mutex g_made_lock;
std::map<std::string, std::unique_ptr<std::string>> g_made; // URL -> page
size_t g_made_bytes;
int g_delay_ms = 0;
std::string g_not_found = "Not Found";

// Sends header and body with one gathering call, and resumes after a short write. With a header of
// 100 bytes and a body of 500, a first write of 120 leaves 480: the header vector is used up, and
// the body vector moves on by 20 bytes. An empty body is skipped by the same test, since done >= 0
// holds.
bool send_all(int fd, const char *head, size_t hn, const std::string &body)
{
    iovec v[2] = {{const_cast<char *>(head), hn},
                  {const_cast<char *>(body.data()), body.size()}};
    size_t left = hn + body.size();
    int iv = 0;
    while (left) {
        msghdr m{};
        m.msg_iov = v + iv;
        m.msg_iovlen = static_cast<size_t>(2 - iv);
        ssize_t w = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        size_t done = static_cast<size_t>(w);
        left -= done;
        while (iv < 2 && done >= v[iv].iov_len) {
            done -= v[iv].iov_len;
            iv++;
        }
        if (iv < 2) {
            v[iv].iov_base = static_cast<char *>(v[iv].iov_base) + done;
            v[iv].iov_len -= done;
        }
    }
    return true;
}

// Content-Length of a header block, 0 when there is none.
size_t content_length(const std::string &head)
{
    // The search starts at the first line end, so text in the request line can't pass for a
    // header. Each match is tested two bytes on, just past the CRLF.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const char *line = head.c_str() + at + 2;
        if (strncasecmp(line, "Content-Length:", 15) == 0)
            return strtoul(line + 15, nullptr, 10);
    }
    return 0;
}

bool wants_close(const std::string &head)
{
    // The single space in the pattern counts: only "Connection: close" in that spacing matches, in
    // either letter case.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
        if (strncasecmp(head.c_str() + at + 2, "Connection: close", 17) == 0)
            return true;
    // Without that header, HTTP/1.0 closes by default. The version starts after the second space,
    // so the caller must have checked that the request line has two.
    return head.compare(head.find(' ', head.find(' ') + 1) + 1, 8, "HTTP/1.0") == 0;
}

// The decimal value of the query parameter `name` in url, or -1.
long long param(const std::string &url, const char *name)
{
    size_t at = url.find(std::string("&") + name + "=");
    if (at == std::string::npos)
        return -1;
    long long v = 0;
    size_t i = at + strlen(name) + 2, digits = 0;
    for (; i < url.size() && url[i] >= '0' && url[i] <= '9' && digits < 9; i++, digits++)
        v = v * 10 + (url[i] - '0');
    return digits && (i == url.size() || url[i] == '&') ? v : -1;
}

// The answer for url: from the table, or a page of the folder at any
// StartIndex and Limit (made once, kept while the kept pages stay under
// kMadeBytes); NULL when there is none.
const std::string *answer_of(const std::string &url, std::unique_ptr<std::string> *own)
{
    auto hit = g_table.find(url);
    if (hit != g_table.end())
        return hit->second;
    long long start = param(url, "StartIndex"), limit = param(url, "Limit");
    if (start < 0 || limit <= 0 ||
        url != bench::page_url(*g_folder, static_cast<size_t>(start), static_cast<size_t>(limit)))
        return nullptr;
    std::lock_guard<std::mutex> g(g_made_lock);
    auto made = g_made.find(url);
    if (made != g_made.end())
        return made->second.get();
    auto p = std::make_unique<std::string>(bench::page(*g_folder, static_cast<size_t>(start),
                                                       static_cast<size_t>(limit)));
    if (g_made_bytes + p->size() > kMadeBytes) {
        *own = std::move(p);
        return own->get();
    }
    g_made_bytes += p->size();
    return (g_made[url] = std::move(p)).get();
}

void serve(int fd)
{
    std::string in;
    char buf[16384];
    for (;;) {
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (in.size() > kMaxRequest)
                return;
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                return;
            in.append(buf, static_cast<size_t>(r));
        }
        std::string head = in.substr(0, end);
        size_t body = content_length(head);
        if (body > kMaxRequest)
            return;
        while (in.size() < end + 4 + body) {
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                return;
            in.append(buf, static_cast<size_t>(r));
        }
        size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos)
            return;
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        bool close_after = wants_close(head);
        in.erase(0, end + 4 + body);

        std::unique_ptr<std::string> own;
        const std::string *found = answer_of(std::string(bench::kBase) + target, &own);
        const std::string &answer = found ? *found : g_not_found;
        char h[256];
        int hn = snprintf(h, sizeof h,
                          "HTTP/1.1 %s\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Content-Length: %zu\r\n%s\r\n",
                          found ? "200 OK" : "404 Not Found", answer.size(),
                          close_after ? "Connection: close\r\n" : "");
        if (g_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms));
        if (!send_all(fd, h, static_cast<size_t>(hn), answer) || close_after)
            return;
    }
}

void connection(int fd)
{
    serve(fd);
    close(fd);
    g_open--;
}

// Escapes only quotes and backslashes, so the text passed in must hold no control characters.
std::string json_str(const std::string &s)
{
    std::string o = "\"";
    for (char c : s)
        o += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return o + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    size_t items = 100000;
    int lifetime = 900;
    const char *info = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--items")
            items = strtoul(argv[i + 1], nullptr, 10);
        else if (k == "--delay-ms")
            g_delay_ms = atoi(argv[i + 1]);
        else if (k == "--lifetime-s")
            lifetime = atoi(argv[i + 1]);
        else if (k == "--info")
            info = argv[i + 1];
    }
    if (items == 0 || items > 100000 || g_delay_ms < 0 || g_delay_ms > 10000 || lifetime <= 0) {
        fprintf(stderr, "page_server: --items 1..100000, --delay-ms 0..10000, --lifetime-s > 0\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const bench::Folder &f = bench::folder(1, items);
    g_folder = &f;
    bench::add_common(g_table);
    bench::add_folder(g_table, f);

    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 16) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al) != 0) {
        perror("page_server");
        return 1;
    }
    int port = ntohs(a.sin_port);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string d = "{\"port\":" + std::to_string(port) + ",\"folder\":" + json_str(f.id) +
                    ",\"items\":" + std::to_string(f.items) +
                    ",\"page_bytes\":" + std::to_string(f.page_bytes) +
                    ",\"settings\":{\"FullUrl\":" + json_str(base) +
                    ",\"UserName\":\"bench\",\"Password\":\"pw-bench-1\",\"DeviceId\":\"bench-device-01\"}"
                    ",\"auth_url\":" + json_str(base + "/Users/AuthenticateByName") +
                    ",\"lookup_url\":" + json_str(base + f.lookup_url.substr(strlen(bench::kBase))) +
                    ",\"page_urls\":[";
    for (size_t i = 0; i < f.page_urls.size(); i++)
        d += (i ? "," : "") + json_str(base + f.page_urls[i].substr(strlen(bench::kBase)));
    d += "],\"page_urls_500\":[";
    for (size_t start = 0; start < f.items; start += 500)
        d += (start ? "," : "") + json_str(base + bench::page_url(f, start, 500).substr(strlen(bench::kBase)));
    d += "]}\n";
    if (info) {
        std::ofstream(info) << d;
    } else {
        fputs(d.c_str(), stdout);
        fflush(stdout);
    }

    // The server's own lifetime bounds it even when nobody stops it.
    std::thread([lifetime] {
        std::this_thread::sleep_for(std::chrono::seconds(lifetime));
        _exit(0);
    }).detach();
    for (;;) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0)
            continue;
        if (g_open >= kMaxConnections) {
            close(fd);
            continue;
        }
        timeval tv{kIdleSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        g_open++;
        std::thread(connection, fd).detach();
    }
}
