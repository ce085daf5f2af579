// SPDX-License-Identifier: MIT
// Command-line parsing and the help texts of the lcjelly tool (no state).
// Options may stand before or after the command; "--" ends them.
#include "tool_cmdline.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "lcrch.h"

namespace lcjelly_cli {

namespace {

struct cmd_info {
    command cmd;
    const char *name;
    size_t min_args, max_args;
};

constexpr cmd_info kCommands[] = {
    {command::validate, "validate", 0, 0}, {command::ls, "ls", 0, 1},
    {command::tree, "tree", 0, 1},         {command::stream, "stream", 1, 1},
    {command::play, "play", 1, 1},         {command::demo, "demo", 0, 0},
    {command::help, "help", 0, 1},
};

const cmd_info *find_command(std::string_view name)
{
    for (const auto &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

const char kExitCodes[] = R"(Exit status:
  0   success
  1   a local problem: a file that cannot be read, no terminal for the password
  2   bad command line
  11  credentials refused
  12  no such folder or item, an id that names a file (ls) or a folder (stream),
      or an entry without a usable id
  13  the server asks to slow down (HTTP 429)
  14  network trouble: no connection, TLS refused, a time limit, HTTP 5xx
  15  unexpected answer: not a Jellyfin/Emby server, an unreadable or too large
      answer, a folder of more than 100000 entries, a tree beyond the limits
      of "tree"
  16  not supported: an item without a media source, a transport without headers,
      a player that cannot send the header (play without --allow-token-in-url)
  17  a write was refused
  18  unusable settings
  19  the answer did not fit
)";

const char kSettingsHelp[] = R"(Settings (from a file, from flags, or both; flags win):
  --settings FILE       the settings JSON ("FullUrl", "UserName", "Password",
                        "APIKey", "DeviceId", ...)
  --server URL          the server address, e.g. https://media.example.net:8920
  --user NAME           the user to sign in as
  --password-file FILE  the password, read from FILE (one line, and a file
                        only its owner can read)
  --api-key-file FILE   an API key, read from FILE (the same rules), instead of
                        user and password
  --allow-open-secret-files
                        accept a password or API-key file that group or others
                        can read (refused otherwise, as ssh refuses open keys)
  --device-id ID        the device id the server records (default: one derived
                        from this machine and user, the same on every run)
  Without a password file or API key the password is read from standard input,
  without echo when it is a terminal. Secrets are never taken as arguments,
  nor in the address. While it holds one the tool writes no core file and
  cannot be traced by other processes.
)";

const char kNetHelp[] = R"(Transport:
  --cacert FILE         trust the certificates in FILE instead of the system's
  --insecure            do not verify the server's certificate and host name
  --connect-timeout S   seconds to establish a connection (default 10)
  --stall-timeout S     seconds without any byte moving before giving up (30)
  --timeout S           seconds for one whole request (600)
  --max-redirects N     redirects followed per request (5; 0: none)
  Proxies are taken from the environment as libcurl reads it: http_proxy,
  https_proxy (or HTTPS_PROXY), all_proxy and no_proxy (or NO_PROXY).
)";

const char kOutputHelp[] = R"(Output:
  --json                print the library's JSON answer as it is
  --help                help for the command
  --version             the versions of lcjelly, of the plug-in's interface and
                        of libcurl
)";

std::string overview()
{
    std::string s = R"(Usage: lcjelly [OPTIONS] COMMAND [ARGS]

Uses a Jellyfin (or Emby-family) server as a media source: checks an account,
lists the library, and turns an entry into a stream address for a player.

Commands:
  validate              check that the address is a Jellyfin server and that
                        the account signs in
  ls [FOLDER]           list the library views, or the folder with id FOLDER
  tree [FOLDER]         walk folders recursively and sum up their contents
  stream ENTRY-OR-ID    resolve a playable entry into a stream address and the
                        header to send with it
  play ENTRY-OR-ID      resolve it and start a player on it (mpv by default),
                        the token kept out of the player's command line
  demo                  run the commands against a built-in demo library, no
                        server needed (also what lcjelly does with no command)
  help [COMMAND]        this text, or a command's

)";
    s += kSettingsHelp;
    s += '\n';
    s += kNetHelp;
    s += '\n';
    s += kOutputHelp;
    s += '\n';
    s += kExitCodes;
    return s;
}

