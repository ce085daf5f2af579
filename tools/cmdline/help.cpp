// SPDX-License-Identifier: MIT
// The help texts and the exit statuses of the lcjelly tool (no state). The
// overview holds everything common to the commands; a command's help holds
// what is its own and points to the overview for the rest. The manual page
// names the same options (tools.manpage holds the two together).
#include "lcrch.h"
#include "tool_cmdline.h"

namespace lcjelly_cli {

namespace {

// The statuses 11 to 19 are the library's error codes turned round by exit_code() (10 - rc), so
// their order here follows the library's numbering: -1 is 11, -9 is 19. A code that moves there
// moves its row here. The 128+N row does not come from exit_code(): it is the shell's convention
// for signals, and Ctrl-C is signal 2, hence 130. The text ends in a newline, because overview()
// appends it last and adds nothing after it.
const char kExitCodes[] = R"(Exit status:
  0   success
  1   a local problem: a file that cannot be read, no terminal for the password
  2   bad command line
  11  credentials refused (a saved login's too: run lcjelly login again)
  12  no such folder or item, an id that names a file (ls) or a folder (stream),
      an entry without a usable id, a name in a path that matches no entry or
      several, a Quick Connect code or request that is unknown or expired
  13  the server asks to slow down (HTTP 429)
  14  network trouble: no connection, TLS refused, a time limit, HTTP 5xx
  15  unexpected answer: not a Jellyfin/Emby server (HTTP 404 or a web page at
      the first request), an unreadable or too large answer, a folder of more
      than 100000 entries, a tree or a path beyond the limits of "tree"
  16  not supported: an item without a media source, a transport without headers,
      a player that cannot send the header (play without --allow-token-in-url),
      a server without Quick Connect or with it turned off
  17  a write was refused
  18  unusable settings (the message names the flag, the settings file's key
      or the saved login that set the value)
  19  the answer did not fit
  128+N  stopped by signal N while waiting for a Quick Connect approval (130:
      Ctrl-C)

When a request fails, a next step follows the message where there is one
(--cacert for a certificate this system does not trust, http:// or https://
for the other scheme, ca-certificates for a missing CA store, the port and
base path for an address where no server answers).
)";

// The paragraph on saved logins holds a rule as well as a description: the six options it names
// are those that keep a saved login from being used. A new settings option has to be weighed
// against that list, and the help of login and logins speaks of the same set as "the settings
// options". --allow-open-secret-files and the transport options are not in it, so they go together
// with --login.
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
                        from this machine and user, the same on every run; a
                        saved login keeps a device id of its own)
  --login NAME          use the saved login NAME (see lcjelly login --help)
  With none of --server, --settings, --user, --password-file, --api-key-file and
  --device-id, a command uses a saved login: --login NAME, else the one called
  default, else the only one. --login goes with none of them: a saved token is
  sent to its own server alone.
  Without a password file or API key the password is read from standard input,
  without echo when it is a terminal. Secrets are never taken as arguments,
  nor in the address. While it holds one the tool writes no core file and
  cannot be traced by other processes.
)";

// The defaults in brackets are plain text, not taken from constants, so a changed default has to
// be changed here by hand. The completion's kOptions offers these options to login and logout too,
// and lists every one of them but --insecure as taking a value, which agrees with the FILE, S and
// N placeholders.
const char kNetHelp[] = R"(Transport:
  --cacert FILE         trust the PEM certificates in FILE instead of the
                        system's (a self-signed server's own will do)
  --insecure            do not verify the server's certificate and host name
  --connect-timeout S   seconds to establish a connection (default 10)
  --stall-timeout S     seconds without any byte moving before giving up (30)
  --timeout S           seconds for one whole request (600)
  --max-redirects N     redirects followed per request (5; 0: none)
  Proxies are taken from the environment as libcurl reads it: http_proxy,
  https_proxy (or HTTPS_PROXY), all_proxy and no_proxy (or NO_PROXY).
)";

// These options do not all reach equally far. In the completion's kOptions, --help goes with every
// command, --version only before one, and --json also with logins and demo, whose own help
// therefore describes it again.
const char kOutputHelp[] = R"(Output:
  --json                print the library's JSON answer as it is
  --verbose             say on standard error which id a path resolved to
  --help                help for the command
  --version             the versions of lcjelly, of the plug-in's interface and
                        of libcurl
)";

