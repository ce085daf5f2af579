// SPDX-License-Identifier: MIT
// lcjelly search: the library's search by name, below a folder named by id
// or path, of some kinds, as a table with an IN column or as the library's
// JSON (no state).
#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// The library's query: {"text":...,"folder":...,"kinds":[...],"limit":N},
// the folder and kinds only when given.
std::string query_json(const std::string &text, const std::string &folder, const search_flags &s)
{
    std::string q = "{\"text\":";
    json_str(q, text);
    if (!folder.empty()) {
        q += ",\"folder\":";
        json_str(q, folder);
    }
    if (!s.kinds.empty()) {
        q += ",\"kinds\":[";
        for (size_t i = 0; i < s.kinds.size(); i++) {
            if (i)
                q += ',';
            json_str(q, s.kinds[i]);
        }
        q += ']';
    }
    return q + ",\"limit\":" + std::to_string(s.limit) + "}";
}

} // namespace

int cmd_search(const std::string &settings, const std::string &text, const options &o,
               console &c)
{
    resolved in;
    if (!o.search.in.empty())
        if (int st = resolve_folder(settings, o.search.in, o, c, &in); st != 0)
            return st;
    int rc = lcjelly_search(nullptr, settings.c_str(), query_json(text, in.id, o.search).c_str(),
                            nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    // Straight from the thread's result string, as ls does.
    std::string_view json = lcjelly_result_json();
    if (o.json) {
        if (!put(c, json) || !put(c, "\n"))
            return output_error(c);
        return 0;
    }
    if (!print_found(json, [&](std::string_view s) { return put(c, s); })) {
        fprintf(c.err, "lcjelly: unreadable search answer\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    if (c.out_errno)
        return output_error(c);
    return 0;
}

} // namespace lcjelly_cli
