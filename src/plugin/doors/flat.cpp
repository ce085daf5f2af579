// SPDX-License-Identifier: MIT
/*
 * flat.cpp - the process-wide transport of the flat door (g_io and
 * g_user_io under g_io_lock, held only to install or pick up the table), the
 * choice of table every exported operation makes, and the flat operations,
 * which run the handler operations against the installed table and may be
 * called without an output buffer.
 */
#include "flat.h"

namespace {

lcjelly_lock_t g_io_lock = LCJELLY_LOCK_INIT;
const korvane_io *g_io;
korvane_io g_user_io;

} // namespace

/* An operation keeps the table it started with: the four members are copied
 * out under the lock, so a concurrent install cannot change them under it.
 * A table the host passed is its own for the call and is used as it is. */
const korvane_io *lcjelly_io_pick(const korvane_io *io, korvane_io *copy)
{
    if (io)
        return io;
    lcjelly_guard g(&g_io_lock);
    const korvane_io *installed = g_io ? g_io : lcjelly_io_curl();
    if (!installed)
        return nullptr;
    *copy = *installed;
    return copy;
}

extern "C" {

LCJELLY_API int lcjelly_set_io(const korvane_io *io)
{
    if (io && !korvane_http_of(io))
        return LCRCH_E_NOTSUPPORTED;
    lcjelly_guard g(&g_io_lock);
    if (io) {
        g_user_io = *io;
        g_io = &g_user_io;
    } else {
        g_io = nullptr;
    }
    return LCRCH_OK;
}

LCJELLY_API int lcjelly_use_curl(void)
{
    if (!lcjelly_io_curl())
        return LCRCH_E_NOTSUPPORTED;
    lcjelly_guard g(&g_io_lock);
    g_io = nullptr;
    return LCRCH_OK;
}

LCJELLY_API int lcjelly_use_fake(void)
{
    const korvane_io *fake = lcjelly_io_fake();
    lcjelly_guard g(&g_io_lock);
    g_io = fake;
    return LCRCH_OK;
}

LCJELLY_API int lcjelly_validate(const char *settings_json, char *out_json, int cap)
{
    return lcjelly_flat(nullptr, out_json, cap, [&](const korvane_io *io, char *o, int c) {
        return h_validate(io, settings_json, o, c);
    });
}

LCJELLY_API int lcjelly_list(const char *settings_json, const char *folder_id, char *out_json,
                             int cap)
{
    return lcjelly_flat(nullptr, out_json, cap, [&](const korvane_io *io, char *o, int c) {
        return h_list(io, settings_json, folder_id, o, c);
    });
}

LCJELLY_API int lcjelly_stream_url(const char *settings_json, const char *entry_json,
                                   char *out_json, int cap)
{
    return lcjelly_flat(nullptr, out_json, cap, [&](const korvane_io *io, char *o, int c) {
        return h_stream_url(io, settings_json, entry_json, o, c);
    });
}

LCJELLY_API int lcjelly_download(const char *settings_json, const char *config_json,
                                 char *out_json, int cap)
{
    return lcjelly_flat(nullptr, out_json, cap, [&](const korvane_io *io, char *o, int c) {
        return h_download(io, settings_json, config_json, o, c);
    });
}

LCJELLY_API void lcjelly_forget_tokens(void) { lcjelly_cache_clear(); }

} // extern "C"
