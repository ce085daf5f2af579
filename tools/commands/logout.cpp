// SPDX-License-Identifier: MIT
// lcjelly logout: a saved login's token revoked at its own server, then its
// file removed (no state). The file goes whatever the server says: a login
// the user asked to forget is not kept because the server is away; the
// message then says that the token lives on until it is revoked in the
// dashboard.
#include <algorithm>

#include "lcjelly.h"
#include "tool_commands.h"

namespace lcjelly_cli {

int cmd_logout(const options &o, console &c)
{
    const std::string &name = o.settings.login;
    login_error e;
    if (name.empty()) {
        std::vector<std::string> names;
        if (!login_names(&names, &e)) {
            fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
            return e.exit;
        }
        const char *why = nullptr;
        if (names.empty())
            why = "there is no saved login to log out of";
        else if (names.size() > 1 &&
                 std::find(names.begin(), names.end(), "default") == names.end())
            why = "there are several saved logins and none is called default: name the one to "
                  "log out of, lcjelly logout NAME (lcjelly logins lists them)";
        if (why) {
            fprintf(c.err, "lcjelly: %s\n", why);
            return kExitUsage;
        }
    }
    saved_login l;
    if (!choose_login(name, o.settings.allow_open_secret_files, &l, &e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        return e.exit;
    }
    std::string settings = login_settings_json(l);
    int rc = lcjelly_sign_out(nullptr, settings.c_str(), nullptr, 0);
    wipe(settings);
    std::string why = rc == LCRCH_OK ? "" : visible(lcjelly_last_error());
    if (!remove_login(l.name, &e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        return e.exit;
    }
    if (rc == LCRCH_OK)
        return put(c, "Signed out: the token of " + l.name + " is revoked and the login removed\n")
                   ? 0
                   : output_error(c);
    if (rc == LCRCH_E_AUTH)
        return put(c, "Signed out: the server no longer accepted the token of " + l.name +
                          "; the login is removed\n")
                   ? 0
                   : output_error(c);
    fprintf(c.err, "lcjelly: %s\n", why.c_str());
    fprintf(c.err, "lcjelly: the login %s is removed, but its token stays valid until it is "
                   "revoked in the server's dashboard\n",
            l.name.c_str());
    return exit_code(rc);
}

} // namespace lcjelly_cli
