// SPDX-License-Identifier: MIT
// lcjelly play. The stream answer carries the access token twice: in the
// address's query and in the Authorization header. Players print the address,
// put it in window titles and hand it to helper programs, and a command line
// is readable by every user of the machine; so the player gets the address
// without its token parameters and the header through a file of mode 0600 in
// a directory of mode 0700 that only this user owns. Each run holds an flock
// on its file while the player runs, which lets a later run tell the file of
// a killed run (unlocked) from a running one's. The subtitle addresses carry
// the token as the stream's does and go the same way: into that file alone,
// without it.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "lcjelly.h"
#include "play_internal.h"
#include "tool_settings.h"

namespace lcjelly_cli {

namespace {

// ---- finding the player ------------------------------------------------

// The Debian package that brings the player.
const char *debian_package(player_kind kind)
{
    switch (kind) {
    case player_kind::mpv: return "mpv";
    case player_kind::ffplay: return "ffmpeg";
    case player_kind::vlc: return "vlc";
    }
    return "mpv";
}

bool executable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The player's file: a path as given, a bare name looked up on PATH.
std::optional<std::string> find_player(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return executable(name) ? std::optional<std::string>(name) : std::nullopt;
    const char *env = getenv("PATH");
    std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find(':', from);
        if (to == std::string::npos)
            to = path.size();
        std::string dir = path.substr(from, to - from);
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executable(cand))
            return cand;
        from = to + 1;
    }
    return std::nullopt;
}

// ---- what each player is given ---------------------------------------------

struct launch {
    std::vector<std::string> argv;   // argv[0] is the player's file
    std::string file_name, file_text; // the private file, when the player takes one
};

launch plan(player_kind kind, const std::string &exe, const stream_facts &s,
            const options &o, const std::string &dir)
{
    launch l;
    const auto &extra = o.play.player_args;
    l.argv.push_back(exe);
    std::string pid = std::to_string(getpid());
    // The resume point, when asked for and there is one.
    std::string start = o.play.resume && s.resume_ms > 0 ? seconds_text(s.resume_ms) : "";
    switch (kind) {
    case player_kind::mpv:
        l.file_name = kFilePrefix + pid + ".conf";
        l.file_text = mpv_include_text(s);
        l.argv.push_back("--include=" + dir + "/" + l.file_name);
        if (!start.empty())
            l.argv.push_back("--start=" + start);
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.argv.push_back("--");
        l.argv.push_back(strip_token_params(s.url));
        break;
    case player_kind::ffplay:
        l.file_name = kFilePrefix + pid + ".ffconcat";
        l.file_text = ffconcat_text(s, strip_token_params(s.url));
        l.argv.insert(l.argv.end(), {"-hide_banner", "-window_title", s.title});
        if (!start.empty())
            l.argv.insert(l.argv.end(), {"-ss", start});
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.argv.insert(l.argv.end(), {"-safe", "0", "-protocol_whitelist",
                                     "file,http,https,tcp,tls", "-f", "concat", "-i",
                                     dir + "/" + l.file_name});
        break;
    case player_kind::vlc:
        l.argv.push_back("--meta-title=" + s.title);
        if (!start.empty())
            l.argv.push_back("--start-time=" + start);
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.argv.push_back(s.url);
        break;
    }
    return l;
}

// What the run will leave out of what was asked for or what the item has.
void notes(player_kind kind, const stream_facts &s, const options &o, console &c)
{
    if (o.play.resume && s.resume_ms <= 0)
        fprintf(c.err, "lcjelly: note: %s; playing from the start\n",
                s.resume_ms < 0 ? "a session without a user (an API key) has no resume point"
                                : "no resume point: the item was not started");
    if (kind != player_kind::mpv && !s.subtitles.empty())
        fprintf(c.err, "lcjelly: note: %s is not given the item's %zu external subtitle%s "
                       "(mpv is)\n",
                kind == player_kind::ffplay ? "ffplay" : "vlc", s.subtitles.size(),
                s.subtitles.size() == 1 ? "" : "s");
}

