// SPDX-License-Identifier: MIT
// Saved logins without a server: their names, where they live, the modes and
// owners they are held to, symbolic links refused, the replacement that is
// never seen half done, which login a command uses, and the command lines
// that may name one. Every case runs under an XDG_CONFIG_HOME of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_rows.h"
#include "lcrch.h"
#include "tool_cmdline.h"
#include "tool_commands.h"
#include "tool_settings.h"

namespace {

using namespace lcjelly_cli;
namespace fs = std::filesystem;

// The text is distinctive so that tests can search error messages and settings for it. It holds
// nothing JSON would escape, so it stands in a saved file exactly as written here.
constexpr char kToken[] = "tok0001a1b2c3d4e5f6-secret";

// Builds a complete login from fixed values. Two calls with the same arguments give equal fields,
// so a test can save one and compare what it loads with another.
saved_login sample(const std::string &name, const std::string &token = kToken)
{
    saved_login l;
    l.name = name;
    l.full_url = "http://127.0.0.1:8096";
    l.token = token;
    l.user_id = "6a1c0b5e21aa4d0e9b7fd1c2e3f40516";
    l.user_name = "alice";
    l.device_id = "lcjelly-cli-0123456789abcdef";
    // The quotes force escaping: the saved text must hold Living \"Room\" while the loaded field
    // must come back with plain quotes.
    l.server_name = "Living \"Room\"";
    l.server_id = "5ca1ab1e0ddba11f00dfacedcafe0001";
    return l;
}

// A file that cannot be opened reads as empty text. That would satisfy a check that something is
// absent, so pair such a check with one for text that must be present.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat reports on a symbolic link itself instead of its target. The mask keeps the set-id and
// sticky bits, so comparing with 0700 or 0600 also requires those to be clear.
mode_t mode_of(const fs::path &p)
{
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Gives each test a fresh temporary tree and points XDG_CONFIG_HOME into it. The environment
// belongs to the whole process, so these tests must not run in parallel threads, and TearDown puts
// the earlier value back.
class Logins : public ::testing::Test {
protected:
    // config and dir are paths worked out by hand. SetUp creates root alone, so the first save has
    // to make the folders below it, and a test can check that a mere lookup makes none.
    fs::path root, config, dir;
    std::string saved_xdg;
    // Tells an unset variable from one set to the empty string; both would leave saved_xdg empty,
    // yet they are restored differently.
    bool had_xdg = false;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lcjelly-logins-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        config = root / "config";
        dir = config / "lcjelly" / "logins";
        if (const char *x = getenv("XDG_CONFIG_HOME")) {
            had_xdg = true;
            // Copied before setenv is called, because changing the variable may invalidate the
            // pointer getenv returned.
            saved_xdg = x;
        }
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_xdg)
            setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // Emptying root needs the owner's write and search permission on it, so that is restored
        // before the removal.
        fs::permissions(root, fs::perms::owner_all);
        fs::remove_all(root);
    }

    // Runs the two steps in their required order on one writer: write prepares the file, commit
    // puts it in place. A failed ASSERT here leaves this helper but not the calling test, which
    // carries on already marked as failed.
    void save(const saved_login &l)
    {
        login_writer w;
        login_error e;
        ASSERT_TRUE(w.write(l, &e)) << e.message;
        ASSERT_TRUE(w.commit(&e)) << e.message;
    }
    // Uses EXPECT because ASSERT needs a function returning void. Callers compare the whole
    // vector, so the order of the names is checked along with their presence.
    std::vector<std::string> names()
    {
        std::vector<std::string> n;
        login_error e;
        EXPECT_TRUE(login_names(&n, &e)) << e.message;
        return n;
    }
};

