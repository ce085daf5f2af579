// SPDX-License-Identifier: MIT
// doctor's account check: the credentials the settings bring (signed in,
// never asked for), the views the account sees, whether Quick Connect is
// on; and how a library call that failed is said, for the playback check
// too. No state beyond the run's doctor_state.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <climits>

#include "doctor_internal.h"
#include "lcjelly.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// Which credentials the settings carry (never their values).
doctor_state::session session_of(const std::string &settings, std::string *user)
{
    // The settings text can hold a password or token, so its parsed copy takes its memory from
    // wiping_alc() instead of the default allocator.
    json_doc doc(settings, wiping_alc());
    yyjson_val *r = doc.root();
    // A missing key, a value that is not a string and an empty string all count as absent, so
    // "APIKey": "" does not make a key session.
    auto present = [&](const char *key) {
        yyjson_val *v = yyjson_obj_get(r, key);
        return yyjson_is_str(v) && yyjson_get_len(v) > 0;
    };
    *user = str_member(r, "UserName");
    // APIKey is looked at before UserName, so settings with both make a key or token session,
    // never a password one. UserId tells the two apart: with it the key is a user's token, without
    // it a plain API key.
    if (present("APIKey"))
        return present("UserId") ? doctor_state::session::token : doctor_state::session::api_key;
    // The password itself is not looked for: a user name alone makes a password session.
    if (present("UserName"))
        return doctor_state::session::password;
    return doctor_state::session::none;
}

const char *session_word(doctor_state::session s)
{
    switch (s) {
    case doctor_state::session::password: return "password";
    case doctor_state::session::api_key: return "api_key";
    case doctor_state::session::token: return "token";
    case doctor_state::session::none: break;
    }
    // The caller turns nullptr into a JSON null.
    return nullptr;
}

// Quick Connect on the server (anonymous): 1 on, 0 off, -1 unknown.
int quick_connect(const doctor_state &d)
{
    // Both flags come from the server check, so it has to run before this one.
    if (!d.server_ok || d.emby)
        return -1;
    exchange_result r = exchange(d.net.http, {route(d, "/QuickConnect/Enabled"),
                                              {"Accept: application/json"}, 64});
    if (!r.answered || r.status != 200)
        return -1;
    std::string b = r.body;
    // Trims both ends, so "true\n" reads as "true". A body of nothing but blanks becomes empty:
    // the first erase removes it all, and npos + 1 wraps to 0 in the second. Anything but the two
    // bare words, a quoted "true" included, counts as unknown.
    b.erase(0, b.find_first_not_of(" \t\r\n"));
    b.erase(b.find_last_not_of(" \t\r\n") + 1);
    return b == "true" ? 1 : b == "false" ? 0 : -1;
}

std::string qc_text(const doctor_state &d, int qc)
{
    // Asked first, because quick_connect() gives -1 for Emby, which would otherwise read as
    // "unknown".
    if (d.emby)
        return "no Quick Connect (Emby)";
    return qc == 1 ? "Quick Connect on" : qc == 0 ? "Quick Connect off" : "Quick Connect unknown";
}

