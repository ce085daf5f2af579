// SPDX-License-Identifier: MIT
// lcjelly logins: the saved logins, name, user, server and address, as a
// table or as JSON; never a token or a device id (no state, no request).
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

int cmd_logins(const options &o, console &c)
{
    std::vector<std::string> names;
    login_error e;
    if (!login_names(&names, &e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        return e.exit;
    }
    // A file that is refused is said and left out; the others are listed.
    int st = 0;
    std::vector<login_line> rows;
    for (const auto &name : names) {
        saved_login l;
        if (!load_login(name, o.settings.allow_open_secret_files, &l, &e)) {
            fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
            st = kExitLocal;
            continue;
        }
        rows.push_back({l.name, l.user_name, l.server_name, l.full_url});
    }
    std::string out;
    if (o.json) {
        out = "{\"logins\":[";
        for (size_t i = 0; i < rows.size(); i++) {
            out += i ? ",{\"name\":" : "{\"name\":";
            json_str(out, rows[i].name);
            out += ",\"user\":";
            json_str(out, rows[i].user);
            out += ",\"server\":";
            json_str(out, rows[i].server);
            out += ",\"address\":";
            json_str(out, rows[i].address);
            out += '}';
        }
        out += "]}\n";
    } else if (rows.empty() && st == 0) {
        out = "No saved logins (lcjelly login --server URL --user NAME saves one)\n";
    } else if (!rows.empty()) {
        out = format_logins(rows);
    }
    if (!put(c, out))
        return output_error(c);
    return st;
}

} // namespace lcjelly_cli
