// SPDX-License-Identifier: MIT
// The remote half of the completion: a typed path resolved one listing per
// level, and the names of the last folder that go on with it.
#include "tool_commands.h"

namespace lcjelly_cli {

std::vector<std::string> remote_candidates(const std::string &, const completion_spot &, bool)
{
    return {};
}

} // namespace lcjelly_cli