const char kPathsHelp[] = R"--(Paths (FOLDER, ENTRY-OR-ID and search --in):
  A folder or an entry is named by its id (the ID column of a listing) or by
  its path of names from the top, as listings show them: Movies/Sintel,
  "Music/Low Tide/02 Paper Boats". At each level the name is matched exactly,
  else as "Name (Year)" against an entry of that year, else ignoring letter
  case when one entry alone matches so; a folder may end in "/". A "/" in a
  server's name is listed as U+2215: type it as \/ (and a backslash as \\).
  An argument without "/" that passes as an item id is an id; path:NAME makes
  it a name (path:1984), id:ID an id. Each level costs one listing of its
  folder (a folder of 100000 entries takes 201 requests); the listings count
  toward --max-folders and --max-requests (see lcjelly tree --help). A name
  that matches no entry, or several (they are listed), exits 12.
)--";

// What every command's help ends with: where the rest is.
const char kSeeOverview[] = R"(
Settings (--server, --user, --password-file, --settings, ...), transport
options (--cacert, --insecure, time limits, proxies), paths of names, --json,
--verbose and the exit statuses: see lcjelly --help.
)";

// Builds the text for the line without a command, and help_text() falls back to it. The shared
// blocks are constants of their own so that they appear once, here, while the commands' help
// refers to them through kSeeOverview. A new command needs a row in the list below, a case in
// help_text() and an entry in the completion's kCommandWords, which keeps the same order as this
// list.
std::string overview()
{
    // The literal ends with an empty line, so the settings block can follow it directly; the later
    // blocks need a newline put between them. The row for doctor names the same seven checks as
    // that command's own help, so a check added or renamed touches both.
    std::string s = R"(Usage: lcjelly [OPTIONS] COMMAND [ARGS]

Uses a Jellyfin (or Emby-family) server as a media source: checks an account,
lists the library, and turns an entry into a stream address for a player.

Commands:
  validate              check that the address is a Jellyfin server and that
                        the account signs in
  ls [FOLDER]           list the library views, or the folder FOLDER (an id
                        or a path of names, Movies/)
  tree [FOLDER]         walk folders recursively and sum up their contents
  stream ENTRY-OR-ID    resolve a playable entry into a stream address and the
                        header to send with it
  play ENTRY-OR-ID      resolve it and start a player on it (mpv by default),
                        the token kept out of the player's command line
  search TEXT           find entries by name, anywhere in the library or below
                        a folder
  demo                  run the commands against a built-in demo library, no
                        server needed (also what lcjelly does with no command)
  help [COMMAND]        this text, or a command's
  login                 sign in once with --server and --user and save the
                        login (the token, never the password): later commands
                        need no flags
  logins                list the saved logins
  logout [NAME]         revoke a saved login's token and remove the login
  quick-connect approve CODE
                        approve the Quick Connect code another device shows,
                        as the signed-in user (login --quick-connect signs
                        this one in that way)
  doctor                check an address step by step (address, connection,
                        TLS, server, round trip, account, playback) and say
                        what to do about the first thing wrong

)";
    s += kSettingsHelp;
    // Each block ends its last line itself, so this one character makes the empty line between two
    // blocks. A block without its final newline would run up against the next heading with no gap.
    s += '\n';
    s += kNetHelp;
    s += '\n';
    s += kOutputHelp;
    s += '\n';
    s += kPathsHelp;
    s += '\n';
    // Last and without a newline after it: the block closes its own last line, and one more would
    // leave an empty line at the end of the output.
    s += kExitCodes;
    return s;
}

} // namespace

