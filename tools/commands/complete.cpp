// SPDX-License-Identifier: MIT
// lcjelly __complete: the hidden command behind the shells' completion
// scripts (tools/completion/). It answers one candidate per line, or nothing
// at all; a Tab must never hang, ask for a password or sign in, so the run
// is bounded in time as a whole, standard input and standard error are
// /dev/null from the start, the output is held back until the end (a run cut
// short prints nothing), and a server is asked only with a token or an API
// key (a saved login, or settings without a password). No state beyond the
// run's timer.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"
#include "tool_transport.h"

namespace lcjelly_cli {

namespace {

// The whole run ends within 2 s: the requests stop a little before, and the
// timer ends the process itself should anything else hold it up (a name
// lookup, a slow disk).
constexpr long kBoundMs = 2000;
constexpr long kRequestsMs = 1800;
// However fast a server answers: enough for a path a few levels deep
// through folders of tens of thousands of entries.
constexpr unsigned long kMostRequests = 256;

extern "C" void on_bound(int) { _exit(kCompleteNone); }

void start_bound()
{
    struct sigaction sa{};
    sa.sa_handler = on_bound;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    itimerval t{};
    t.it_value.tv_sec = kBoundMs / 1000;
    t.it_value.tv_usec = (kBoundMs % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
}

void stop_bound()
{
    itimerval t{};
    setitimer(ITIMER_REAL, &t, nullptr);
}

// Nothing read from the terminal, nothing said on it.
void quiet_stdio()
{
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO)
        close(fd);
}

// A candidate goes out as one line: a byte that would end the line early
// or reach the terminal raw keeps it out (names come visible(); this is the
// last guard of the protocol).
bool one_line(std::string_view s)
{
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7F)
            return false;
    return !s.empty();
}

// The settings of the options typed so far, when they ask no password: a
// saved login, or a settings file and flags that give a token or an API key
// and no password. False for anything else, nothing said.
bool token_settings(const completion_spot &s, std::string *json, bool *with_user,
                    curl_options *net)
{
    std::vector<std::string> argv{"validate"};
    argv.insert(argv.end(), s.option_words.begin(), s.option_words.end());
    parsed p = parse_args(argv);
    if (!p.ok)
        return false;
    const settings_flags &f = p.opt.settings;
    if (!f.user.empty() || !f.password_file.empty())
        return false; // a sign-in with a password on every Tab
    settings_result r = build_settings(f, [](const std::string &) -> std::optional<std::string> {
        return std::nullopt;
    });
    if (!r.ok)
        return false;
    json_doc doc(r.json, wiping_alc());
    yyjson_val *root = doc.root();
    yyjson_val *key = yyjson_obj_get(root, "APIKey");
    if (!yyjson_is_obj(root) || !yyjson_is_str(key) || yyjson_get_len(key) == 0 ||
        yyjson_obj_get(root, "Password"))
        return false;
    yyjson_val *user = yyjson_obj_get(root, "UserId");
    *with_user = yyjson_is_str(user) && yyjson_get_len(user) > 0;
    json->swap(r.json);
    *net = p.opt.net;
    return true;
}

// The candidates of a remote path, asked of the server within the bound.
std::vector<std::string> remote(const completion_spot &s,
                                std::chrono::steady_clock::time_point deadline)
{
    std::string settings;
    wipe_on_exit wipe_settings(settings);
    bool with_user = false;
    curl_options net;
    if (std::string err; !protect_process(&err))
        return {}; // a token is about to be read
    if (!token_settings(s, &settings, &with_user, &net))
        return {};
    for (long *ms : {&net.connect_timeout_ms, &net.stall_ms, &net.timeout_ms})
        *ms = std::min(*ms, kRequestsMs);
    transport t(net);
    if (!t.http)
        return {};
    bounded_http bounded(t.http, deadline, kMostRequests);
    if (lcjelly_set_io(korvane_io_over_http(bounded.http(), nullptr)) != LCRCH_OK)
        return {};
    std::vector<std::string> out = remote_candidates(settings, s, with_user);
    lcjelly_set_io(nullptr);
    lcjelly_forget_tokens();
    return out;
}

} // namespace

int cmd_complete(const std::vector<std::string> &args, console &c)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestsMs);
    start_bound();
    quiet_stdio();
    if (args.empty())
        return kCompleteNone;
    const std::string &shell = args[0];
    std::vector<std::string> words;
    std::string kept; // bash: what readline leaves of the word
    char quote = 0;   // bash: the quote open at the cursor
    bool redirect = false;
    if (shell == "bash") {
        if (args.size() != 3)
            return kCompleteNone;
        bash_line l = read_bash_line(args[2], args[1]);
        words = std::move(l.words);
        kept = std::move(l.kept);
        quote = l.quote;
        redirect = l.redirect_target;
    } else if (shell == "zsh" || shell == "fish") {
        words.assign(args.begin() + 1, args.end());
    } else {
        return kCompleteNone;
    }
    completion_spot s = completion_spot_of(words);
    if (redirect || s.kind == word_kind::files) {
        stop_bound();
        return kCompleteFiles;
    }
    std::vector<std::string> found;
    if (s.kind == word_kind::folders || s.kind == word_kind::entries) {
        found = remote(s, deadline);
    } else {
        std::vector<std::string> logins;
        login_error e;
        if (s.kind == word_kind::logins && !login_names(&logins, &e))
            logins.clear();
        found = local_candidates(s, logins);
    }
    std::string text;
    for (const auto &w : found) {
        if (w.compare(0, kept.size(), kept) != 0)
            continue; // readline's word would not hold it
        std::string_view rest = std::string_view(w).substr(kept.size());
        if (!one_line(rest))
            continue;
        text += shell == "bash" ? bash_quoted(rest, quote) : std::string(rest);
        text += '\n';
    }
    stop_bound();
    if (text.empty())
        return kCompleteNone;
    return put(c, text) && flush_out(c) ? kCompleteFound : kCompleteNone;
}

} // namespace lcjelly_cli
