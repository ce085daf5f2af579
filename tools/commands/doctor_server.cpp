// SPDX-License-Identifier: MIT
// doctor's server and round-trip checks: what answers /System/Info/Public
// (read here, without the plug-in, which needs credentials first and would
// not say whether a page was HTML, a 404 or a redirect), and how long a
// request takes once connected. No state beyond the run's doctor_state.
#include <stdio.h>
#include <strings.h>

#include <algorithm>

#include "doctor_internal.h"
#include "lcjelly.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// Serves twice: as the route requested, and as the tail that address_of_target() cuts from a
// redirect's target.
constexpr const char kInfo[] = "/System/Info/Public";

// The releases this tool's library is checked against.
constexpr int kOldest = 10 * 1000 + 8, kNewest = 12 * 1000 + 0;

// read_info() requires id and version to be non-empty; name and product may be empty and are then
// reported as null.
struct server_info {
    std::string id, name, version, product;
};

// A server's public information: a JSON object with a string Id and Version
// (the library's rule).
bool read_info(const std::string &body, server_info *out)
{
    json_doc doc(body);
    yyjson_val *r = doc.root();
    // The types are tested before anything is copied; empty strings are caught by the return
    // below. In that case *out is already filled, so callers must go by the result.
    if (!yyjson_is_obj(r) || !yyjson_is_str(yyjson_obj_get(r, "Id")) ||
        !yyjson_is_str(yyjson_obj_get(r, "Version")))
        return false;
    out->id = str_member(r, "Id");
    out->version = str_member(r, "Version");
    out->name = str_member(r, "ServerName");
    out->product = str_member(r, "ProductName");
    return !out->id.empty() && !out->version.empty();
}

// Used to word a failure only: any valid JSON counts, even an array or a bare number.
bool json_at_all(const std::string &body)
{
    json_doc doc(body);
    return doc.doc != nullptr;
}

// Markup: an HTML page, by its type or its first byte.
bool web_page(const exchange_result &r)
{
    // Compares the first nine characters, so "text/html; charset=utf-8" matches too.
    std::string type = r.header("Content-Type");
    if (strncasecmp(type.c_str(), "text/html", 9) == 0)
        return true;
    // Covers a page sent with a missing or wrong type. An empty or blank body gives npos and is no
    // page.
    size_t i = r.body.find_first_not_of(" \t\r\n");
    return i != std::string::npos && r.body[i] == '<';
}

bool contains_ci(const std::string &s, const char *part)
{
    return strcasestr(s.c_str(), part) != nullptr;
}

// major * 1000 + minor of "10.9.11"; -1 when it does not read so.
int release_of(const std::string &v)
{
    // Numbers, not text, so that 10.11 (10011) ranks above 10.9 (10009). What follows the minor is
    // ignored, and "10" alone fails. A minor above 999 is refused because it would spill into the
    // major: 10.1000 would equal 11.0.
    int major = 0, minor = 0;
    if (sscanf(v.c_str(), "%d.%d", &major, &minor) != 2 || major < 0 || minor < 0 || minor > 999)
        return -1;
    return major * 1000 + minor;
}

// Where a redirect went, as an address to give: its target without the
// route asked for ("http://host:8096/jf/System/Info/Public" ->
// "http://host:8096/jf"); a server with a base path sends a request outside
// it to its web pages under it ("/jf/web/"): the base path is what comes
// before "/web".
std::string address_of_target(const std::string &target)
{
    std::string shown = shown_url(target);
    // Each tail is matched against the end of the address only, so a target such as "/web/login"
    // matches none and yields "". The caller takes that as not knowing where the server is.
    for (const char *tail : {kInfo, "/web/index.html", "/web/", "/web"}) {
        size_t n = strlen(tail);
        // The length test keeps the pointer from going before the start of a short address.
        if (shown.size() >= n && strcasecmp(shown.c_str() + shown.size() - n, tail) == 0)
            return shown.substr(0, shown.size() - n);
    }
    return "";
}

