// SPDX-License-Identifier: MIT
// The play command's own pieces, shared by its files only: the text rules of
// what a player is given, the private directory with the header file, and
// the player's run with the interrupting signals held back.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "tool_commands.h"

namespace lcjelly_cli {

bool starts_with(std::string_view s, std::string_view p);

// A title fit for a player's one-line option value and for a terminal: C0
// and C1 control characters (U+0080 to U+009F are C2 80 to C2 9F in UTF-8)
// become spaces.
std::string display_title(const std::string &s);

// The header files are named "play-PID.ext".
constexpr const char *kFilePrefix = "play-";

// The header file of one run: written, locked, removed with the object.
class header_file {
public:
    header_file() = default;
    header_file(const header_file &) = delete;
    header_file &operator=(const header_file &) = delete;
    ~header_file() { remove(); }

    // dir made (this user's alone) when missing, the files killed runs left
    // there removed, and text written to dir/name with mode 0600 and locked;
    // false with a message.
    bool create(const std::string &dir, const std::string &name, const std::string &text,
                std::string *err);
    const std::string &path() const { return path_; }
    void remove();

private:
    int dirfd_ = -1, fd_ = -1;
    std::string name_, path_;
};

// Holds back the interrupting signals and SIGCHLD while it lives. The player's
// run takes them one at a time with sigwaitinfo, so whatever ends the player
// the header file is removed, and no signal handler runs at all.
class signal_scope {
public:
    signal_scope();
    ~signal_scope() { sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }
    signal_scope(const signal_scope &) = delete;
    signal_scope &operator=(const signal_scope &) = delete;

    const sigset_t &set() const { return set_; }

private:
    sigset_t set_, old_mask_;
};

// Starts the player and waits for it; its exit status (128 + the signal that
// ended it), or -1 with a message when it could not start.
int run_player(const std::vector<std::string> &argv, const signal_scope &sigs, std::string *err);

} // namespace lcjelly_cli
