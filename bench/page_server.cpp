// SPDX-License-Identifier: MIT
// A loopback HTTP/1.1 server for the tool's benchmarks: it answers the
// benchmark folder's sign-in, lookup and /Items pages from memory, so what is
// measured is the client, not the server. Listens on 127.0.0.1 only, keeps
// connections alive, and is bounded in every way a client could push it:
// connections, request size, idle time and its own lifetime.
//
//   page_server --items N [--delay-ms D] [--lifetime-s S] [--info FILE]
//
// Writes a JSON description (port, folder id, settings, page URLs) to FILE
// (or standard output) once it listens, then serves until its lifetime ends
// or it is stopped.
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
#include <string>
#include <thread>

#include "fixture.h"

namespace {

constexpr size_t kMaxRequest = 64 * 1024;     // request line, headers and body
constexpr int kMaxConnections = 16;
constexpr int kIdleSeconds = 30;

std::atomic<int> g_open{0};
bench::Table g_table;
int g_delay_ms = 0;
std::string g_not_found = "Not Found";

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
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const char *line = head.c_str() + at + 2;
        if (strncasecmp(line, "Content-Length:", 15) == 0)
            return strtoul(line + 15, nullptr, 10);
    }
    return 0;
}

bool wants_close(const std::string &head)
{
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
        if (strncasecmp(head.c_str() + at + 2, "Connection: close", 17) == 0)
            return true;
    return head.compare(head.find(' ', head.find(' ') + 1) + 1, 8, "HTTP/1.0") == 0;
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

        auto hit = g_table.find(std::string(bench::kBase) + target);
        const std::string &answer = hit != g_table.end() ? *hit->second : g_not_found;
        char h[256];
        int hn = snprintf(h, sizeof h,
                          "HTTP/1.1 %s\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Content-Length: %zu\r\n%s\r\n",
                          hit != g_table.end() ? "200 OK" : "404 Not Found", answer.size(),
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
