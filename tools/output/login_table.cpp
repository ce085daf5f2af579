// SPDX-License-Identifier: MIT
// The table of "lcjelly logins" (no state): one line per saved login, the
// user's and server's names as the server wrote them, made safe for a
// terminal.
#include <algorithm>
#include <array>

#include "tool_output.h"

namespace lcjelly_cli {

std::string format_logins(const std::vector<login_line> &rows)
{
    std::vector<std::array<std::string, 4>> cells;
    cells.push_back({"NAME", "USER", "SERVER", "ADDRESS"});
    for (const auto &r : rows)
        cells.push_back({visible(r.name), visible(r.user.empty() ? "-" : r.user),
                         visible(r.server.empty() ? "-" : r.server), visible(r.address)});
    size_t width[3] = {0, 0, 0};
    for (const auto &line : cells)
        for (size_t i = 0; i < 3; i++)
            width[i] = std::max(width[i], display_width(line[i]));
    std::string out;
    for (const auto &line : cells) {
        for (size_t i = 0; i < 3; i++)
            out += line[i] + std::string(width[i] - display_width(line[i]) + 2, ' ');
        out += line[3] + "\n";
    }
    return out;
}

} // namespace lcjelly_cli
