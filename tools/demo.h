// SPDX-License-Identifier: MIT
// The built-in demo: a small library served by the library's scripted
// transport, and a guided run of every command against it.
#pragma once

#include <string>

#include "args.h"
#include "commands.h"

namespace lcjelly_cli {

// Installs the scripted transport loaded with the demo library and returns
// the settings JSON that reaches it. *movies, *shows and *movie receive the
// ids of the movies view, the shows view and one movie.
std::string demo_load(std::string *movies, std::string *shows, std::string *movie);

// Installs the scripted transport with a generated library for tests of
// the walk: one view, prefix + "Tree", whose folders `levels` deep each hold
// `fanout` sub-folders (none at the last level) and one file. Every name
// starts with prefix. Returns the settings JSON, "" on failure.
std::string demo_load_tree(int levels, int fanout, const std::string &prefix);

// Runs validate, ls, ls FOLDER, tree and stream with short headings.
int run_demo(const options &o, console &c);

} // namespace lcjelly_cli
