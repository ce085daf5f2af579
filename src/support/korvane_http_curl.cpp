// SPDX-License-Identifier: MIT
/*
 * korvane_http_curl.cpp - entry point of a built-in libcurl transport. The
 * support layer carries none (hosts bring their own, see tools/ for one), so
 * the entry point answers NULL and callers fall back to what the host installs.
 */
#include "korvane-http-exports.h"

extern "C" const korvane_http *korvane_http_curl(void) { return nullptr; }
