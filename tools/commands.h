// The commands of the lcjelly tool, run against whatever transport is
// installed for the flat library calls (the libcurl one or the scripted one).
#pragma once

#include <stdio.h>

#include <string>

#include "args.h"

namespace lcjelly_cli {

// Where a command writes: answers to out, messages and progress to err.
struct console {
    FILE *out = stdout;
    FILE *err = stderr;
    bool progress = false; // draw a progress line on err (a terminal)
};

// Each returns the exit status and prints "lcjelly: ..." on err on failure.
int cmd_validate(const std::string &settings, const options &o, console &c);
int cmd_ls(const std::string &settings, const std::string &folder, const options &o, console &c);
int cmd_tree(const std::string &settings, const std::string &folder, const options &o, console &c);
int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c);

} // namespace lcjelly_cli
