// SPDX-License-Identifier: MIT
// lcjelly play. The stream answer carries the access token twice: in the
// address's query and in the Authorization header. Players print the address,
// put it in window titles and hand it to helper programs, and a command line
// is readable by every user of the machine; so the player gets the address
// without its token parameters and the header through a file of mode 0600 in
// a directory of mode 0700 that only this user owns. Each run holds an flock
// on its file while the player runs, which lets a later run tell the file of
// a killed run (unlocked) from a running one's.
#include "play.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "json_text.h"
#include "lcjelly.h"
#include "secrets.h"

extern char **environ;

namespace lcjelly_cli {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool has_control(std::string_view s)
{
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7f)
            return true;
    return false;
}

// The quoted value of name="..." in the header, "" when absent.
std::string header_part(const std::string &h, const char *name)
{
    std::string key = std::string(name) + "=\"";
    for (size_t at = h.find(key); at != std::string::npos; at = h.find(key, at + 1)) {
        if (at != 0 && h[at - 1] != ' ' && h[at - 1] != ',')
            continue; // the tail of a longer name
        size_t from = at + key.size(), to = h.find('"', from);
        return to == std::string::npos ? std::string() : h.substr(from, to - from);
    }
    return std::string();
}

// A title fit for a player's one-line option value and for a terminal: C0
// and C1 control characters (U+0080 to U+009F are C2 80 to C2 9F in UTF-8)
// become spaces.
std::string display_title(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        auto ch = static_cast<unsigned char>(s[i]);
        auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (ch == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += ' ';
            i++;
        } else {
            out += ch < 0x20 || ch == 0x7f ? ' ' : static_cast<char>(ch);
        }
    }
    return out;
}

// One pass into a new text: replacing in place moves the rest of the text at
// every match, which a server's title full of its own token makes quadratic.
// memmem stays linear however near the text comes to `what`.
std::string replace_all(std::string text, const std::string &what, const char *with)
{
    if (what.empty())
        return text;
    std::string out;
    size_t from = 0;
    while (const void *hit = memmem(text.data() + from, text.size() - from, what.data(), what.size())) {
        size_t at = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// ---- finding the player ------------------------------------------------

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

// ---- the private directory and the header file -------------------------

constexpr const char *kFilePrefix = "play-";

// The pid in a file name of ours ("play-PID.ext"), 0 for any other name.
pid_t pid_of_name(const char *name)
{
    if (!starts_with(name, kFilePrefix))
        return 0;
    const char *p = name + strlen(kFilePrefix);
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (errno || end == p || *end != '.' || v <= 0 || v > 0x3fffffff)
        return 0;
    if (strcmp(end, ".conf") != 0 && strcmp(end, ".ffconcat") != 0)
        return 0;
    return static_cast<pid_t>(v);
}

// Opens (making it when missing) the directory of the header files and checks
// that it is this user's alone; -1 with a message otherwise.
int open_private_dir(const std::string &dir, std::string *err)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *err = "cannot make " + dir + ": " + strerror(errno);
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + dir + ": " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        *err = dir + " is not a directory of yours alone (owner you, mode 0700); not writing "
                     "the token there";
        return -1;
    }
    return fd;
}

