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
    // A shelf is listed in the listing's form too.
    auto list = [&](std::string_view *json) {
        return r.shelf.empty() ? list_one(settings, folder, json)
                               : list_shelf(settings, r.shelf, json);
    };
    if (o.json) {
        // Straight from the thread's result string: a listing can run to
        // tens of megabytes, not worth a copy.
        std::string_view json;
        int rc = list(&json);
        if (rc != LCRCH_OK)
            return report(c, rc, "");
        if (!put(c, json) || !put(c, "\n"))
            return output_error(c);
        return 0;
    }
    std::string_view json;
    int rc = list(&json);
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
