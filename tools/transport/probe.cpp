// SPDX-License-Identifier: MIT
// The transport's probe as doctor uses it: korvane_http_curl_probe's
// findings copied into the tool's own record, the library's texts released
// at once (no state).
#include "tool_transport.h"

namespace lcjelly_cli {

namespace {

std::string text(const char *s) { return s ? s : ""; }

} // namespace

probe_facts probe_address(const korvane_http *curl, const std::string &url)
{
    probe_facts f;
    korvane_http_curl_probe_result r{};
    r.struct_size = sizeof r;
    if (korvane_http_curl_probe(curl, url.c_str(), &r) != 0)
        return f;
    f.ran = true;
    f.outcome = r.outcome;
    f.resolve_us = r.resolve_us;
    f.connect_us = r.connect_us;
    f.handshake_us = r.handshake_us;
    f.port = r.port;
    f.cert_problem = r.cert_problem;
    f.cert_expires = r.cert_expires;
    try {
        f.address = text(r.address);
        f.tls_version = text(r.tls_version);
        f.cert_subject = text(r.cert_subject);
        f.cert_issuer = text(r.cert_issuer);
        f.cert_names = text(r.cert_names);
        f.error = text(r.error);
    } catch (...) {
        korvane_http_curl_probe_release(&r);
        throw;
    }
    korvane_http_curl_probe_release(&r);
    return f;
}

} // namespace lcjelly_cli
