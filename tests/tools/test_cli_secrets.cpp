// SPDX-License-Identifier: MIT
// What the command-line host leaves of a secret: this binary replaces the
// global allocation functions so that, while a test watches, every block the
// tool gives back is searched for the secret before it is released. A block
// that still holds it is a copy nobody wiped, readable later by anything
// that gets at the heap (a core file, a debugger, a bug that reads freed
// memory). Also the process protection the tool applies while it holds one.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "tool_commands.h"
#include "tool_settings.h"

namespace {

constexpr char kSecret[] = "Zq7-long-enough-to-leave-the-small-string-buffer";
std::atomic<bool> g_watch{false};
std::atomic<int> g_left{0}; // blocks released with the secret still in them

void inspect(void *p)
{
    if (p && g_watch.load(std::memory_order_relaxed) &&
        memmem(p, malloc_usable_size(p), kSecret, sizeof kSecret - 1))
        g_left++;
}

void *allocate(size_t n)
{
    return malloc(n ? n : 1);
}

} // namespace

void *operator new(size_t n)
{
    if (void *p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void operator delete(void *p) noexcept
{
    inspect(p);
    free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete(p); }

namespace {

using namespace lcjelly_cli;

class CliSecrets : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/lcjelly-secrets-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        g_watch = false;
        std::filesystem::remove_all(dir);
    }
    std::string file(const std::string &name, const std::string &text)
    {
        std::ofstream(dir / name, std::ios::binary) << text;
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
        return (dir / name).string();
    }
};

TEST_F(CliSecrets, WipeClearsTheWholeBuffer)
{
    std::string s(100, 'x');
    s.resize(10);
    const char *p = s.data();
    size_t cap = s.capacity();
    wipe(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), p) << "the buffer stays the string's";
    for (size_t i = 0; i < cap; i++)
        ASSERT_EQ(p[i], 0) << i;
}

// Every road a secret takes into the settings: a settings file holding the
// password (overridden by a password file), an API key file, the password
// typed at the prompt. Once the result is gone no released block holds it.
TEST_F(CliSecrets, SettingsLeaveNoCopyBehind)
{
    const std::string secret = kSecret;
    struct row {
        const char *what;
        settings_flags f;
        bool prompt;
    } rows[] = {
        {"settings file",
         {.file = file("s.json", R"({"FullUrl":"http://h","UserName":"u","Password":")" + secret +
                                     R"(","Extra":[")" + secret + R"("]})")},
         false},
        {"settings file overridden by a password file",
         {.file = file("s2.json", R"({"FullUrl":"http://h","UserName":"u","Password":")" + secret + "x\"}"),
          .password_file = file("pw", secret + "\n")},
         false},
        {"API key file", {.server = "http://h", .api_key_file = file("key", secret + "\r\n")}, false},
        {"typed password", {.server = "http://h", .user = "alice"}, true},
        {"refused: two lines", {.server = "http://h", .user = "a", .password_file = file("two", secret + "\nx")},
         false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::optional<std::string> typed = secret; // made before the watch starts
        password_prompt ask = [&](const std::string &) { return std::exchange(typed, std::nullopt); };
        g_left = 0;
        g_watch = true;
        {
            settings_result res = build_settings(r.f, ask);
            if (res.ok) {
                EXPECT_NE(res.json.find(secret), std::string::npos) << "the secret is in the settings";
            }
        }
        g_watch = false;
        EXPECT_EQ(g_left.load(), 0) << "blocks released with the secret in them";
    }
}

// A saved login's token on every road it takes: written to the file, read
// back, chosen for a command, made into the library's settings. Once those
// are gone no released block holds it.
TEST_F(CliSecrets, SavedLoginsLeaveNoCopyBehind)
{
    const char *old_xdg = getenv("XDG_CONFIG_HOME");
    std::string keep = old_xdg ? old_xdg : "";
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const std::string secret = kSecret, device = secret + "-device";
    g_left = 0;
    g_watch = true;
    {
        saved_login l;
        l.name = "default";
        l.full_url = "http://h:8096";
        l.token = secret;
        l.user_id = "6a1c0b5e21aa4d0e9b7fd1c2e3f40516";
        l.device_id = device;
        login_writer w;
        login_error e;
        ASSERT_TRUE(w.write(l, &e)) << e.message;
        ASSERT_TRUE(w.commit(&e)) << e.message;
        saved_login back;
        ASSERT_TRUE(load_login("default", false, &back, &e)) << e.message;
        EXPECT_EQ(back.token, secret);
        ASSERT_TRUE(choose_login("", false, &back, &e)) << e.message;
        std::string json = login_settings_json(back);
        EXPECT_NE(json.find(secret), std::string::npos);
        wipe(json);
        settings_result r = build_settings({}, [](const std::string &) { return std::nullopt; });
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.login, "default");
    }
    g_watch = false;
    EXPECT_EQ(g_left.load(), 0) << "blocks released with the token in them";
    if (old_xdg)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The address handed to a player loses its token parameters without a copy
// of the token left in a released block.
TEST_F(CliSecrets, TokenParametersGoWithoutACopy)
{
    std::string url = std::string("http://h:8096/videos/1/stream?static=true&api_key=") + kSecret +
                      "&MediaSourceId=1&ApiKey=" + kSecret + "#t";
    g_left = 0;
    g_watch = true;
    {
        std::string shown = strip_token_params(url);
        EXPECT_EQ(shown, "http://h:8096/videos/1/stream?static=true&MediaSourceId=1#t");
    }
    g_watch = false;
    EXPECT_EQ(g_left.load(), 0) << "blocks released with the token in them";
    wipe(url);
}

// While it holds a secret the tool writes no core file and lets no other
// process of the user attach to it. Checked in a child, which keeps it.
TEST(CliProtect, NoCoreFileAndNoAttach)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim{};
        getrlimit(RLIMIT_CORE, &lim);
        lim.rlim_cur = lim.rlim_max; // as high as the parent may have it
        setrlimit(RLIMIT_CORE, &lim);
        std::string err;
        if (!protect_process(&err))
            _exit(10);
        if (getrlimit(RLIMIT_CORE, &lim) != 0 || lim.rlim_cur != 0 || lim.rlim_max != 0)
            _exit(11);
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: refused, 11: core files, 12: still dumpable";
}

} // namespace
