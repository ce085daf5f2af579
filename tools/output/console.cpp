// SPDX-License-Identifier: MIT
// The console the commands write to: every write to standard output checked,
// so that a listing on a full disk or a closed pipe fails instead of
// "succeeding" (no state beyond the console record).
#include <cerrno>
#include <cstring>

#include "tool_output.h"

namespace lcjelly_cli {

bool put(console &c, std::string_view s)
{
    if (c.out_errno)
        return false;
    if (!s.empty() && fwrite(s.data(), 1, s.size(), c.out) != s.size())
        c.out_errno = errno ? errno : EIO;
    return c.out_errno == 0;
}

bool flush_out(console &c)
{
    if (!c.out_errno && fflush(c.out) != 0)
        c.out_errno = errno ? errno : EIO;
    return c.out_errno == 0;
}

int output_error(console &c)
{
    if (!c.out_reported)
        fprintf(c.err, "lcjelly: cannot write the output: %s\n", strerror(c.out_errno ? c.out_errno : EIO));
    c.out_reported = true;
    return kExitLocal;
}

int finish_output(console &c, int st)
{
    bool ok = flush_out(c) && !ferror(c.out);
    if (ok && c.out == stdout) {
        // Closing is the last chance to hear of a failed write (NFS, a full
        // disk behind a pipe's reader is its own business).
        ok = fclose(stdout) == 0;
        if (!ok && !c.out_errno)
            c.out_errno = errno ? errno : EIO;
    }
    if (ok)
        return st;
    int failed = output_error(c);
    return st ? st : failed;
}

} // namespace lcjelly_cli
