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

#include "tool_cmdline.h"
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

    settings_result() = default;
    settings_result(settings_result &&) = default;
    settings_result &operator=(settings_result &&) = default;
    ~settings_result() { wipe(json); }
};

settings_result build_settings(const settings_flags &f, const password_prompt &ask);

// The password from standard input: prompted for on the terminal with echo
// switched off, or one line read from a pipe. Read byte by byte from the
// descriptor, so that no stdio buffer keeps a copy and nothing past the line
// is consumed.
std::optional<std::string> stdin_password(const std::string &user);

// A device id that stays the same across runs on this machine for this user,
// so a server does not record a new device on every call.
std::string stable_device_id();

} // namespace lcjelly_cli