// Returns the whole text as a new string, ready to print, and prints nothing itself. The commands'
// texts end in a newline and kSeeOverview begins with one, which makes the empty line before the
// closing pointer. The cases wrap their literal in std::string because two character arrays cannot
// be joined with +.
std::string help_text(command cmd)
{
    // There is no default case, so a compiler that checks switches over enumerations can report a
    // command added without a help text. At run time such a command would leave the switch and get
    // the overview.
    switch (cmd) {
    case command::validate:
        return std::string(R"(Usage: lcjelly validate [OPTIONS]

Checks that the server address answers like a Jellyfin/Emby server and that
the credentials work there (an API key, or the user name and password, which
signs in). Prints the normalised address, the server's id, name and version.
)") + kSeeOverview;
    // FOLDER is optional: without it the command lists the views, the top level that paths of
    // names start from. An id that names a file instead of a folder is exit status 12 in the
    // shared table.
    case command::ls:
        return std::string(R"(Usage: lcjelly ls [OPTIONS] [FOLDER]

Lists the signed-in user's library views, or the folder FOLDER, in the order
the server gives them: name, kind, year, size and id. FOLDER is an id (the ID
column of a listing) or a path of names, "lcjelly ls Movies/".
)") + kSeeOverview;
    // The limits appear here as plain text (64 levels, 100000 folders, 250000 requests) and have
    // to be kept equal to the values the walk uses. The distinction between "pruned" and "stopped"
    // matters to scripts: folders left out by --max-depth were left out on request, while a walk
    // that hits a bound is incomplete and exits 15. The --json output is one object per line, not
    // a single document, so a reader has to parse it line by line.
    case command::tree:
        return std::string(R"(Usage: lcjelly tree [OPTIONS] [FOLDER]

Walks the library views, or the folder FOLDER (an id or a path of names), and
every folder below it, and ends with a summary: folders, files and their total size. Shows its progress
on standard error when that is a terminal. With --json it prints one line per
folder, {"folder":ID,"listing":...}, and a last line {"summary":...}.

  --max-depth N         enter N levels of folders below the start and no
                        deeper (0 lists the start alone, as tree -L 1 does);
                        the summary says how many folders it did not enter
                        ("pruned" in the --json summary)
  --max-folders N       folders listed (default 100000)
  --max-requests N      requests sent to the server (default 250000)
  A server can invent folders without end: without --max-depth the walk goes
  at most 64 levels deep. A walk that reaches that bound, --max-folders or
  --max-requests stops there, prints what it has counted with the folder it
  stopped at ("stopped" in the --json summary) and exits 15.
)") + kSeeOverview;
    // The longer raw string delimiter is needed here as well: "Movies/Sintel (2010)" holds a
    // bracket followed by a quote, which would end a plain literal. The lone "-" for standard
    // input counts as an argument, not an option; completion_spot_of() keeps to this by treating
    // only words longer than one character as options.
    case command::stream:
        return std::string(R"--(Usage: lcjelly stream [OPTIONS] ENTRY-OR-ID

Resolves a playable entry into the address a player opens and the
Authorization header it must send with every request for it, with the run
time, your resume point, the poster's address and a line per external
subtitle (send the subtitles' addresses the same header). ENTRY-OR-ID is an
item id (the ID column of a listing or a search), a path of names
("Movies/Sintel", "Movies/Sintel (2010)"), an entry object of "ls --json" or
"search --json", or "-" to read the entry from standard input. The answer
carries the access token: treat it as a secret.
)--") + kSeeOverview;
    // The "--" in the usage line separates lcjelly's options from the player's. The completion
    // follows it: in "play Movies/Sintel -- " the next word is completed as a file, and without
    // the "--" as one of play's options. The three player names are also written out in
    // local_candidates(), and a --player value with a "/" in it is completed as a path, so another
    // player means changes in both places.
    case command::play:
        return std::string(R"(Usage: lcjelly play [OPTIONS] ENTRY-OR-ID [-- PLAYER-ARGS...]

Resolves a playable entry like "stream" (an id, a path of names, an entry
object or "-") and starts a player on the address, with the Authorization
header and the item's name as the media title. The player is found on PATH;
its exit status is lcjelly's. mpv also gets the item's external subtitles,
titled, with the server's default (else forced) track selected; ffplay gets
the run time, so that it can seek.

  --player P            mpv (the default), ffplay, vlc, or the path of one of
                        them (its file name must start with mpv, ffplay or vlc)
  --resume              start where you stopped, the server's resume point
                        (given as mpv --start, ffplay -ss, vlc --start-time)
  --no-subtitles        do not hand the external subtitles to mpv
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
is interrupted (a file left by a killed run goes on the next run). The
addresses the player is given, prints and shows (the subtitles' too) carry no
token, and the player follows no redirect (the header would go along to
whatever host it names).
)") + kSeeOverview;
    // The one command with options whose help does not end in kSeeOverview: the settings and
    // transport options that text points to do not apply to the demo. That is why it states its
    // own exit statuses, and a bare literal is enough since nothing is joined to it.
    case command::demo:
        return R"(Usage: lcjelly demo [--json]

Runs validate, ls, tree and stream against the library's scripted transport,
loaded with a small demo library (movies, a show with seasons, albums), so the
whole job can be seen without a server. It takes no settings or transport
options.

  --json                print the library's JSON answers as they are

Exit status: 0, or 1 when the output cannot be written.
)";
    // The kinds are listed by hand, while the completion takes them from kind_words(); a new kind
    // has to be added to this text too. The list is separated by commas because --kind accepts
    // several at once, and the completion works on the part after the last comma: for "movie,se"
    // it keeps "movie," and offers the kinds that start with "se".
    case command::search:
        return std::string(R"(Usage: lcjelly search [OPTIONS] TEXT

Asks the server for the entries whose names hold TEXT, in its order of
relevance, and lists them like ls with an IN column: the series or album each
belongs to. A hit's ID goes to stream or play as it is; with --json the answer
is the library's, each entry with one member more, "in", and an entry of it
can be handed to "stream -".

  --in FOLDER           search below FOLDER only (an id or a path of names)
  --kind K[,K...]       only entries of these kinds: movie, series, season,
                        episode, video, musicvideo, trailer, audio, album,
                        artist, audiobook, book, photo, photoalbum, boxset,
                        playlist, folder
  --limit N             at most N hits, from 1 to 1000 (default 100)
)") + kSeeOverview;
    // The order of the checks is part of the contract, since the exit status is that of the first
    // one that failed. With a failed TLS check and a failed account check, the TLS status is the
    // one returned. Warnings do not count, so a script that wants them has to read the --json
    // output. The statuses are those of the shared table, told again in terms of the checks.
    case command::doctor:
        return std::string(R"(Usage: lcjelly doctor [OPTIONS] [--item ENTRY-OR-ID]

Says what is wrong with a server address, in seven checks of one line each,
in this order: the address itself, reaching it (name and connection, with
their times), TLS (the certificate, its expiry), the server
(/System/Info/Public: Jellyfin or Emby, a supported release, or a web page,
a 404, a redirect), the round trip (the median of five requests, and what it
means for a big folder), the account (signed in, the views it sees, Quick
Connect) and playback (a range request on the first playable item, and which
forms of the token the stream address takes). Each line starts with ok,
warning, failed or skipped; anything not ok says the next step. It only
reads: it signs in only when credentials are given (--user, --api-key-file,
a settings file or a saved login), and prints no secret.

  --item ENTRY-OR-ID    the entry the playback check plays (an id or a path of
                        names), instead of the first playable one of the
                        first view
  --json                print {"checks":[{"name","status","found","values",
                        "advice"}, ...],"exit":N} (see lcjelly(1))

Exit status: 0 when no check failed (warnings included), else the status of
the first check that failed: 15 when the address is no usable Jellyfin or
Emby server, 14 for network trouble, 11 for refused credentials or an account
without a library, 12 when nothing can be played, 18 for settings refused.
)") + kSeeOverview;
    // Only the usage line; the full overview is what command::none returns.
    case command::help:
        return "Usage: lcjelly help [COMMAND]\n";
    // --quick-connect here is an option of login, on the device that wants to sign in; the command
    // quick-connect is the other half, run where a user is signed in already. The two usage lines
    // show that the forms exclude each other's input: the first needs --user, the second takes
    // none. Status 130 for Ctrl-C is 128 + 2 from the shared table.
    case command::login:
        return std::string(R"(Usage: lcjelly login --server URL --user NAME [--password-file FILE]
                    [--name LOGIN]
       lcjelly login --quick-connect --server URL [--name LOGIN]

Signs in once and saves the login: the token the server issues, the user and
the server, never the password. Later commands given none of the settings
options use it, so they need no password. The password is asked for, or read
from --password-file as for any command. Each login gets a device id of its
own, so that signing in elsewhere, or a second login to the same server, does
not end it. Prints "Signed in as USER on SERVER (VERSION); saved as LOGIN".

  --server URL          the server address (see lcjelly --help)
  --user NAME           the user to sign in as
  --password-file FILE  the password, read from FILE
  --name LOGIN          the name to save the login under (default: default);
                        1 to 64 letters, digits, '.', '_' or '-', not starting
                        with '.'. A login saved under that name before is
                        replaced, and its token revoked first.
  --quick-connect       sign in without a password (Jellyfin 10.8 and later):
                        lcjelly prints a code to type in a signed-in Jellyfin
                        app, under Settings > Quick Connect (or to approve
                        with lcjelly quick-connect approve CODE where lcjelly
                        is signed in), and waits, showing the minutes waited,
                        until it is approved: ten minutes at most, less when
                        the server forgets the code sooner (exit 12). Ctrl-C
                        stops the wait and saves nothing (exit 130). A
                        server without Quick Connect, or with it turned off,
                        exits 16.

The login is the file $XDG_CONFIG_HOME/lcjelly/logins/LOGIN.json (or
~/.config/lcjelly/logins/LOGIN.json), mode 0600 in folders of mode 0700, the
user's own; a login file group or others can read, or another user owns, is
refused. The token in it opens the account on that server until it is
revoked: by lcjelly logout, or in the server's dashboard (Devices).
)") + kSeeOverview;
    // The word approve is the command's first argument, not an option, and CODE the second. The
    // completion counts them the same way: it offers approve at the first place and nothing at the
    // second, where only the other device knows the answer.
    case command::quick_connect:
        return std::string(R"(Usage: lcjelly quick-connect approve CODE

Approves the Quick Connect code another device shows (a TV, a phone, or
lcjelly login --quick-connect elsewhere), as the user the settings sign in as:
a saved login, or --server with --user and the password. That device then
gets a token of its own for this user; no password is typed there. The code is
what the device shows, six digits on today's servers. Prints "Approved: the
device that shows CODE can finish signing in now".

  --json                print the library's answer, {}

A code the server does not know, or no longer, exits 12; a server without
Quick Connect, or with it turned off, exits 16; an API key cannot approve
(exit 18): a code is approved as a user.
)") + kSeeOverview;
    // The rule for choosing a login (the one called default, else the only one) is also told in
    // kSettingsHelp and under logout, and the three have to agree.
    case command::logins:
        return std::string(R"(Usage: lcjelly logins [--json]

Lists the saved logins: name, user, server and address; never a token. A
command without settings options uses the login called default, else the
only one; --login NAME chooses another.

  --json                print {"logins":[{"name","user","server","address"}]}
)") + kSeeOverview;
    // The removal and the exit status are separate matters: a status other than 0 can mean that
    // the login is gone here while its token still works at the server. A script must not read
    // status 14 as a reason to expect the login still in place.
    case command::logout:
        return std::string(R"(Usage: lcjelly logout [NAME]

Revokes the saved login NAME's token at its server and removes the login
(without NAME: the login a command would use, default or the only one). When
the server cannot be reached, or does not revoke the token, the login is
removed all the same and the token stays valid until it is revoked in the
server's dashboard; the exit status then says why (14: network trouble).
)") + kSeeOverview;
    // Listed by name, though it does nothing but leave the switch, so that every command has its
    // case and the overview is a deliberate answer for a line without a command.
    case command::none:
        break;
    }
    return overview();
}

// Maps a library result to the process's exit status, in step with the table in kExitCodes. The
// offset of 10 keeps the library's errors clear of the low numbers, where 1 and 2 stand for a
// local problem and a bad command line.
int exit_code(int rc)
{
    if (rc == LCRCH_OK)
        return 0;
    // Subtracting a negative code adds its size: -1 gives 11 and -4 gives 14. LCRCH_E_BUFFER is
    // the lowest code accepted. The bound keeps an unexpected value from giving a status the table
    // does not list, or one that no longer fits the eight bits a parent process normally sees.
    if (rc < 0 && rc >= LCRCH_E_BUFFER)
        return 10 - rc;
    // Reached by positive values and by codes below LCRCH_E_BUFFER. If the library gains an error
    // beyond that one, it is reported as a local problem until the bound above and the table are
    // extended.
    return kExitLocal;
}

} // namespace lcjelly_cli
