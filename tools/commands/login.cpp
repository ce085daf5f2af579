// SPDX-License-Identifier: MIT
// lcjelly login: signs in once and keeps the token instead of the password
// (no state). The login gets a device id of its own before it signs in: the
// server logs out the other tokens of the same user and device id at every
// sign-in, so a shared id would let the next sign-in revoke this token. The
// token is never printed; the password is never saved.
#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// Revokes the token of l at its own server; the library's code.
int revoke(const saved_login &l)
{
    std::string settings = login_settings_json(l);
    wipe_on_exit wipe_settings(settings);
    return lcjelly_sign_out(nullptr, settings.c_str(), nullptr, 0);
}

} // namespace

bool read_signed_in(saved_login *l, std::string *version)
{
    // Read where the library keeps it, by a reader whose blocks are wiped.
    json_doc doc(lcjelly_result_json(), wiping_alc());
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return false;
    l->token = str_member(r, "token");
    l->user_id = str_member(r, "user_id");
    l->user_name = str_member(r, "user_name");
    l->server_id = str_member(r, "server_id");
    l->server_name = str_member(r, "server_name");
    *version = str_member(r, "server_version");
    return !l->token.empty() && !l->user_id.empty();
}

int save_signed_in(const saved_login &fresh, const std::string &version, const options &o,
                   console &c)
{
    // The new login is written whole before the old one is touched; a login
    // that cannot be saved gives its token back.
    login_writer w;
    login_error e;
    if (!w.write(fresh, &e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        revoke(fresh);
        return e.exit;
    }
    saved_login old;
    login_error old_e;
    bool missing = false;
    if (load_login(fresh.name, o.settings.allow_open_secret_files, &old, &old_e, &missing)) {
        int orc = revoke(old);
        // A token the server refuses is already of no use to anyone.
        if (orc != LCRCH_OK && orc != LCRCH_E_AUTH)
            fprintf(c.err, "lcjelly: warning: the token of the login %s it replaces could not be "
                           "revoked (%s); it stays valid until it is revoked in the server's "
                           "dashboard\n",
                    fresh.name.c_str(), visible(lcjelly_last_error()).c_str());
    } else if (!missing) {
        fprintf(c.err, "lcjelly: warning: %s; it is replaced, and a token it held stays valid "
                       "until it is revoked in the server's dashboard\n",
                old_e.message.c_str());
    }
    if (!w.commit(&e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        revoke(fresh);
        return e.exit;
    }
    std::string server = fresh.server_name.empty() ? fresh.full_url : fresh.server_name;
    std::string user = fresh.user_name.empty() ? o.settings.user : fresh.user_name;
    std::string line = "Signed in as " + visible(user) + " on " + visible(server);
    if (!version.empty())
        line += " (" + visible(version) + ")";
    line += "; saved as " + fresh.name + "\n";
    return put(c, line) ? 0 : output_error(c);
}

int cmd_login(const options &o, const password_prompt &ask, console &c)
{
    saved_login fresh;
    fresh.name = o.settings.save_as.empty() ? "default" : o.settings.save_as;
    // A folder that is not private is refused before the password is asked.
    std::vector<std::string> names;
    login_error e;
    if (!login_names(&names, &e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        return e.exit;
    }
    fresh.device_id = new_device_id();
    settings_flags f = o.settings;
    f.device_id = fresh.device_id;
    settings_result s = build_settings(f, ask);
    wipe(f.device_id);
    if (!s.ok) {
        fprintf(c.err, "lcjelly: %s\n", s.error.c_str());
        return s.exit;
    }
    if (!s.warning.empty())
        fprintf(c.err, "lcjelly: warning: %s\n", s.warning.c_str());
    // A refused value is named by the flag that gave it, as other commands do.
    std::string cacert = c.origins.cacert;
    c.origins = s.origins;
    c.origins.cacert = cacert;
    const char *url = lcjelly_full_url(s.json.c_str());
    if (!url)
        return report(c, LCRCH_E_CONFIG, "");
    fresh.full_url = url;

    int rc = lcjelly_sign_in(nullptr, s.json.c_str(), nullptr, 0);
    wipe(s.json); // the password's last copy of ours
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string version;
    if (!read_signed_in(&fresh, &version)) {
        fprintf(c.err, "lcjelly: the sign-in answer holds no token\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    return save_signed_in(fresh, version, o, c);
}

} // namespace lcjelly_cli
