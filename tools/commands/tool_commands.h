// SPDX-License-Identifier: MIT
// The commands of the lcjelly tool, one file each, run against whatever
// transport is installed for the flat library calls (the libcurl one or the
// scripted one), and what their tests reach of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_cmdline.h"
#include "tool_output.h"

namespace lcjelly_cli {

// Helpers of the commands' files: "lcjelly: WHAT: MESSAGE" on err with the
// library's last error (no WHAT when empty), returning the exit status of rc;
// folder ("" for the top level) listed, the library's JSON in *json.
int report(console &c, int rc, const std::string &what);
int list_one(const std::string &settings, const std::string &folder, std::string_view *json);

// Each returns the exit status and prints "lcjelly: ..." on err on failure.
int cmd_validate(const std::string &settings, const options &o, console &c);
int cmd_ls(const std::string &settings, const std::string &folder, const options &o, console &c);
int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c);
int cmd_tree(const std::string &settings, const std::string &folder, const options &o, console &c);

// ---- demo -------------------------------------------------------------------

// Installs the scripted transport loaded with the demo library and returns
// the settings JSON that reaches it. *movies, *shows and *movie receive the
// ids of the movies view, the shows view and one movie.
std::string demo_load(std::string *movies, std::string *shows, std::string *movie);

// Installs the scripted transport with a generated library for tests of
// the walk: one view, prefix + "Tree", whose folders `levels` deep each hold
// `fanout` sub-folders (none at the last level) and one file. Every name
// starts with prefix. Returns the settings JSON, "" on failure.
std::string demo_load_tree(int levels, int fanout, const std::string &prefix);
// The same with the file's name and size chosen: a name after "Folder" puts
// each folder's file after its sub-folders.
struct demo_tree {
    int levels = 1, fanout = 1;
    std::string prefix, file = "File";
    long long size = 1000;
};
std::string demo_load_tree(const demo_tree &spec);

// Runs validate, ls, ls FOLDER, tree and stream with short headings.
int run_demo(const options &o, console &c);

// ---- play -------------------------------------------------------------------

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
