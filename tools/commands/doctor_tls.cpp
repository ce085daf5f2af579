// SPDX-License-Identifier: MIT
// doctor's TLS check: what the transport's probe found of the handshake and
// the server's certificate (verified or why not, its expiry), and whether
// the run can go on over it. No state beyond the run's doctor_state.
#include <stdio.h>
#include <time.h>

#include <climits>

#include "doctor_internal.h"
#include "lcjelly.h"

namespace lcjelly_cli {

namespace {

// Gives the fixed word that tls_check puts in the JSON field "problem", so a script can compare
// it; problem_text has the wording for people. A code with no case here becomes "other".
const char *problem_word(int problem)
{
    switch (problem) {
    case KORVANE_HTTP_CURL_CERT_SELF_SIGNED: return "self_signed";
    case KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER: return "unknown_issuer";
    case KORVANE_HTTP_CURL_CERT_EXPIRED: return "expired";
    case KORVANE_HTTP_CURL_CERT_NOT_YET_VALID: return "not_yet_valid";
    case KORVANE_HTTP_CURL_CERT_NAME_MISMATCH: return "name_mismatch";
    case KORVANE_HTTP_CURL_CERT_NO_STORE: return "no_ca_store";
    default: return "other";
    }
}

// Each text has to read on after "not verified, " and before ": ", as in "not verified, expired:
// ...", which is how tls_check joins it.
const char *problem_text(int problem)
{
    switch (problem) {
    case KORVANE_HTTP_CURL_CERT_SELF_SIGNED: return "self-signed";
    case KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER: return "signed by a CA that is not trusted";
    case KORVANE_HTTP_CURL_CERT_EXPIRED: return "expired";
    case KORVANE_HTTP_CURL_CERT_NOT_YET_VALID: return "not valid yet";
    case KORVANE_HTTP_CURL_CERT_NAME_MISMATCH: return "made out to other names";
    case KORVANE_HTTP_CURL_CERT_NO_STORE: return "no CA certificates to check it with";
    default: return "not verified";
    }
}

// The next step for a certificate that does not verify.
std::string cert_step(const doctor_state &d, int problem)
{
    const settings_origins &o = d.c.origins;
    switch (problem) {
    case KORVANE_HTTP_CURL_CERT_SELF_SIGNED: return next_step_text(next_step::cert_self_signed, o);
    case KORVANE_HTTP_CURL_CERT_UNKNOWN_ISSUER: return next_step_text(next_step::cert_unknown_ca, o);
    case KORVANE_HTTP_CURL_CERT_EXPIRED: return next_step_text(next_step::cert_expired, o);
    case KORVANE_HTTP_CURL_CERT_NOT_YET_VALID: return next_step_text(next_step::cert_not_yet_valid, o);
    case KORVANE_HTTP_CURL_CERT_NAME_MISMATCH: return next_step_text(next_step::cert_other_name, o);
    case KORVANE_HTTP_CURL_CERT_NO_STORE: return next_step_text(next_step::no_ca_store, o);
    // A problem without a step of its own gets its hint from the probe's error text, as a failed
    // handshake does.
    default: return request_hint(d, d.base, d.probe.error);
    }
}

// The day in UTC, so the result does not depend on the machine's time zone; "?" when the time
// cannot be converted or formatted.
std::string date_text(long long t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    char b[32];
    if (!gmtime_r(&tt, &tm) || strftime(b, sizeof b, "%Y-%m-%d", &tm) == 0)
        return "?";
    return b;
}

// The same UTC conversion for the JSON value, down to the second and with the "Z" suffix; a
// failure gives an empty string here.
std::string iso_text(long long t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    char b[32];
    if (!gmtime_r(&tt, &tm) || strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return "";
    return b;
}

// Compared with a strict less-than: a verified certificate with 13 whole days left gets a warning,
// one with 14 does not.
constexpr long long kWarnDays = 14;

// Runs in three stages: skips when there is no handshake to judge, then the JSON values, then the
// verdict with its sentence. The values are set before any verdict, so a failed check still
// carries what the probe found.
doctor_check tls_check(doctor_state &d)
{
    doctor_check k("tls");
    k.keys({"verified", "problem", "version", "subject", "issuer", "names", "expires", "days_left",
            "handshake_ms"});
    const probe_facts &p = d.probe;
    if (!d.address_ok || !p.ran || !d.https) {
        // Without TLS to judge, the connection alone decides whether the run can talk to the
        // server; for plain http that is the whole answer.
        d.talks = d.reachable;
        k.skip(!d.address_ok || !p.ran ? "no usable address" : "plain http, no TLS");
        return k;
    }
    if (!d.reachable) {
        k.skip("no connection");
        return k;
    }
    // A non-empty subject is the sign that the server presented a certificate at all.
    const bool seen = !p.cert_subject.empty();
    const bool verified = p.outcome == KORVANE_HTTP_CURL_PROBE_OK;
    const long long now = static_cast<long long>(time(nullptr));
    // Whole days, the rest dropped: 36 hours ahead is 129600 / 86400 = 1. A negative cert_expires
    // means no known expiry; LLONG_MIN only fills the gap then, and each use of days tests
    // cert_expires first.
    const long long days = p.cert_expires >= 0 ? (p.cert_expires - now) / 86400 : LLONG_MIN;
    // Null when no certificate was seen and the probe did not succeed, as false would claim that
    // one had been checked.
    k.value("verified", seen || verified ? json_bool(verified) : "null");
    // A timeout has no word of its own and falls through to "handshake", like the other failed
    // outcomes.
    k.value("problem", p.outcome == KORVANE_HTTP_CURL_PROBE_CERT
                           ? json_text(problem_word(p.cert_problem))
                       : p.outcome == KORVANE_HTTP_CURL_PROBE_NOT_TLS ? json_text("not_tls")
                       : verified                                     ? "null"
                                                                      : json_text("handshake"));
    k.value("version", p.tls_version.empty() ? "null" : json_text(p.tls_version));
    k.value("subject", seen ? json_text(p.cert_subject) : "null");
    k.value("issuer", p.cert_issuer.empty() ? "null" : json_text(p.cert_issuer));
    k.value("names", p.cert_names.empty() ? "null" : json_text(p.cert_names));
    k.value("expires", p.cert_expires >= 0 ? json_text(iso_text(p.cert_expires)) : "null");
    k.value("days_left", p.cert_expires >= 0 ? json_text(days) : "null");
    k.value("handshake_ms", us_json(p.handshake_us));

    const settings_origins &o = d.c.origins;
    // Only a verified certificate and one with a certificate problem get past this switch; the
    // other outcomes fail here, since there is no finished check to describe.
    switch (p.outcome) {
    case KORVANE_HTTP_CURL_PROBE_NOT_TLS:
        k.fail(exit_code(LCRCH_E_NETWORK), "port " + std::to_string(d.port) + " does not speak TLS",
               next_step_text(next_step::try_http, o));
        return k;
    case KORVANE_HTTP_CURL_PROBE_TIMED_OUT:
        k.fail(exit_code(LCRCH_E_NETWORK), "no TLS handshake within the connect time limit",
               next_step_text(next_step::no_handshake, o));
        return k;
    case KORVANE_HTTP_CURL_PROBE_OK:
    case KORVANE_HTTP_CURL_PROBE_CERT: break;
    default:
        k.fail(exit_code(LCRCH_E_NETWORK), "the handshake failed: " + visible(p.error),
               request_hint(d, d.base, p.error));
        return k;
    }
    // Builds the part shared by the verified and unverified messages: version, subject, issuer,
    // expiry, each left out when unknown except the subject, which becomes "no certificate".
    std::string about;
    if (!p.tls_version.empty())
        about += visible(p.tls_version) + ", ";
    about += visible(p.cert_subject.empty() ? "no certificate" : p.cert_subject);
    // An issuer equal to the subject would only repeat the same name.
    if (!p.cert_issuer.empty() && p.cert_issuer != p.cert_subject)
        about += " issued by " + visible(p.cert_issuer);
    if (p.cert_expires >= 0) {
        if (days >= 0)
            about += ", expires " + date_text(p.cert_expires) + " (in " + std::to_string(days) +
                     (days == 1 ? " day)" : " days)");
        else
            about += ", expired " + date_text(p.cert_expires);
    }
    if (verified) {
        d.talks = true;
        // A near expiry is a warning and not a failure, because the certificate still verifies and
        // the run can go on.
        if (p.cert_expires >= 0 && days < kWarnDays)
            k.warn("verified: " + about, next_step_text(next_step::cert_expires_soon, o));
        else
            k.ok("verified: " + about);
        return k;
    }
    // Only the certificate outcome is left at this point, so cert_problem says what was wrong.
    std::string found = "not verified, " + std::string(problem_text(p.cert_problem)) + ": " + about;
    // On a name mismatch the names the certificate does cover are added, to compare with the
    // address in use.
    if (p.cert_problem == KORVANE_HTTP_CURL_CERT_NAME_MISMATCH && !p.cert_names.empty())
        found += " (for " + visible(p.cert_names) + ")";
    if (d.o.net.insecure) {
        // The run goes on unchecked: say so, and how to check it instead.
        d.talks = true;
        k.warn(found + "; --insecure goes on without the check", cert_step(d, p.cert_problem));
        return k;
    }
    // Unlike the two branches above, this one does not set d.talks.
    k.fail(exit_code(LCRCH_E_NETWORK), found, cert_step(d, p.cert_problem));
    return k;
}

} // namespace

doctor_check check_tls(doctor_state &d) { return tls_check(d); }

} // namespace lcjelly_cli
