// SPDX-License-Identifier: MIT
// lcjelly login --quick-connect and lcjelly quick-connect approve: signing in
// by a code the user approves in an app that is signed in already, and
// approving such a code from here (no state). The wait polls at the
// server's pace with one line showing the minutes waited, and ends at the
// first answer that the request is gone, after ten minutes at most, or on
// Ctrl-C. The request's secret is kept in memory alone and wiped; the token
// is saved as a password login saves its own.
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>

#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// The longest the tool waits for an approval: a server forgets a request
// after a few minutes anyway.
constexpr long kGiveUpMs = 10 * 60 * 1000;
constexpr long kDefaultPaceMs = 5000;

// Test hooks, read from the environment and left out of the help on
// purpose: the tests must not wait minutes.
//   LCJELLY_QUICK_CONNECT_PACE_MS   the pause between two polls, in ms, in
//                                   place of the server's poll_seconds
//                                   (10 to 60000)
//   LCJELLY_QUICK_CONNECT_LIMIT_MS  how long to wait for the approval, in
//                                   ms (1 to the ten minutes it always is)
// A value out of its range, or no number, is ignored.
long env_ms(const char *name, long lo, long hi, long dflt)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return dflt;
    errno = 0;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    return errno || *end || n < lo || n > hi ? dflt : n;
}

long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The settings of a Quick Connect request: the address and the login's own
// device id, nothing else. The device id is a secret: the caller wipes it.
std::string request_settings(const std::string &server, const std::string &device)
{
    std::string j;
    j.reserve(32 + server.size() * 6 + device.size() * 6);
    j += "{\"FullUrl\":";
    json_str(j, server);
    j += ",\"DeviceId\":";
    json_str(j, device);
    j += '}';
    return j;
}

// What the start answered; the secret wiped when it goes.
struct started {
    std::string code, secret;
    long pace_ms = kDefaultPaceMs;
    started() = default;
    started(const started &) = delete;
    started &operator=(const started &) = delete;
    ~started() { wipe(secret); }
};

bool read_started(started *s)
{
    json_doc doc(lcjelly_result_json(), wiping_alc());
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return false;
    s->code = str_member(r, "code");
    s->secret = str_member(r, "secret");
    long long secs = int_member(r, "poll_seconds", 5);
    // However a server paces it, once a second at most and once a minute
    // at least.
    s->pace_ms = static_cast<long>(secs < 1 ? 1 : secs > 60 ? 60 : secs) * 1000;
    return !s->code.empty() && !s->secret.empty();
}

// Whether the thread's result is a poll's "authenticated":true.
bool approved()
{
    json_doc doc(lcjelly_result_json(), wiping_alc());
    return yyjson_is_true(yyjson_obj_get(doc.root(), "authenticated"));
}

// Holds back the signals that stop a run while the wait lives, and takes
// them as they come, between the polls: the wait ends cleanly (no handler
// runs, nothing is left half done) and says so. A signal that arrives
// during a request waits for it to end.
class held_signals {
public:
    held_signals()
    {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&set_, s);
        sigprocmask(SIG_BLOCK, &set_, &old_);
    }
    ~held_signals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;

    // Waits ms; the signal that came meanwhile, or 0.
    int wait(long ms) const
    {
        long until = now_ms() + ms;
        for (;;) {
            long left = until - now_ms();
            if (left < 0)
                left = 0;
            timespec ts{left / 1000, (left % 1000) * 1000000};
            int sig = sigtimedwait(&set_, nullptr, &ts);
            if (sig > 0)
                return sig;
            if (errno != EINTR || left == 0)
                return 0;
        }
    }

private:
    sigset_t set_, old_;
};

// The minutes waited: on a terminal one line drawn again in place, else a
// line of its own for each new minute.
class waiting_line {
public:
    explicit waiting_line(console &c) : c_(c) {}
    ~waiting_line() { clear(); }
    waiting_line(const waiting_line &) = delete;
    waiting_line &operator=(const waiting_line &) = delete;

