// SPDX-License-Identifier: MIT
// lcjelly stream: an entry resolved into the address and the header a
// player needs, with what it shows beside the picture (the stream details:
// run time, resume point, poster, subtitles). No state.
#include "lcjelly.h"
#include "tool_commands.h"

namespace lcjelly_cli {

int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c)
{
    int rc = lcjelly_stream_details(nullptr, settings.c_str(), entry_json.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string json = lcjelly_result_json();
    if (!put(c, o.json ? json + "\n" : format_stream(json)))
        return output_error(c);
    return 0;
}

} // namespace lcjelly_cli
