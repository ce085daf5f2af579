// SPDX-License-Identifier: MIT
// The command line of the lcjelly tool: commands, options, the help texts
// and the exit codes. The lowest room of the tool: it knows nothing of the
// library, the output or the network, and every other room may use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lcjelly_cli {

// The transport's options as the command line gives them.
struct curl_options {
    std::string cacert;              // CA bundle file; empty: the system's store
    bool insecure = false;           // skip certificate and host name checks
    long connect_timeout_ms = 10000; // applied when a request passes 0
    long stall_ms = 30000;           // no byte moving for this long ends the exchange
    long timeout_ms = 600000;        // whole exchange, redirects included
    int max_redirects = 5;           // hops followed before giving up
};

enum class command { none, help, validate, ls, tree, stream, play, demo, login, logins, logout,
                     search, quick_connect, doctor };

// Where the settings come from. Secrets are only ever named by file.
struct settings_flags {
    std::string file;          // --settings: the settings JSON
    std::string server;        // --server: FullUrl
    std::string user;          // --user: UserName
    std::string password_file; // --password-file
    std::string api_key_file;  // --api-key-file
    std::string device_id;     // --device-id
    bool allow_open_secret_files = false; // --allow-open-secret-files
    bool any_flag() const
    {
        return !server.empty() || !user.empty() || !password_file.empty() ||
               !api_key_file.empty() || !device_id.empty();
    }

    // ---- saved logins ----
    std::string login;         // --login: the saved login to use
    std::string save_as;       // --name: the name "login" saves under
    // --quick-connect: "login" signs in by a code approved elsewhere, with
    // no user name or password.
    bool quick_connect = false;
    // Whether a flag names the server or the credentials (or a settings
    // file does): then no saved login is used, and --login is refused.
    bool names_server() const { return any_flag() || !file.empty(); }
};

// The options of "play".
struct play_flags {
    std::string player = "mpv";           // --player: mpv, ffplay, vlc or a path
    bool dry_run = false;                 // --dry-run: show what would run
    bool allow_token_in_url = false;      // --allow-token-in-url: for players without headers
    bool resume = false;                  // --resume: start where the user stopped
    bool no_subtitles = false;            // --no-subtitles: the external subtitles left out
    std::vector<std::string> player_args; // the words after "--" that follow the entry
    bool any_flag() const
    {
        return player != "mpv" || dry_run || allow_token_in_url || resume || no_subtitles;
    }
};

// How far "tree" may go before it stops and says so. The defaults walk a
// library of hundreds of thousands of files in thousands of folders whole;
// a server that keeps inventing folders meets them within minutes.
struct tree_limits {
    int max_depth = 64;                  // levels of folders below the start
    bool depth_given = false;            // --max-depth: deeper folders are pruned, not a stop
    unsigned long max_folders = 100000;  // folders listed
    unsigned long max_requests = 250000; // requests sent to the server
};

// The options of "search".
struct search_flags {
    std::string in;                 // --in: a folder (path or id) to search under
    std::vector<std::string> kinds; // --kind: the server's item kinds, mapped from the words
    int limit = 100;                // --limit: hits asked for, 1 to 1000
    bool limit_given = false;
    bool any_flag() const { return !in.empty() || !kinds.empty() || limit_given; }
};

// The server's item kind (its BaseItemKind spelling) a --kind word names
// ("album" -> "MusicAlbum"), in any letter case; nullptr for an unknown word.
const char *server_kind(std::string_view word);
// The known words, comma-separated, for the usage message.
std::string kind_words();

// The options of "doctor".
struct doctor_flags {
    std::string item; // --item: the entry the playback check plays (path or id)
    bool any_flag() const { return !item.empty(); }
};

struct options {
    command cmd = command::none;
    std::vector<std::string> args; // the command's own arguments
    bool help = false;             // --help: the command's help, not the command
    bool version = false;          // --version: the versions, not the command
    bool json = false;             // --json: the library's JSON as it is
    bool verbose = false;          // --verbose: the id a path resolved to, on err
    settings_flags settings;
    curl_options net;
    play_flags play;
    tree_limits tree;
    search_flags search;
    doctor_flags doctor;
};

struct parsed {
    bool ok = false;
    options opt;
    std::string error; // a usage message when !ok
};

parsed parse_args(const std::vector<std::string> &argv);

// The address a --server value means: as given when it names a scheme or a
// port; a bare host (with a path or not) is http on Jellyfin's own port,
// "media.local/jf" -> "http://media.local:8096/jf", "[::1]" ->
// "http://[::1]:8096". A scheme without a port keeps the scheme's (a reverse
// proxy on 443).
std::string server_address(const std::string &value);

