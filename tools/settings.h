// SPDX-License-Identifier: MIT
// Turns the settings flags of the command line into the settings JSON that
// every library call takes: file contents, overrides from flags, secrets
// read from files or from standard input.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "args.h"
#include "secrets.h"

namespace lcjelly_cli {

// Asks for the password of the given user; nullopt when it cannot.
using password_prompt = std::function<std::optional<std::string>(const std::string &user)>;

// The settings JSON carries the password: it is wiped when the result goes.
struct settings_result {
    bool ok = false;
    int exit = 0;      // kExitUsage or kExitLocal when !ok
    std::string json;  // the settings object
    std::string error; // a message without any secret when !ok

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
