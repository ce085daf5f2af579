// SPDX-License-Identifier: MIT
// lcjelly doctor: the road a player takes, walked one check at a time, each
// said on one line as it completes (or all of them as one JSON document);
// here the run of the checks, what they share, and the first two: the
// address and reaching it (the probe, which the first already reads). No
// state beyond the run's doctor_state.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "doctor_internal.h"
#include "lcjelly.h"

namespace lcjelly_cli {

// ---- what the checks share -----------------------------------------------------

void doctor_check::ok(std::string found)
{
    // Advice and exit stay as they were: a check that passes has neither to give.
    line.st = check_line::ok;
    line.found = std::move(found);
}

void doctor_check::warn(std::string found, std::string advice)
{
    // A warning sets no exit status, and cmd_doctor() looks for failures alone, so a run with
    // nothing worse than warnings still exits with 0.
    line.st = check_line::warning;
    line.found = std::move(found);
    line.advice = std::move(advice);
}

void doctor_check::fail(int exit_status, std::string found, std::string advice)
{
    line.st = check_line::failed;
    line.found = std::move(found);
    line.advice = std::move(advice);
    // Kept beside the line because cmd_doctor() takes the run's exit status from it. A 0 here is
    // replaced there by the protocol error's code.
    exit = exit_status;
}

void doctor_check::keys(std::initializer_list<const char *> names)
{
    // Puts all the keys in first, as null and in a fixed order, so the JSON has the same members
    // even when a check stops early.
    for (const char *n : names)
        line.values.emplace_back(n, "null");
}

void doctor_check::value(const char *key, std::string json)
{
    // Overwrites in place, which keeps the order set by keys(). A key that wasn't announced goes
    // to the end.
    for (auto &[k, v] : line.values)
        if (k == key) {
            v = std::move(json);
            return;
        }
    line.values.emplace_back(key, std::move(json));
}

void doctor_check::skip(std::string why, std::string advice)
{
    line.st = check_line::skipped;
    line.found = std::move(why);
    line.advice = std::move(advice);
}

std::string ms_text(double ms)
{
    // Fewer decimals as the value grows: 0.456 gives "0.46 ms", 4.56 "4.6 ms", 456 "456 ms" and
    // 1234 "1.2 s". The range is chosen before rounding, so 999.7 comes out as "1000 ms".
    char b[32];
    if (ms < 1)
        snprintf(b, sizeof b, "%.2f ms", ms);
    else if (ms < 10)
        snprintf(b, sizeof b, "%.1f ms", ms);
    else if (ms < 1000)
        snprintf(b, sizeof b, "%.0f ms", ms);
    else
        snprintf(b, sizeof b, "%.1f s", ms / 1000);
    return b;
}

// Joins the two as they are; no slash is added or dropped, so the path has to bring its own.
std::string route(const doctor_state &d, const char *path) { return d.base + path; }

std::string us_json(long long us)
{
    // A negative time means it wasn't measured and becomes null. Otherwise microseconds turn into
    // milliseconds, 1500 into 1.5.
    return us < 0 ? "null" : json_ms(static_cast<double>(us) / 1000);
}

// Puts the error into the "GET url: error" form and takes just the hint from the explanation, so a
// failed probe gets the same advice as a failed request.
std::string request_hint(const doctor_state &d, const std::string &url, const std::string &error)
{
    // The hints read the library's form of a failed request.
    return explain_failure(LCRCH_E_NETWORK, "GET " + url + ": " + error, d.c.origins, 0).hint;
}

namespace {

// ---- the address -----------------------------------------------------------------

// Splits the library's normalised address (scheme://host[:port][/path],
// no user, query or fragment) into d's parts.
bool split_address(doctor_state &d)
{
    const std::string &b = d.base;
    size_t sep = b.find("://");
    if (sep == std::string::npos)
        return false;
    d.scheme = b.substr(0, sep);
    // Lowered by hand for ASCII letters, independent of the locale, because the next test compares
    // with "https" exactly.
    for (char &ch : d.scheme)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    d.https = d.scheme == "https";
    size_t from = sep + 3, slash = b.find('/', from);
    std::string authority = b.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    d.path = slash == std::string::npos ? "" : b.substr(slash);
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // An IPv6 host has colons of its own inside the brackets. The last colon starts a port if
    // there is no bracket or it comes after the closing one: "[v6]:8920" has a port, "[v6]" has
    // none.
    if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon)) {
        d.port = strtol(authority.c_str() + colon + 1, nullptr, 10);
        d.port_given = true;
        authority.resize(colon);
    } else {
        // port_given isn't set here, and that is how address_check() knows to say that the port is
        // the scheme's own.
        d.port = d.https ? 443 : 80;
    }
    // The host is stored without brackets, as inet_pton() needs it; where() puts them back for
    // display.
    if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    d.host = authority;
    return !d.host.empty();
}