// Removes the files that killed runs left behind. A file whose lock can be
// taken belongs to no running lcjelly, unless it was made an instant ago and
// its maker is about to lock it.
void remove_stale(int dirfd)
{
    int dup_fd = dup(dirfd);
    DIR *d = dup_fd < 0 ? nullptr : fdopendir(dup_fd);
    if (!d) {
        if (dup_fd >= 0)
            close(dup_fd);
        return;
    }
    time_t now = time(nullptr);
    while (struct dirent *e = readdir(d)) {
        pid_t pid = pid_of_name(e->d_name);
        if (pid == 0)
            continue;
        int fd = openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        bool maker_gone = pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
        bool old = regular && now - st.st_mtime > 5;
        if (regular && unlocked && (maker_gone || old))
            unlinkat(dirfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

// The header file of one run: written, locked, removed with the object.
class header_file {
public:
    header_file() = default;
    header_file(const header_file &) = delete;
    header_file &operator=(const header_file &) = delete;
    ~header_file() { remove(); }

    bool create(const std::string &dir, const std::string &name, const std::string &text,
                std::string *err)
    {
        dirfd_ = open_private_dir(dir, err);
        if (dirfd_ < 0)
            return false;
        remove_stale(dirfd_);
        fd_ = openat(dirfd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
        if (fd_ < 0) {
            *err = "cannot create " + dir + "/" + name + ": " + strerror(errno);
            return false;
        }
        name_ = name;
        path_ = dir + "/" + name;
        flock(fd_, LOCK_EX | LOCK_NB);
        // The mode is set again in case the umask took more than it should.
        fchmod(fd_, 0600);
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *err = "cannot write " + path_ + ": " + strerror(n < 0 ? errno : ENOSPC);
                remove();
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    const std::string &path() const { return path_; }

    void remove()
    {
        if (!name_.empty())
            unlinkat(dirfd_, name_.c_str(), 0);
        name_.clear();
        if (fd_ >= 0)
            close(fd_);
        if (dirfd_ >= 0)
            close(dirfd_);
        fd_ = dirfd_ = -1;
    }

private:
    int dirfd_ = -1, fd_ = -1;
    std::string name_, path_;
};

// ---- running the player ----------------------------------------------------

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the interrupting signals and SIGCHLD while it lives. The player's
// run takes them one at a time with sigwaitinfo, so whatever ends the player
// the header file is removed, and no signal handler runs at all.
class signal_scope {
public:
    signal_scope()
    {
        sigemptyset(&set_);
        for (int s : kForwarded)
            sigaddset(&set_, s);
        sigaddset(&set_, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set_, &old_mask_);
    }
    ~signal_scope() { sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }
    signal_scope(const signal_scope &) = delete;
    signal_scope &operator=(const signal_scope &) = delete;

    const sigset_t &set() const { return set_; }

private:
    sigset_t set_, old_mask_;
};

int exit_status_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kExitLocal;
}

// Waits for the player, passing on the signals that another process sent us.
// A terminal's own signals (Ctrl-C) already reach the player in the same
// process group; sending them twice would make some players quit hard.
int wait_player(pid_t pid, const signal_scope &sigs, std::string *err)
{
    int status = 0;
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&sigs.set(), &info);
        if (sig < 0) {
            if (errno == EINTR)
                continue;
            break; // cannot wait for signals: wait for the player alone
        }
        if (sig != SIGCHLD) {
            if (info.si_code <= 0)
                kill(pid, sig);
            continue;
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return exit_status_of(status);
        if (r < 0 && errno != EINTR) {
            *err = "lost track of the player: " + std::string(strerror(errno));
            return -1;
        }
    }
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *err = "lost track of the player: " + std::string(strerror(errno));
            return -1;
        }
    }
    return exit_status_of(status);
}

// Starts the player and waits for it; its exit status (128 + the signal that
// ended it), or -1 with a message when it could not start.
int run_player(const std::vector<std::string> &argv, const signal_scope &sigs, std::string *err)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // The player starts with nothing held back and the default handling.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &sigs.set());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        *err = "cannot start " + argv[0] + ": " + strerror(rc);
        return -1;
    }
    return wait_player(pid, sigs, err);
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
    switch (kind) {
    case player_kind::mpv:
        l.file_name = kFilePrefix + pid + ".conf";
        l.file_text = mpv_include_text(s);
        l.argv.push_back("--include=" + dir + "/" + l.file_name);
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.argv.push_back("--");
        l.argv.push_back(strip_token_params(s.url));
        break;
    case player_kind::ffplay:
        l.file_name = kFilePrefix + pid + ".ffconcat";
        l.file_text = ffconcat_text(s, strip_token_params(s.url));
        l.argv.insert(l.argv.end(), {"-hide_banner", "-window_title", s.title});
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.argv.insert(l.argv.end(), {"-safe", "0", "-protocol_whitelist",
                                     "file,http,https,tcp,tls", "-f", "concat", "-i",
                                     dir + "/" + l.file_name});
        break;
    case player_kind::vlc:
        l.argv.push_back("--meta-title=" + s.title);
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.argv.push_back(s.url);
        break;
    }
    return l;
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
    int rc = lcjelly_stream_url(settings.c_str(), entry_json.c_str(), nullptr, 0);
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
        fprintf(c.err, "lcjelly: player %s not found%s\n", display_title(o.play.player).c_str(),
                o.play.player.find('/') == std::string::npos ? " on PATH" : "");
        return kExitLocal;
    }
    stream_facts s;
    if (int st = resolve(settings, entry_json, &s, c); st != 0)
        return st;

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

