// SPDX-License-Identifier: MIT
// A tree walk run against the scripted library with its output captured, and
// the requests it sent counted, for the suites that look at what it prints.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "lcjelly.h"
#include "tool_commands.h"

namespace test {

struct walked {
    int status;
    std::string out, err;
    unsigned long requests; // sent by the walk
};

inline walked tree_of(const std::string &settings, const lcjelly_cli::options &o,
                      const std::string &folder = "")
{
    char *obuf = nullptr, *ebuf = nullptr;
    size_t on = 0, en = 0;
    lcjelly_cli::console c;
    c.out = open_memstream(&obuf, &on);
    c.err = open_memstream(&ebuf, &en);
    c.requests = [] { return static_cast<unsigned long>(lcjelly_fake_calls(nullptr, nullptr)); };
    unsigned long before = c.requests();
    walked w;
    w.status = lcjelly_cli::cmd_tree(settings, folder, o, c);
    w.requests = c.requests() - before;
    fclose(c.out);
    fclose(c.err);
    w.out.assign(obuf, on);
    w.err.assign(ebuf, en);
    free(obuf);
    free(ebuf);
    return w;
}

} // namespace test