bool ieq(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

bool ends_with(const std::string &s, const char *tail)
{
    // The length is compared first, so the start of the tail can't fall before the string. Letter
    // case doesn't count.
    size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// Whether an address (IPv4 or IPv6, as text) is this machine or a private
// network's: loopback, RFC 1918, link-local, shared (100.64/10), unique
// local IPv6.
bool private_ip(const std::string &ip)
{
    // Sixteen bytes hold either kind of address; an IPv4 one fills the first four.
    unsigned char a[16];
    // The masks keep the network bits. 172.16/12 covers second bytes 16 to 31: 20 & 0xf0 is 16 and
    // matches, 32 & 0xf0 is 32 and doesn't. For 100.64/10 the mask 0xc0 lets 64 to 127 through.
    if (inet_pton(AF_INET, ip.c_str(), a) == 1)
        return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
               (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254) ||
               (a[0] == 100 && (a[1] & 0xc0) == 64);
    // inet_pton() doesn't accept a zone such as "%eth0", so it is cut off. Without a "%" find()
    // gives npos and the whole text is kept.
    std::string v6 = ip.substr(0, ip.find('%')); // a zone
    if (inet_pton(AF_INET6, v6.c_str(), a) != 1)
        return false;
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(a, loopback, 16) == 0)
        return true;
    // An IPv4 address carried in IPv6 is judged by its last four bytes with the IPv4 rules. The
    // call goes one level deep, as the text it passes is read as IPv4 at once.
    if (memcmp(a, mapped, 12) == 0) {
        char v4[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, a + 12, v4, sizeof v4) && private_ip(v4);
    }
    // The first mask takes in first bytes 0xfc and 0xfd (unique local), the second fe80 to febf
    // (link-local).
    return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

bool loopback_name(const std::string &host)
{
    // The dot in the tail matters: "app.localhost" counts, "mylocalhost" doesn't.
    return ieq(host, "localhost") || ends_with(host, ".localhost");
}

doctor_check address_check(doctor_state &d, const char *full)
{
    doctor_check k("address");
    k.keys({"url", "scheme", "host", "port", "base_path", "in_clear"});
    if (!full) {
        // The settings refused: in the words of the flag or key that set the value.
        std::string lib = lcjelly_last_error();
        failure_words w = explain_failure(LCRCH_E_CONFIG, lib, d.c.origins, 0);
        k.value("url", "null");
        k.fail(w.exit, "refused: " + visible(lib), w.message.empty() ? "" : w.message);
        return k;
    }
    k.value("url", json_text(d.base));
    k.value("scheme", json_text(d.scheme));
    k.value("host", json_text(d.host));
    k.value("port", json_text(d.port));
    k.value("base_path", json_text(d.path));
    std::string found = visible(d.base) + ": " + d.scheme + " on port " + std::to_string(d.port);
    if (!d.port_given)
        found += d.https ? " (https's own)" : " (http's own)";
    found += d.path.empty() ? ", no base path" : ", base path " + visible(d.path);
    // Plain http carries the password (and every token) as it is: fine on
    // this machine or a home network, not across the internet.
    bool in_clear = false;
    if (!d.https) {
        const std::string &ip = d.probe.address;
        unsigned char raw[16];
        // A host written as a number can be judged without the probe. For a name, the address the
        // probe found decides.
        bool literal = inet_pton(AF_INET, d.host.c_str(), raw) == 1 ||
                       inet_pton(AF_INET6, d.host.c_str(), raw) == 1;
        bool local = loopback_name(d.host) || private_ip(d.host) || (!ip.empty() && private_ip(ip));
        // A name that did not resolve cannot be judged (reachability says why).
        in_clear = !local && (literal || !ip.empty());
        if (!literal && !ip.empty())
            found += " (" + visible(ip) + ")";
    }
    k.value("in_clear", json_bool(in_clear));
    if (in_clear)
        k.warn(found + ": plain http to a public address",
               "passwords and tokens travel in clear over plain http: use the server's https "
               "address (its port 8920, or a reverse proxy's)");
    else
        k.ok(found);
    return k;
}

// ---- reaching it -----------------------------------------------------------------

const char *outcome_word(int outcome)
{
    // A certificate or TLS failure still counts as connected, since those can come up only once
    // the TCP connection stands.
    switch (outcome) {
    case KORVANE_HTTP_CURL_PROBE_OK:
    case KORVANE_HTTP_CURL_PROBE_CERT:
    case KORVANE_HTTP_CURL_PROBE_NOT_TLS:
    case KORVANE_HTTP_CURL_PROBE_TLS: return "connected";
    case KORVANE_HTTP_CURL_PROBE_UNRESOLVED: return "unresolved";
    case KORVANE_HTTP_CURL_PROBE_REFUSED: return "refused";
    case KORVANE_HTTP_CURL_PROBE_TIMED_OUT: return "timed_out";
    case KORVANE_HTTP_CURL_PROBE_UNREACHABLE: return "unreachable";
    case KORVANE_HTTP_CURL_PROBE_PROXY: return "proxy";
    case KORVANE_HTTP_CURL_PROBE_MEMORY: return "out_of_memory";
    default: return "other";
    }
}

std::string where(const doctor_state &d)
{
    // A colon in the host means IPv6, which gets its brackets back so that the address doesn't run
    // into the port.
    std::string host = d.host.find(':') != std::string::npos ? "[" + d.host + "]" : d.host;
    return visible(host) + " port " + std::to_string(d.port);
}

doctor_check reach_check(doctor_state &d)
{
    doctor_check k("reachability");
    k.keys({"outcome", "address", "port", "resolve_ms", "connect_ms"});
    const probe_facts &p = d.probe;
    // Skipped rather than failed: the address check has already reported the fault, and a second
    // failure would repeat it.
    if (!d.address_ok) {
        k.skip("no usable address");
        return k;
    }
    if (!p.ran) {
        k.skip("the transport cannot be probed");
        return k;
    }
    // A measured connect time is enough, whatever the outcome says. A probe that connected and
    // then timed out is reachable, and its trouble belongs to a later step.
    const bool connected = p.connect_us >= 0 || p.outcome == KORVANE_HTTP_CURL_PROBE_OK ||
                           p.outcome == KORVANE_HTTP_CURL_PROBE_CERT ||
                           p.outcome == KORVANE_HTTP_CURL_PROBE_NOT_TLS ||
                           p.outcome == KORVANE_HTTP_CURL_PROBE_TLS;
    k.value("outcome", json_text(connected ? "connected" : outcome_word(p.outcome)));
    k.value("address", p.address.empty() ? "null" : json_text(p.address));
    k.value("port", json_text(p.port ? p.port : d.port));
    k.value("resolve_ms", us_json(p.resolve_us));
    k.value("connect_ms", us_json(p.connect_us));
    // The address is added in parentheses when the host is a name; for a host typed as that same
    // address it would appear twice.
    std::string at = p.address.empty() || p.address == d.host
                         ? where(d)
                         : where(d) + " (" + visible(p.address) + ")";
    d.reachable = connected;
    if (connected) {
        std::string found = at + ": ";
        bool literal = p.address == d.host;
        if (!literal && p.resolve_us >= 0)
            found += "name resolved in " + ms_text(static_cast<double>(p.resolve_us) / 1000) + ", ";
        found += p.connect_us >= 0
                     ? "connected in " + ms_text(static_cast<double>(p.connect_us) / 1000)
                     : std::string("connected");
        k.ok(found);
        return k;
    }
    const double limit_s = static_cast<double>(d.o.net.connect_timeout_ms) / 1000;
    char limit[32];
    // %g drops needless zeros: 10000 ms reads "10 s" and 1500 ms "1.5 s".
    snprintf(limit, sizeof limit, "%g s", limit_s);
    const settings_origins &o = d.c.origins;
    // All these failures share the network exit code; what differs is the finding and the next
    // step offered. Outcomes without a case of their own, running out of memory among them, show
    // the probe's error text.
    switch (p.outcome) {
    case KORVANE_HTTP_CURL_PROBE_UNRESOLVED:
        k.fail(exit_code(LCRCH_E_NETWORK), visible(d.host) + ": the name does not resolve",
               next_step_text(next_step::name_unresolved, o));
        break;
    case KORVANE_HTTP_CURL_PROBE_REFUSED:
        k.fail(exit_code(LCRCH_E_NETWORK), at + ": the connection was refused",
               next_step_text(next_step::nothing_answers, o));
        break;
    case KORVANE_HTTP_CURL_PROBE_TIMED_OUT:
        k.fail(exit_code(LCRCH_E_NETWORK), at + ": no connection within " + std::string(limit),
               next_step_text(next_step::no_answer_in_time, o));
        break;
    case KORVANE_HTTP_CURL_PROBE_UNREACHABLE:
        k.fail(exit_code(LCRCH_E_NETWORK), at + ": no route to the host",
               next_step_text(next_step::no_route, o));
        break;
    case KORVANE_HTTP_CURL_PROBE_PROXY:
        k.fail(exit_code(LCRCH_E_NETWORK), "the proxy failed: " + visible(p.error),
               "check the proxy the environment names (http_proxy, https_proxy, all_proxy)");
        break;
    default:
        k.fail(exit_code(LCRCH_E_NETWORK), at + ": " + visible(p.error),
               request_hint(d, d.base, p.error));
        break;
    }
    return k;
}

} // namespace

doctor_check check_address(doctor_state &d)
{
    const char *full = lcjelly_full_url(d.settings.c_str());
    if (full) {
        // The parts and the probe result stored in d here are what reach_check() reads, so this
        // check has to run before it.
        d.base = full;
        d.address_ok = split_address(d);
        // The probe goes first: the address check judges a name by the
        // address it resolves to.
        if (d.address_ok)
            d.probe = probe_address(d.net.curl, d.base);
    }
    return address_check(d, d.address_ok ? full : nullptr);
}

doctor_check check_reachability(doctor_state &d) { return reach_check(d); }

int cmd_doctor(const std::string &settings, const options &o, console &c, const doctor_net &net)
{
    doctor_state d(o, c, settings, net);
    // The server's own redirects are what the checks report: their own
    // requests follow none.
    curl_options no_follow = net.opts ? *net.opts : curl_options{};
    no_follow.max_redirects = 0;
    // d.direct points to the client this object holds, so it must live until the last check has
    // run. If it has no client, the caller's transport is used instead.
    transport direct(no_follow);
    d.direct = direct.http ? direct.http : net.http;

    using check_fn = doctor_check (*)(doctor_state &);
    // The order is part of the design: the address check fills in the address and the probe, and
    // reachability then reads them and sets d.reachable. A new check belongs after the ones whose
    // results it uses.
    const check_fn checks[] = {check_address, check_reachability, check_tls, check_server,
                               check_round_trip, check_account, check_playback};
    std::vector<check_line> lines;
    int exit = 0;
    for (check_fn run : checks) {
        doctor_check k = run(d);
        // The first failure decides the exit status, as later ones may just follow from it. The
        // loop goes on regardless, so each check still gets its line.
        if (k.line.st == check_line::failed && exit == 0)
            exit = k.exit ? k.exit : exit_code(LCRCH_E_PROTOCOL);
        // In text form each line is written and flushed as its check ends, so a slow check doesn't
        // hold back the earlier results. This must come before the move below, which empties
        // k.line.
        if (!o.json && (!put(c, format_check(k.line)) || !flush_out(c)))
            return output_error(c);
        lines.push_back(std::move(k.line));
    }
    // The JSON is one document that includes the exit status, so it can't be written until all the
    // checks are done.
    if (o.json && !put(c, checks_json(lines, exit)))
        return output_error(c);
    return exit;
}

} // namespace lcjelly_cli