// Turns the last answer into the check's line. redirect is the first hop's target, already fit to
// show, or empty when there was none. Only a 2xx answer that read_info() accepts sets d.server_ok;
// every other path leaves it false, and the round-trip and account checks then do not use the
// server.
void judge_answer(doctor_state &d, doctor_check &k, const exchange_result &r,
                  const std::string &redirect)
{
    const settings_origins &o = d.c.origins;
    const std::string then = redirect.empty() ? "" : "redirected to " + visible(redirect) + ", then ";
    // Where the redirect says the server is, when it says.
    std::string moved = redirect.empty() ? "" : address_of_target(redirect);
    const int bad = exit_code(LCRCH_E_PROTOCOL); // 15: no usable server here
    // A 2xx alone proves nothing, as a web server may answer any path with its start page, so the
    // body decides.
    if (r.status >= 200 && r.status <= 299) {
        server_info info;
        if (!read_info(r.body, &info)) {
            std::string what = web_page(r)                ? "a web page"
                               : json_at_all(r.body) ? "JSON that is no server's information"
                                                       : "something that is not JSON";
            std::string step = !moved.empty() && moved != d.base
                                   ? next_step_text(next_step::base_path_is, o, moved)
                                   : next_step_text(next_step::web_server, o);
            k.fail(bad, then + "HTTP " + std::to_string(r.status) + " with " + what, step);
            return;
        }
        const bool emby = contains_ci(info.product, "emby");
        const bool jellyfin = contains_ci(info.product, "jellyfin");
        const int rel = release_of(info.version);
        // Emby passes at any version. Jellyfin has to lie in the range, both ends included: 10.7
        // (10007) and 12.1 (12001) fall outside, and a version that does not parse is -1, which
        // fails the lower bound.
        const bool supported = emby || (jellyfin && rel >= kOldest && rel <= kNewest);
        k.value("product", info.product.empty() ? "null" : json_text(info.product));
        k.value("version", json_text(info.version));
        k.value("id", json_text(info.id));
        k.value("name", info.name.empty() ? "null" : json_text(info.name));
        k.value("family", emby ? json_text("emby") : jellyfin ? json_text("jellyfin") : "null");
        k.value("supported", json_bool(supported));
        // Set for an unsupported release as well: it earns a warning, but the later checks still
        // run. d.emby also decides whether the account check asks about Quick Connect.
        d.server_ok = true;
        d.emby = emby;
        d.version = info.version;
        std::string found = then + visible(info.product.empty() ? "a server" : info.product) + " " +
                            visible(info.version);
        if (!info.name.empty())
            found += ", \"" + visible(info.name) + "\"";
        found += ", id " + visible(info.id);
        // A redirect is reported ahead of the release, so an unsupported server behind one gets
        // this advice only; the "supported" key still says false.
        if (!redirect.empty()) {
            // When the target ends in no known tail, its origin is the best address to offer.
            std::string there = moved.empty() ? origin_url(redirect) : moved;
            k.warn(found, "the server answers at " + visible(there) +
                              ": give that address (a sign-in, which carries a body, does not follow a redirect)");
        } else if (emby) {
            k.ok(found + ": of the Emby family");
        } else if (supported) {
            k.ok(found + ": a release this tool supports (10.8 to 12.0)");
        } else {
            // Reached by a Jellyfin outside the range and by a product name that is neither
            // family's, an empty one included.
            k.warn(found + (jellyfin ? ": outside the releases this tool supports (10.8 to 12.0)"
                                     : ": neither Jellyfin nor Emby by its product name"),
                   "expect trouble: this tool is checked against Jellyfin 10.8 to 12.0 and the "
                   "Emby family");
        }
        return;
    }
    const std::string status = then + "HTTP " + std::to_string(r.status) + " at " + kInfo;
    // The most specific reason wins: a redirect that revealed another address, then a path in the
    // given address that may be wrong, then no server at all.
    if (r.status == 404) {
        std::string step = !moved.empty() && moved != d.base
                               ? next_step_text(next_step::base_path_is, o, moved)
                           : !d.path.empty() ? next_step_text(next_step::no_server_at_path, o, d.path)
                                             : next_step_text(next_step::no_server, o);
        k.fail(bad, status, step);
    } else if (r.status == 401 || r.status == 403) {
        k.fail(bad, status + ", which every Jellyfin and Emby server answers to anyone",
               "something in front of the server asks for a sign-in of its own (a proxy's): "
               "give the server's own address, or let the proxy pass /System/Info/Public");
    } else if (r.status == 429) {
        k.fail(exit_code(LCRCH_E_RATE), status, "the server asks to slow down: try again later");
    } else if (r.status >= 500) {
        k.fail(exit_code(LCRCH_E_NETWORK), status,
               "the server, or a proxy in front of it, fails: it may be starting or down; see its "
               "log, and try again");
    } else if (r.status >= 300 && r.status <= 399) {
        // A redirect still left here was not followed to its end. Without a target the first
        // answer had no Location that could be resolved; with one, the following transport stopped
        // while still being redirected.
        k.fail(bad, status + (redirect.empty() ? ", a redirect without a usable Location"
                                               : ", more redirects than --max-redirects"),
               next_step_text(next_step::no_server, o));
    } else {
        k.fail(bad, status, web_page(r) ? next_step_text(next_step::web_server, o)
                                        : next_step_text(next_step::no_server, o));
    }
}

