// SPDX-License-Identifier: MIT
// The hints: a failure the library or the transport reports, said in the
// words of the tool's flags, with a next step (no state). The tool sees only
// a result code and a text, so the texts are matched as tables: the
// library's settings texts and the transport's creation texts exactly,
// libcurl's descriptions by the part of them that stays the same across its
// releases and TLS libraries (as they read when staged on loopback).
#include <climits>
#include <initializer_list>

#include "korvane-http-curl.h"
#include "lcrch.h"
#include "tool_output.h"

namespace lcjelly_cli {

namespace {

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool has_any(std::string_view s, std::initializer_list<std::string_view> parts)
{
    for (std::string_view p : parts)
        if (has(s, p))
            return true;
    return false;
}

// ---- settings the library refused ---------------------------------------------

// Which value a settings text is about.
enum class about { address, port, device, key, user_id, runtime, whole };

struct settings_text {
    const char *library; // the library's message, exactly
    about what;
    const char *step;    // after "FLAG: " or "FILE: \"KEY\": "
};

// Every text the library's settings parser gives for a value (src/plugin/
// settings/); "out of memory" and the texts of a settings JSON that is not
// an object, which the tool never sends, are left as they are.
const settings_text kSettingsTexts[] = {
    {"FullUrl is empty", about::address, "give the server's address, e.g. http://host:8096"},
    {"FullUrl is longer than 2048 bytes", about::address,
     "longer than 2048 bytes: give the server's root address, e.g. http://host:8096"},
    {"FullUrl contains a space or a control character", about::address,
     "holds a space, a quote, <, >, a backslash or a control character: give the server's root "
     "address, e.g. http://host:8096"},
    {"FullUrl scheme is not http or https", about::address,
     "give an http:// or https:// address, e.g. http://host:8096"},
    {"FullUrl has no host", about::address, "names no host: give e.g. http://host:8096"},
    {"FullUrl has an unterminated IPv6 literal", about::address,
     "an IPv6 address needs its closing bracket, e.g. http://[::1]:8096"},
    {"FullUrl host is malformed", about::address,
     "only a :PORT may follow an IPv6 address's closing bracket, e.g. http://[::1]:8096"},
    {"FullUrl host contains an invalid character", about::address,
     "the host name holds a character no host name has: give e.g. http://host:8096"},
    {"FullUrl port is invalid", about::port,
     "the port must be a number from 1 to 65535 (Jellyfin's are 8096 for http, 8920 for https)"},
    {"FullUrl port is out of range", about::port,
     "the port must be a number from 1 to 65535 (Jellyfin's are 8096 for http, 8920 for https)"},
    {"FullUrl must not carry a query or a fragment", about::address,
     "give the server's root address, e.g. http://host:8096, not a web page's address"},
    {"FullUrl path must not contain '@'", about::address,
     "the path holds an @: give the server's root address, e.g. http://host:8096"},
    {"DeviceId is longer than 64 bytes", about::device, "a device id has at most 64 bytes"},
    {"DeviceId carries a forbidden byte", about::device,
     "a device id holds no quote, comma, backslash or control character"},
    {"APIKey carries a forbidden byte", about::key,
     "an API key holds no quote, comma, backslash or control character: give the key alone, as "
     "the server's dashboard shows it"},
    {"UserId is not a valid id", about::user_id,
     "not a user id: give the id as the server writes it (32 hex digits)"},
    {"UserId needs APIKey", about::user_id, "a user id goes with the user's token as \"APIKey\""},
    {"RuntimeType is not JELLYFIN", about::runtime, "must be \"JELLYFIN\", or be left out"},
    {"settings are larger than 1 MiB", about::whole, "the settings are larger than 1 MiB"},
};

constexpr const char kNoCredentials[] = "APIKey or UserName is required";
constexpr const char kNoAddress[] = "FullUrl (or ServerUrl / HostName) is required";

std::string login_again(const std::string &login)
{
    return login == "default" ? "run lcjelly login again"
                              : "run lcjelly login --name " + login + " again";
}

const value_origin &origin_of(about what, const settings_origins &o)
{
    switch (what) {
    case about::address: return o.address;
    case about::port: return o.port.kind != value_origin::none ? o.port : o.address;
    case about::device: return o.device_id;
    case about::key: return o.api_key;
    case about::user_id: return o.user_id;
    case about::runtime: return o.runtime;
    case about::whole: break;
    }
    static const value_origin none;
    return none;
}

// The tool's message for a settings text, "" when it has none.
std::string settings_message(std::string_view library, const settings_origins &o)
{
    const std::string file = visible(o.file);
    if (library == kNoCredentials)
        return o.file.empty()
                   ? "no user to sign in as: give --user NAME, or --api-key-file FILE, or save a "
                     "login once with lcjelly login --server URL --user NAME"
                   : file + " holds neither \"UserName\" nor \"APIKey\": give --user NAME or "
                            "--api-key-file FILE, or add one to the file";
    if (library == kNoAddress)
        return o.file.empty() ? ""
                              : file + " has no \"FullUrl\": give --server URL, or add \"FullUrl\" "
                                       "to the file";
    for (const settings_text &t : kSettingsTexts) {
        if (library != t.library)
            continue;
        if (t.what == about::whole)
            return o.file.empty() ? "" : file + ": " + t.step;
        const value_origin &v = origin_of(t.what, o);
        switch (v.kind) {
        case value_origin::flag: return v.name + ": " + t.step;
        case value_origin::file: return file + ": \"" + v.name + "\": " + t.step;
        case value_origin::login:
            return "the saved login " + o.login + " is unusable (" + t.library + "): " +
                   login_again(o.login);
        case value_origin::none: return "";
        }
    }
    return "";
}

// ---- requests that failed ---------------------------------------------------

// "GET https://host/System/Info/Public: TEXT": a request that failed below
// HTTP, with the transport's text.
struct below_http {
    bool https = false;
    std::string_view text;
};

bool read_below_http(std::string_view m, below_http *out)
{
    size_t sp = m.find(' ');
    if (sp == std::string_view::npos || sp == 0)
        return false;
    for (char c : m.substr(0, sp))
        if (c < 'A' || c > 'Z')
            return false;
    std::string_view url = m.substr(sp + 1);
    bool https = url.substr(0, 8) == "https://";
    if (!https && url.substr(0, 7) != "http://")
        return false;
    size_t end = url.find(": ");
    if (end == std::string_view::npos)
        return false;
    out->https = https;
    out->text = url.substr(end + 2);
    return true;
}

// "LABEL: URL answered HTTP 404[: LINE]" (or "... was redirected to another
// host, ORIGIN, which answered HTTP 404[: LINE]"): a status the library did
// not take.
struct status_failure {
    long code = 0;
    std::string_view line; // the answer's first line, "" for none
};

bool read_status(std::string_view m, status_failure *out)
{
    constexpr std::string_view kAnswered = " answered HTTP ";
    size_t at = m.find(kAnswered);
    if (at == std::string_view::npos || !has(m.substr(0, at), "://"))
        return false;
    std::string_view rest = m.substr(at + kAnswered.size());
    size_t i = 0;
    long code = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
        code = code * 10 + (rest[i++] - '0');
    if (i == 0)
        return false;
    rest.remove_prefix(i);
    if (!rest.empty() && rest.substr(0, 2) != ": ")
        return false;
    out->code = code;
    out->line = rest.empty() ? rest : rest.substr(2);
    return true;
}

bool markup(std::string_view line)
{
    size_t i = line.find_first_not_of(' ');
    return i != std::string_view::npos && line[i] == '<';
}

constexpr const char kPorts[] =
    "check the port (8096 for http, 8920 for https) and any base path";

// A hint about the address, said where the address came from.
std::string on_address(const settings_origins &o, const std::string &text)
{
    const value_origin &a = o.address;
    switch (a.kind) {
    case value_origin::flag: return a.name + ": " + text;
    case value_origin::file: return visible(o.file) + ": \"" + a.name + "\": " + text;
    case value_origin::login:
        return "the saved login " + o.login + ": " + text + " (for another address, " +
               login_again(o.login) + ")";
    case value_origin::none: break;
    }
    return text;
}

// The next step after a failure below HTTP; "" for none. first: no request
// of the run had an answer before.
std::string below_http_hint(const below_http &f, const settings_origins &o, bool first)
{
    std::string_view t = f.text;
    if (has(t, "SSL certificate problem: ")) {
        bool chain = has(t, "certificate in certificate chain");
        if (!chain && has_any(t, {"self-signed certificate", "self signed certificate"}))
            return next_step_text(next_step::cert_self_signed, o);
        if (chain || has_any(t, {"unable to get local issuer certificate",
                                 "unable to get issuer certificate",
                                 "unable to verify the first certificate"}))
            return next_step_text(next_step::cert_unknown_ca, o);
        return "";
    }
    if (has_any(t, {"no alternative certificate subject name matches",
                    "does not match target host name"}))
        return next_step_text(next_step::cert_other_name, o);
    // libcurl's built-in store is missing or empty: Debian's ca-certificates
    // is what fills it.
    if (o.cacert.empty() && has_any(t, {"error setting certificate file",
                                        "error setting certificate verify locations",
                                        "problem with the SSL CA cert"}))
        return next_step_text(next_step::no_ca_store, o);
    if (!first)
        return "";
    if (f.https && has(t, "wrong version number"))
        return next_step_text(next_step::try_http, o);
    if (!f.https && has(t, "Empty reply from server"))
        return next_step_text(next_step::try_https, o);
    if (has(t, "Could not resolve host"))
        return next_step_text(next_step::name_unresolved, o);
    if (has(t, "Couldn't connect to server"))
        return next_step_text(next_step::nothing_answers, o);
    return "";
}

} // namespace

failure_words explain_failure(int rc, std::string_view message, const settings_origins &o,
                              unsigned long answered)
{
    failure_words w;
    w.exit = exit_code(rc);
    if (rc == LCRCH_E_CONFIG) {
        w.message = settings_message(message, o);
        return w;
    }
    const bool known = answered != ULONG_MAX;
    below_http below;
    if (read_below_http(message, &below)) {
        w.hint = below_http_hint(below, o, known && answered == 0);
        return w;
    }
    // An answer that is no server's: the first request of the run, which a
    // Jellyfin or Emby server answers on any release (the public
    // information, the sign-in, the views), met a 404, a web page, or a
    // page refusing the method. A later request's 404 is a missing item.
    status_failure st;
    if (read_status(message, &st)) {
        if (!known || answered != 0 || rc == LCRCH_E_NOTFOUND || rc == LCRCH_E_AUTH)
            return w;
        if (st.code == 404) {
            w.hint = next_step_text(next_step::no_server, o);
            w.exit = exit_code(LCRCH_E_PROTOCOL);
        } else if (((st.code >= 405 && st.code <= 499 && st.code != 408 && st.code != 410 &&
                     st.code != 429) || st.code == 501) && markup(st.line)) {
            w.hint = next_step_text(next_step::web_server, o);
            w.exit = exit_code(LCRCH_E_PROTOCOL);
        }
        return w;
    }
    // A 2xx answer that is not JSON: the one answer the run had.
    constexpr std::string_view kNotJson = " answered something that is not a JSON object";
    if (known && answered <= 1 && message.size() > kNotJson.size() &&
        message.substr(message.size() - kNotJson.size()) == kNotJson)
        w.hint = next_step_text(next_step::web_server, o);
    return w;
}

std::string transport_error_text(std::string_view error, const std::string &cacert)
{
    const std::string named = "--cacert " + visible(cacert) + ": ";
    if (error == KORVANE_HTTP_CURL_ERR_CA_FILE_UNREADABLE)
        return named + "the file cannot be read";
    if (error == KORVANE_HTTP_CURL_ERR_CA_FILE_NOT_FILE)
        return named + "not a regular file: give a file of PEM certificates";
    if (error == KORVANE_HTTP_CURL_ERR_CA_FILE_NO_CERT)
        return named + "holds no PEM certificate (no -----BEGIN CERTIFICATE----- line): give the "
                       "CA's certificate, or a self-signed server's own, in PEM form";
    return std::string(error);
}

// ---- the next steps: one table for the hints and for doctor -----------------

std::string next_step_text(next_step step, const settings_origins &o, std::string_view detail)
{
    const std::string cacert = visible(o.cacert);
    switch (step) {
    case next_step::cert_self_signed:
        return o.cacert.empty()
                   ? "the server's certificate is self-signed: trust it with --cacert FILE "
                     "(that certificate, in PEM form)"
                   : "the server's certificate is self-signed, and not the one in --cacert " +
                         cacert + ": give that certificate";
    case next_step::cert_unknown_ca:
        return o.cacert.empty()
                   ? "the server's certificate is signed by a CA this system does not trust: "
                     "give that CA's certificate with --cacert FILE"
                   : "the server's certificate is not signed by a certificate in --cacert " +
                         cacert + ": give the CA that signed it";
    case next_step::cert_other_name:
        return on_address(o, "the server's certificate is made out to another host name: give the "
                             "address by the name the certificate names");
    case next_step::cert_expired:
        return "the server's certificate has expired: renew it on the server (or, if it has "
               "not, set this machine's clock right)";
    case next_step::cert_not_yet_valid:
        return "the server's certificate is not valid yet: set the clock of this machine, or of "
               "the server, right";
    case next_step::cert_expires_soon:
        return "renew the server's certificate before it expires";
    case next_step::no_ca_store:
        return "this system has no CA certificates to check the server's certificate with: "
               "install ca-certificates, or give --cacert FILE";
    case next_step::try_http:
        return on_address(o, "this port speaks plain http, not https: try http://");
    case next_step::try_https:
        return on_address(o, "nothing came back over plain http: if this port speaks https "
                             "(Jellyfin's is 8920), try https://");
    case next_step::nothing_answers:
        return on_address(o, "nothing answers at this address: check the host, the port (8096 "
                             "for http, 8920 for https) and that the server runs");
    case next_step::name_unresolved:
        return on_address(o, "no host of this name is known here: check the name's spelling, or "
                             "give the server's address (e.g. http://192.168.1.20:8096)");
    case next_step::no_answer_in_time:
        return on_address(o, "nothing answered within the connect time limit: check the host "
                             "and the port, and that no firewall drops the connection");
    case next_step::no_route:
        return on_address(o, "there is no route to this host: check the address and this "
                             "machine's network");
    case next_step::no_handshake:
        return on_address(o, "the port takes the connection but answers no TLS handshake: "
                             "check the port (8920 for https) and that it speaks https");
    case next_step::no_server:
        return on_address(o, std::string("no Jellyfin or Emby server answers at this address: ") +
                                 kPorts);
    case next_step::no_server_at_path:
        return on_address(o, "no Jellyfin or Emby server answers under the base path " +
                                 visible(detail) + ": check it (the server's Base URL, in its "
                                 "Networking settings), or try the address without it");
    case next_step::base_path_is:
        return on_address(o, "the server lives under a base path: give " + visible(detail));
    case next_step::web_server:
        return on_address(o, std::string("this is a web server, not Jellyfin or Emby: ") + kPorts);
    }
    return "";
}

} // namespace lcjelly_cli
