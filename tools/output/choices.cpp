// SPDX-License-Identifier: MIT
// The entries a name could mean, for the message of an ambiguous path: one
// indented line each with the name, kind, year and id, in columns (no
// state).
#include <algorithm>

#include "tool_output.h"

namespace lcjelly_cli {

std::string format_choices(const std::vector<entry> &shown, size_t total)
{
    struct line {
        std::string name, kind, year;
        size_t name_w, kind_w;
    };
    std::vector<line> lines;
    size_t name_w = 0, kind_w = 0, year_w = 0;
    for (const auto &e : shown) {
        line l;
        l.name = visible(e.name) + (e.folder ? "/" : "");
        l.kind = e.type.empty() ? (e.folder ? "folder" : "file") : visible(e.type);
        l.year = e.year ? std::to_string(e.year) : "-";
        l.name_w = display_width(l.name);
        l.kind_w = display_width(l.kind);
        name_w = std::max(name_w, l.name_w);
        kind_w = std::max(kind_w, l.kind_w);
        year_w = std::max(year_w, l.year.size());
        lines.push_back(std::move(l));
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        const line &l = lines[i];
        out += "  " + l.name + std::string(name_w - l.name_w + 2, ' ');
        out += l.kind + std::string(kind_w - l.kind_w + 2, ' ');
        out += l.year + std::string(year_w - l.year.size() + 2, ' ');
        out += visible(shown[i].id) + "\n";
    }
    if (total > shown.size())
        out += "  ... and " + std::to_string(total - shown.size()) + " more\n";
    return out;
}

} // namespace lcjelly_cli
