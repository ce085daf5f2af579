// SPDX-License-Identifier: MIT
// The run's libcurl transport and the request counter (no state beyond the
// objects; the counter is atomic, as the transport may be used from threads).
#include "tool_transport.h"

#include <stdlib.h>

#include <curl/curl.h>

namespace lcjelly_cli {

// Failure does not throw for a refused transport: http stays null and error holds the reason, so
// check http before use.
transport::transport(const curl_options &net)
{
    korvane_http_curl_options o{};
    o.struct_size = sizeof o;
    o.insecure = net.insecure ? 1 : 0;
    // An empty path is passed as null, so that "no CA file given" differs from a file named "".
    o.ca_file = net.cacert.empty() ? nullptr : net.cacert.c_str();
    o.connect_timeout_ms = net.connect_timeout_ms;
    o.stall_ms = net.stall_ms;
    o.timeout_ms = net.timeout_ms;
    o.max_redirects = net.max_redirects;
    char *err = nullptr;
    http = korvane_http_curl_new(&o, &err);
    if (!http)
        error = err ? err : "out of memory";
    // Runs on both outcomes; error already holds its own copy, and free accepts null.
    free(err);
}

std::string curl_version_text()
{
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    if (!v || !v->version)
        return "libcurl (version unknown)";
    std::string s = std::string("libcurl ") + v->version;
    // Without a TLS backend the text ends after the version number.
    if (v->ssl_version && *v->ssl_version)
        s += std::string(" (") + v->ssl_version + ")";
    return s;
}

counted_http::counted_http(const korvane_http *inner) : inner_(inner)
{
    // ctx points at this very object, so a copied iface_ would still count into the original;
    // hence no copying.
    iface_.struct_size = sizeof iface_;
    iface_.abi = KORVANE_HTTP_ABI;
    iface_.ctx = this;
    iface_.request = request;
    iface_.free_buf = free_buf;
}

int counted_http::request(void *ctx, const korvane_http_request *rq, long *http_code, char **out_err)
{
    auto *self = static_cast<counted_http *>(ctx);
    // Counted before the call, so failed exchanges use up the limit too.
    self->n_++;
    int rc = self->inner_->request(self->inner_->ctx, rq, http_code, out_err);
    // A 404 raises n_ alone, a 204 both counters.
    if (rc == 0 && *http_code >= 200 && *http_code <= 299)
        self->ok_++;
    return rc;
}

void counted_http::free_buf(void *ctx, void *p)
{
    // The inner transport made the buffer, so it goes back there with the inner ctx.
    auto *self = static_cast<counted_http *>(ctx);
    self->inner_->free_buf(self->inner_->ctx, p);
}

} // namespace lcjelly_cli
