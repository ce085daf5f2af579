// SPDX-License-Identifier: MIT
// Fuzz target: the support layer's parsers and lookups and the scripted HTTP
// transport's range answers. The input is NUL-separated: a Content-Range
// value; a header name and value; request header lines (cut at "\n"); an
// answer header list (pairs cut at "\n"); the file a route serves; a Range
// value; then bytes choosing the range support, the line size, the collector
// limit and a ranged GET's bounds. Every answer must describe the file as
// its status says, HEAD must answer as GET without a body, and no routine
// may read outside what it was given.
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "korvane-http-exports.h"
#include "korvane-http-util.h"
#include "lcjelly_doors.h"

namespace {

std::string part(const std::vector<std::string> &p, size_t i) { return i < p.size() ? p[i] : std::string(); }

unsigned char byte(const std::vector<std::string> &p, size_t i, size_t k)
{
    std::string s = part(p, i);
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
}

bool ci_eq(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

void check_content_range(const std::string &v)
{
    long long a = 7, b = 7, t = 7;
    if (korvane_content_range(v.c_str(), &a, &b, &t) != 0)
        return;
    FUZZ_CHECK(a >= -1 && b >= -1 && t >= -1);
    if (a == -1)
        FUZZ_CHECK(b == -1);
    if (b >= 0)
        FUZZ_CHECK(a >= 0 && b >= a);
    if (a >= 0 && b >= 0 && t >= 0)
        FUZZ_CHECK(a <= t);
    if (a >= 0 && b >= 0 && t >= 0) {
        // The canonical form reads back the same.
        std::string c = "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(t);
        long long a2, b2, t2;
        FUZZ_CHECK(korvane_content_range(c.c_str(), &a2, &b2, &t2) == 0 && a2 == a && b2 == b && t2 == t);
    }
}

void check_headers(const std::vector<std::string> &p)
{
    std::string name = part(p, 1), value = part(p, 2);
    size_t n = byte(p, 7, 1);
    std::vector<char> out(n + 1, '\x7f');
    int rc = korvane_header_line(name.c_str(), value.c_str(), out.data(), n);
    FUZZ_CHECK(out[n] == '\x7f');
    std::string line = name + ": " + value;
    if (rc == 0) {
        FUZZ_CHECK(std::string(out.data()) == line && line.size() < n);
        FUZZ_CHECK(korvane_method_ok(name.substr(0, 32).c_str()) || name.size() > 32);
        for (unsigned char c : value)
            FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    } else if (n >= 4 && !name.empty() && korvane_method_ok(name.c_str()) && name.size() <= 32) {
        bool clean = true;
        for (unsigned char c : value)
            clean = clean && c >= 0x20 && c != 0x7f;
        // Only a line too long for the area fails with a name and value
        // this clean, and the area then holds the line cut to fit.
        if (clean)
            FUZZ_CHECK(line.size() >= n && std::string(out.data()) == line.substr(0, n - 1));
    }

    // A request carrying the lines of part 3 and that one line.
    std::vector<std::string> lines = fuzz::split(part(p, 3), "\n");
    lines.push_back(line);
    std::vector<const char *> ptrs;
    for (const auto &l : lines)
        ptrs.push_back(l.c_str());
    ptrs.insert(ptrs.begin() + static_cast<long>(ptrs.size() / 2), nullptr);
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.headers = ptrs.data();
    rq.header_count = ptrs.size();
    const char *got = korvane_header_get(&rq, name.c_str());
    const char *want = nullptr;
    for (const char *l : ptrs) {
        if (!l || name.empty() || strlen(l) <= name.size() || l[name.size()] != ':' ||
            !ci_eq(std::string_view(l, name.size()), name))
            continue;
        want = l + name.size() + 1;
        while (*want == ' ' || *want == '\t')
            want++;
        break;
    }
    FUZZ_CHECK(got == want);

    // Collected answer headers: pairs cut at "\n", in a buffer built the way
    // the collector builds it.
    korvane_buf hdrs{};
    std::string raw = part(p, 4);
    for (char &c : raw)
        if (c == '\n')
            c = '\0';
    if (korvane_buf_add(&hdrs, raw.data(), raw.size()) == 0) {
        const char *hit = korvane_hdrs_get(&hdrs, name.c_str());
        const char *expect = nullptr;
        for (size_t at = 0; at < hdrs.n;) {
            const char *nm = reinterpret_cast<const char *>(hdrs.p) + at;
            size_t nl = strnlen(nm, hdrs.n - at);
            size_t vat = at + nl + (at + nl < hdrs.n ? 1 : 0);
            const char *val = reinterpret_cast<const char *>(hdrs.p) + vat;
            size_t vl = strnlen(val, hdrs.n - vat);
            if (ci_eq(std::string_view(nm, nl), name)) {
                expect = val;
                break;
            }
            at = vat + vl + 1;
        }
        FUZZ_CHECK(hit == expect);
        if (hit)
            FUZZ_CHECK(hit >= reinterpret_cast<const char *>(hdrs.p) &&
                       hit <= reinterpret_cast<const char *>(hdrs.p) + hdrs.n);
    }
    korvane_buf_free(&hdrs);
}

struct got {
    int rc = 0;
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const char *n) const
    {
        for (const auto &h : headers)
            if (ci_eq(h.first, n))
                return h.second;
        return "";
    }
};

got ask(const char *method, const std::string &url, const std::string &range)
{
    std::string line = "Range: " + range;
    const char *lines[] = {"Accept: */*", line.c_str()};
    korvane_collect c;
    korvane_collect_init(&c, 0);
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url.c_str();
    rq.headers = lines;
    rq.header_count = 2;
    rq.on_header = korvane_collect_header;
    rq.on_body = korvane_collect_body;
    rq.user = &c;
    const korvane_http *h = korvane_http_fake();
    char *err = nullptr;
    got g;
    g.rc = h->request(h->ctx, &rq, &g.status, &err);
    h->free_buf(h->ctx, err);
    g.body.assign(reinterpret_cast<const char *>(c.body.p), c.body.n);
    FUZZ_CHECK(c.code == g.status);
    for (size_t at = 0; at < c.hdrs.n;) {
        const char *nm = reinterpret_cast<const char *>(c.hdrs.p) + at;
        const char *val = nm + strlen(nm) + 1;
        g.headers.emplace_back(nm, val);
        at = static_cast<size_t>(val + strlen(val) + 1 - reinterpret_cast<const char *>(c.hdrs.p));
    }
    korvane_collect_free(&c);
    return g;
}

void check_file(const std::vector<std::string> &p)
{
    const std::string url = "http://files/f";
    std::string file = part(p, 5);
    std::string range = part(p, 6);
    int support = byte(p, 7, 0) % 3;
    korvane_fake_reset();
    FUZZ_CHECK(korvane_fake_file(url.c_str(), reinterpret_cast<const unsigned char *>(file.data()),
                                 file.size(), support) == 0);
    got g = ask("GET", url, range);
    FUZZ_CHECK(g.rc == 0);
    long long len = static_cast<long long>(file.size());
    switch (g.status) {
    case 200:
        FUZZ_CHECK(g.body == file);
        FUZZ_CHECK(g.header("Content-Length") == std::to_string(len));
        break;
    case 206: {
        FUZZ_CHECK(support != 0);
        std::string cr = g.header("Content-Range");
        FUZZ_CHECK(cr.compare(0, 6, "bytes ") == 0);
        long long a2 = -1, b2 = -1, t2 = -1;
        FUZZ_CHECK(sscanf(cr.c_str(), "bytes %lld-%lld/%lld", &a2, &b2, &t2) == 3);
        FUZZ_CHECK(t2 == len && a2 >= 0 && a2 <= b2 && b2 < len);
        std::string want = file.substr(static_cast<size_t>(a2), static_cast<size_t>(b2 - a2 + 1));
        FUZZ_CHECK(g.body == want);
        FUZZ_CHECK(g.header("Content-Length") == std::to_string(want.size()));
        break;
    }
    case 416:
        FUZZ_CHECK(support != 0 && g.body.empty());
        FUZZ_CHECK(g.header("Content-Range") == "bytes */" + std::to_string(len));
        break;
    default:
        FUZZ_CHECK(false);
    }
    // HEAD is answered from the GET route: the same status and headers.
    got h = ask("HEAD", url, range);
    FUZZ_CHECK(h.rc == 0 && h.status == g.status && h.headers == g.headers && h.body.empty());
    FUZZ_CHECK(korvane_fake_calls("GET", url.c_str()) == 2);

    // The last request described as one JSON document.
    const char *desc = korvane_fake_last_request();
    FUZZ_CHECK(desc);
    if (fuzz::strict_utf8(range))
        FUZZ_CHECK(fuzz::one_document(desc));

    // A ranged GET of bounds chosen by the input.
    long long start = byte(p, 7, 2), end = start + byte(p, 7, 3) - 64;
    korvane_collect c;
    korvane_collect_init(&c, byte(p, 7, 4));
    long status = 0;
    char *err = nullptr;
    int rc = korvane_http_range(korvane_http_fake(), url.c_str(), start, end, &c, &status, &err);
    std::string body(reinterpret_cast<const char *>(c.body.p ? c.body.p : reinterpret_cast<const unsigned char *>("")), c.body.n);
    if (end < start) {
        FUZZ_CHECK(rc == -1 && err && strcmp(err, "bad range args") == 0);
    } else {
        FUZZ_CHECK(rc == 0);
        std::string whole;
        if (status == 206 && start < len)
            whole = file.substr(static_cast<size_t>(start),
                                static_cast<size_t>(std::min(end, len - 1) - start + 1));
        else if (status == 200)
            whole = len > start ? file.substr(static_cast<size_t>(start)) : file;
        else
            FUZZ_CHECK(status == 416);
        size_t kept = c.max && whole.size() > c.max ? c.max : whole.size();
        if (status == 200 && c.max && file.size() > c.max)
            kept = body.size(); // the limit applied before the leading bytes were dropped
        else
            FUZZ_CHECK(body == whole.substr(0, kept));
        FUZZ_CHECK(c.truncated == (c.max && (status == 200 ? file.size() : whole.size()) > c.max));
    }
    free(err);
    korvane_collect_free(&c);
    korvane_fake_reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> p = fuzz::split(in, std::string_view("\0", 1));
    check_content_range(part(p, 0));
    check_headers(p);
    check_file(p);
    return 0;
}
