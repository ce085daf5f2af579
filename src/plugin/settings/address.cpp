// SPDX-License-Identifier: MIT
/*
 * address.cpp - the server address normalisation: one scheme (http or
 * https) in lower case, a checked host and port, no userinfo, query or
 * fragment, no trailing slash. Stateless.
 */
#include <string.h>

#include <string_view>

#include "lcjelly_settings.h"

namespace {

constexpr size_t kMaxAddress = 2048;

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, text); }

/* Slices without std::string_view::substr, whose range check would drag
 * the C++ runtime's exception machinery into the library. */
std::string_view head(std::string_view v, size_t n) { return {v.data(), n < v.size() ? n : v.size()}; }
// A start at or past the end yields an empty view, so the port of "[::1]:" comes out empty and
// port_error refuses it.
std::string_view from(std::string_view v, size_t at)
{
    return at < v.size() ? std::string_view(v.data() + at, v.size() - at) : std::string_view();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// s must not be NULL. The view borrows s and lives only as long as it does.
std::string_view trimmed(const char *s)
{
    std::string_view v(s);
    while (!v.empty() && blank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && blank(v.back()))
        v.remove_suffix(1);
    return v;
}

} // namespace

char *lcjelly_trimdup(const char *s)
{
    if (!s)
        return nullptr;
    std::string_view v = trimmed(s);
    return lcjelly_strndup(v.data(), v.size());
}

namespace {

// Percent signs and bytes from 0x80 up pass as they are; nothing is decoded or converted.
// Bracketed hosts do not come through here.
bool host_byte_ok(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '%' || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
}

// NULL means the port is good. The limit of five characters keeps value at 99999 or less, so the
// sum cannot overflow. Leading zeros count towards the five: "00080" passes as 80, "000080" does
// not.
const char *port_error(std::string_view port)
{
    if (port.empty() || port.size() > 5)
        return "FullUrl port is invalid";
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return "FullUrl port is invalid";
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535)
        return "FullUrl port is out of range";
    return nullptr;
}

} // namespace

char *lcjelly_norm_base(const char *full_url, char *msg, size_t mn)
{
    auto bad = [&](const char *text) -> char * {
        fail(msg, mn, text);
        return nullptr;
    };
    lcjelly_text copy(lcjelly_trimdup(full_url));
    if (!copy.get())
        return bad("FullUrl is empty");
    std::string_view u(copy.get());
    if (u.size() > kMaxAddress)
        return bad("FullUrl is longer than 2048 bytes");
    for (char ch : u) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 0x01 && c <= 0x20) || c == 0x7f || c == '"' || c == '<' || c == '>' ||
            c == '\\')
            return bad("FullUrl contains a space or a control character");
    }

    const char *scheme = "http://";
    std::string_view rest = u;
    if (lcjelly_ci_prefix(copy.get(), "http://")) {
        rest.remove_prefix(7);
    } else if (lcjelly_ci_prefix(copy.get(), "https://")) {
        scheme = "https://";
        rest.remove_prefix(8);
    } else if (u.find("://") != std::string_view::npos) {
        return bad("FullUrl scheme is not http or https");
    }

    // The authority is cut off before '@' is looked for, so an '@' in the path is not taken for
    // the end of a userinfo. tail keeps its leading delimiter, which the query and fragment check
    // below relies on.
    size_t auth_end = rest.find_first_of("/?#");
    if (auth_end == std::string_view::npos)
        auth_end = rest.size();
    std::string_view host = head(rest, auth_end);
    std::string_view tail = from(rest, auth_end);
    // The last '@' counts: "a@b@host" leaves "host".
    size_t at = host.rfind('@');
    if (at != std::string_view::npos)
        host.remove_prefix(at + 1);
    // The emptiness test must come first, as front() needs a character, here and at the bracket
    // test below.
    if (host.empty() || host.front() == ':')
        return bad("FullUrl has no host");

    std::string_view port;
    bool has_port = false;
    // Colons inside the brackets belong to the address, so a port is looked for only after ']'. In
    // "[::1]:8096" close is 4 and the port starts at 6.
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos)
            return bad("FullUrl has an unterminated IPv6 literal");
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return bad("FullUrl host is malformed");
            port = from(host, close + 2);
            has_port = true;
        }
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: "fe80::1" gives the
        // port ":1", which is not all digits.
        size_t colon = host.find(':');
        std::string_view name = head(host, colon);
        for (char ch : name)
            if (!host_byte_ok(static_cast<unsigned char>(ch)))
                return bad("FullUrl host contains an invalid character");
        if (colon != std::string_view::npos) {
            port = from(host, colon + 1);
            has_port = true;
        }
    }
    // has_port tells "host:", refused for its empty port, from "host", which needs none.
    if (has_port)
        if (const char *e = port_error(port))
            return bad(e);

    if (tail.find_first_of("?#") != std::string_view::npos)
        return bad("FullUrl must not carry a query or a fragment");
    if (tail.find('@') != std::string_view::npos)
        return bad("FullUrl path must not contain '@'");
    while (!tail.empty() && tail.back() == '/')
        tail.remove_suffix(1);
    /* The bound holds for what is handed out, scheme included: an address
     * the library answers with must be one it accepts back. */
    if (strlen(scheme) + host.size() + tail.size() > kMaxAddress)
        return bad("FullUrl is longer than 2048 bytes");

    lcjelly_buf out{};
    // host still holds its brackets and port, so the port is not added separately.
    if (lcjelly_buf_adds(&out, scheme) != 0 || lcjelly_buf_add(&out, host.data(), host.size()) != 0 ||
        lcjelly_buf_add(&out, tail.data(), tail.size()) != 0) {
        lcjelly_buf_free(&out);
        return bad("out of memory");
    }
    return out.p;
}