std::string with_common(std::string head, bool settings)
{
    if (settings) {
        head += '\n';
        head += kSettingsHelp;
        head += '\n';
        head += kNetHelp;
    }
    head += '\n';
    head += kOutputHelp;
    head += '\n';
    head += kExitCodes;
    return head;
}

// Whether an address names a user (and perhaps a password) before its host:
// an "@" in the authority, the part after "scheme://" (or from the start
// without a scheme) up to the first "/", "?" or "#".
bool has_userinfo(std::string_view url)
{
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
    return authority.find('@') != std::string_view::npos;
}

// Seconds as milliseconds; false unless a positive number.
bool seconds(const std::string &v, long *ms)
{
    errno = 0;
    char *end = nullptr;
    double d = strtod(v.c_str(), &end);
    if (errno || end == v.c_str() || *end || !(d > 0) || d > 1e7)
        return false;
    *ms = static_cast<long>(std::ceil(d * 1000));
    return true;
}

// A whole number from lo to hi.
template <typename T> bool count(const std::string &v, long long lo, long long hi, T *n)
{
    errno = 0;
    char *end = nullptr;
    long long l = strtoll(v.c_str(), &end, 10);
    if (errno || end == v.c_str() || *end || l < lo || l > hi)
        return false;
    *n = static_cast<T>(l);
    return true;
}

} // namespace

const char *package_version() { return LCJELLY_PACKAGE_VERSION; }

const char *command_name(command cmd)
{
    for (const auto &c : kCommands)
        if (c.cmd == cmd)
            return c.name;
    return "lcjelly";
}

std::string help_text(command cmd)
{
    switch (cmd) {
    case command::validate:
        return with_common(R"(Usage: lcjelly validate [OPTIONS]

Checks that the server address answers like a Jellyfin/Emby server and that
the credentials work there (an API key, or the user name and password, which
signs in). Prints the normalised address, the server's id, name and version.
)", true);
    case command::ls:
        return with_common(R"(Usage: lcjelly ls [OPTIONS] [FOLDER]

Lists the signed-in user's library views, or the folder whose id is FOLDER
(the ID column of a listing), in name order: name, kind, year, size and id.
)", true);
    case command::tree:
        return with_common(R"(Usage: lcjelly tree [OPTIONS] [FOLDER]

Walks the library views, or the folder FOLDER, and every folder below it, and
ends with a summary: folders, files and their total size. Shows its progress
on standard error when that is a terminal. With --json it prints one line per
folder, {"folder":ID,"listing":...}, and a last line {"summary":...}.

Limits (a server can invent folders without end):
  --max-depth N         levels of folders walked below the start (default 64)
  --max-folders N       folders listed (default 100000)
  --max-requests N      requests sent to the server (default 250000)
  A walk that reaches a limit stops there, prints what it has counted with
  the folder it stopped at ("stopped" in the --json summary) and exits 15.
)", true);
    case command::stream:
        return with_common(R"(Usage: lcjelly stream [OPTIONS] ENTRY-OR-ID

Resolves a playable entry into the address a player opens and the
Authorization header it must send with every request for it. ENTRY-OR-ID is
an item id (the ID column of a listing), an entry object of "ls --json", or
"-" to read the entry from standard input. The answer carries the access
token: treat it as a secret.
)", true);
    case command::play:
        return with_common(R"(Usage: lcjelly play [OPTIONS] ENTRY-OR-ID [-- PLAYER-ARGS...]

Resolves a playable entry like "stream" and starts a player on the address,
with the Authorization header and the item's name as the media title. The
player is found on PATH; its exit status is lcjelly's.

  --player P            mpv (the default), ffplay, vlc, or the path of one of
                        them (its file name must start with mpv, ffplay or vlc)
  --dry-run             print the player's command line and the file it would
                        be given, secrets masked, and start nothing
  --allow-token-in-url  for vlc, which cannot send the header: open the address
                        with the token in it (every user of the machine can read
                        a command line)
  PLAYER-ARGS           passed to the player as they are, e.g. -- --fs

The header never goes on the player's command line or into its environment:
mpv gets it in a file passed with --include=, ffplay in a concat script, each
readable only by you, in a directory of your own ($XDG_RUNTIME_DIR/lcjelly,
or lcjelly-UID under $TMPDIR or /tmp), removed when the player ends or lcjelly
is interrupted (a file left by a killed run goes on the next run). The address
the player is given, prints and shows carries no token, and the player follows
no redirect (the header would go along to whatever host it names).
)", true);
    case command::demo:
        return with_common(R"(Usage: lcjelly demo [--json]

Runs validate, ls, tree and stream against the library's scripted transport,
loaded with a small demo library (movies, a show with seasons, albums), so the
whole job can be seen without a server.
)", false);
    case command::help:
        return "Usage: lcjelly help [COMMAND]\n";
    case command::none:
        break;
    }
    return overview();
}

