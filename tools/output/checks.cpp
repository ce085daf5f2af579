// SPDX-License-Identifier: MIT
// doctor's checks as the user sees them: one line each, a mark, the check,
// what it found and the next step; and the same as one JSON document for
// scripts (no state).
#include <stdio.h>

#include "tool_json.h"
#include "tool_output.h"

namespace lcjelly_cli {

// Renders check results in two forms, a text line for each check and one JSON document for all of
// them, with status_word giving both the same status names. The JSON is assembled by hand: names,
// findings and advice are escaped here, but the entries of values are inserted as they stand.
// Those must therefore already be JSON, which is the form the small json_ helpers at the end
// produce.
const char *status_word(check_line::status st)
{
    switch (st) {
    case check_line::ok: return "ok";
    case check_line::warning: return "warning";
    case check_line::failed: return "failed";
    case check_line::skipped: return "skipped";
    }
    return "skipped";
}

std::string format_check(const check_line &c)
{
    std::string name = c.name == "round_trip" ? "round trip" : c.name;
    char head[40];
    snprintf(head, sizeof head, "%-8s %-13s ", status_word(c.st), name.c_str());
    std::string line = head + c.found;
    // Advice on a passed check is left out of the line, though checks_json still writes it.
    if (c.st != check_line::ok && !c.advice.empty())
        line += "; next: " + c.advice;
    return line + "\n";
}

std::string checks_json(const std::vector<check_line> &checks, int exit)
{
    std::string out = "{\"checks\":[";
    for (size_t i = 0; i < checks.size(); i++) {
        const check_line &c = checks[i];
        if (i)
            out += ',';
        out += "{\"name\":";
        json_str(out, c.name);
        out += ",\"status\":";
        json_str(out, status_word(c.st));
        out += ",\"found\":";
        json_str(out, c.found);
        out += ",\"values\":{";
        for (size_t k = 0; k < c.values.size(); k++) {
            if (k)
                out += ',';
            json_str(out, c.values[k].first);
            out += ':';
            // No quoting happens here: a plain word as the second half of the pair would break the
            // whole document.
            out += c.values[k].second;
        }
        out += "},\"advice\":";
        if (c.advice.empty())
            out += "null";
        else
            json_str(out, c.advice);
        out += '}';
    }
    out += "],\"exit\":" + std::to_string(exit) + "}\n";
    return out;
}

std::string json_text(std::string_view s)
{
    std::string out;
    json_str(out, visible(s));
    return out;
}

std::string json_text(long long n) { return std::to_string(n); }

std::string json_ms(double ms)
{
    // Written as a negated comparison so that NaN, which compares false with everything, becomes
    // null along with the negatives. 12.3456 gives 12.346.
    if (!(ms >= 0))
        return "null";
    char b[48];
    snprintf(b, sizeof b, "%.3f", ms);
    return b;
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

} // namespace lcjelly_cli
