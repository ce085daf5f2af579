// SPDX-License-Identifier: MIT
/*
 * korvane_http_winhttp.cpp - entry point of a built-in WinHTTP transport. Not
 * part of this system: the entry point answers NULL.
 */
#include "korvane-http-exports.h"

extern "C" const korvane_http *korvane_http_winhttp(void) { return nullptr; }
