// SPDX-License-Identifier: MIT
/*
 * fake_exports.cpp - the exported controls of the scripted transport.
 * Each forwards unchanged to the transport's own operation, installed or not;
 * the state and its lock belong to io_fake.cpp.
 */
#include "lcjelly_doors.h"

extern "C" {

LCJELLY_API void lcjelly_fake_reset(void) { fake_reset_impl(); }

LCJELLY_API int lcjelly_fake_set(const char *method, const char *url, int http_code,
                                 const char *body)
{
    return fake_set_impl(method, url, http_code, body);
}

LCJELLY_API int lcjelly_fake_fail(const char *method, const char *url,
                                  const char *transport_error)
{
    return fake_fail_impl(method, url, transport_error);
}

LCJELLY_API int lcjelly_fake_calls(const char *method, const char *url)
{
    return fake_calls_impl(method, url);
}

LCJELLY_API const char *lcjelly_fake_last_body(const char *url)
{
    return fake_last_body_impl(url);
}

LCJELLY_API const char *lcjelly_fake_last_url(void) { return fake_last_url_impl(); }

LCJELLY_API const char *lcjelly_fake_last_headers(void) { return fake_last_headers_impl(); }

} // extern "C"
