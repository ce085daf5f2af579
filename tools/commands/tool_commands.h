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
#include "tool_settings.h"
#include "korvane-http.h"

namespace lcjelly_cli {

// Helpers of the commands' files: "lcjelly: WHAT: MESSAGE" on err with the
// library's last error (no WHAT when empty), returning the exit status of rc;
// folder ("" for the top level) listed, the library's JSON in *json.
int report(console &c, int rc, const std::string &what);
int list_one(const std::string &settings, const std::string &folder, std::string_view *json);
// The same for one of the user's shelves ("resume", "next_up", "latest").
int list_shelf(const std::string &settings, const std::string &shelf, std::string_view *json);

// Each returns the exit status and prints "lcjelly: ..." on err on failure.
int cmd_validate(const std::string &settings, const options &o, console &c);
// ls and tree take a FOLDER argument: an id, or a path of names resolved
// first (resolve_folder).
int cmd_ls(const std::string &settings, const std::string &folder, const options &o, console &c);
int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c);
int cmd_tree(const std::string &settings, const std::string &folder, const options &o, console &c);

// ---- paths of names ---------------------------------------------------------

// How a FOLDER or ENTRY-OR-ID argument reads, before any request: "id:X" is
// the id X; "path:X" the path X; an argument without "/" that passes the id
// rule is an id; "" and "/" are the top level; anything else is a path of
// names from the top, "Movies/Sintel". For an entry (stream, play), text
// that starts with "{" or a quote is the entry JSON itself. A path whose
// first name is a shelf's word ("@resume", not "path:@resume") starts at the
// shelf: the shelf itself, or a path through it.
enum class arg_form { top, id, path, json, shelf };
struct path_arg {
    arg_form form = arg_form::top;
    std::string id;                 // id: as given
    std::vector<std::string> names; // path: each level's name, "\/" and the
                                    // table's escapes undone
    bool trailing_slash = false;    // path: the last level must be a folder
    std::string shelf;              // shelf, path: the library's shelf the names
                                    // start in ("resume", ...), or ""
};
path_arg read_argument(const std::string &arg, bool entry);

// The library's item id rule: 1 to 20 digits, 32 hex digits, or a GUID in
// its 8-4-4-4-12 form.
bool item_id_ok(std::string_view s);

// Which entries of one listing a typed name picks: an exact match first,
// then "Name (Year)" for an entry with that year, then a match ignoring
// letter case; the first rule with a match decides. folders_only: files
// do not count (a level with more below it, a trailing "/", a FOLDER).
constexpr size_t kShownCandidates = 20; // of several, the ones kept to show
struct level_match {
    enum outcome { found, none, several, file, unreadable } what = none;
    std::vector<entry> candidates; // found: the one; several: the first ones;
                                   // file: the file that would have matched
    size_t count = 0;              // entries that matched
};
level_match match_level(std::string_view listing, const std::string &name, bool folders_only);
// Whether s begins with prefix when letter case is ignored as above (the
// completion's second try).
bool starts_folded(std::string_view s, std::string_view prefix);

// A resolved argument: the id, and the names matched joined by "/" ("" for
// an id or the top level).
struct resolved {
    std::string id, path;
    bool folder = true; // as the listing said; true for an id and the top level
    std::string shelf;  // a shelf itself ("resume", ...; path "@resume"): no id
};
// The folder a FOLDER argument names ("" id for the top level), each level
// of a path listed once, within --max-folders and --max-requests; with
// --verbose the id on err. 0, or the exit status after a message.
int resolve_folder(const std::string &settings, const std::string &arg, const options &o,
                   console &c, resolved *out);
// The entry JSON an ENTRY-OR-ID argument names: the JSON as given, an id as
// a JSON string, a path resolved as above. 0, or the exit status.
int resolve_entry(const std::string &settings, const std::string &arg, const options &o,
                  console &c, std::string *entry_json);

// ---- search -------------------------------------------------------------------

// Runs "search TEXT" with --in, --kind and --limit.
int cmd_search(const std::string &settings, const std::string &text, const options &o,
               console &c);
// ---- saved logins -----------------------------------------------------------

// "login": signs in with the flags' server, user and password under a device
// id of the login's own, and saves the token as the login --name (default
// "default"), revoking the token of the login it replaces.
int cmd_login(const options &o, const password_prompt &ask, console &c);
// What every way of signing in shares (a password, Quick Connect): the
// members of the library's signed-in answer, read from the thread's result
// into l (token, user and server) and *version; false without a token or a
// user. Then the login saved as l.name, which must hold its address and
// device id: written whole, the login it replaces revoked, renamed into
// place, and "Signed in as USER on SERVER (VERSION); saved as NAME" printed.
bool read_signed_in(saved_login *l, std::string *version);
int save_signed_in(const saved_login &fresh, const std::string &version, const options &o,
                   console &c);
// "login --quick-connect": starts a Quick Connect request at --server under
// a device id of the login's own, prints the code and where to type it,
// waits for the approval and saves the login as cmd_login does.
int cmd_login_quick(const options &o, console &c);
// "quick-connect approve CODE": approves the code another device shows, as
// the user of the run's settings (a saved login or the flags).
int cmd_quick_connect(const std::string &settings, const options &o, console &c);
// "logins": the saved logins, without their secrets.
int cmd_logins(const options &o, console &c);
// "logout [NAME]": revokes the login's token at its server and removes it.
int cmd_logout(const options &o, console &c);

