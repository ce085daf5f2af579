// SPDX-License-Identifier: MIT
// For the suites that check the command line row by row: the row's words as
// one text, so a failing row says which command line it was.
#pragma once

#include <string>
#include <vector>

namespace test {

inline std::string argv_line(const std::vector<std::string> &argv)
{
    std::string line;
    for (const auto &a : argv)
        line += a + " ";
    return line;
}

} // namespace test
