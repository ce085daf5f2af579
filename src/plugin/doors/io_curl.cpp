// SPDX-License-Identifier: MIT
/*
 * io_curl.cpp - the library's own network transport entry points. The
 * library performs no network I/O of its own, so both answer NULL: the flat
 * operations then need a host transport (lcjelly_set_io) or the scripted one.
 */
#include "lcjelly_doors.h"

const korvane_http *lcjelly_http_curl(void) { return nullptr; }

const korvane_io *lcjelly_io_curl(void) { return nullptr; }