// ---- doctor -------------------------------------------------------------------

// The run's transports as doctor needs them beside the installed table.
struct doctor_net {
    const korvane_http *curl = nullptr;  // the run's libcurl instance (the probe)
    const korvane_http *http = nullptr;  // the run's transport as installed (counted)
    const curl_options *opts = nullptr;  // the options both were made from
};
// "doctor": the seven checks in order, a line each (or --json), what to do
// about anything not ok. The exit status of the first check that failed.
int cmd_doctor(const std::string &settings, const options &o, console &c, const doctor_net &net);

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
std::string demo_load_tree(const demo_tree &shape);

// Installs the scripted transport with a library of the caller's own, for
// tests of names: entry i lies in the entry numbered parent (which comes
// before it), or is a view when parent is -1 (views are always folders).
// Every entry has an id of its own, repeated names too; ids[i] receives
// entry i's. Returns the settings JSON, "" on failure.
struct demo_entry {
    int parent = -1;
    std::string name, type = "Movie";
    bool folder = false;
    int year = 0;
};
std::string demo_load_entries(const std::vector<demo_entry> &entries, std::vector<std::string> *ids);

// Runs validate, ls, ls FOLDER, tree and stream with short headings.
int run_demo(const options &o, console &c);

// ---- play -------------------------------------------------------------------

enum class player_kind { mpv, ffplay, vlc };

// The player a --player value names: "mpv", "ffplay", "vlc", or a path whose
// file name starts with one of them ("/opt/mpv/bin/mpv", "cvlc", "mpv-wrap").
std::optional<player_kind> player_kind_of(const std::string &player);

// One external subtitle of the details answer.
struct subtitle_facts {
    std::string url;      // the answer's address, token parameters included
    std::string title;    // the server's title, else its language, else "Subtitle N";
                          // safe to show (no control characters)
    std::string language; // the server's language code, safe to show; "" when none
    bool is_default = false, forced = false;
    subtitle_facts() = default;
    subtitle_facts(const subtitle_facts &) = default;
    subtitle_facts(subtitle_facts &&) = default;
    subtitle_facts &operator=(const subtitle_facts &) = default;
    subtitle_facts &operator=(subtitle_facts &&) = default;
    ~subtitle_facts(); // wipes the address
};

// What the player needs from the stream details answer (or the stream
// answer, which has no details).
struct stream_facts {
    std::string url;           // the answer's address, token parameters included
    std::string authorization; // the header's value
    std::string title;         // the item's name (or id), safe to show
    std::string token;         // the Token part of the header
    std::string device_id;     // the DeviceId part of the header
    long long duration_ms = -1; // the run time; -1 when unknown
    long long resume_ms = -1;   // the resume point; 0 when not started, -1 without a user
    std::vector<subtitle_facts> subtitles; // in the server's order
    stream_facts() = default;
    stream_facts(const stream_facts &) = default;
    stream_facts &operator=(const stream_facts &) = default;
    ~stream_facts(); // wipes the secrets
};

// Reads the library's stream or details answer; false when it lacks the
// address or the header, or when the header holds a control byte (it could
// not stay one line). A subtitle without a usable address is left out.
bool read_stream_answer(std::string_view json, stream_facts *out);

// The subtitle a player selects: the first the server marks default, else
// the first forced one; -1 when none is either.
int chosen_subtitle(const stream_facts &s);

// The address without its api_key / ApiKey query parameters (any letter case).
std::string strip_token_params(const std::string &url);

// The text of mpv's --include file: the header, the media title, each
// subtitle (titled, without its token, the chosen one first), ytdl=no.
std::string mpv_include_text(const stream_facts &s);

// A value inside single quotes for an ffconcat script: ' as '\'' and \ as \\.
std::string ffconcat_quoted(std::string_view v);

// The ffconcat script that opens address with the header (and reconnects),
// with the run time when it is known (without it ffplay cannot seek).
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

// ---- shell completion -------------------------------------------------------

// "lcjelly __complete SHELL ...", hidden (no help, no manual entry), for the
// completion scripts of bash, zsh and fish: bash hands over its
// COMP_WORDBREAKS and the line up to the cursor, zsh and fish the words after
// the program's name, dequoted, the last one the word under the cursor.
// Prints one candidate per line (for bash without the part readline keeps,
// and quoted),
// within 2 s in all, asking a server only with a token or an API key and
// never for a password; kCompleteFound, kCompleteNone (nothing printed,
// whatever went wrong) or kCompleteFiles.
int cmd_complete(const std::vector<std::string> &args, console &c);
// The remote paths a folders or entries spot may go on with, each a whole
// word, asked of the installed transport with settings (a token's or an API
// key's); with_user: the session has a user, so the shelves are offered.
// None on any failure.
std::vector<std::string> remote_candidates(const std::string &settings, const completion_spot &s,
                                           bool with_user);

} // namespace lcjelly_cli
