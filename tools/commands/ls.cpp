// SPDX-License-Identifier: MIT
// lcjelly ls: one folder listed, as a table or as the library's JSON
// (no state).
#include "lcjelly.h"
#include "tool_commands.h"

namespace lcjelly_cli {

int cmd_ls(const std::string &settings, const std::string &arg, const options &o, console &c)
{
    resolved r;
    if (int st = resolve_folder(settings, arg, o, c, &r); st != 0)
        return st;
    const std::string &folder = r.id;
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

} // namespace lcjelly_cli