doctor_check server_check(doctor_state &d)
{
    doctor_check k("server");
    k.keys({"status", "ms", "redirected_to", "product", "version", "id", "name", "family",
            "supported"});
    // reachable without talks means that a connection stood but TLS did not allow a request over
    // it.
    if (!d.talks) {
        k.skip(d.reachable ? "no TLS connection to ask over" : "no connection");
        return k;
    }
    const std::string url = route(d, kInfo);
    // Asked without following redirects, so that the first hop can be seen and reported.
    exchange_result first = exchange(d.direct, {url, {"Accept: application/json"}});
    k.value("status", first.answered ? json_text(first.status) : "null");
    k.value("ms", first.answered ? json_ms(first.ms) : "null");
    if (!first.answered) {
        k.value("redirected_to", "null");
        k.fail(exit_code(LCRCH_E_NETWORK), std::string("GET ") + kInfo + ": " + visible(first.error),
               request_hint(d, url, first.error));
        return k;
    }
    // The first hop as the server sent it, then what it led to.
    std::string target;
    // A relative Location, such as "/jf/web/", is resolved against the address asked.
    if (first.status >= 300 && first.status <= 399 && !first.header("Location").empty())
        target = resolve_url(url, first.header("Location"));
    k.value("redirected_to", target.empty() ? "null" : json_text(shown_url(target)));
    // Covers a direct answer as well as a redirect with no usable target; both are judged from the
    // answer already held.
    if (target.empty()) {
        judge_answer(d, k, first, "");
        return k;
    }
    // Starts again from the given address, not from the target, so the whole chain is followed
    // under the run's own limits. The "status" and "ms" keys keep the first hop's values, a 302
    // for example, while the verdict rests on this answer.
    exchange_result final = exchange(d.net.http, {url, {"Accept: application/json"}});
    // The hint is asked for the target, since the given address did answer.
    if (!final.answered) {
        k.fail(exit_code(LCRCH_E_NETWORK),
               "redirected to " + visible(shown_url(target)) + ", which failed: " +
                   visible(final.error),
               request_hint(d, target, final.error));
        return k;
    }
    judge_answer(d, k, final, shown_url(target));
    return k;
}

// ---- the round trip ---------------------------------------------------------------

// The pages of a folder of n entries as the library asks them: 500 first,
// then, once the first page's total says more remain, pages of up to 5000
// (for entries of up to about 1.6 KB, as most are).
long pages_for(long n)
{
    // The 4999 rounds up: 500 entries take 1 page, 501 to 5500 take 2, and 10000 take 1 + 14499 /
    // 5000 = 3. An empty folder still costs one request.
    if (n <= 500)
        return 1;
    return 1 + (n - 500 + 4999) / 5000;
}

