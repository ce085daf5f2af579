// SPDX-License-Identifier: MIT
// Command-line parsing of the lcjelly tool (no state); the help texts are
// help.cpp's.
// Options may stand before or after the command; "--" ends them.
#include "tool_cmdline.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string_view>


namespace lcjelly_cli {

namespace {

// Turns the words of a command line into a command and its options, or into one usage message.
// parse_args walks the words once, from left to right: take_option handles options and hands their
// values to set_value, while the other words become the command, its arguments or the player's
// arguments. Only when that walk succeeds does check_command judge the line as a whole, ending in
// check_logins. The helpers fill one options object and report by string, where an empty one means
// accepted, and the first message ends the work. The command table supplies names, lookup and
// argument counts alike.
struct cmd_info {
    command cmd;
    const char *name;
    // Both bounds are inclusive and count the words after the command's name.
    size_t min_args, max_args;
};

// check_command words its count message for the bounds 0-0, 0-1 and 1-1 only; quick-connect's 2-2
// is caught by a check of its own before that. A command with other bounds needs new wording
// there.
constexpr cmd_info kCommands[] = {
    {command::validate, "validate", 0, 0}, {command::ls, "ls", 0, 1},
    {command::tree, "tree", 0, 1},         {command::stream, "stream", 1, 1},
    {command::play, "play", 1, 1},         {command::demo, "demo", 0, 0},
    {command::help, "help", 0, 1},
    // Saved logins.
    {command::login, "login", 0, 0},       {command::logins, "logins", 0, 0},
    {command::logout, "logout", 0, 1},
    {command::search, "search", 1, 1},
    // Quick Connect: "quick-connect approve CODE".
    {command::quick_connect, "quick-connect", 2, 2},
    // What is wrong with an address.
    {command::doctor, "doctor", 0, 0},
};

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid for the whole run; null means no such command.
const cmd_info *find_command(std::string_view name)
{
    for (const auto &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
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
    // strtod reports a range error through errno but never clears it, so an old error would
    // otherwise reject a good value.
    errno = 0;
    char *end = nullptr;
    double d = strtod(v.c_str(), &end);
    // Written as !(d > 0) so that NaN is refused too; d > 1e7 also refuses infinity. *end rejects
    // trailing text such as "5s".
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

std::string server_address(const std::string &value)
{
    if (value.find("://") != std::string::npos)
        return value;
    size_t end = value.find_first_of("/?#");
    std::string_view authority = std::string_view(value).substr(0, end);
    size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 address. In "[::1]" the last colon comes before
    // the "]", so there is no port and 8096 is added; in "[::1]:80" it comes after, so the value
    // stays. Testing colon first also keeps authority[0] away from an empty authority.
    bool port = colon != std::string_view::npos &&
                (authority[0] != '[' || authority.rfind(']') < colon);
    if (port || authority.empty())
        return value; // the library reads host:port as http, and judges the rest
    std::string out = "http://" + std::string(authority) + ":8096";
    if (end != std::string::npos)
        out += value.substr(end);
    return out;
}

command command_named(const std::string &word)
{
    const cmd_info *c = find_command(word);
    return c ? c->cmd : command::none;
}

bool login_name_ok(const std::string &name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    // The ranges are spelled out, so the locale has no say, and bytes of 0x80 and above fail. "/"
    // fails as well. kLoginNameRule states this rule to the user and must change along with it.
    for (unsigned char ch : name)
        if (!(ch >= 'a' && ch <= 'z') && !(ch >= 'A' && ch <= 'Z') && !(ch >= '0' && ch <= '9') &&
            ch != '.' && ch != '_' && ch != '-')
            return false;
    return true;
}

const char *command_name(command cmd)
{
    for (const auto &c : kCommands)
        if (c.cmd == cmd)
            return c.name;
    // Reached for a value that has no row in the table, such as command::none.
    return "lcjelly";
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
    else if (name == "--resume")
        o.play.resume = true;
    else if (name == "--no-subtitles")
        o.play.no_subtitles = true;
    else if (name == "--insecure")
        o.net.insecure = true;
    else if (name == "--allow-open-secret-files")
        o.settings.allow_open_secret_files = true;
    else if (name == "--help" || name == "-h")
        o.help = true;
    else if (name == "--version")
        o.version = true;
    else if (name == "--verbose")
        o.verbose = true;
    else if (name == "--quick-connect")
        o.settings.quick_connect = true;
    else
        return false;
    return true;
}

// Each name here needs its own branch in set_value or set_search_value: the last branch of
// set_value takes whatever is left for a timeout, and that of set_search_value takes it for
// --kind.
constexpr const char *kValued[] = {
    "--settings",      "--server",  "--user",          "--password-file",
    "--api-key-file",  "--device-id", "--cacert",      "--connect-timeout",
    "--stall-timeout", "--timeout", "--max-redirects", "--max-depth",
    "--max-folders",   "--max-requests", "--player",
    "--in",            "--kind",         "--limit",
    "--login",         "--name",
    "--item",
};

bool valued(const std::string &name)
{
    for (const char *k : kValued)
        if (name == k)
            return true;
    return false;
}

// The values of search's options: a folder, kind words separated by commas
// (each mapped to the server's kind, repeats allowed), a number of hits.
std::string set_search_value(const std::string &name, const std::string &value, search_flags &s)
{
    if (name == "--in") {
        s.in = value;
    } else if (name == "--limit") {
        if (!count(value, 1, 1000, &s.limit))
            return "--limit needs a whole number from 1 to 1000";
        // Keeps a limit given on the line distinguishable from a default of the same number.
        s.limit_given = true;
    } else {
        // The bound is <= so that a trailing comma yields an empty word, which goes through the
        // same lookup. For "a," the words are "a" (0 to 1) and "" (2 to 2), then from is 3 and the
        // loop ends. min turns "no more commas" into the end of the value.
        for (size_t from = 0; from <= value.size();) {
            size_t to = std::min(value.find(',', from), value.size());
            std::string_view word = std::string_view(value).substr(from, to - from);
            const char *kind = server_kind(word);
            if (!kind)
                return "unknown kind '" + std::string(word) + "' for --kind (known: " +
                       kind_words() + ")";
            // Appended, so a second --kind adds to the first, whereas the other valued options
            // overwrite what an earlier use stored.
            s.kinds.push_back(kind);
            from = to + 1;
        }
    }
    return "";
}
constexpr const char kLoginNameRule[] =
    "a login's name is 1 to 64 letters, digits, '.', '_' or '-', not starting with '.'";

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
        s.server = server_address(value);
    }
    else if (name == "--user")
        s.user = value;
    else if (name == "--password-file")
        s.password_file = value;
    else if (name == "--api-key-file")
        s.api_key_file = value;
    else if (name == "--device-id")
        s.device_id = value;
    else if (name == "--login" || name == "--name") {
        if (!login_name_ok(value))
            return kLoginNameRule;
        (name == "--login" ? s.login : s.save_as) = value;
    }
    else if (name == "--cacert")
        o.net.cacert = value;
    else if (name == "--player")
        o.play.player = value;
    else if (name == "--in" || name == "--kind" || name == "--limit")
        return set_search_value(name, value, o.search);
    else if (name == "--item")
        o.doctor.item = value;
    else if (name == "--max-redirects") {
        if (!count(value, 0, 100, &o.net.max_redirects))
            return "--max-redirects needs a whole number from 0 to 100";
    } else if (name == "--max-depth") {
        // The walk recurses once per level: the cap keeps the stack small.
        if (!count(value, 0, 1000, &o.tree.max_depth))
            return "--max-depth needs a whole number from 0 to 1000";
        o.tree.depth_given = true;
    } else if (name == "--max-folders" || name == "--max-requests") {
        unsigned long *target = name == "--max-folders" ? &o.tree.max_folders : &o.tree.max_requests;
        if (!count(value, 1, 1000000000, target))
            return name + " needs a whole number from 1 to 1000000000";
    } else {
        // What remains here is --connect-timeout, --stall-timeout or --timeout, the last being the
        // fallback.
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
        name == "--insecure" || name == "--verbose" ||
        name == "--allow-open-secret-files" || name == "--dry-run" ||
        name == "--allow-token-in-url" || name == "--resume" || name == "--no-subtitles" ||
        name == "--quick-connect") {
        if (inline_value)
            return name + " takes no value";
        set_flag(name, o);
        return "";
    }
    if (!valued(name)) {
        // name was already cut at the "=", so a secret typed as "--password=..." is not repeated
        // in the message.
        if (name == "--password" || name == "--api-key")
            return name + " is not accepted: secrets are read from files (" + name +
                   "-file) or from standard input, never from the command line";
        return "unknown option '" + name + "' (see lcjelly --help)";
    }
    if (!inline_value) {
        if (*i + 1 >= argv.size())
            return name + " needs a value";
        // Advances the caller's index, or parse_args would read the value again as a word of its
        // own. The next word is taken whatever it looks like: "--user --json" sets the user to
        // "--json".
        value = argv[++*i];
    }
    // Covers both "--user=" and an empty next word, so set_value can count on a non-empty value.
    if (value.empty())
        return name + " needs a non-empty value";
    return set_value(name, value, o);
}

// What saved logins ask of a command line. A saved token goes to the
// server it was issued by and to no other: nothing on the line may name
// another server or other credentials beside it.
std::string check_logins(options &o)
{
    const settings_flags &s = o.settings;
    if (!s.save_as.empty() && o.cmd != command::login)
        return "--name belongs to login (the name it saves the login under)";
    if (s.quick_connect && o.cmd != command::login)
        return "--quick-connect belongs to login (to approve another device's code: lcjelly "
               "quick-connect approve CODE)";
    switch (o.cmd) {
    case command::login:
        if (!s.login.empty())
            return "login saves under --name NAME; --login chooses a saved login for other commands";
        // Must come before the password login's checks, which demand a --user that this way of
        // signing in refuses.
        if (s.quick_connect) {
            if (!s.user.empty() || !s.password_file.empty())
                return "login --quick-connect signs in by a code approved in another app: "
                       "--user and --password-file do not apply";
            if (!s.file.empty() || !s.api_key_file.empty() || !s.device_id.empty())
                return "login --quick-connect takes --server URL and --name: --settings, "
                       "--api-key-file and --device-id do not apply (each login makes a device "
                       "id of its own)";
            if (s.server.empty())
                return "login --quick-connect needs --server URL (see lcjelly login --help)";
            if (o.json)
                return "--json does not apply to login";
            return "";
        }
        if (!s.file.empty() || !s.api_key_file.empty() || !s.device_id.empty())
            return "login signs in with --server, --user and the password: --settings, "
                   "--api-key-file and --device-id do not apply (each login makes a device id "
                   "of its own)";
        if (s.server.empty() || s.user.empty())
            return "login needs --server URL and --user NAME (see lcjelly login --help)";
        if (o.json)
            return "--json does not apply to login";
        return "";
    case command::logins:
        if (s.names_server() || !s.login.empty())
            return "logins lists the saved logins: it takes no settings options";
        return "";
    case command::logout:
        if (s.names_server())
            return "logout revokes a saved login's token at its own server: it takes the "
                   "login's name, no settings options";
        if (!o.args.empty()) {
            if (!s.login.empty())
                return "logout takes the login's name once: as NAME or as --login NAME";
            // A name given as --login was checked in set_value; one given as a plain argument has
            // not been checked yet.
            if (!login_name_ok(o.args[0]))
                return kLoginNameRule;
            // Both spellings end up in settings.login, so later code has one place to look. With
            // neither given it stays empty.
            o.settings.login = o.args[0];
        }
        if (o.json)
            return "--json does not apply to logout";
        return "";
    // Covers every command not named above: a saved login and settings that name a server exclude
    // each other.
    default:
        if (!s.login.empty() && s.names_server())
            return "--login cannot go with --server, --settings, --user, --password-file, "
                   "--api-key-file or --device-id: a saved login's token goes to its own "
                   "server alone";
        return "";
    }
}

// The checks that need the whole command line: a command, its argument
// count, the topic of help. A usage message, or "" when it stands.
std::string check_command(const cmd_info *info, options &o)
{
    if (o.version)
        return ""; // the versions, whatever else the line says
    if (!info) {
        // Options tied to a server, a login or one command make no sense without a command, so
        // they are an error here instead of quietly starting the demo. Others, such as --json,
        // still let it start.
        if (o.settings.names_server() || !o.settings.login.empty() ||
            !o.settings.save_as.empty() || o.settings.quick_connect || o.play.any_flag() ||
            o.search.any_flag() || o.doctor.any_flag())
            return "no command given (see lcjelly --help)";
        // No command: the demo, or the overview when help was asked for.
        o.cmd = o.help ? command::help : command::demo;
        return "";
    }
    // Comes before the count checks, so "lcjelly stream --help" is accepted although stream's
    // argument is missing; o.cmd still tells whose help is wanted.
    if (o.help)
        return "";
    if (o.cmd != command::play && (o.play.any_flag() || !o.play.player_args.empty()))
        return "--player, --dry-run, --resume, --no-subtitles, --allow-token-in-url and player "
               "arguments belong to play";
    if (o.cmd != command::search && o.search.any_flag())
        return "--in, --kind and --limit belong to search";
    // Tested before the general count check, whose wording has no form for two arguments.
    if (o.cmd == command::quick_connect && (o.args.size() != 2 || o.args[0] != "approve"))
        return "quick-connect takes approve CODE (see lcjelly quick-connect --help)";
    if (o.cmd != command::doctor && o.doctor.any_flag())
        return "--item belongs to doctor";
    if (o.args.size() < info->min_args || o.args.size() > info->max_args) {
        std::string want = info->max_args == 0 ? "takes no argument"
                           : info->min_args == 1 ? "needs exactly one argument"
                                                 : "takes at most one argument";
        return std::string(info->name) + " " + want + " (see lcjelly " + info->name + " --help)";
    }
    if (o.cmd == command::help && !o.args.empty() && !find_command(o.args[0]))
        return "no help for unknown command '" + o.args[0] + "'";
    // args[0] exists here because the count check above has already required one argument for
    // search.
    if (o.cmd == command::search && o.args[0].empty())
        return "search text is empty";

    return check_logins(o);
}

} // namespace

parsed parse_args(const std::vector<std::string> &argv)
{
    parsed p;
    options &o = p.opt;
    const cmd_info *info = nullptr;
    bool options_done = false;
    std::string error;

    // The first message ends the walk, so what follows on the line is not read, and opt may be
    // only partly filled when ok is false.
    for (size_t i = 0; i < argv.size() && error.empty(); i++) {
        const std::string &a = argv[i];
        // A lone "-" and an empty word count as plain words, not as options; the size test also
        // comes before a[0] is read.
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
    // Has to be set before the move below, which leaves error with unspecified content.
    p.ok = error.empty();
    p.error = std::move(error);
    return p;
}

} // namespace lcjelly_cli