doctor_check account_check(doctor_state &d)
{
    doctor_check k("account");
    k.keys({"session", "user", "quick_connect", "views", "view_names"});
    // Kept in the state, not just here: refused_step() words its advice by d.who, and the playback
    // check reads it to say why it skips.
    d.who = session_of(d.settings, &d.user);
    const int qc = quick_connect(d);
    // The session, user and quick_connect keys are set before the first return, so they are filled
    // even when the check is skipped or fails. value() takes raw JSON text, hence the bare null
    // beside the quoted json_text().
    k.value("session", session_word(d.who) ? json_text(session_word(d.who)) : "null");
    k.value("user", d.user.empty() ? "null" : json_text(d.user));
    k.value("quick_connect", qc < 0 ? "null" : json_bool(qc == 1));
    // Comes before the server test, so missing credentials are reported even when no server
    // answers.
    if (d.who == doctor_state::session::none) {
        k.value("views", "null");
        // What to give: a password, or no password at all where the
        // server offers Quick Connect.
        std::string how = "give --user NAME (and its password), or sign in once with lcjelly "
                          "login --server URL --user NAME";
        if (qc == 1)
            how += ", or without a password, lcjelly login --quick-connect --server URL";
        k.skip("no credentials given; " + qc_text(d, qc), how);
        return k;
    }
    if (!d.server_ok) {
        k.value("views", "null");
        k.skip("no server to sign in to");
        return k;
    }
    // Only the return code matters here, so no buffer is passed.
    int rc = lcjelly_validate(d.settings.c_str(), nullptr, 0);
    if (rc != LCRCH_OK) {
        k.value("views", "null");
        library_failed(d, k, rc, "");
        return k;
    }
    std::string_view json;
    // The empty id asks for the top level, whose entries are the views. json is a view, not a
    // copy, so it is parsed at once.
    rc = list_one(d.settings, "", &json);
    // Two failures meet here: when the call succeeded but its listing did not parse, the library
    // has no error to quote, so the check words its own.
    if (rc != LCRCH_OK || !parse_listing(json, &d.views)) {
        k.value("views", "null");
        if (rc == LCRCH_OK)
            k.fail(exit_code(LCRCH_E_PROTOCOL), "the views' listing is unreadable", "");
        else
            library_failed(d, k, rc, "the views: ");
        return k;
    }
    using s = doctor_state::session;
    // For a user "ann" this reads "ann signed in" or "ann's token accepted"; an API key never
    // shows the name, even when the settings carry one.
    std::string who = d.who == s::api_key ? std::string("the API key accepted")
                      : d.user.empty()    ? std::string("the token accepted")
                                          : visible(d.user) + (d.who == s::password
                                                                   ? " signed in"
                                                                   : "'s token accepted");
    if (!d.c.saved_login.empty())
        who += " (the saved login " + d.c.saved_login + ")";
    k.value("views", json_text(static_cast<long long>(d.views.size())));
    std::string names = "[";
    std::string shown;
    // The JSON gets every name, the printed line the first six: with eight views it shows six and
    // then ", ...".
    for (size_t i = 0; i < d.views.size(); i++) {
        names += (i ? "," : "") + json_text(d.views[i].name);
        if (i < 6)
            shown += (i ? ", " : "") + visible(d.views[i].name);
    }
    if (d.views.size() > 6)
        shown += ", ...";
    k.value("view_names", names + "]");
    // The credentials worked, yet account_ok stays false, so playback is skipped; its search for
    // an entry takes d.views[0] without a test.
    if (d.views.empty()) {
        k.fail(exit_code(LCRCH_E_AUTH), who + ", and sees no library (" + qc_text(d, qc) + ")",
               "the account has no library access: give it a library in the dashboard (Users, "
               "then the user's Access)");
        return k;
    }
    d.account_ok = true;
    std::string count = std::to_string(d.views.size()) + (d.views.size() == 1 ? " view" : " views");
    k.ok(who + "; " + count + ": " + shown + "; " + qc_text(d, qc));
    return k;
}

// The next step when the account's credentials were refused.
std::string refused_step(const doctor_state &d, const std::string &message)
{
    using s = doctor_state::session;
    // A saved login outranks the kind of session, since signing in again replaces whatever it
    // holds.
    if (!d.c.saved_login.empty())
        return "the saved login " + d.c.saved_login + " was refused by the server: run lcjelly "
               "login again";
    switch (d.who) {
    case s::token:
        return "the token was refused (revoked in the dashboard, or another user's): sign in again";
    case s::api_key:
        return "the API key was refused: check the key (the dashboard's API Keys lists them)";
    case s::password:
        // Depends on the wording of the library's message; if that changed, a 403 would get the
        // name-or-password advice below.
        if (message.find(" answered HTTP 403") != std::string::npos)
            return "the account may not sign in (disabled, or not from this device): an "
                   "administrator can allow it in the dashboard (Users)";
        return "the server refused the name or the password: check both (the name in any "
               "letter case, the password exactly)";
    case s::none: break;
    }
    return "";
}

} // namespace

// A library call that failed, as a check says it.
void library_failed(doctor_state &d, doctor_check &k, int rc, const std::string &before)
{
    // Reads the last error, so no other library call may come between the failed one and this
    // function.
    std::string msg = lcjelly_last_error();
    // Refused credentials skip explain_failure(), because the useful next step depends on the
    // session in d.who.
    if (rc == LCRCH_E_AUTH) {
        k.fail(exit_code(rc), before + visible(msg), refused_step(d, msg));
        return;
    }
    failure_words w = explain_failure(rc, msg, d.c.origins, ULONG_MAX);
    // An exit of 0 or an empty message means explain_failure() had none of its own: the code for
    // rc and the library's text stand in.
    k.fail(w.exit ? w.exit : exit_code(rc), before + visible(w.message.empty() ? msg : w.message),
           w.hint);
}

doctor_check check_account(doctor_state &d) { return account_check(d); }

} // namespace lcjelly_cli
