// SPDX-License-Identifier: MIT
// The password from standard input and the device id that stays the same
// from run to run (no state). The terminal's echo is restored on every path.
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tool_output.h"
#include "tool_settings.h"

namespace lcjelly_cli {

std::string stable_device_id()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string key = std::string(host) + ":" + std::to_string(getuid());
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char id[32];
    snprintf(id, sizeof id, "lcjelly-cli-%08x", static_cast<unsigned>(h ^ (h >> 32)));
    return id;
}

namespace {

// One line from standard input into line (without its end); false on a
// failed read, a line longer than any password, or an input that ended before
// its first byte (cron, </dev/null: nobody typed an empty password there).
// The buffer is sized once for any password a person types.
bool read_line(std::string &line)
{
    constexpr size_t kMax = 4096;
    line.reserve(kMax);
    for (bool first = true;; first = false) {
        char ch;
        ssize_t got = read(STDIN_FILENO, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got == 0 && first))
            return false;
        if (got == 0 || ch == '\n')
            break;
        if (line.size() == kMax)
            return false;
        line += ch;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace

std::optional<std::string> stdin_password(const std::string &user)
{
    std::optional<std::string> line(std::in_place);
    bool ok;
    if (isatty(STDIN_FILENO)) {
        termios old{};
        if (tcgetattr(STDIN_FILENO, &old) != 0)
            return std::nullopt;
        fprintf(stderr, "Password for %s: ", visible(user).c_str());
        fflush(stderr);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
            return std::nullopt;
        ok = read_line(*line);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    } else {
        ok = read_line(*line);
    }
    if (!ok) {
        wipe(*line);
        return std::nullopt;
    }
    return line;
}

} // namespace lcjelly_cli