int exit_code(int rc)
{
    if (rc == LCRCH_OK)
        return 0;
    if (rc < 0 && rc >= LCRCH_E_BUFFER)
        return 10 - rc;
    return kExitLocal;
}

namespace {

// Flags that take no value.
bool set_flag(const std::string &name, options &o)
{
    if (name == "--json")
        o.json = true;
    else if (name == "--dry-run")
        o.play.dry_run = true;
    else if (name == "--allow-token-in-url")
        o.play.allow_token_in_url = true;
    else if (name == "--insecure")
        o.net.insecure = true;
    else if (name == "--allow-open-secret-files")
        o.settings.allow_open_secret_files = true;
    else if (name == "--help" || name == "-h")
        o.help = true;
    else if (name == "--version")
        o.version = true;
    else
        return false;
    return true;
}

constexpr const char *kValued[] = {
    "--settings",      "--server",  "--user",          "--password-file",
    "--api-key-file",  "--device-id", "--cacert",      "--connect-timeout",
    "--stall-timeout", "--timeout", "--max-redirects", "--max-depth",
    "--max-folders",   "--max-requests", "--player",
};

bool valued(const std::string &name)
{
    for (const char *k : kValued)
        if (name == k)
            return true;
    return false;
}

// Stores the value of a known valued option; a usage message when the value
// does not fit, "" when it was taken.
std::string set_value(const std::string &name, const std::string &value, options &o)
{
    settings_flags &s = o.settings;
    if (name == "--settings")
        s.file = value;
    else if (name == "--server") {
        // The address itself is never repeated: it may hold a password.
        if (has_userinfo(value))
            return "--server must not carry a user name or password (user:password@): give "
                   "--user, and --password-file or the password on standard input";
        s.server = value;
    }
    else if (name == "--user")
        s.user = value;
    else if (name == "--password-file")
        s.password_file = value;
    else if (name == "--api-key-file")
        s.api_key_file = value;
    else if (name == "--device-id")
        s.device_id = value;
    else if (name == "--cacert")
        o.net.cacert = value;
    else if (name == "--player")
        o.play.player = value;
    else if (name == "--max-redirects") {
        if (!count(value, 0, 100, &o.net.max_redirects))
            return "--max-redirects needs a whole number from 0 to 100";
    } else if (name == "--max-depth") {
        // The walk recurses once per level: the cap keeps the stack small.
        if (!count(value, 0, 1000, &o.tree.max_depth))
            return "--max-depth needs a whole number from 0 to 1000";
    } else if (name == "--max-folders" || name == "--max-requests") {
        unsigned long *target = name == "--max-folders" ? &o.tree.max_folders : &o.tree.max_requests;
        if (!count(value, 1, 1000000000, target))
            return name + " needs a whole number from 1 to 1000000000";
    } else {
        long *target = name == "--connect-timeout" ? &o.net.connect_timeout_ms
                       : name == "--stall-timeout" ? &o.net.stall_ms
                                                   : &o.net.timeout_ms;
        if (!seconds(value, target))
            return name + " needs a positive number of seconds";
    }
    return "";
}

// Reads the option at argv[*i] (and its value, which may be the next word);
// a usage message, or "" when it was taken.
std::string take_option(const std::vector<std::string> &argv, size_t *i, options &o)
{
    const std::string &a = argv[*i];
    std::string name = a, value;
    bool inline_value = false;
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inline_value = true;
    }
    if (name == "--help" || name == "-h" || name == "--version" || name == "--json" ||
        name == "--insecure" ||
        name == "--allow-open-secret-files" || name == "--dry-run" ||
        name == "--allow-token-in-url") {
        if (inline_value)
            return name + " takes no value";
        set_flag(name, o);
        return "";
    }
    if (!valued(name)) {
        if (name == "--password" || name == "--api-key")
            return name + " is not accepted: secrets are read from files (" + name +
                   "-file) or from standard input, never from the command line";
        return "unknown option '" + name + "' (see lcjelly --help)";
    }
    if (!inline_value) {
        if (*i + 1 >= argv.size())
            return name + " needs a value";
        value = argv[++*i];
    }
    if (value.empty())
        return name + " needs a non-empty value";
    return set_value(name, value, o);
}

