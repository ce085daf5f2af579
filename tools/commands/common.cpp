// SPDX-License-Identifier: MIT
// What the commands share: the report of a failed library call and one
// listing. Every command makes flat library calls without an output buffer
// and reads the answer from the thread's result string; nothing here
// outlives a command.
#include <climits>

#include "lcjelly.h"
#include "tool_commands.h"

namespace lcjelly_cli {

int report(console &c, int rc, const std::string &what)
{
    // A saved token is never renewed by a password: the way out is a new
    // login, whatever the server said about the old token.
    if (rc == LCRCH_E_AUTH && !c.saved_login.empty()) {
        fprintf(c.err, "lcjelly: the saved login %s was refused by the server; run lcjelly login "
                       "again\n", c.saved_login.c_str());
        return exit_code(rc);
    }
    // The library cleans its messages of control bytes; format characters
    // from a server's answer are escaped here like any other server text.
    std::string msg = visible(lcjelly_last_error());
    if (msg.empty())
        msg = "failed";
    // In the words of the flags, with a next step where there is one: a
    // refused setting is the tool's own message, whatever the command was
    // doing.
    failure_words w = explain_failure(rc, lcjelly_last_error(), c.origins,
                                      c.answered ? c.answered() : ULONG_MAX);
    if (!w.message.empty())
        fprintf(c.err, "lcjelly: %s\n", w.message.c_str());
    else if (what.empty())
        fprintf(c.err, "lcjelly: %s\n", msg.c_str());
    else
        fprintf(c.err, "lcjelly: %s: %s\n", what.c_str(), msg.c_str());
    if (!w.hint.empty())
        fprintf(c.err, "lcjelly: %s\n", w.hint.c_str());
    return w.exit;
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

} // namespace lcjelly_cli
