// SPDX-License-Identifier: MIT
/*
 * details.cpp - the exported stream details (LCJELLY_1.1): the handler-style
 * operation run on the host's table for this call, or on the installed one
 * for NULL. No state of its own.
 */
#include "flat.h"

extern "C" LCJELLY_API int lcjelly_stream_details(const korvane_io *io, const char *settings_json,
                                                  const char *entry_json, char *out_json, int cap)
{
    return lcjelly_flat(io, out_json, cap, [&](const korvane_io *table, char *o, int c) {
        return h_stream_details(table, settings_json, entry_json, o, c);
    });
}
