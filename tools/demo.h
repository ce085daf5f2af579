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

// Runs validate, ls, ls FOLDER, tree and stream with short headings.
int run_demo(const options &o, console &c);

} // namespace lcjelly_cli