int print_dry_run(const launch &l, const std::string &dir, const stream_facts &s, console &c)
{
    std::string out;
    if (!l.file_name.empty()) {
        out += "file: " + dir + "/" + l.file_name + " (mode 0600, removed when the player ends)\n";
        std::string text = masked(l.file_text, s);
        for (size_t from = 0; from < text.size();) {
            size_t to = text.find('\n', from);
            if (to == std::string::npos)
                to = text.size();
            out += "  " + text.substr(from, to - from) + "\n";
            from = to + 1;
        }
    }
    out += "run:";
    for (const auto &w : l.argv)
        out += " " + shell_word(masked(w, s));
    out += "\n";
    return put(c, out) ? 0 : output_error(c);
}

int resolve(const std::string &settings, const std::string &entry_json, stream_facts *s,
            console &c)
{
    int rc = lcjelly_stream_details(nullptr, settings.c_str(), entry_json.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    if (!read_stream_answer(lcjelly_result_json(), s)) {
        fprintf(c.err, "lcjelly: the stream answer has no usable address and header\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    return 0;
}

int play(const std::string &settings, const std::string &entry_json, const options &o,
         console &c)
{
    auto kind = player_kind_of(o.play.player);
    if (!kind) {
        fprintf(c.err, "lcjelly: cannot tell which player '%s' is: name mpv, ffplay or vlc, or "
                       "a path whose file name starts with one of them\n",
                display_title(o.play.player).c_str());
        return kExitUsage;
    }
    if (*kind == player_kind::vlc && !o.play.allow_token_in_url) {
        fprintf(c.err, "lcjelly: vlc cannot send the Authorization header; it can only open the "
                       "address with the token in it, which every user of this machine can read "
                       "in its command line. Use mpv or ffplay, or pass --allow-token-in-url\n");
        return exit_code(LCRCH_E_NOTSUPPORTED);
    }
    auto exe = find_player(o.play.player);
    if (!exe) {
        // A dry run shows what would run all the same: that is how one
        // learns what to install.
        bool bare = o.play.player.find('/') == std::string::npos;
        fprintf(c.err, "lcjelly: %splayer %s not found%s%s%s\n", o.play.dry_run ? "note: " : "",
                display_title(o.play.player).c_str(), bare ? " on PATH" : "",
                bare ? "; on Debian install it with: apt install " : "",
                bare ? debian_package(*kind) : "");
        if (!o.play.dry_run)
            return kExitLocal;
        exe = o.play.player;
    }
    stream_facts s;
    if (int st = resolve(settings, entry_json, &s, c); st != 0)
        return st;
    if (o.play.no_subtitles)
        s.subtitles.clear();
    notes(*kind, s, o, c);

    std::string dir = header_dir();
    launch l = plan(*kind, *exe, s, o, dir);
    wipe_on_exit text_goes(l.file_text), address_goes(l.argv.back());
    if (o.play.dry_run)
        return print_dry_run(l, dir, s, c);
    // What the tool wrote so far comes before anything the player writes.
    if (!flush_out(c))
        return output_error(c);
    fflush(c.err);
    if (*kind == player_kind::vlc)
        fprintf(c.err, "lcjelly: vlc gets the address with the access token in it\n");

    signal_scope sigs;
    header_file file;
    std::string err;
    if (!l.file_name.empty() && !file.create(dir, l.file_name, l.file_text, &err)) {
        fprintf(c.err, "lcjelly: %s\n", err.c_str());
        return kExitLocal;
    }
    int st = run_player(l.argv, sigs, &err);
    file.remove();
    if (st < 0) {
        fprintf(c.err, "lcjelly: %s\n", err.c_str());
        return kExitLocal;
    }
    return st;
}

} // namespace

std::optional<player_kind> player_kind_of(const std::string &player)
{
    size_t slash = player.rfind('/');
    std::string_view base = std::string_view(player).substr(slash == std::string::npos ? 0 : slash + 1);
    if (starts_with(base, "mpv"))
        return player_kind::mpv;
    if (starts_with(base, "ffplay"))
        return player_kind::ffplay;
    if (starts_with(base, "vlc") || starts_with(base, "cvlc"))
        return player_kind::vlc;
    return std::nullopt;
}

int cmd_play(const std::string &settings, const std::string &entry_json, const options &o,
             console &c)
{
    try {
        return play(settings, entry_json, o, c);
    } catch (const std::exception &) {
        // The header file, if any, went with the unwinding.
        fprintf(c.err, "lcjelly: out of memory\n");
        return kExitLocal;
    }
}

} // namespace lcjelly_cli