    void show(long waited_ms)
    {
        long minutes = waited_ms / 60000;
        if (minutes == shown_)
            return;
        shown_ = minutes;
        if (c_.progress)
            fprintf(c_.err, "\r\033[KWaiting for the approval: %ld min (Ctrl-C to stop)", minutes);
        else
            fprintf(c_.err, "Waiting for the approval: %ld min (Ctrl-C to stop)\n", minutes);
        fflush(c_.err);
    }
    void clear()
    {
        if (c_.progress && shown_ >= 0)
            fputs("\r\033[K", c_.err);
        shown_ = -1;
    }

private:
    console &c_;
    long shown_ = -1;
};

// Polls until the request is approved: 0, or the exit status after a message.
int wait_for_approval(const std::string &settings, const started &st, console &c)
{
    const long pace = env_ms("LCJELLY_QUICK_CONNECT_PACE_MS", 10, 60000, st.pace_ms);
    const long limit = env_ms("LCJELLY_QUICK_CONNECT_LIMIT_MS", 1, kGiveUpMs, kGiveUpMs);
    const long begun = now_ms();
    held_signals sigs;
    waiting_line line(c);
    for (;;) {
        int rc = lcjelly_quick_connect_poll(nullptr, settings.c_str(), st.secret.c_str(), nullptr, 0);
        if (rc != LCRCH_OK) {
            line.clear();
            return report(c, rc, "");
        }
        if (approved())
            return 0;
        long waited = now_ms() - begun;
        if (waited >= limit) {
            line.clear();
            fprintf(c.err, "lcjelly: the code was not approved within %ld min; run lcjelly login "
                           "--quick-connect again\n", (limit + 59999) / 60000);
            return exit_code(LCRCH_E_NOTFOUND);
        }
        line.show(waited);
        if (int sig = sigs.wait(pace < limit - waited ? pace : limit - waited)) {
            line.clear();
            fprintf(c.err, "lcjelly: stopped before the code was approved; no login was saved\n");
            return 128 + sig;
        }
    }
}

} // namespace

int cmd_login_quick(const options &o, console &c)
{
    saved_login fresh;
    fresh.name = o.settings.save_as.empty() ? "default" : o.settings.save_as;
    // A folder that is not private is refused before anything is asked.
    std::vector<std::string> names;
    login_error e;
    if (!login_names(&names, &e)) {
        fprintf(c.err, "lcjelly: %s\n", e.message.c_str());
        return e.exit;
    }
    // The device id is the login's own from the start: the token the server
    // issues at the end is bound to the device that started the request.
    fresh.device_id = new_device_id();
    std::string settings = request_settings(o.settings.server, fresh.device_id);
    // A refused address is named by its flag.
    c.origins.address = value_origin{value_origin::flag, "--server"};
    wipe_on_exit wipe_settings(settings);
    const char *url = lcjelly_full_url(settings.c_str());
    if (!url)
        return report(c, LCRCH_E_CONFIG, "");
    fresh.full_url = url;

    int rc = lcjelly_quick_connect_start(nullptr, settings.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    started st;
    if (!read_started(&st)) {
        fprintf(c.err, "lcjelly: the Quick Connect answer holds no code\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    std::string code = visible(st.code);
    if (!put(c, "Quick Connect code: " + code +
                    "\nType it in a signed-in Jellyfin app: Settings > Quick Connect\n(or where "
                    "lcjelly is signed in: lcjelly quick-connect approve " +
                    code + ")\n") ||
        !flush_out(c))
        return output_error(c);
    if (int st_exit = wait_for_approval(settings, st, c))
        return st_exit;
    std::string version;
    if (!read_signed_in(&fresh, &version)) {
        fprintf(c.err, "lcjelly: the Quick Connect answer holds no token\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    return save_signed_in(fresh, version, o, c);
}

int cmd_quick_connect(const std::string &settings, const options &o, console &c)
{
    const std::string &code = o.args[1];
    int rc = lcjelly_quick_connect_approve(nullptr, settings.c_str(), code.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string text = o.json ? std::string(lcjelly_result_json()) + "\n"
                              : "Approved: the device that shows " + visible(code) +
                                    " can finish signing in now\n";
    return put(c, text) ? 0 : output_error(c);
}

} // namespace lcjelly_cli
