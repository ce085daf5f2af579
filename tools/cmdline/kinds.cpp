// SPDX-License-Identifier: MIT
// The words of search's --kind and the server's item kinds they stand for
// (its BaseItemKind spellings, which go into the request as they are
// written here). No state.
#include <cctype>

#include "tool_cmdline.h"

namespace lcjelly_cli {

namespace {

struct kind_word {
    const char *word, *kind;
};

// The kinds a person searches for; the server's other kinds (views, genres,
// live TV, ...) are no place to find a title.
constexpr kind_word kKinds[] = {
    {"movie", "Movie"},         {"series", "Series"},         {"season", "Season"},
    {"episode", "Episode"},     {"video", "Video"},           {"musicvideo", "MusicVideo"},
    {"trailer", "Trailer"},     {"audio", "Audio"},           {"album", "MusicAlbum"},
    {"artist", "MusicArtist"},  {"audiobook", "AudioBook"},   {"book", "Book"},
    {"photo", "Photo"},         {"photoalbum", "PhotoAlbum"}, {"boxset", "BoxSet"},
    {"playlist", "Playlist"},   {"folder", "Folder"},
};

bool same_word(std::string_view a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && !b[i];
}

} // namespace

const char *server_kind(std::string_view word)
{
    for (const auto &k : kKinds)
        if (same_word(word, k.word))
            return k.kind;
    return nullptr;
}

std::string kind_words()
{
    std::string s;
    for (const auto &k : kKinds)
        s += std::string(s.empty() ? "" : ",") + k.word;
    return s;
}

} // namespace lcjelly_cli
