// SPDX-License-Identifier: MIT
// lcjelly play: resolves an entry like "stream" and starts a media player on
// the address, handing it the Authorization header through a private file so
// the token never shows in the player's argument list or environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "commands.h"

namespace lcjelly_cli {

enum class player_kind { mpv, ffplay, vlc };

// The player a --player value names: "mpv", "ffplay", "vlc", or a path whose
// file name starts with one of them ("/opt/mpv/bin/mpv", "cvlc", "mpv-wrap").
std::optional<player_kind> player_kind_of(const std::string &player);

// What the player needs from the stream answer.
struct stream_facts {
    std::string url;           // the answer's address, token parameters included
    std::string authorization; // the header's value
    std::string title;         // the item's name (or id), safe to show
    std::string token;         // the Token part of the header
    std::string device_id;     // the DeviceId part of the header
    stream_facts() = default;
    stream_facts(const stream_facts &) = default;
    stream_facts &operator=(const stream_facts &) = default;
    ~stream_facts(); // wipes the secrets
};

// Reads the library's stream answer; false when it lacks the address or the
// header, or when the header holds a control byte (it could not stay one line).
bool read_stream_answer(const std::string &json, stream_facts *out);

// The address without its api_key / ApiKey query parameters (any letter case).
std::string strip_token_params(const std::string &url);

// The text of mpv's --include file: the header, the media title, ytdl=no.
std::string mpv_include_text(const stream_facts &s);

// A value inside single quotes for an ffconcat script: ' as '\'' and \ as \\.
std::string ffconcat_quoted(std::string_view v);

// The ffconcat script that opens address with the header (and reconnects).
std::string ffconcat_text(const stream_facts &s, const std::string &address);

// text with the token and the device id replaced by "***".
std::string masked(std::string text, const stream_facts &s);

// A word as a POSIX shell would need it written (for --dry-run's display).
std::string shell_word(const std::string &w);

// The directory for the header files: $XDG_RUNTIME_DIR/lcjelly when that is
// set, otherwise ${TMPDIR:-/tmp}/lcjelly-UID.
std::string header_dir();

// Runs "play": exit status of the player, or the tool's own on failure.
int cmd_play(const std::string &settings, const std::string &entry_json, const options &o,
             console &c);

} // namespace lcjelly_cli
