// SPDX-License-Identifier: MIT
// The commands of the lcjelly tool, run against whatever transport is
// installed for the flat library calls (the libcurl one or the scripted one).
#pragma once

#include <stdio.h>

#include <functional>
#include <string>
#include <string_view>

#include "args.h"

namespace lcjelly_cli {

// Where a command writes: answers to out, messages and progress to err.
struct console {
    FILE *out = stdout;
    FILE *err = stderr;
    bool progress = false; // draw a progress line on err (a terminal)
    int out_errno = 0;     // set by the first write to out that failed
    bool out_reported = false;
    // Requests the installed transport has sent so far (for the limit of
    // "tree"); empty when it cannot tell.
    std::function<unsigned long()> requests;
};

// Writes s to out; false once any write or flush of out has failed (later
// writes are not attempted). A listing on a full disk must not "succeed".
bool put(console &c, std::string_view s);
bool flush_out(console &c);
// Says once on err that the output could not be written; kExitLocal.
int output_error(console &c);
// Flushes out and closes it when it is standard output; the status to exit
// with: st, or kExitLocal when out could not be written and st was 0.
int finish_output(console &c, int st);

// Helpers of the commands' files: "lcjelly: WHAT: MESSAGE" on err with the
// library's last error (no WHAT when empty), returning the exit status of rc;
// folder ("" for the top level) listed, the library's JSON in *json.
int report(console &c, int rc, const std::string &what);
int list_one(const std::string &settings, const std::string &folder, std::string_view *json);

// Each returns the exit status and prints "lcjelly: ..." on err on failure.
int cmd_validate(const std::string &settings, const options &o, console &c);
int cmd_ls(const std::string &settings, const std::string &folder, const options &o, console &c);
int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c);

} // namespace lcjelly_cli