// A name becomes a file name in the logins folder, hence no slash and no leading dot. The length
// limit is tested on both sides: 64 characters pass and 65 do not.
TEST(LoginNames, LettersDigitsDotsDashesAndUnderscores)
{
    struct row {
        std::string name;
        bool ok;
    } rows[] = {
        {"default", true},          {"living-room", true},  {"a.b_c-D9", true},
        {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
        {"", false},                {".hidden", false},     {".", false},
        {"..", false},              {"a/b", false},         {"../x", false},
        {"a b", false},             {"caf\xc3\xa9", false}, {"x.json", true},
        {"tab\t", false},           {"-dash", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(login_name_ok(r.name), r.ok);
        // The same rule must hold on the command line. The row "-dash" also shows that the word
        // after --login is taken as its value even when it begins with a dash.
        parsed p = parse_args({"ls", "--login", r.name});
        EXPECT_EQ(p.ok, r.ok && !r.name.empty()) << p.error;
    }
}

// The function is handed the three candidates as arguments, so this needs no fixture or
// environment. The first absolute one wins: XDG_CONFIG_HOME as it stands, then HOME and the passwd
// home with .config added. With none, the result is empty.
TEST(LoginNames, FolderFollowsTheBaseDirectoryRules)
{
    struct row {
        const char *xdg, *home, *passwd_home;
        const char *dir;
    } rows[] = {
        {"/cfg", "/home/a", "/pw", "/cfg/lcjelly/logins"},
        {"rel/cfg", "/home/a", "/pw", "/home/a/.config/lcjelly/logins"}, // relative: not one
        {"", "/home/a", "/pw", "/home/a/.config/lcjelly/logins"},
        {nullptr, "/home/a/", "/pw", "/home/a/.config/lcjelly/logins"},
        {nullptr, "home/a", "/pw", "/pw/.config/lcjelly/logins"},       // HOME not absolute
        {nullptr, nullptr, "/pw", "/pw/.config/lcjelly/logins"},
        {nullptr, "/", nullptr, "/.config/lcjelly/logins"},
        {nullptr, nullptr, nullptr, ""},
        {"~/cfg", nullptr, "", ""},
    };
    // Some edges in the rows: "/home/a/" must not give a double slash, "/" gives
    // "/.config/lcjelly/logins", and "~/cfg" counts as relative because the tilde is not expanded.
    for (const auto &r : rows) {
        // A std::string must not be built from a null pointer, so unset values are replaced by a
        // word first.
        SCOPED_TRACE(std::string(r.xdg ? r.xdg : "(unset)") + " " + (r.home ? r.home : "(unset)"));
        EXPECT_EQ(logins_dir_of(r.xdg, r.home, r.passwd_home), r.dir);
    }
}

TEST_F(Logins, SavedPrivateAndReadBackWithoutAPassword)
{
    // The modes must not depend on the umask. Under 0, nothing is taken away from the mode asked
    // for at creation; under 0277 a folder created as 0700 would come out 0500 and a file created
    // as 0600 would come out 0400, so the right bits have to be set explicitly.
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        // Without this the folders from the previous round would remain, and the new mask would
        // not be tried on creating them.
        fs::remove_all(config);
        mode_t old = umask(mask);
        save(sample("default"));
        // The umask is process-wide, so it is restored before anything else creates a file.
        umask(old);
        EXPECT_EQ(mode_of(config / "lcjelly"), 0700u);
        EXPECT_EQ(mode_of(dir), 0700u);
        EXPECT_EQ(mode_of(dir / "default.json"), 0600u);
    }
    std::string text = slurp(dir / "default.json");
    EXPECT_EQ(text.find("Password"), std::string::npos) << text;
    // The saved file has a space after the colon while login_settings_json below has none; the two
    // forms are pinned separately.
    EXPECT_NE(text.find("\"APIKey\": \"" + std::string(kToken) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ServerName\": \"Living \\\"Room\\\"\""), std::string::npos) << text;

    saved_login back;
    login_error e;
    ASSERT_TRUE(load_login("default", false, &back, &e)) << e.message;
    saved_login want = sample("default");
    EXPECT_EQ(back.name, "default");
    EXPECT_EQ(back.full_url, want.full_url);
    EXPECT_EQ(back.token, want.token);
    EXPECT_EQ(back.user_id, want.user_id);
    EXPECT_EQ(back.user_name, want.user_name);
    EXPECT_EQ(back.device_id, want.device_id);
    EXPECT_EQ(back.server_name, want.server_name);
    EXPECT_EQ(back.server_id, want.server_id);
    // Compared as text, so key order matters too. The server's name and id are kept in the file
    // but left out of the settings.
    EXPECT_EQ(login_settings_json(back),
              "{\"FullUrl\":\"http://127.0.0.1:8096\",\"UserName\":\"alice\",\"APIKey\":\"" +
                  std::string(kToken) +
                  "\",\"UserId\":\"6a1c0b5e21aa4d0e9b7fd1c2e3f40516\","
                  "\"DeviceId\":\"lcjelly-cli-0123456789abcdef\"}");
    EXPECT_EQ(names(), std::vector<std::string>{"default"});
}

// Each refusal is a file or folder someone else could have put there or
// could read; the message names the path, never the token.
TEST_F(Logins, RefusesFilesAndFoldersThatAreNotTheUsersOwn)
{
    // Each row damages a good, freshly saved login in one way, so a refusal can be put down to
    // that change. allow_open is passed on to load_login and excuses a file others can read.
    struct row {
        const char *what;
        std::function<void()> spoil;
        bool allow_open;
        const char *error_part; // nullptr: accepted
    } rows[] = {
        {"readable by others", [&] { chmod((dir / "x.json").c_str(), 0644); }, false,
         "can be read by group or others"},
        {"readable by the group", [&] { chmod((dir / "x.json").c_str(), 0640); }, false,
         "can be read by group or others"},
        {"readable by others, allowed", [&] { chmod((dir / "x.json").c_str(), 0644); }, true,
         nullptr},
        {"a symbolic link to a private file",
         [&] {
             // The moved file keeps its owner and its 0600 mode, so the link is the sole ground
             // for refusal.
             fs::rename(dir / "x.json", root / "elsewhere.json");
             fs::create_symlink(root / "elsewhere.json", dir / "x.json");
         },
         false, "is a symbolic link"},
        {"a folder by the name", [&] {
             fs::remove(dir / "x.json");
             fs::create_directory(dir / "x.json");
         }, false, "not a regular file"},
        {"not JSON", [&] { std::ofstream(dir / "x.json") << "{\"FullUrl\":"; }, false,
         "is not a saved login"},
        {"no token", [&] {
             // Opening an existing file for writing empties it but keeps its mode. The file
             // therefore stays 0600 and is refused for its contents, not its permissions.
             std::ofstream(dir / "x.json") << R"({"FullUrl":"http://h","UserId":"u","DeviceId":"d"})";
         }, false, "is not a saved login"},
        {"the logins folder open to others", [&] { chmod(dir.c_str(), 0755); }, false,
         "chmod 700"},
        {"the lcjelly folder open to others", [&] { chmod((config / "lcjelly").c_str(), 0750); },
         false, "chmod 700"},
        {"the logins folder a symbolic link",
         [&] {
             // The folder keeps its 0700 mode when moved, so again the link alone is at issue.
             fs::rename(dir, root / "other-logins");
             fs::create_directory_symlink(root / "other-logins", dir);
         },
         false, "is not a folder"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Also clears what a row may have moved out of config, since renaming a folder onto one
        // that is not empty fails.
        fs::remove_all(config);
        fs::remove_all(root / "other-logins");
        fs::remove(root / "elsewhere.json");
        save(sample("x"));
        r.spoil();
        saved_login l;
        login_error e;
        bool ok = load_login("x", r.allow_open, &l, &e);
        if (!r.error_part) {
            EXPECT_TRUE(ok) << e.message;
            continue;
        }
        EXPECT_FALSE(ok);
        // A login that exists but is unfit is a local error. A name that matches no login is a
        // usage error, as the tests of choosing one show.
        EXPECT_EQ(e.exit, kExitLocal);
        EXPECT_NE(e.message.find(r.error_part), std::string::npos) << e.message;
        EXPECT_NE(e.message.find(config.string()), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find(kToken), std::string::npos) << e.message;
        // A refused load must leave no token behind, so a caller that overlooks the result has
        // none to send.
        EXPECT_TRUE(l.token.empty());
    }
}

TEST_F(Logins, RefusesAFileAnotherUserOwns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file another user's takes root";
    save(sample("x"));
    // The mode stays 0600, and root could read the file regardless, so the refusal has to come
    // from a check of the owner and not from a failed open.
    ASSERT_EQ(chown((dir / "x.json").c_str(), 4242, 4242), 0);
    saved_login l;
    login_error e;
    EXPECT_FALSE(load_login("x", true, &l, &e)) << "not even when open files are allowed";
    EXPECT_NE(e.message.find("belongs to another user"), std::string::npos) << e.message;
    // The file goes back to root before the folder is given away, so the second refusal can come
    // only from the folder's owner.
    ASSERT_EQ(chown((dir / "x.json").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(dir.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(load_login("x", true, &l, &e));
    EXPECT_NE(e.message.find("belongs to another user"), std::string::npos) << e.message;
    login_writer w;
    EXPECT_FALSE(w.write(sample("y"), &e)) << "nor written into";
}

// A replacement is written whole under a hidden name and renamed: until the
// rename the old login stands, a writer that gives up leaves nothing, and a
// link planted at the name is replaced, not followed.
TEST_F(Logins, ReplacedWholeOrNotAtAll)
{
    save(sample("default", "old-token"));
    {
        // This writer is deliberately not committed; the end of the block destroys it, which
        // stands for a command that gives up halfway.
        login_writer w;
        login_error e;
        ASSERT_TRUE(w.write(sample("default", "new-token"), &e)) << e.message;
        // path() gives the final name even before commit, not the hidden name now holding the
        // data.
        EXPECT_EQ(w.path(), (dir / "default.json").string());
        EXPECT_NE(slurp(dir / "default.json").find("old-token"), std::string::npos);
        // directory_iterator includes names starting with a dot, so the hidden file is counted. It
        // must already be 0600 because it holds the new token before the rename.
        size_t files = 0;
        for (const auto &ent : fs::directory_iterator(dir)) {
            files++;
            EXPECT_EQ(mode_of(ent.path()), 0600u) << ent.path();
        }
        EXPECT_EQ(files, 2u) << "the login and the hidden new one";
        EXPECT_EQ(names(), std::vector<std::string>{"default"}) << "a hidden file is no login";
        // Given up: the temporary file goes with the writer.
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_NE(slurp(dir / "default.json").find("old-token"), std::string::npos);

    save(sample("default", "new-token"));
    EXPECT_NE(slurp(dir / "default.json").find("new-token"), std::string::npos);
    // Still one entry: commit renamed the hidden file over the old login and left no second copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    std::ofstream(root / "target") << "untouched";
    fs::remove(dir / "default.json");
    // Writing through this link would change target. A rename replaces the link itself, which the
    // next checks confirm from both sides.
    fs::create_symlink(root / "target", dir / "default.json");
    save(sample("default", "third-token"));
    EXPECT_EQ(slurp(root / "target"), "untouched");
    EXPECT_FALSE(fs::is_symlink(dir / "default.json"));
    saved_login l;
    login_error e;
    ASSERT_TRUE(load_login("default", false, &l, &e)) << e.message;
    EXPECT_EQ(l.token, "third-token");

    ASSERT_TRUE(remove_login("default", &e)) << e.message;
    EXPECT_TRUE(names().empty());
    // Removing a login that is not there is reported as a failure, not passed over as already
    // done.
    EXPECT_FALSE(remove_login("default", &e));
}

TEST_F(Logins, ACommandUsesTheNamedLoginElseDefaultElseTheOnlyOne)
{
    // Gives the chosen login's name, or an empty string on failure. The two cannot be confused,
    // since an empty name is not a valid one.
    auto chosen = [](const std::string &name, login_error *e) {
        saved_login l;
        return choose_login(name, false, &l, e) ? l.name : std::string();
    };
    login_error e;
    EXPECT_EQ(chosen("", &e), "");
    EXPECT_EQ(e.exit, kExitUsage);
    EXPECT_EQ(e.message, "no server given and no saved login: run lcjelly login --server URL "
                         "--user NAME");
    EXPECT_FALSE(fs::exists(config)) << "looking makes no folder";

    save(sample("living-room"));
    EXPECT_EQ(chosen("", &e), "living-room") << "the only one";
    save(sample("office"));
    // With two logins and none called default there is no obvious choice, so the command must name
    // one instead of getting whichever comes first.
    EXPECT_EQ(chosen("", &e), "");
    EXPECT_EQ(e.exit, kExitUsage);
    EXPECT_NE(e.message.find("several saved logins and none is called default"),
              std::string::npos) << e.message;
    EXPECT_EQ(chosen("office", &e), "office");
    save(sample("default"));
    EXPECT_EQ(chosen("", &e), "default");
    // A named login that is missing is an error even though default exists; there is no falling
    // back, which could send a command to the wrong server.
    EXPECT_EQ(chosen("nope", &e), "");
    EXPECT_EQ(e.exit, kExitUsage);
    EXPECT_EQ(e.message, "no saved login called nope (lcjelly logins lists them)");
    // They were saved as living-room, office, default, so the list is in order of name and not of
    // saving.
    EXPECT_EQ(names(), (std::vector<std::string>{"default", "living-room", "office"}));

    // Files that are not logins by name are passed over.
    std::ofstream(dir / "notes.txt") << "x";
    // This has the right ending but a leading dot. The same rule keeps a writer's unfinished file
    // out of the list.
    std::ofstream(dir / ".x.json") << "x";
    std::ofstream(dir / "bad name.json") << "x";
    EXPECT_EQ(names(), (std::vector<std::string>{"default", "living-room", "office"}));
}

// The settings of a command: a saved login's when nothing names a server,
// and then the token session's keys alone.
TEST_F(Logins, SettingsComeFromTheSavedLoginOnlyWhenNoFlagNamesAServer)
{
    save(sample("default"));
    int asked = 0;
    // Counts its calls, so the test can tell whether a password was asked for at all.
    password_prompt ask = [&](const std::string &) {
        asked++;
        return std::optional<std::string>("pw");
    };
    // With nothing given, the default login supplies everything. Its token replaces the password,
    // so the prompt must stay unused.
    settings_result r = build_settings({}, ask);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.login, "default");
    EXPECT_EQ(r.json, login_settings_json(sample("default")));
    EXPECT_EQ(asked, 0);

    // A server and user without a password lead to exactly one prompt, although a default login is
    // saved and could have answered.
    settings_result flags = build_settings({.server = "http://other:8096", .user = "bob"}, ask);
    ASSERT_TRUE(flags.ok) << flags.error;
    EXPECT_EQ(flags.login, "");
    EXPECT_EQ(flags.json.find(kToken), std::string::npos) << "no saved token beside the flags";
    EXPECT_EQ(asked, 1);

    // The default login is present here as well, and must not stand in for the one that was named.
    settings_result missing = build_settings({.login = "office"}, ask);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.exit, kExitUsage);
}

TEST(LoginDevice, EachLoginMakesADeviceIdOfItsOwn)
{
    std::string a = new_device_id(), b = new_device_id();
    EXPECT_NE(a, b);
    EXPECT_NE(a, stable_device_id()) << "never the one password commands send";
    // The prefix is 12 characters and 16 hex digits follow, 28 in all. The search below starts at
    // 12 to skip the prefix, whose letters are not all hex digits.
    EXPECT_EQ(a.size(), strlen("lcjelly-cli-") + 16);
    EXPECT_EQ(a.rfind("lcjelly-cli-", 0), 0u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 12), std::string::npos) << a;
}

// A saved token goes to its own server alone: --login beside anything that
// names a server or credentials is a usage error, and so are the options
// that belong to the other commands of logins.
TEST(LoginArgs, CommandLinesOfSavedLogins)
{
    // argv leaves out the program name, so the command normally comes first. Refusals are matched
    // by part of the message, enough to tell which rule applied.
    struct row {
        std::vector<std::string> argv;
        const char *error_part; // nullptr: accepted
    } rows[] = {
        {{"ls", "--login", "office"}, nullptr},
        {{"play", "--login=office", "id", "--dry-run"}, nullptr},
        {{"ls", "--login", "o", "--server", "http://h"}, "--login cannot go with"},
        {{"ls", "--login", "o", "--settings", "s.json"}, "--login cannot go with"},
        {{"ls", "--login", "o", "--user", "u"}, "--login cannot go with"},
        {{"ls", "--login", "o", "--password-file", "p"}, "--login cannot go with"},
        {{"ls", "--login", "o", "--api-key-file", "k"}, "--login cannot go with"},
        {{"validate", "--device-id", "d", "--login", "o"}, "--login cannot go with"},
        {{"ls", "--login", "o", "--cacert", "ca.pem", "--insecure"}, nullptr},
        {{"login", "--server", "http://h", "--user", "alice"}, nullptr},
        {{"login", "--server", "http://h", "--user", "a", "--password-file", "p", "--name", "x"},
         nullptr},
        {{"login", "--server", "http://h"}, "login needs --server URL and --user NAME"},
        {{"login", "--user", "a"}, "login needs --server URL and --user NAME"},
        {{"login", "--server", "h", "--user", "a", "--api-key-file", "k"}, "do not apply"},
        {{"login", "--server", "h", "--user", "a", "--device-id", "d"}, "do not apply"},
        {{"login", "--server", "h", "--user", "a", "--settings", "s"}, "do not apply"},
        {{"login", "--server", "h", "--user", "a", "--login", "x"}, "saves under --name"},
        {{"login", "--server", "h", "--user", "a", "--name", ".x"}, "a login's name is"},
        {{"login", "--server", "h", "--user", "a", "--json"}, "--json does not apply"},
        {{"ls", "--name", "x"}, "--name belongs to login"},
        {{"logins"}, nullptr},
        {{"logins", "--json"}, nullptr},
        {{"logins", "--server", "h"}, "takes no settings options"},
        {{"logins", "x"}, "takes no argument"},
        {{"logout"}, nullptr},
        {{"logout", "office"}, nullptr},
        {{"logout", "--login", "office"}, nullptr},
        {{"logout", "office", "--login", "office"}, "once"},
        {{"logout", "../x"}, "a login's name is"},
        {{"logout", "--server", "h"}, "no settings options"},
        {{"--login", "x"}, "no command given"},
        {{"demo", "--login", "x"}, nullptr}, // refused by the run: demo brings its own library
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(test::argv_line(r.argv));
        // Only the words are judged here: "--password-file p" is accepted although the test makes
        // no such file.
        parsed p = parse_args(r.argv);
        if (r.error_part) {
            EXPECT_FALSE(p.ok);
            EXPECT_NE(p.error.find(r.error_part), std::string::npos) << p.error;
        } else {
            EXPECT_TRUE(p.ok) << p.error;
        }
    }
    // The argument and --login fill the same field, which is why giving both is refused above even
    // when they agree.
    parsed p = parse_args({"logout", "office"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.opt.settings.login, "office") << "the argument is the login";
    p = parse_args({"login", "--server", "h", "--user", "a", "--name", "tv"});
    ASSERT_TRUE(p.ok);
    // --name has a field of its own: save_as is the name to write under, while login is the saved
    // one to use.
    EXPECT_EQ(p.opt.settings.save_as, "tv");
}

// A refused token of a saved login is that login's to make again.
TEST(LoginReport, ARefusedSavedTokenSaysToLogInAgain)
{
    // The empty name stands for a command that used no saved login, which must get the ordinary
    // message.
    for (const char *login : {"default", "tv", ""}) {
        SCOPED_TRACE(login);
        char *buf = nullptr;
        size_t n = 0;
        console c;
        c.err = open_memstream(&buf, &n);
        c.saved_login = login;
        int st = report(c, LCRCH_E_AUTH, "listing Movies");
        // open_memstream sets buf and n reliably only after a flush or close, so the stream is
        // closed before they are read. The buffer then belongs to the test, which frees it.
        fclose(c.err);
        std::string err(buf, n);
        free(buf);
        // The exit status is the same with or without a saved login; just the message differs.
        // With one, it says what to run next in place of the action that failed.
        EXPECT_EQ(st, 11);
        if (*login)
            EXPECT_EQ(err, "lcjelly: the saved login " + std::string(login) +
                               " was refused by the server; run lcjelly login again\n");
        else
            EXPECT_EQ(err.rfind("lcjelly: listing Movies: ", 0), 0u) << err;
    }
}

// Covers two substitutions: an empty user is shown as "-", and the escape byte in a server's name
// is spelled out as \x1B, so that the name cannot drive the terminal.
TEST(LoginTable, ShowsNamesUsersServersAndAddresses)
{
    std::string t = format_logins({{"default", "alice", "Living Room", "http://127.0.0.1:8096"},
                                   {"tv", "", "Den\x1b[2J", "https://media.example.net:8920"}});
    // Columns are as wide as their longest cell plus two spaces, counted after escaping. "Living
    // Room" is 11 wide, so addresses start 13 after the server column does; the escaped "Den" cell
    // takes 10 and gets three spaces.
    EXPECT_EQ(t, "NAME     USER   SERVER       ADDRESS\n"
                 "default  alice  Living Room  http://127.0.0.1:8096\n"
                 "tv       -      Den\\x1B[2J   https://media.example.net:8920\n");
}

} // namespace
