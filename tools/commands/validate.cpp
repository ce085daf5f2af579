// SPDX-License-Identifier: MIT
// lcjelly validate: the server and the account checked, the answer shown
// as labelled lines (no state).
#include "lcjelly.h"
#include "tool_commands.h"

namespace lcjelly_cli {

int cmd_validate(const std::string &settings, const options &o, console &c)
{
    int rc = lcjelly_validate(settings.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string json = lcjelly_result_json();
    if (!put(c, o.json ? json + "\n" : format_validate(json)))
        return output_error(c);
    return 0;
}

} // namespace lcjelly_cli