stream_facts::~stream_facts()
{
    for (std::string *p : {&url, &authorization, &token, &device_id})
        wipe(*p);
}

bool read_stream_answer(const std::string &json, stream_facts *out)
{
    json_doc doc(json, wiping_alc());
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return false;
    stream_facts s;
    s.url = str_member(r, "url");
    s.authorization = str_member(yyjson_obj_get(r, "headers"), "Authorization");
    if (s.url.empty() || s.authorization.empty() || has_control(s.url) ||
        has_control(s.authorization))
        return false;
    std::string name = str_member(r, "name");
    s.title = display_title(name.empty() ? str_member(r, "id") : name);
    s.token = header_part(s.authorization, "Token");
    s.device_id = header_part(s.authorization, "DeviceId");
    *out = std::move(s);
    return true;
}

std::string strip_token_params(const std::string &url)
{
    size_t q = url.find('?');
    if (q == std::string::npos)
        return url;
    size_t hash = url.find('#', q);
    std::string query = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
    std::string kept;
    size_t from = 0;
    while (from <= query.size()) {
        size_t to = query.find('&', from);
        if (to == std::string::npos)
            to = query.size();
        std::string_view param = std::string_view(query).substr(from, to - from);
        std::string_view key = param.substr(0, param.find('='));
        if (!param.empty() && !iequals(key, "api_key") && !iequals(key, "ApiKey")) {
            if (!kept.empty())
                kept += '&';
            kept += param;
        }
        from = to + 1;
    }
    std::string out = url.substr(0, kept.empty() ? q : q + 1) + kept;
    if (hash != std::string::npos)
        out += url.substr(hash);
    return out;
}

std::string mpv_include_text(const stream_facts &s)
{
    // %N% takes exactly N bytes of value, so the header's quotes and commas
    // are not read as list separators or quoting (a comma would split the
    // list and send folded header lines, which proxies refuse).
    std::string header = "Authorization: " + s.authorization;
    std::string out = "http-header-fields-append=%" + std::to_string(header.size()) + "%" + header;
    out += "\nforce-media-title=%" + std::to_string(s.title.size()) + "%" + s.title;
    // A redirect would take the header along, to whatever host it names.
    out += "\nstream-lavf-o-append=max_redirects=0";
    // When mpv cannot open an address it hands it to youtube-dl.
    out += "\nytdl=no\n";
    return out;
}

std::string ffconcat_quoted(std::string_view v)
{
    std::string out = "'";
    for (char ch : v) {
        if (ch == '\'')
            out += "'\\''";
        else if (ch == '\\')
            out += "\\\\";
        else
            out += ch;
    }
    return out + "'";
}

std::string ffconcat_text(const stream_facts &s, const std::string &address)
{
    std::string out = "ffconcat version 1.0\nfile " + ffconcat_quoted(address) + "\n";
    out += "option headers " + ffconcat_quoted("Authorization: " + s.authorization) + "\n";
    // Without these a connection dropped mid-stream silently ends the picture.
    out += "option reconnect 1\noption reconnect_on_network_error 1\n";
    // A redirect would take the header along, to whatever host it names.
    out += "option max_redirects 0\n";
    return out;
}

std::string masked(std::string text, const stream_facts &s)
{
    text = replace_all(std::move(text), s.token, "***");
    return replace_all(std::move(text), s.device_id, "***");
}

std::string shell_word(const std::string &w)
{
    if (!w.empty() &&
        w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                            "_-+=./:,%@") == std::string::npos)
        return w;
    std::string out = "'";
    for (char ch : w)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

std::string header_dir()
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lcjelly";
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return base + "/lcjelly-" + std::to_string(geteuid());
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
