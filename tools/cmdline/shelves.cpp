// SPDX-License-Identifier: MIT
// The shelves' words (no state): "@resume", "@next-up" and "@latest" stand
// at the top of a path for the library's shelves "resume", "next_up" and
// "latest", the signed-in user's continue watching, next up and latest.
#include "tool_cmdline.h"

namespace lcjelly_cli {

namespace {

struct shelf_word {
    const char *word, *shelf;
};

constexpr shelf_word kShelves[] = {
    {"@resume", "resume"},
    {"@next-up", "next_up"},
    {"@latest", "latest"},
};

} // namespace

const char *shelf_named(std::string_view word)
{
    for (const auto &s : kShelves)
        if (word == s.word)
            return s.shelf;
    return nullptr;
}

std::vector<std::string> shelf_words()
{
    std::vector<std::string> out;
    for (const auto &s : kShelves)
        out.emplace_back(s.word);
    return out;
}

bool names_shelf(std::string_view arg)
{
    size_t end = arg.find_last_not_of('/');
    return end != std::string_view::npos && shelf_named(arg.substr(0, end + 1)) != nullptr;
}

} // namespace lcjelly_cli
