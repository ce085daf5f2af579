// SPDX-License-Identifier: MIT
// Where a command's settings come from, and how the tool holds the secrets
// among them (password, API key, the settings JSON that carries them, a
// stream answer's token): files only their owner can read, no core dump or
// debugger attach while they are in memory, every copy the tool owns wiped
// when it is done with it; and the settings JSON every library call takes,
// made from a settings file, the flags and a password asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tool_cmdline.h"
#include "tool_output.h"
#include "yyjson.h"

namespace lcjelly_cli {

// Overwrites every byte s owns, its spare capacity included, and empties it.
void wipe(std::string &s);

// Wipes a string when the scope ends, however it ends.
class wipe_on_exit {
public:
    explicit wipe_on_exit(std::string &s) : s_(s) {}
    ~wipe_on_exit() { wipe(s_); }
    wipe_on_exit(const wipe_on_exit &) = delete;
    wipe_on_exit &operator=(const wipe_on_exit &) = delete;

private:
    std::string &s_;
};

// Makes this process keep its memory to itself from now on: no core file
// (RLIMIT_CORE 0) and neither core dumps nor ptrace attach by other
// processes of the user (PR_SET_DUMPABLE 0). False, with a message, when
// the system refuses.
bool protect_process(std::string *err);

// A yyjson allocator that wipes every block it frees, for documents that
// hold secrets.
const yyjson_alc *wiping_alc();

// The whole text of the file at path, which may hold a secret (a settings
// file with the password), read without leaving copies behind; whether group
// or others may read the file opened in *open_to_others when it is given.
bool read_private_file(const std::string &path, std::string *out, std::string *err,
                       bool *open_to_others = nullptr);

// Reads fd to its end into out (emptied first), starting with room for hint
// bytes, leaving no copy behind; false with *error set (an errno) when
// reading fails or passes limit bytes (EFBIG).
bool read_all(int fd, size_t hint, size_t limit, std::string *out, int *error);

// The secret in the file at path: one line, without its one line end
// ("\n" or "\r\n"). Refused, with a message naming the file but never its
// contents, when the file holds more than one line, is larger than any
// password or key (64 KiB), or (unless allow_open) group or others may
// read it.
bool read_secret_file(const std::string &path, bool allow_open, std::string *out,
                      std::string *err);

// ---- the settings JSON ------------------------------------------------


// Asks for the password of the given user; nullopt when it cannot.
using password_prompt = std::function<std::optional<std::string>(const std::string &user)>;

// The settings JSON carries the password: it is wiped when the result goes.
struct settings_result {
    bool ok = false;
    int exit = 0;      // kExitUsage or kExitLocal when !ok
    std::string json;  // the settings object
    std::string error; // a message without any secret when !ok
    std::string warning; // for standard error when ok: an empty password
    std::string login; // the saved login the settings came from, "" for flags
    settings_origins origins; // what set each value, for the hints

    settings_result() = default;
    settings_result(settings_result &&) = default;
    settings_result &operator=(settings_result &&) = default;
    ~settings_result() { wipe(json); }
};

// The settings of the flags and the settings file; with none of them
// (settings_flags::names_server), those of a saved login (choose_login).
settings_result build_settings(const settings_flags &f, const password_prompt &ask);

// The password from standard input: prompted for on the terminal with echo
// switched off, or one line read from a pipe. Read byte by byte from the
// descriptor, so that no stdio buffer keeps a copy and nothing past the line
// is consumed.
std::optional<std::string> stdin_password(const std::string &user);

// A device id that stays the same across runs on this machine for this user,
// so a server does not record a new device on every call.
std::string stable_device_id();

// ---- saved logins ------------------------------------------------------------
// One file per login, NAME.json in the logins folder: the settings of a
// token session as a host would store them, and the server's name and id
// for showing; never a password. The folders are the user's own and 0700,
// the files 0600; every file is opened with O_NOFOLLOW below a folder opened
// the same way, and written whole to a temporary file that is then renamed
// over it, so a reader sees the old login or the new one, never half.

struct saved_login {
    std::string name;                    // the file's name without ".json"
    std::string full_url;                // FullUrl
    std::string token;                   // APIKey: the user's token (a secret)
    std::string user_id, user_name;      // UserId, UserName
    std::string device_id;               // DeviceId: this login's own (a secret)
    std::string server_name, server_id;  // ServerName, ServerId: for showing
    saved_login() = default;
    saved_login(const saved_login &) = default;
    saved_login &operator=(const saved_login &) = default;
    ~saved_login(); // wipes the token and the device id
};

// The logins folder for these environment values: $XDG_CONFIG_HOME/lcjelly/
// logins when xdg is an absolute path, else HOME/.config/lcjelly/logins
// with HOME from home when absolute, else from the password database
// (passwd_home); "" when there is none.
std::string logins_dir_of(const char *xdg, const char *home, const char *passwd_home);
// The same for this process's environment and user.
std::string logins_dir();

// Where a saved login failed, as a message without a secret and the exit
// status it calls for.
struct login_error {
    int exit = kExitLocal;
    std::string message;
};

// The names of the saved logins, in byte order; none when the folder is
// missing. False when the folder cannot be read or is not private.
bool login_names(std::vector<std::string> *names, login_error *err);

// Reads the saved login name; *missing (when given) says there is no such
// file. A file that is not the user's own, is a symbolic link or not a
// regular file, or (unless allow_open) that group or others can read, is
// refused, like an open password file.
bool load_login(const std::string &name, bool allow_open, saved_login *out, login_error *err,
                bool *missing = nullptr);

// The saved login a command uses: the one called name, else the one called
// "default", else the only one. No saved login at all, several without a
// default, or no login called name: kExitUsage.
bool choose_login(const std::string &name, bool allow_open, saved_login *out, login_error *err);

// The settings JSON of a login for the library: FullUrl, UserName, APIKey,
// UserId, DeviceId. It holds the token: the caller wipes it.
std::string login_settings_json(const saved_login &l);

// A new device id for one login: "lcjelly-cli-" and 16 random hex digits.
std::string new_device_id();

// Writes one login in two steps: write() makes the folders when missing and
// writes the whole file under a temporary name, commit() renames it over
// NAME.json; a writer that is not committed removes its temporary file.
class login_writer {
public:
    login_writer() = default;
    ~login_writer();
    login_writer(const login_writer &) = delete;
    login_writer &operator=(const login_writer &) = delete;

    bool write(const saved_login &l, login_error *err);
    bool commit(login_error *err);
    // The file the login goes to (once write() has found the folder).
    const std::string &path() const { return path_; }

private:
    int dir_ = -1;
    std::string temp_, name_, path_;
};

// Removes the saved login name; false with a message.
bool remove_login(const std::string &name, login_error *err);

} // namespace lcjelly_cli