// Text primitives every room reads escapes with: a hex digit's value (-1 for
// none), and a code point appended as UTF-8 (nothing for a surrogate or a
// value past U+10FFFF).
int hex_digit(char c);
void append_utf8(std::string &out, char32_t cp);

// This build's package version ("1.1.0").
const char *package_version();

// The help text of cmd (command::none: the overview).
std::string help_text(command cmd);
const char *command_name(command cmd);
// The command a word names; command::none for none.
command command_named(const std::string &word);

// Whether a saved login may be called name: 1 to 64 of [A-Za-z0-9._-], not
// starting with "." (a file name that is never hidden, ".." or a path).
bool login_name_ok(const std::string &name);

// Exit statuses besides the ones mapped from result codes.
constexpr int kExitLocal = 1; // a file that cannot be read, a terminal that cannot be set
constexpr int kExitUsage = 2;
// The exit status for a library result code (0 for LCRCH_OK).
int exit_code(int rc);

// ---- shelves ------------------------------------------------------------------
// "@resume", "@next-up" and "@latest" at the top of a path stand for the
// signed-in user's shelves (continue watching, next up, latest), which the
// library calls "resume", "next_up" and "latest". "path:@resume" is a name.

// The library's shelf a word names; nullptr for any other word.
const char *shelf_named(std::string_view word);
// The words, in the order of the help.
std::vector<std::string> shelf_words();
// Whether an argument is a shelf itself ("@resume", "@latest/"), not a path
// through one.
bool names_shelf(std::string_view arg);

// ---- shell completion -------------------------------------------------------
// What the hidden "lcjelly __complete" makes of a command line being typed
// (the shells' scripts in tools/completion/ hand it over): which kind of
// word the cursor is in, and the candidates that need no server. Nothing
// here reads a file or asks a server; the commands room does the rest.

// What the word under the cursor is.
enum class word_kind {
    nothing,  // nothing to offer: an address, a user name, a number, a text
    files,    // a local file: the shell's own completion
    commands, // a command's word (and the topic of help)
    options,  // an option word
    logins,   // a saved login's name
    players,  // --player: mpv, ffplay or vlc (a path: files)
    actions,  // what quick-connect does: approve
    kinds,    // --kind's words, separated by commas
    folders,  // a remote folder, by its path of names (FOLDER, --in)
    entries,  // a remote folder or file (ENTRY-OR-ID)
};

struct completion_spot {
    word_kind kind = word_kind::nothing;
    command cmd = command::none; // the command typed so far
    std::string before;          // the word's text that stays before each candidate's
                                 // own part ("--kind=", "--kind=movie,")
    std::string typed;           // the text being completed, after before
    bool shelves = false;        // folders, entries: @resume and the others may be offered
    // The settings, transport and output options before the cursor with
    // their values, in order: what a remote completion uses.
    std::vector<std::string> option_words;
};

// words: what follows the program's name, dequoted, the last one the word
// under the cursor up to the cursor ("" for a word not begun).
completion_spot completion_spot_of(const std::vector<std::string> &words);

// The candidates of a spot that needs no server (commands, options,
// players, kinds; logins from the names given), each a whole word that
// begins with before + typed. None for the other kinds.
std::vector<std::string> local_candidates(const completion_spot &s,
                                          const std::vector<std::string> &logins);

// The option words the completion knows for cmd (command::none: before any
// command), for the tests that hold them to the help texts and the parser.
std::vector<std::string> completion_options(command cmd);
// The command words it offers, in the order of the help's list.
std::vector<std::string> completion_commands();

// A bash command line as its programmable completion hands it over, up to
// the cursor: the words after the program's name, dequoted as bash would
// (quotes, backslashes, $'...'), the last one the word under the cursor;
// and the dequoted part of that word which readline leaves in place (it
// replaces the text after the last unquoted one of word_breaks, or after an
// unclosed quote): each candidate goes back without it, quoted for where
// readline puts it (bash_quoted): readline's own quoting of file names
// leaves "$" and "`" as they are, and a name is the server's text.
struct bash_line {
    std::vector<std::string> words;
    std::string kept;             // the start of the last word readline keeps
    char quote = 0;               // the quote left open at the cursor: ' " or $ (for $'...')
    bool redirect_target = false; // the word under the cursor follows < or >
};
bash_line read_bash_line(std::string_view line, std::string_view word_breaks);
// s written so that bash reads it back as s inside the quote given (0: none),
// history expansion included.
std::string bash_quoted(std::string_view s, char quote);

// The exit statuses of __complete: candidates on standard output (a
// folder's ends in "/", after which no space goes); none, whatever the
// reason, with nothing written; or the shell's own file names.
constexpr int kCompleteFound = 0;
constexpr int kCompleteNone = 1;
constexpr int kCompleteFiles = 3;

} // namespace lcjelly_cli
