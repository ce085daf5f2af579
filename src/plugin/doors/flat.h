// SPDX-License-Identifier: MIT
/*
 * flat.h - the run of an exported lcjelly_* operation, for the doors' files
 * only: the table it runs on (the host's io for this call, or the installed
 * one) and the flat door's "no buffer" success. The installation itself and
 * its lock live in flat.cpp.
 */
#ifndef LCJELLY_DOORS_FLAT_H
#define LCJELLY_DOORS_FLAT_H

#include "lcjelly_doors.h"

/* Runs op(table, out, cap) on the table lcjelly_io_pick chooses for io, a
 * handler operation or one shaped like it. Without a buffer, a success that
 * had nowhere to go is still a success: the answer waits in the thread's
 * result string. The LCJELLY_1.0 operations pass NULL; every later one
 * passes the host's io, its first argument. */
template <typename Op>
int lcjelly_flat(const korvane_io *io, char *out, int cap, Op op)
{
    korvane_io copy{};
    const korvane_io *table = lcjelly_io_pick(io, &copy);
    if (out && cap > 0)
        return op(table, out, cap);
    int rc = op(table, nullptr, 0);
    if (rc != LCRCH_E_BUFFER)
        return rc;
    if (*lcjelly_tls_result()) {
        lcjelly_set_error("");
        return LCRCH_OK;
    }
    return LCRCH_E_BUFFER;
}

#endif /* LCJELLY_DOORS_FLAT_H */
