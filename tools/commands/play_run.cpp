// SPDX-License-Identifier: MIT
// The player's run: started with posix_spawn, waited for with the
// interrupting signals held back and passed on, so that the header file goes
// whatever ends the player (no state; no signal handler is ever installed).
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>

#include "play_internal.h"

extern char **environ;

namespace lcjelly_cli {

namespace {

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

} // namespace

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

signal_scope::signal_scope()
{
    sigemptyset(&set_);
    for (int s : kForwarded)
        sigaddset(&set_, s);
    sigaddset(&set_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set_, &old_mask_);
}

} // namespace lcjelly_cli
