// SPDX-License-Identifier: MIT
// The validate, ls and stream commands (tree has its own file), and the
// output they share. Each makes flat library calls without an output buffer
// and reads the answer from the thread's result string; nothing here
// outlives a command.
#include "commands.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "format.h"
#include "json_text.h"
#include "lcjelly.h"

namespace lcjelly_cli {

int report(console &c, int rc, const std::string &what)
{
    // The library cleans its messages of control bytes; format characters
    // from a server's answer are escaped here like any other server text.
    std::string msg = visible(lcjelly_last_error());
    if (msg.empty())
        msg = "failed";
    if (what.empty())
        fprintf(c.err, "lcjelly: %s\n", msg.c_str());
    else
        fprintf(c.err, "lcjelly: %s: %s\n", what.c_str(), msg.c_str());
    return exit_code(rc);
}

// Lists folder ("" for the top level); the library's JSON, valid until the
// next call on this thread, in *json. A listing can run to tens of
// megabytes: it is read where it is, not copied.
int list_one(const std::string &settings, const std::string &folder, std::string_view *json)
{
    int rc = lcjelly_list(settings.c_str(), folder.empty() ? nullptr : folder.c_str(), nullptr, 0);
    if (rc == LCRCH_OK)
        *json = lcjelly_result_json();
    return rc;
}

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

int cmd_validate(const std::string &settings, const options &o, console &c)
{
    int rc = lcjelly_validate(settings.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string json = lcjelly_result_json();
    if (!put(c, o.json ? json + "\n" : format_validate(json)))
        return output_error(c);
    return 0;
}

int cmd_ls(const std::string &settings, const std::string &folder, const options &o, console &c)
{
    if (o.json) {
        // Straight from the thread's result string: a listing can run to
        // tens of megabytes, not worth a copy.
        int rc = lcjelly_list(settings.c_str(), folder.empty() ? nullptr : folder.c_str(), nullptr, 0);
        if (rc != LCRCH_OK)
            return report(c, rc, "");
        if (!put(c, lcjelly_result_json()) || !put(c, "\n"))
            return output_error(c);
        return 0;
    }
    std::string_view json;
    int rc = list_one(settings, folder, &json);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    if (!print_listing(json, [&](std::string_view s) { return put(c, s); })) {
        fprintf(c.err, "lcjelly: unreadable listing\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    if (c.out_errno)
        return output_error(c);
    return 0;
}

int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c)
{
    int rc = lcjelly_stream_url(settings.c_str(), entry_json.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string json = lcjelly_result_json();
    if (!put(c, o.json ? json + "\n" : format_stream(json)))
        return output_error(c);
    return 0;
}

} // namespace lcjelly_cli