// The checks that need the whole command line: a command, its argument
// count, the topic of help. A usage message, or "" when it stands.
std::string check_command(const cmd_info *info, options &o)
{
    if (o.version)
        return ""; // the versions, whatever else the line says
    if (!info) {
        if (o.settings.any_flag() || !o.settings.file.empty() || o.play.any_flag())
            return "no command given (see lcjelly --help)";
        // No command: the demo, or the overview when help was asked for.
        o.cmd = o.help ? command::help : command::demo;
        return "";
    }
    if (o.help)
        return "";
    if (o.cmd != command::play && (o.play.any_flag() || !o.play.player_args.empty()))
        return "--player, --dry-run, --allow-token-in-url and player arguments belong to play";
    if (o.args.size() < info->min_args || o.args.size() > info->max_args) {
        std::string want = info->max_args == 0 ? "takes no argument"
                           : info->min_args == 1 ? "needs exactly one argument"
                                                 : "takes at most one argument";
        return std::string(info->name) + " " + want + " (see lcjelly " + info->name + " --help)";
    }
    if (o.cmd == command::help && !o.args.empty() && !find_command(o.args[0]))
        return "no help for unknown command '" + o.args[0] + "'";
    return "";
}

} // namespace

parsed parse_args(const std::vector<std::string> &argv)
{
    parsed p;
    options &o = p.opt;
    const cmd_info *info = nullptr;
    bool options_done = false;
    std::string error;

    for (size_t i = 0; i < argv.size() && error.empty(); i++) {
        const std::string &a = argv[i];
        if (options_done || a == "-" || a.size() < 2 || a[0] != '-') {
            if (info) {
                // After "--", the words that follow play's entry are the player's.
                bool to_player = options_done && o.cmd == command::play && !o.args.empty();
                (to_player ? o.play.player_args : o.args).push_back(a);
            } else if ((info = find_command(a)) != nullptr) {
                o.cmd = info->cmd;
            } else {
                error = "unknown command '" + a + "' (see lcjelly --help)";
            }
        } else if (a == "--") {
            options_done = true;
        } else {
            error = take_option(argv, &i, o);
        }
    }
    if (error.empty())
        error = check_command(info, o);
    p.ok = error.empty();
    p.error = std::move(error);
    return p;
}

} // namespace lcjelly_cli