// Odd, so the median is a measured sample and not the mean of two.
constexpr int kSamples = 5;
constexpr double kSlowMs = 250;

doctor_check round_trip_check(doctor_state &d)
{
    doctor_check k("round_trip");
    k.keys({"median_ms", "min_ms", "max_ms", "samples", "pages_10000", "requests_10000",
            "seconds_10000"});
    // Needs the server check to have run and found a server.
    if (!d.server_ok) {
        k.skip("no server to time");
        return k;
    }
    const std::string url = route(d, kInfo);
    double ms[kSamples];
    // The samples are taken one after another. One failure ends the check with its number in the
    // message, and no timing is reported from the samples before it.
    for (int i = 0; i < kSamples; i++) {
        exchange_result r = exchange(d.net.http, {url, {"Accept: application/json"}});
        if (!r.answered || r.status < 200 || r.status > 299) {
            std::string what = r.answered ? "HTTP " + std::to_string(r.status) : visible(r.error);
            k.fail(exit_code(LCRCH_E_NETWORK),
                   "request " + std::to_string(i + 1) + " of " + std::to_string(kSamples) +
                       " failed: " + what,
                   r.answered ? "the server answered the first time: see its log"
                              : request_hint(d, url, r.error));
            return k;
        }
        ms[i] = r.ms;
    }
    // Once sorted, the shortest, middle and longest times are at indexes 0, 2 and 4.
    std::sort(ms, ms + kSamples);
    const double median = ms[kSamples / 2];
    const long pages = pages_for(10000);
    const long requests = pages + 1; // the folder's look-up, then its pages
    // Assumes the requests go one after another at the median each: 3 pages and the look-up at 40
    // ms make 4 * 40 / 1000 = 0.16 s. The time to transfer full pages is not in it, as the samples
    // fetch only a small answer.
    const double wait_s = static_cast<double>(requests) * median / 1000;
    k.value("median_ms", json_ms(median));
    k.value("min_ms", json_ms(ms[0]));
    k.value("max_ms", json_ms(ms[kSamples - 1]));
    k.value("samples", json_text(kSamples));
    k.value("pages_10000", json_text(pages));
    k.value("requests_10000", json_text(requests));
    char secs[32];
    // Written as a bare number, since value() takes JSON text; quotes would make it a string to
    // scripts.
    snprintf(secs, sizeof secs, "%.3f", wait_s);
    k.value("seconds_10000", secs);
    const std::string wait = ms_text(wait_s * 1000);
    std::string found = "median " + ms_text(median) + " of " + std::to_string(kSamples) + " (" +
                        ms_text(ms[0]) + " to " + ms_text(ms[kSamples - 1]) +
                        "); a folder of 10000 entries is " + std::to_string(pages) + " pages, " +
                        std::to_string(requests) + " requests: about " + wait + " of waiting";
    // The limit itself counts as slow. For 100000 entries pages_for() gives 21, so 22 requests
    // with the look-up: at a median of 300 ms, 6.6 s, shown as "7 s". A slow link is a warning,
    // not a failure.
    if (median >= kSlowMs) {
        const long big = pages_for(100000) + 1;
        char b[32];
        snprintf(b, sizeof b, "%.0f s", static_cast<double>(big) * median / 1000);
        k.warn(found, "a slow link: a folder of 100000 entries waits about " + std::string(b) +
                          "; a wired connection or a nearer server helps");
    } else {
        k.ok(found);
    }
    return k;
}

} // namespace

doctor_check check_server(doctor_state &d) { return server_check(d); }
// Must follow check_server() in a run, because it goes by the server_ok set there.
doctor_check check_round_trip(doctor_state &d) { return round_trip_check(d); }

} // namespace lcjelly_cli
