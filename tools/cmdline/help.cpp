// SPDX-License-Identifier: MIT
// The help texts and the exit statuses of the lcjelly tool (no state). The
// overview holds everything common to the commands; a command's help holds
// what is its own and points to the overview for the rest. The manual page
// names the same options (tools.manpage holds the two together).
#include "lcrch.h"
#include "tool_cmdline.h"

namespace lcjelly_cli {

namespace {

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
                        "APIKey", "DeviceId", ...); a file that holds a
                        password or key must be readable by its owner alone
  --server URL          the server address, e.g. https://media.example.net:8920;
                        a bare host (media.local, [::1], media.local/jf) means
                        http on Jellyfin's port, http://media.local:8096
  --user NAME           the user to sign in as
  --password-file FILE  the password, read from FILE (one line, and a file
                        only its owner can read)
  --api-key-file FILE   an API key, read from FILE (the same rules), instead of
                        user and password
  --allow-open-secret-files
                        accept a password, API-key or settings file that group
                        or others can read (refused otherwise, as ssh refuses
                        open keys)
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

// What every command's help ends with: where the rest is.
const char kSeeOverview[] = R"(
Settings (--server, --user, --password-file, --settings, ...), transport
options (--cacert, --insecure, time limits, proxies), --json and the exit
statuses: see lcjelly --help.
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

} // namespace

std::string help_text(command cmd)
{
    switch (cmd) {
    case command::validate:
        return std::string(R"(Usage: lcjelly validate [OPTIONS]

Checks that the server address answers like a Jellyfin/Emby server and that
the credentials work there (an API key, or the user name and password, which
signs in). Prints the normalised address, the server's id, name and version.
)") + kSeeOverview;
    case command::ls:
        return std::string(R"(Usage: lcjelly ls [OPTIONS] [FOLDER]

Lists the signed-in user's library views, or the folder whose id is FOLDER
(the ID column of a listing), in the order the server gives them: name, kind,
year, size and id.
)") + kSeeOverview;
    case command::tree:
        return std::string(R"(Usage: lcjelly tree [OPTIONS] [FOLDER]

Walks the library views, or the folder FOLDER, and every folder below it, and
ends with a summary: folders, files and their total size. Shows its progress
on standard error when that is a terminal. With --json it prints one line per
folder, {"folder":ID,"listing":...}, and a last line {"summary":...}.

  --max-depth N         walk N levels of folders below the start and no
                        deeper (like tree -L); the summary says how many
                        folders it did not enter ("pruned" in the --json
                        summary)
  --max-folders N       folders listed (default 100000)
  --max-requests N      requests sent to the server (default 250000)
  A server can invent folders without end: without --max-depth the walk goes
  at most 64 levels deep. A walk that reaches that bound, --max-folders or
  --max-requests stops there, prints what it has counted with the folder it
  stopped at ("stopped" in the --json summary) and exits 15.
)") + kSeeOverview;
    case command::stream:
        return std::string(R"(Usage: lcjelly stream [OPTIONS] ENTRY-OR-ID

Resolves a playable entry into the address a player opens and the
Authorization header it must send with every request for it. ENTRY-OR-ID is
an item id (the ID column of a listing), an entry object of "ls --json", or
"-" to read the entry from standard input. The answer carries the access
token: treat it as a secret.
)") + kSeeOverview;
    case command::play:
        return std::string(R"(Usage: lcjelly play [OPTIONS] ENTRY-OR-ID [-- PLAYER-ARGS...]

Resolves a playable entry like "stream" and starts a player on the address,
with the Authorization header and the item's name as the media title. The
player is found on PATH; its exit status is lcjelly's.

  --player P            mpv (the default), ffplay, vlc, or the path of one of
                        them (its file name must start with mpv, ffplay or vlc)
  --dry-run             print the player's command line and the file it would
                        be given, secrets masked, and start nothing (no player
                        needs to be installed)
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
)") + kSeeOverview;
    case command::demo:
        return R"(Usage: lcjelly demo [--json]

Runs validate, ls, tree and stream against the library's scripted transport,
loaded with a small demo library (movies, a show with seasons, albums), so the
whole job can be seen without a server. It takes no settings or transport
options.

  --json                print the library's JSON answers as they are

Exit status: 0, or 1 when the output cannot be written.
)";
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

} // namespace lcjelly_cli
