// SPDX-License-Identifier: MIT
// Saved logins: the files under $XDG_CONFIG_HOME/lcjelly/logins/ that hold a
// user's token, their folder's rules, which one a command uses, and writing
// one so that it is never seen half written (no state). The token and the
// device id are secrets: every copy made here is wiped.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "tool_json.h"
#include "tool_settings.h"

namespace lcjelly_cli {

saved_login::~saved_login()
{
    wipe(token);
    wipe(device_id);
}

namespace {

constexpr size_t kLoginMax = 64 * 1024; // a login is a few hundred bytes
constexpr const char kSuffix[] = ".json";

bool fail(login_error *err, int exit, std::string msg)
{
    err->exit = exit;
    err->message = std::move(msg);
    return false;
}

struct fd_guard {
    int fd = -1;
    ~fd_guard()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The folder of saved logins, opened component by component below the
// configuration folder: neither "lcjelly" nor "logins" may be a symbolic
// link, and each must be the user's own and closed to group and others.
class folder {
public:
    ~folder()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    std::string path;

    // False with a message; with !create a missing folder is no error, and
    // leaves fd at -1.
    bool open(bool create, login_error *err)
    {
        err->message.clear(); // an empty message below means "missing"
        std::string base = logins_dir();
        if (base.empty())
            return fail(err, kExitLocal,
                        "cannot find the home directory for the saved logins: set HOME or "
                        "XDG_CONFIG_HOME");
        path = base;
        std::string config = base.substr(0, base.size() - strlen("/lcjelly/logins"));
        if (config.empty())
            config = "/";
        if (create && !make_path(config, err))
            return false;
        fd_guard top{::open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (top.fd < 0) {
            if (errno == ENOENT && !create)
                return true;
            return fail(err, kExitLocal, "cannot open " + config + ": " + strerror(errno));
        }
        fd_guard mid{step(top.fd, "lcjelly", config + "/lcjelly", create, err)};
        if (mid.fd < 0)
            return err->message.empty();
        fd = step(mid.fd, "logins", path, create, err);
        return fd >= 0 || err->message.empty();
    }

private:
    // mkdir -p of the configuration folder; the folders it makes are 0700.
    static bool make_path(const std::string &dir, login_error *err)
    {
        for (size_t at = 1; at <= dir.size(); at++) {
            if (at != dir.size() && dir[at] != '/')
                continue;
            std::string part = dir.substr(0, at);
            struct stat st{};
            if (stat(part.c_str(), &st) == 0 || errno != ENOENT)
                continue; // there (or not ours to make): opening it tells
            if (mkdir(part.c_str(), 0700) == 0)
                chmod(part.c_str(), 0700); // whatever the umask took
            else if (errno != EEXIST)
                return fail(err, kExitLocal, "cannot make " + part + ": " + strerror(errno));
        }
        return true;
    }

    // Opens (making it first when asked) the folder name below at; -1 with
    // err->message set, or -1 with it empty for a folder that is missing.
    static int step(int at, const char *name, const std::string &shown, bool create,
                    login_error *err)
    {
        bool made = create && mkdirat(at, name, 0700) == 0;
        if (create && !made && errno != EEXIST) {
            fail(err, kExitLocal, "cannot make " + shown + ": " + strerror(errno));
            return -1;
        }
        int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && !create)
                return -1;
            fail(err, kExitLocal,
                 errno == ENOTDIR || errno == ELOOP
                     ? shown + " is not a folder (a symbolic link is not taken)"
                     : "cannot open " + shown + ": " + strerror(errno));
            return -1;
        }
        struct stat st{};
        // The umask may have taken bits from a folder just made: it is
        // made exactly 0700.
        if (fstat(fd, &st) != 0 || (made && fchmod(fd, 0700) != 0)) {
            fail(err, kExitLocal, "cannot read " + shown + ": " + strerror(errno));
        } else if (st.st_uid != geteuid()) {
            fail(err, kExitLocal, shown + " belongs to another user: the saved logins must be "
                                  "in a folder of your own");
        } else if (!made && (st.st_mode & 077)) {
            fail(err, kExitLocal, shown + " can be reached by group or others: make it private "
                                  "(chmod 700 " + shown + ")");
        } else {
            return fd;
        }
        close(fd);
        return -1;
    }
};

bool is_login_file(const char *entry, std::string *name)
{
    size_t n = strlen(entry), k = sizeof kSuffix - 1;
    if (n <= k || strcmp(entry + n - k, kSuffix) != 0)
        return false;
    *name = std::string(entry, n - k);
    return login_name_ok(*name);
}

// The members of a login file; false when it is not one.
bool parse_login(const std::string &text, saved_login *out)
{
    json_doc doc(text, wiping_alc());
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return false;
    struct field {
        const char *key;
        std::string *to;
        bool needed;
    } fields[] = {
        {"FullUrl", &out->full_url, true},     {"APIKey", &out->token, true},
        {"UserId", &out->user_id, true},       {"DeviceId", &out->device_id, true},
        {"UserName", &out->user_name, false},  {"ServerName", &out->server_name, false},
        {"ServerId", &out->server_id, false},
    };
    for (const auto &f : fields) {
        yyjson_val *v = yyjson_obj_get(r, f.key);
        if (!yyjson_is_str(v) || (f.needed && yyjson_get_len(v) == 0)) {
            if (f.needed)
                return false;
            continue;
        }
        wipe(*f.to);
        f.to->assign(yyjson_get_str(v), yyjson_get_len(v));
    }
    return true;
}

// The file's text: every member on a line of its own, for a reader's eye.
void login_text(const saved_login &l, std::string &out)
{
    const std::pair<const char *, const std::string *> members[] = {
        {"FullUrl", &l.full_url},       {"APIKey", &l.token},
        {"UserId", &l.user_id},         {"UserName", &l.user_name},
        {"DeviceId", &l.device_id},     {"ServerName", &l.server_name},
        {"ServerId", &l.server_id},
    };
    size_t need = 8;
    for (const auto &m : members)
        need += strlen(m.first) + m.second->size() * 6 + 10;
    wipe(out);
    out.reserve(need); // one buffer: growing would leave the token behind
    out += "{\n";
    for (size_t i = 0; i < std::size(members); i++) {
        out += "  ";
        json_str(out, members[i].first);
        out += ": ";
        json_str(out, *members[i].second);
        out += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    out += "}\n";
}

bool write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// prefix and then bytes random bytes in hex.
std::string hex_random(size_t bytes, std::string_view prefix = {})
{
    unsigned char b[32];
    if (bytes > sizeof b)
        bytes = sizeof b;
    for (size_t got = 0; got < bytes;) {
        ssize_t n = getrandom(b + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("no random bytes: ") + strerror(errno));
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(prefix.size() + 2 * bytes); // a device id is a secret: no regrowth
    out += prefix;
    for (size_t i = 0; i < bytes; i++) {
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    explicit_bzero(b, sizeof b);
    return out;
}

} // namespace

std::string logins_dir_of(const char *xdg, const char *home, const char *passwd_home)
{
    // A relative XDG_CONFIG_HOME is not one (the base directory rules).
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lcjelly/logins";
    const char *h = home && home[0] == '/' ? home : passwd_home;
    if (!h || h[0] != '/')
        return "";
    std::string dir = h;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return (dir == "/" ? std::string() : dir) + "/.config/lcjelly/logins";
}

std::string logins_dir()
{
    const char *xdg = getenv("XDG_CONFIG_HOME"), *home = getenv("HOME");
    const char *pw_home = nullptr;
    if (!(xdg && xdg[0] == '/') && !(home && home[0] == '/'))
        if (const passwd *pw = getpwuid(geteuid()))
            pw_home = pw->pw_dir;
    std::string dir = logins_dir_of(xdg, home, pw_home);
    // "/a//b/" as "/a/b": the path is shown in messages and split above.
    std::string out;
    for (char ch : dir)
        if (ch != '/' || out.empty() || out.back() != '/')
            out += ch;
    return out;
}

bool login_names(std::vector<std::string> *names, login_error *err)
{
    names->clear();
    folder f;
    if (!f.open(false, err))
        return false;
    if (f.fd < 0)
        return true;
    int fd = dup(f.fd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return fail(err, kExitLocal, "cannot read " + f.path + ": " + strerror(errno));
    }
    // A folder of its own holds a few logins; the bound keeps a folder
    // someone filled from making the listing endless.
    constexpr size_t kMaxLogins = 10000;
    while (const dirent *e = readdir(d)) {
        std::string name;
        if (is_login_file(e->d_name, &name) && names->size() < kMaxLogins)
            names->push_back(std::move(name));
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}

bool load_login(const std::string &name, bool allow_open, saved_login *out, login_error *err,
                bool *missing)
{
    if (missing)
        *missing = false;
    folder f;
    if (!f.open(false, err))
        return false;
    std::string file = name + kSuffix, path = f.path + "/" + file;
    if (f.fd < 0) {
        if (missing)
            *missing = true;
        return fail(err, kExitUsage, "no saved login called " + name + " (lcjelly logins lists them)");
    }
    fd_guard g{openat(f.fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (g.fd < 0) {
        if (errno == ENOENT) {
            if (missing)
                *missing = true;
            return fail(err, kExitUsage, "no saved login called " + name + " (lcjelly logins lists them)");
        }
        return fail(err, kExitLocal, errno == ELOOP
                                         ? path + " is a symbolic link: a saved login is a file of its own"
                                         : "cannot read " + path + ": " + strerror(errno));
    }
    struct stat st{};
    if (fstat(g.fd, &st) != 0)
        return fail(err, kExitLocal, "cannot read " + path + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail(err, kExitLocal, path + " is not a regular file");
    if (st.st_uid != geteuid())
        return fail(err, kExitLocal, path + " belongs to another user: it is not taken");
    if (!allow_open && (st.st_mode & (S_IRGRP | S_IROTH)))
        return fail(err, kExitLocal, path + " can be read by group or others: make it private "
                                     "(chmod 600 " + path + ") or pass --allow-open-secret-files");
    std::string text;
    wipe_on_exit wipe_text(text);
    int e = 0;
    if (!read_all(g.fd, static_cast<size_t>(st.st_size), kLoginMax, &text, &e))
        return fail(err, kExitLocal, e == EFBIG ? path + " is larger than a saved login can be"
                                                : "cannot read " + path + ": " + strerror(e));
    saved_login l;
    if (!parse_login(text, &l))
        return fail(err, kExitLocal, path + " is not a saved login of lcjelly (run lcjelly login "
                                     "again)");
    l.name = name;
    *out = l;
    return true;
}

bool choose_login(const std::string &name, bool allow_open, saved_login *out, login_error *err)
{
    if (!name.empty())
        return load_login(name, allow_open, out, err);
    bool missing = false;
    if (load_login("default", allow_open, out, err, &missing))
        return true;
    if (!missing)
        return false;
    std::vector<std::string> names;
    if (!login_names(&names, err))
        return false;
    if (names.empty())
        return fail(err, kExitUsage, "no server given and no saved login: run lcjelly login "
                                     "--server URL --user NAME");
    if (names.size() > 1)
        return fail(err, kExitUsage, "there are several saved logins and none is called default: "
                                     "choose one with --login NAME (lcjelly logins lists them)");
    return load_login(names[0], allow_open, out, err);
}

std::string login_settings_json(const saved_login &l)
{
    const std::pair<const char *, const std::string *> members[] = {
        {"FullUrl", &l.full_url}, {"UserName", &l.user_name}, {"APIKey", &l.token},
        {"UserId", &l.user_id},   {"DeviceId", &l.device_id},
    };
    size_t need = 2;
    for (const auto &m : members)
        need += strlen(m.first) + m.second->size() * 6 + 6;
    std::string json;
    json.reserve(need);
    json += '{';
    for (const auto &m : members) {
        if (m.second->empty())
            continue; // a login without a user name
        if (json.size() > 1)
            json += ',';
        json_str(json, m.first);
        json += ':';
        json_str(json, *m.second);
    }
    json += '}';
    return json;
}

std::string new_device_id() { return hex_random(8, "lcjelly-cli-"); }

login_writer::~login_writer()
{
    if (dir_ >= 0) {
        if (!temp_.empty())
            unlinkat(dir_, temp_.c_str(), 0);
        close(dir_);
    }
}

bool login_writer::write(const saved_login &l, login_error *err)
{
    folder f;
    if (!f.open(true, err))
        return false;
    name_ = l.name + kSuffix;
    path_ = f.path + "/" + name_;
    std::string text;
    wipe_on_exit wipe_text(text);
    login_text(l, text);
    // A hidden name is never taken for a login, so a reader never sees it.
    fd_guard g;
    for (int tries = 0; g.fd < 0 && tries < 8; tries++) {
        temp_ = "." + name_ + "." + hex_random(6);
        g.fd = openat(f.fd, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (g.fd < 0 && errno != EEXIST)
            break;
    }
    if (g.fd < 0) {
        temp_.clear();
        return fail(err, kExitLocal, "cannot write in " + f.path + ": " + strerror(errno));
    }
    dir_ = f.fd;
    f.fd = -1;
    if (fchmod(g.fd, 0600) != 0 || !write_all(g.fd, text) || fsync(g.fd) != 0)
        return fail(err, kExitLocal, "cannot write " + path_ + ": " + strerror(errno ? errno : EIO));
    int fd = g.fd;
    g.fd = -1;
    if (close(fd) != 0)
        return fail(err, kExitLocal, "cannot write " + path_ + ": " + strerror(errno));
    return true;
}

bool login_writer::commit(login_error *err)
{
    if (dir_ < 0 || temp_.empty())
        return fail(err, kExitLocal, "nothing to save");
    if (renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0)
        return fail(err, kExitLocal, "cannot save " + path_ + ": " + strerror(errno));
    temp_.clear();
    fsync(dir_); // the rename itself outlives a crash
    return true;
}

bool remove_login(const std::string &name, login_error *err)
{
    folder f;
    if (!f.open(false, err))
        return false;
    std::string file = name + kSuffix;
    if (f.fd < 0 || unlinkat(f.fd, file.c_str(), 0) != 0)
        return fail(err, kExitLocal, "cannot remove " + f.path + "/" + file + ": " +
                                     strerror(f.fd < 0 ? ENOENT : errno));
    fsync(f.fd);
    return true;
}

} // namespace lcjelly_cli
