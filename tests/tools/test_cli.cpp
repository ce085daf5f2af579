// SPDX-License-Identifier: MIT
// The command-line host's own logic: argument parsing, exit statuses, the
// settings it assembles from files and flags, and its human output.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lcjelly.h"
#include "lcrch.h"
#include "tool_cmdline.h"
#include "tool_commands.h"
#include "tool_json.h"
#include "tool_output.h"
#include "tool_settings.h"

namespace {

using namespace lcjelly_cli;

// The rows run parse_args on whole command lines, with options before and after the command and
// values both as the next word and after an equals sign. An empty list of words selects the demo,
// "--" makes the word after it an argument even if it starts with dashes, and a lone "-" is an
// argument too. An accepted row must match in command and arguments; a refused one only in a part
// of its message.
TEST(CliArgs, ParsesCommandsOptionsAndArguments)
{
    // In a refused row cmd and args are not compared. The row for "stream" without an argument
    // lists command::stream, but the test looks only for "needs exactly one argument" in the
    // error. To check the command of a refused line, the loop below would have to change as well.
    struct row {
        std::vector<std::string> argv;
        command cmd;
        std::vector<std::string> args;
        const char *error_part; // nullptr: accepted
    } rows[] = {
        {{}, command::demo, {}, nullptr},
        {{"--help"}, command::help, {}, nullptr},
        {{"ls"}, command::ls, {}, nullptr},
        {{"ls", "abc", "--json"}, command::ls, {"abc"}, nullptr},
        {{"--server", "http://h", "ls", "f1"}, command::ls, {"f1"}, nullptr},
        {{"ls", "--server=http://h"}, command::ls, {}, nullptr},
        {{"stream", "--", "--odd-id"}, command::stream, {"--odd-id"}, nullptr},
        {{"stream", "-"}, command::stream, {"-"}, nullptr},
        {{"tree", "--help"}, command::tree, {}, nullptr},
        {{"help", "ls"}, command::help, {"ls"}, nullptr},
        {{"stream"}, command::stream, {}, "needs exactly one argument"},
        {{"ls", "a", "b"}, command::ls, {}, "at most one argument"},
        {{"validate", "x"}, command::validate, {}, "takes no argument"},
        {{"frobnicate"}, command::none, {}, "unknown command 'frobnicate'"},
        {{"ls", "--bogus"}, command::none, {}, "unknown option '--bogus'"},
        {{"ls", "--password", "x"}, command::none, {}, "never from the command line"},
        {{"ls", "--api-key=x"}, command::none, {}, "never from the command line"},
        {{"ls", "--server"}, command::none, {}, "--server needs a value"},
        {{"ls", "--server="}, command::none, {}, "non-empty value"},
        {{"ls", "--json=1"}, command::none, {}, "takes no value"},
        {{"--server", "http://h"}, command::none, {}, "no command given"},
        {{"help", "nope"}, command::none, {}, "unknown command 'nope'"},
        {{"ls", "--allow-open-secret-files"}, command::ls, {}, nullptr},
        {{"ls", "--allow-open-secret-files=yes"}, command::none, {}, "takes no value"},
        // An address with a password in it is refused, never repeated.
        {{"ls", "--server", "https://alice:Pa55@h:8920"}, command::none, {}, "must not carry a user"},
        {{"ls", "--server=http://alice@h"}, command::none, {}, "must not carry a user"},
        {{"ls", "--server", "alice:Pa55@h:8096/jf"}, command::none, {}, "must not carry a user"},
        {{"ls", "--server", "http://h:8096/a@b?c=@#@"}, command::ls, {}, nullptr},
    };
    for (const auto &r : rows) {
        std::string joined;
        for (const auto &a : r.argv)
            joined += a + " ";
        // The trace is set before parse_args runs, so a failure in any check of this pass prints
        // the words of the row.
        SCOPED_TRACE(joined);
        parsed p = parse_args(r.argv);
        if (r.error_part) {
            EXPECT_FALSE(p.ok);
            EXPECT_NE(p.error.find(r.error_part), std::string::npos) << p.error;
            // This runs for each refused row, though only two of them hold "Pa55". A new row about
            // a password in an address is covered without further code if it uses that same word.
            EXPECT_EQ(p.error.find("Pa55"), std::string::npos) << p.error;
            continue;
        }
        // ASSERT_TRUE leaves the whole test function, not just this pass of the loop, so the rows
        // after an unexpected refusal are not run. It comes before the comparisons because the
        // options of a refused line say nothing.
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.cmd, r.cmd);
        EXPECT_EQ(p.opt.args, r.args);
    }
}

TEST(CliArgs, VersionStandsAloneOrBesideACommand)
{
    for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{
             {"--version"}, {"ls", "--version"}, {"--version", "--server", "http://h:1"}}) {
        parsed p = parse_args(argv);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.opt.version);
    }
    parsed p = parse_args({"--version=1"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "--version takes no value");
    // The version is only required to be non-empty, so a new release needs no change here.
    EXPECT_STRNE(package_version(), "");
}

// Timeouts are given in seconds, fractions allowed, and kept as whole milliseconds: "1.5" becomes
// 1500, "2" becomes 2000 and "0.001" becomes 1, the smallest step that is not zero. The line mixes
// "--name value" and "--name=value", so both spellings are run through the same number reading.
TEST(CliArgs, ReadsTransportLimitsInSeconds)
{
    parsed p = parse_args({"ls", "--stall-timeout", "1.5", "--connect-timeout=2", "--timeout", "0.001",
                           "--max-redirects", "0", "--insecure", "--cacert", "ca.pem"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.net.stall_ms, 1500);
    EXPECT_EQ(p.opt.net.connect_timeout_ms, 2000);
    EXPECT_EQ(p.opt.net.timeout_ms, 1);
    EXPECT_EQ(p.opt.net.max_redirects, 0);
    EXPECT_TRUE(p.opt.net.insecure);
    EXPECT_EQ(p.opt.net.cacert, "ca.pem");

    // Zero and negative times are refused, and so is a number with a unit behind it, which means
    // the whole word must be read as a number. "nan" needs its own row because it compares false
    // with everything: a plain test for "not above zero" written as v <= 0 would let it through.
    for (const char *bad : {"0", "-1", "abc", "1s", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_args({"ls", "--stall-timeout", bad}).ok);
    }
    // Redirects differ from the timeouts: 0 is accepted above and means a real limit, while 101 is
    // already too many.
    EXPECT_FALSE(parse_args({"ls", "--max-redirects", "101"}).ok);
}

// The bounds are tested from both sides. Depth accepts 0 and refuses 1001 and -1, folders refuse
// 0, and requests accept 1000000000 but refuse one more. "1e3" is refused although it is a number,
// since these options take plain whole digits.
TEST(CliArgs, ReadsTheLimitsOfTheWalk)
{
    parsed p = parse_args({"tree", "--max-depth", "0", "--max-folders=7", "--max-requests", "1000000000"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.tree.max_depth, 0);
    EXPECT_EQ(p.opt.tree.max_folders, 7u);
    EXPECT_EQ(p.opt.tree.max_requests, 1000000000u);
    EXPECT_EQ(parse_args({"tree"}).opt.tree.max_depth, 64) << "the default";
    // Each list must have three words: the loop reads bad[1] as the option that the error has to
    // name and bad[2] as the value shown in the trace.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"tree", "--max-depth", "1001"}, {"tree", "--max-depth", "-1"},
             {"tree", "--max-folders", "0"}, {"tree", "--max-requests", "1e3"},
             {"tree", "--max-requests", "1000000001"}}) {
        SCOPED_TRACE(bad[2]);
        parsed q = parse_args(bad);
        EXPECT_FALSE(q.ok);
        EXPECT_NE(q.error.find(bad[1] + " needs a whole number"), std::string::npos) << q.error;
    }
}

// Ties three things together: the library's result codes, the process exit statuses and the help
// text. A new result code needs a row here and a line in the help, or the lookup below fails.
TEST(CliArgs, ExitStatusForEveryResultCode)
{
    struct row {
        // The last row uses -42, which stands for a code exit_code has no case for. It must end in
        // kExitLocal and not in 0, so that an unexpected failure is not taken for success.
        int rc, exit;
    } rows[] = {
        {LCRCH_OK, 0},
        {LCRCH_E_AUTH, 11},
        {LCRCH_E_NOTFOUND, 12},
        {LCRCH_E_RATE, 13},
        {LCRCH_E_NETWORK, 14},
        {LCRCH_E_PROTOCOL, 15},
        {LCRCH_E_NOTSUPPORTED, 16},
        {LCRCH_E_REFUSED_WRITE, 17},
        {LCRCH_E_CONFIG, 18},
        {LCRCH_E_BUFFER, 19},
        {-42, kExitLocal},
    };
    std::string help = help_text(command::none);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rc);
        EXPECT_EQ(exit_code(r.rc), r.exit);
        // The lookup wants a line break, two spaces, the number and two more spaces, as in "\n  11
        // ". That is the layout of the status list, so a number elsewhere in the text cannot
        // satisfy it, and a new indentation of the list would break this check.
        if (r.exit > 2) { // every status a command can end with is documented
            EXPECT_NE(help.find("\n  " + std::to_string(r.exit) + "  "), std::string::npos);
        }
    }
    // A command's help holds its own options and points to the overview for
    // the common ones and the exit statuses; the demo's names the only
    // statuses it can end with.
    for (command c : {command::validate, command::ls, command::tree, command::stream, command::play}) {
        // Three things are checked per command: the pointer to the overview is there, while the
        // line for --cacert and the line for status 17 are not. The last two stand for the whole
        // lists of common options and statuses, which would otherwise be repeated in each
        // command's help.
        std::string h = help_text(c);
        EXPECT_NE(h.find("see lcjelly --help"), std::string::npos) << command_name(c);
        EXPECT_EQ(h.find("--cacert FILE "), std::string::npos) << command_name(c);
        EXPECT_EQ(h.find("\n  17  "), std::string::npos) << command_name(c);
    }
    EXPECT_NE(help_text(command::demo).find("Exit status: 0, or 1 when the output cannot be written"),
              std::string::npos);
    EXPECT_EQ(help_text(command::demo).find("credentials refused"), std::string::npos);
}

// The transport honours the proxy variables; whoever reads the help learns so.
TEST(CliArgs, HelpNamesTheProxyVariables)
{
    for (const char *var : {"http_proxy", "https_proxy", "no_proxy"})
        EXPECT_NE(help_text(command::none).find(var), std::string::npos) << var;
}

// A bare host is a Jellyfin server on its own port; anything naming a scheme
// or a port is left to the library's reading.
TEST(CliArgs, BareServerIsHttpOnJellyfinsPort)
{
    struct row {
        const char *given, *address;
    } rows[] = {
        {"media.local", "http://media.local:8096"},
        {"media.local/jf", "http://media.local:8096/jf"},
        {"media.local/jf/", "http://media.local:8096/jf/"},
        {"10.0.0.5", "http://10.0.0.5:8096"},
        {"[::1]", "http://[::1]:8096"},
        {"[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]:8096/x"},
        {"media.local:8920", "media.local:8920"},
        {"[::1]:8096", "[::1]:8096"},
        {"https://media.example.net", "https://media.example.net"},
        {"http://media.local/jf", "http://media.local/jf"},
        {"HTTPS://Media:8920", "HTTPS://Media:8920"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(server_address(r.given), r.address) << r.given;
        // The same text goes through the command line as well, to show that parse_args stores the
        // completed address and not the words as typed.
        parsed p = parse_args({"validate", "--server", r.given});
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.settings.server, r.address);
    }
    EXPECT_NE(help_text(command::none).find("http://media.local:8096"), std::string::npos);
}

// ---- settings ----------------------------------------------------------------

class CliSettings : public ::testing::Test {
protected:
    // A fresh directory per test, made in SetUp and removed with all it holds in TearDown. Tests
    // may therefore reuse simple file names such as "pw" without meeting files of another test.
    std::filesystem::path dir;
    // Counts the calls of the password prompt that build() hands out. It starts at 0 for each
    // test, because GoogleTest makes a new fixture object every time, but not for each row: a loop
    // that expects a certain count has to reset it itself.
    int asked = 0;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal. If it fails, the fatal assertion in SetUp keeps the test
        // body from running.
        char tmpl[] = "/tmp/lcjelly-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file only its owner can read, unless told otherwise.
    std::string file(const std::string &name, const std::string &text,
                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write)
    {
        // The stream is a temporary and is closed at the end of this statement, so the text is on
        // file before the mode changes and before build_settings opens it. The mode comes second
        // for another reason too: a row may ask for a file that not even its owner can write.
        // Binary mode keeps line ends as given.
        std::ofstream(dir / name, std::ios::binary) << text;
        std::filesystem::permissions(dir / name, mode);
        return (dir / name).string();
    }
    settings_result build(const settings_flags &f, std::optional<std::string> answer = "typed pw")
    {
        // The prompt is replaced by a callback that counts and answers at once, so no terminal is
        // needed. An answer of std::nullopt plays a prompt that yields no password, which is
        // different from an empty string, a password that happens to be empty. The answer is
        // captured by value, the counter through this.
        return build_settings(f, [this, answer](const std::string &) {
            asked++;
            return answer;
        });
    }
};

// The members of a settings JSON as key -> compact value text.
std::map<std::string, std::string> members(const std::string &json)
{
    // The values are copied into strings, so the map can outlive the parsed document. A key that
    // occurs twice would end with its last value here. That makes the map useful against
    // duplicates: if the settings JSON still held a second "UserName", the test would see the
    // later value and fail.
    std::map<std::string, std::string> m;
    json_doc d(json);
    EXPECT_TRUE(yyjson_is_obj(d.root())) << json;
    size_t i, max;
    yyjson_val *k, *v;
    yyjson_obj_foreach(d.root(), i, max, k, v)
    {
        std::string raw;
        json_value(raw, v);
        m[yyjson_get_str(k)] = raw;
    }
    return m;
}

// Follows one settings file through build_settings: the flags replace FullUrl and UserName, the
// password comes from its own file, and the members without a flag are carried over with their
// JSON types, so true stays a boolean and 8920 a number. DeviceId is not in the file and is filled
// in from stable_device_id().
TEST_F(CliSettings, FlagsOverrideTheFileAndSecretsComeFromFiles)
{
    std::string sf = file("s.json", R"({"FullUrl":"http://old:8096","UserName":"bob","UseHttps":true,)"
                                    R"("ServerPort":8920,"Extra":[1,{"a":null}],"UserName":"dup"})");
    std::string pw = file("pw", "p\"a ss\\\r\n");
    // Designated initializers have to follow the order in which settings_flags declares its
    // members; fields that are left out keep their defaults. Moving a member in that struct can
    // stop these tests from compiling.
    settings_flags f{.file = sf, .server = "https://new:8920", .user = "alice", .password_file = pw};
    settings_result r = build(f);
    ASSERT_TRUE(r.ok) << r.error;
    auto m = members(r.json);
    EXPECT_EQ(m["FullUrl"], "\"https://new:8920\"");
    EXPECT_EQ(m["UserName"], "\"alice\"");
    EXPECT_EQ(m["Password"], "\"p\\\"a ss\\\\\"") << "one line end stripped, the rest kept";
    EXPECT_EQ(m["UseHttps"], "true");
    EXPECT_EQ(m["ServerPort"], "8920");
    EXPECT_EQ(m["Extra"], "[1,{\"a\":null}]");
    EXPECT_EQ(m["DeviceId"], "\"" + stable_device_id() + "\"");
    // The password file answers the question, so the prompt stays untouched.
    EXPECT_EQ(asked, 0);
}

// Every key of a large file is kept once, with its first value.
TEST_F(CliSettings, RepeatedKeysKeepTheirFirstValue)
{
    std::string text = R"({"FullUrl":"http://h","APIKey":"k0k0")";
    // 20000 members share 10000 names, so each name comes twice: k0 first with 0 and then with
    // 10000, k9999 first with 9999 and then with 19999. The expected values below are the first of
    // each pair.
    for (int i = 0; i < 20000; i++)
        text += ",\"k" + std::to_string(i % 10000) + "\":" + std::to_string(i);
    text += R"(,"APIKey":"later"})";
    settings_flags f{.file = file("many.json", text)};
    settings_result r = build(f);
    ASSERT_TRUE(r.ok) << r.error;
    auto m = members(r.json);
    EXPECT_EQ(m["APIKey"], "\"k0k0\"");
    EXPECT_EQ(m["k0"], "0");
    EXPECT_EQ(m["k9999"], "9999");
    // The size proves that nothing was lost or added: 10000 numbered keys, the two real settings
    // of the file, and the device id that build_settings puts in.
    EXPECT_EQ(m.size(), 10000u + 3); // FullUrl, APIKey, DeviceId
}

// The prompt is a last resort. It is used when there is a user but neither a password nor an API
// key; a password file counts as an answer even when it is empty, and without a user there is
// nothing to ask for.
TEST_F(CliSettings, AsksForThePasswordOnlyWhenNothingElseAuthenticates)
{
    struct row {
        const char *what;
        settings_flags f;
        int want_asked;
        const char *want_password; // nullptr: no Password member
    } rows[] = {
        {"user without password", {.server = "http://h", .user = "alice"}, 1, "\"typed pw\""},
        {"api key instead", {.server = "http://h", .user = "alice", .api_key_file = file("k", "KEY\n")}, 0,
         nullptr},
        {"password file", {.server = "http://h", .user = "alice", .password_file = file("p", "")}, 0, "\"\""},
        {"password in the settings file",
         {.file = file("s", R"({"FullUrl":"http://h","UserName":"u","Password":"x"})")}, 0, "\"x\""},
        {"no user at all", {.server = "http://h"}, 0, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The counter runs on from row to row, so it goes back to zero before each build.
        asked = 0;
        settings_result res = build(r.f);
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(asked, r.want_asked);
        auto m = members(res.json);
        // A row without a password asks with count(), since m["Password"] would insert an empty
        // entry, and an absent member could then not be told from an empty text.
        if (r.want_password)
            EXPECT_EQ(m["Password"], r.want_password);
        else
            EXPECT_EQ(m.count("Password"), 0u);
    }
    asked = 0;
    // With a user but no key, file or typed answer, the build fails and tells which option helps.
    // The status is kExitLocal and not kExitUsage: the command line was well formed, the password
    // was just not to be had.
    settings_result none = build({.server = "http://h", .user = "alice"}, std::nullopt);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.exit, kExitLocal);
    EXPECT_EQ(none.error, "no password: give --password-file FILE");
}

// An empty password is used, since an account may have none, but said: it
// is more often a file or a line left empty by mistake.
TEST_F(CliSettings, AnEmptyPasswordIsUsedWithAWarning)
{
    // The rows keep pointers into this string through c_str(), so it must stay alive and unchanged
    // until the loop is over.
    const std::string kWarning = "the password is empty; signing in without one";
    struct row {
        const char *what;
        settings_flags f;
        std::optional<std::string> typed;
        // An empty text here means that no warning may appear. The last row shows the exception:
        // an empty Password beside an API key is not worth a warning, because the key signs in.
        const char *warning;
    } rows[] = {
        {"empty line typed", {.server = "http://h", .user = "alice"}, "", kWarning.c_str()},
        {"empty password file", {.server = "http://h", .user = "alice", .password_file = file("e", "")},
         std::nullopt, kWarning.c_str()},
        {"a line end alone", {.server = "http://h", .user = "alice", .password_file = file("n", "\n")},
         std::nullopt, kWarning.c_str()},
        {"empty in the settings file",
         {.file = file("s", R"({"FullUrl":"http://h","UserName":"u","Password":""})")}, std::nullopt,
         kWarning.c_str()},
        {"a password", {.server = "http://h", .user = "alice"}, "pw", ""},
        {"an API key beside an empty password",
         {.file = file("k", R"({"FullUrl":"http://h","APIKey":"k0k0","Password":""})")}, std::nullopt, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        settings_result res = build(r.f, r.typed);
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.warning, r.warning);
    }
}

// A settings file holding a secret is held to the rule of a secret file.
TEST_F(CliSettings, ASettingsFileWithASecretMustBePrivate)
{
    using std::filesystem::perms;
    // Mode 0644: the owner writes, group and others may read. It is the mode an ordinary new file
    // often has, so a secret saved without further care would meet this refusal.
    const perms open = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    struct row {
        const char *what, *text;
        // allow_open is the flag passed in and ok the outcome wanted. What counts is whether the
        // file holds a secret, not its mode alone: the same open mode is accepted without a
        // secret, and an empty password is not counted as one.
        bool allow_open, ok;
    } rows[] = {
        {"password", R"({"FullUrl":"http://h","UserName":"u","Password":"pw"})", false, false},
        {"API key", R"({"FullUrl":"http://h","APIKey":"k0k0"})", false, false},
        {"allowed", R"({"FullUrl":"http://h","APIKey":"k0k0"})", true, true},
        {"no secret in it", R"({"FullUrl":"http://h","UserName":"u"})", false, true},
        {"an empty password", R"({"FullUrl":"http://h","UserName":"u","Password":""})", false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = file(std::string("open-") + r.what, r.text, open);
        // The typed answer matters for the row that has a user and no secret. Its file passes the
        // permission check, and the build then asks for a password; without an answer it would
        // fail for that other reason.
        settings_result res = build({.file = path, .allow_open_secret_files = r.allow_open}, "typed");
        EXPECT_EQ(res.ok, r.ok) << res.error;
        if (!r.ok) {
            EXPECT_EQ(res.exit, kExitLocal);
            // The message is compared whole, which also proves that neither the password nor the
            // key is in it. It names the path twice, the second time inside a chmod command ready
            // to be copied.
            EXPECT_EQ(res.error, path + " holds a password or API key and can be read by group or "
                                        "others: make it private (chmod 600 " + path +
                                        ") or pass --allow-open-secret-files");
            EXPECT_EQ(res.error.find("pw\""), std::string::npos);
        }
    }
}

// Separates the two failure statuses. Giving no server address is a mistake in the command line
// and ends with kExitUsage; files that are missing or do not hold a JSON object end with
// kExitLocal. Text that is not JSON and JSON of another type, such as [1,2], share one message.
TEST_F(CliSettings, RefusesWhatCannotBeUsed)
{
    struct row {
        const char *what;
        settings_flags f;
        int exit;
        const char *error_part;
    } rows[] = {
        {"no address anywhere", {.user = "alice"}, kExitUsage, "--server"},
        {"settings file missing", {.file = (dir / "absent.json").string()}, kExitLocal, "cannot read"},
        {"settings not an object", {.file = file("arr.json", "[1,2]")}, kExitLocal, "JSON object"},
        {"settings not JSON", {.file = file("bad.json", "{\"FullUrl\":")}, kExitLocal, "JSON object"},
        {"password file missing", {.server = "http://h", .user = "a", .password_file = (dir / "nope").string()},
         kExitLocal, "cannot read"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        settings_result res = build(r.f);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.exit, r.exit);
        EXPECT_NE(res.error.find(r.error_part), std::string::npos) << res.error;
    }
}

// Secret files: private and one line, or refused with a message that names
// the file and never shows what it holds.
TEST_F(CliSettings, SecretFilesArePrivateAndHoldOneLine)
{
    using std::filesystem::perms;
    const perms rw = perms::owner_read | perms::owner_write;
    // An accepted row may still have a null password: the file of exactly 64 KiB is only required
    // to pass, and its long value is not compared. One byte more, 65537, is refused. allow_open
    // lifts the permission rule alone, as the open file with two lines shows, which is still
    // refused for its second line.
    struct row {
        const char *what;
        std::string text;
        perms mode;
        bool allow_open;
        const char *error_part; // nullptr: accepted
        const char *password;   // the Password member when accepted
    } rows[] = {
        {"private, one line end", "Secr3t-pw\n", rw, false, nullptr, "\"Secr3t-pw\""},
        {"private, CRLF", "Secr3t-pw\r\n", rw, false, nullptr, "\"Secr3t-pw\""},
        {"no line end", "Secr3t-pw", rw, false, nullptr, "\"Secr3t-pw\""},
        {"read-only for the owner", "Secr3t-pw", perms::owner_read, false, nullptr, "\"Secr3t-pw\""},
        {"readable by others", "Secr3t-pw\n", rw | perms::others_read, false,
         "can be read by group or others", nullptr},
        {"readable by the group", "Secr3t-pw\n", rw | perms::group_read, false,
         "can be read by group or others", nullptr},
        {"readable by all, allowed", "Secr3t-pw\n", rw | perms::group_read | perms::others_read, true,
         nullptr, "\"Secr3t-pw\""},
        {"two lines", "Secr3t-pw\nsecond\n", rw, false, "holds more than one line", nullptr},
        {"an empty second line", "Secr3t-pw\n\n", rw, false, "holds more than one line", nullptr},
        {"a carriage return inside", "Secr3t\rpw", rw, false, "holds more than one line", nullptr},
        {"two lines, allowed open", "Secr3t-pw\nx", rw | perms::others_read, true,
         "holds more than one line", nullptr},
        {"too large", std::string(64 * 1024 + 1, 'S'), rw, false, "larger than a password", nullptr},
        {"as large as can be", std::string(64 * 1024, 'S'), rw, false, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row runs twice, once as a password file and once as an API key file, so both kinds
        // of secret are held to the same rules and the same messages.
        for (bool api_key : {false, true}) {
            std::string path = file(api_key ? "key" : "pw", r.text, r.mode);
            settings_flags f{.server = "http://h", .user = "alice"};
            (api_key ? f.api_key_file : f.password_file) = path;
            f.allow_open_secret_files = r.allow_open;
            settings_result res = build(f);
            // The counter is not reset in this loop, because no row may raise it. A refused
            // password file must end the build and not fall back to the prompt, which would hide
            // the problem with the file.
            EXPECT_EQ(asked, 0) << "a refused file is no reason to ask";
            if (r.error_part) {
                EXPECT_FALSE(res.ok);
                EXPECT_EQ(res.exit, kExitLocal);
                EXPECT_NE(res.error.find(r.error_part), std::string::npos) << res.error;
                EXPECT_NE(res.error.find(path), std::string::npos) << res.error;
                EXPECT_EQ(res.error.find("Secr3t"), std::string::npos) << res.error;
                // The oversized file consists of the letter S, so a run of four would mean that
                // the message quotes some of it. The other rows use the text looked for one line
                // above.
                EXPECT_EQ(res.error.find("SSSS"), std::string::npos);
                // A refusal hands back no settings at all, so a caller that overlooks ok has no
                // half-built JSON to work with.
                EXPECT_EQ(res.json, "");
            } else {
                ASSERT_TRUE(res.ok) << res.error;
                if (r.password) {
                    EXPECT_EQ(members(res.json)[api_key ? "APIKey" : "Password"], r.password);
                }
            }
            // The next pass may write to the same name. A file left behind with the owner's read
            // bit alone could not be opened for writing again, so the mode is restored and the
            // file removed.
            std::filesystem::permissions(path, rw);
            std::filesystem::remove(path);
        }
    }
}

// Members the tool does not know are carried over as they stand, however
// deeply they nest: a recursive writer overflowed the stack at this depth.
TEST_F(CliSettings, CarriesDeeplyNestedMembersOver)
{
    constexpr size_t kDepth = 100000;
    std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    std::string mixed;
    // Builds 50000 levels that switch between objects and arrays: even levels open {"k": and odd
    // ones [1, so the text starts {"k":[1,{"k":[1, and so on. The two kinds must be mixed, as a
    // writer has to remember for each open level which bracket closes it.
    for (size_t i = 0; i < kDepth / 2; i++)
        mixed += i % 2 ? "[1," : "{\"k\":";
    mixed += "null";
    // The closing brackets run from the innermost level, 49999, back to 0. The counter is
    // unsigned, so it is tested and then lowered in one expression; a condition of i >= 0 would be
    // true forever.
    for (size_t i = kDepth / 2; i-- > 0;)
        mixed += i % 2 ? "]" : "}";
    std::string sf = file("deep.json", "{\"FullUrl\":\"http://h\",\"Deep\":" + deep + ",\"Mixed\":" +
                                           mixed + ",\"After\":[true,\"x\",-2,0.5,{}]}");
    settings_result r = build({.file = sf});
    ASSERT_TRUE(r.ok) << r.error;
    // members() writes the values out with json_value as well, so that function has to cope with
    // the depth a second time here.
    auto m = members(r.json);
    EXPECT_EQ(m["Deep"], deep);
    EXPECT_EQ(m["Mixed"], mixed);
    // These members follow the two deep ones. They show that the writer finds its way back to the
    // top level, and that small values, an empty object among them, keep their form.
    EXPECT_EQ(m["After"], "[true,\"x\",-2,0.5,{}]");
}

// The id must be the same on each call, start with a fixed prefix and be at most 64 characters
// long. Quotes, commas, backslashes and spaces are ruled out, as they would need escaping or could
// end a value early where the id stands quoted in a list of parameters.
TEST(CliSettingsDevice, DefaultDeviceIdIsStableAndAcceptable)
{
    std::string id = stable_device_id();
    EXPECT_EQ(id, stable_device_id());
    EXPECT_EQ(id.rfind("lcjelly-cli-", 0), 0u);
    EXPECT_LE(id.size(), 64u);
    EXPECT_EQ(id.find_first_of("\",\\ "), std::string::npos);
}

// ---- output ------------------------------------------------------------------

TEST(CliFormat, HumanSizes)
{
    // A negative size means unknown and is shown as a dash. Below 1024 the exact number of bytes
    // is given; from 1024 on there is one decimal, as in 1536 / 1024 = 1.5 KiB.
    struct row {
        long long bytes;
        const char *text;
    } rows[] = {
        {-1, "-"},         {0, "0 B"},           {1023, "1023 B"},      {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {734003200, "700.0 MiB"}, {4013948928LL, "3.7 GiB"},
        {1LL << 40, "1.0 TiB"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(human_size(r.bytes), r.text) << r.bytes;
}

// The integer formatting gives what "%.1f" gives, ties (rounded to even),
// carries to 1024.0 and the unit boundaries among them.
TEST(CliFormat, HumanSizesAsPrintfWouldWriteThem)
{
    // The reference for the comparison. Dividing a double by 1024 is exact, so the rounding comes
    // from printf, and for sizes above 2^53 also from the conversion to double. Ties go to the
    // even digit: 1280 bytes are 1.25 KiB and print as 1.2, 1792 bytes are 1.75 KiB and print as
    // 1.8.
    auto printf_size = [](long long bytes) {
        static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        double v = static_cast<double>(bytes) / 1024;
        size_t u = 0;
        // The unit is picked before rounding, so 1048575 bytes stay in KiB and print as "1024.0
        // KiB". The second condition stops at the last of the six units, where the value may keep
        // growing.
        while (v >= 1024 && u + 1 < 6) {
            v /= 1024;
            u++;
        }
        char buf[32];
        snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
        return std::string(buf);
    };
    std::vector<long long> sizes;
    for (long long b = 1024; b < 300000; b++)
        sizes.push_back(b);
    // For each unit from KiB to PiB the loop takes multiples just around the unit and around the
    // change to the next one, with 70 bytes to either side. Adding d / 20 moves to 0.05 of a unit
    // and 3 * d / 20 to 0.15, where rounding to one decimal tips over.
    for (int k = 1; k < 6; k++) {
        long long d = 1LL << (10 * k);
        for (long long m : {1LL, 2LL, 3LL, 1023LL, 1024LL, 1025LL})
            for (long long off = -70; off <= 70; off++) {
                sizes.push_back(m * d + off);
                sizes.push_back(m * d + d / 20 + off); // ties of the tenths sit here
                sizes.push_back(m * d + 3 * d / 20 + off);
            }
    }
    // A xorshift generator with a fixed seed, so each run tests the same numbers and a failure can
    // be repeated. The seed must not be zero, as zero would yield nothing but zeros.
    unsigned long long x = 88172645463325252ull;
    for (int i = 0; i < 200000; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The shift runs from 1 to 50 bits. It spreads the numbers over many magnitudes, and by
        // dropping at least one bit it keeps them within a signed 64-bit value.
        sizes.push_back(static_cast<long long>(x >> (1 + x % 50)));
    }
    // Up to 2^53 a double holds every whole number. Beyond it the reference rounds once on
    // conversion, and the integer version must still agree, up to the largest size.
    sizes.push_back((1LL << 53) - 1);
    sizes.push_back(1LL << 53);
    sizes.push_back(INT64_MAX);
    for (long long b : sizes) {
        // The offsets also produce sizes under 1024, for which the reference would print a
        // fraction of a KiB while human_size prints whole bytes. They are passed over here and
        // tested in the table above.
        if (b >= 1024) {
            ASSERT_EQ(human_size(b), printf_size(b)) << b;
        }
    }
}

// Three entries for the column test: a folder of unknown size, a film with all columns filled and
// multi-byte characters in its name, and an entry without type, year or size, which has to fall
// back to its kind.
constexpr char kListing[] =
    R"({"items":[)"
    R"({"name":"Movies","path":"aaaa","folder":true,"kind":"dir","size":-1,"mtime_ms":-1,"id":"aaaa",)"
    R"("parent_id":null,"title":"Movies","year":null,"type":"CollectionFolder","media_type":null,)"
    R"("container":null,"imdb":null,"tmdb":null,"available":false},)"
    R"({"name":"Amélie ∕ Cut","path":"bbbb","folder":false,"kind":"file","size":1610612736,"mtime_ms":-1,)"
    R"("id":"bbbb","parent_id":"aaaa","title":"Amélie / Cut","year":2001,"type":"Movie",)"
    R"("media_type":"Video","container":"mkv","imdb":"tt0211915","tmdb":null,"available":true},)"
    R"({"name":"x","path":"cccc","folder":false,"kind":"file","size":-1,"mtime_ms":-1,"id":"cccc",)"
    R"("parent_id":null,"title":null,"year":null,"type":null,"media_type":null,"container":null,)"
    R"("imdb":null,"tmdb":null,"available":false}]})";

// Reads the sample listing, formats it and then checks the table cell by cell. The table has five
// lines: the heading, three rows and the totals. The total of 1.5 GiB comes from the film alone,
// because the unknown sizes of the other entries add nothing.
TEST(CliFormat, ListingAsAlignedColumns)
{
    std::vector<entry> items;
    ASSERT_TRUE(parse_listing(kListing, &items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].folder);
    EXPECT_EQ(items[1].size, 1610612736);
    EXPECT_EQ(items[1].year, 2001);

    std::string table = format_listing(items);
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << table;
    EXPECT_EQ(lines[0].rfind("NAME", 0), 0u);
    EXPECT_NE(lines[1].find("Movies/"), std::string::npos);
    EXPECT_NE(lines[1].find("CollectionFolder"), std::string::npos);
    EXPECT_NE(lines[2].find("2001"), std::string::npos);
    EXPECT_NE(lines[2].find("1.5 GiB"), std::string::npos);
    EXPECT_NE(lines[3].find("file"), std::string::npos) << "no type: the kind";
    EXPECT_EQ(lines[4], "3 entries: 1 folder, 2 files (1.5 GiB)");
    // Every column starts at the same display column on every row.
    auto col_at = [](const std::string &line, const std::string &text) {
        // Offsets are turned into display cells before they are compared. In the film's row the
        // accented letter and the slash take more bytes than cells, so its byte offsets would
        // differ from those of the heading though the columns line up.
        return display_width(line.substr(0, line.find(text)));
    };
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(col_at(lines[i], items[i - 1].id), col_at(lines[0], "ID")) << lines[i];
    EXPECT_EQ(col_at(lines[1], "CollectionFolder"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[2], "Movie"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[3], "file"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[2], "2001"), col_at(lines[0], "YEAR"));
    size_t size_end = lines[0].find("SIZE") + 4;
    // The size column is aligned right, so its ends are compared and not its starts: 7 is the
    // length of "1.5 GiB" and 4 that of "SIZE".
    EXPECT_EQ(display_width(lines[2].substr(0, lines[2].find("1.5 GiB") + 7)),
              display_width(lines[0].substr(0, size_end)))
        << "sizes align right under their heading";
    // A valid object without an items array, like an error answer, is not taken for an empty
    // listing.
    EXPECT_FALSE(parse_listing("{\"error\":\"x\"}", &items));
}

namespace {

// One entry in the library's exact form, with the given texts (JSON, as
// written) in its string members and numbers.
std::string library_entry(const std::string &name, const std::string &size, const std::string &year,
                          const std::string &type = "\"Audio\"", const std::string &other = "\"x\"")
{
    // The arguments are pasted in without any quoting, so strings must bring their own quotes and
    // broken pieces arrive as they are. The refusal rows below depend on that. Member order and
    // the lack of spaces matter as well: with another layout the text would no longer have the
    // form the scanner reads.
    return R"({"name":)" + name + R"(,"path":"p1","folder":false,"kind":"file","size":)" + size +
           R"(,"mtime_ms":-1,"id":"p1","parent_id":)" + other + R"(,"title":)" + other +
           R"(,"year":)" + year + R"(,"type":)" + type + R"(,"media_type":)" + other +
           R"(,"container":"flac","imdb":)" + other + R"(,"tmdb":null,"available":true})";
}

bool same_entry(const entry &a, const entry &b)
{
    return a.name == b.name && a.id == b.id && a.type == b.type && a.container == b.container &&
           a.folder == b.folder && a.size == b.size && a.year == b.year;
}

} // namespace

// The library's own form is read by a purpose-built scanner; whatever it
// accepts or declines, the entries are those the general JSON reading makes
// (forced here by a space the scanner's form has not).
TEST(CliFormat, ScannedListingReadsAsTheGeneralReading)
{
    // The columns are name, size and year. Some numbers do not fit the usual types, such as
    // 18446744073709551615 as a size or 2147483648 as a year, and others are fractions. The test
    // states no result for them; it demands that both ways of reading come to the same one.
    const std::string kOk[][3] = {
        {R"("plain")", "5", "2001"},
        {R"("q\"b\\s\/ \b\f\n\r\t")", "0", "null"},
        {R"("\u001b[2J\u007f\u00e9\u00C9\u0000")", "-1", "1999"},
        {R"("\u20ac \ud83d\ude00 rare escapes")", "123456789012345678", "null"},
        {"\"J\xC3\xB3ga \xE6\x9D\xB1 \xF0\x9F\x98\x80\"", "1234567890123456789", "2018"},
        {"null", "9223372036854775807", "-5"},
        {R"("big")", "18446744073709551615", "2147483648"},
        {R"("frac")", "1.5", "1e3"},
        {R"("neg zero")", "-0", "0"},
    };
    for (const auto &c : kOk) {
        for (const char *other : {"\"x\"", "null", R"("\u00ff\t")"}) {
            std::string one = library_entry(c[0], c[1], c[2], "\"Audio\"", other);
            // The entry stands twice in the listing, so the comma between entries and the start of
            // the second one are read too. The general variant on the next line differs by the
            // single space after the colon.
            std::string fast = "{\"items\":[" + one + "," + one + "]}";
            std::string general = "{\"items\": [" + one + "," + one + "]}";
            std::vector<entry> a, b;
            ASSERT_TRUE(parse_listing(general, &b)) << general;
            ASSERT_TRUE(parse_listing(fast, &a)) << fast;
            ASSERT_EQ(a.size(), 2u);
            ASSERT_EQ(b.size(), 2u);
            for (size_t i = 0; i < 2; i++)
                EXPECT_TRUE(same_entry(a[i], b[i])) << fast << "\n" << a[i].name << " / " << b[i].name;
        }
    }
    // Not JSON: refused whichever way it is read.
    const std::string kBad[][3] = {
        {"\"raw\x01\"", "5", "2001"},       {"\"bad \xC3\x28\"", "5", "2001"},
        {"\"over \xC0\xAF\"", "5", "2001"}, {"\"sur \xED\xA0\x80\"", "5", "2001"},
        {R"("\x41")", "5", "2001"},         {R"("\u00g1")", "5", "2001"},
        {R"("ok")", "01", "2001"},          {R"("ok")", "-", "2001"},
        {R"("ok")", "5", "nul"},            {R"("open)", "5", "2001"},
    };
    // The bad rows cover a raw control byte, three kinds of malformed UTF-8, wrong escapes, a
    // string that does not end, a number with a leading zero, a lone minus and a cut-off null.
    // Besides the refusal, the output vector must stay empty, so a caller does not work on entries
    // read before the error.
    for (const auto &c : kBad) {
        std::string one = library_entry(c[0], c[1], c[2]);
        std::vector<entry> a;
        EXPECT_FALSE(parse_listing("{\"items\":[" + one + "]}", &a)) << one;
        EXPECT_TRUE(a.empty());
    }
}

// The name column is 60 cells wide. A name of 100 letters keeps 59 and spends the last cell on the
// ellipsis, so a run of 60 letters must not appear in the row.
TEST(CliFormat, LongNamesAreCutToTheColumn)
{
    entry e;
    e.name = std::string(100, 'n');
    e.id = "id";
    std::string table = format_listing({e});
    std::string row = table.substr(table.find('\n') + 1);
    EXPECT_NE(row.find(std::string(59, 'n') + "\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(row.find(std::string(60, 'n')), std::string::npos);
}

// Columns are measured in terminal cells: wide characters take two, marks
// none, so CJK names line up with Latin ones and are cut at the same edge.
TEST(CliFormat, WideAndCombiningCharactersAlignInCells)
{
    struct row {
        const char *text;
        size_t cells;
    } widths[] = {
        {"abc", 3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},         // 日本
        {"\xED\x95\x9C\xEA\xB8\x80", 4},         // 한글
        {"\xEF\xBC\xA1", 2},                     // fullwidth A
        {"\xF0\x9F\x8E\xAC", 2},                 // clapper board emoji
        {"e\xCC\x81", 1},                         // e and a combining acute
        {"\xC3\xA9", 1},                          // é precomposed
        {"\xE2\x88\x95", 1},                      // division slash
        {"\xFF", 1},                              // not UTF-8: one cell as \xFF is drawn
    };
    for (const auto &w : widths)
        EXPECT_EQ(display_width(w.text), w.cells) << w.text;

    std::vector<entry> items(3);
    items[0].name = "Plain";
    // Four wide characters, hence 12 bytes but 8 cells. The third name has 8 bytes and 6 cells
    // because its accent is a separate mark. Padding by bytes or by code points would push the
    // later columns apart.
    items[1].name = "\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B"; // 千と千尋
    items[1].type = "\xE6\x98\xA0\xE7\x94\xBB";                         // 映画
    items[2].name = "Ame\xCC\x81lie";
    for (size_t i = 0; i < items.size(); i++)
        items[i].id = "id" + std::to_string(i);
    std::string table = format_listing(items);
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << table;
    auto col_at = [](const std::string &line, const std::string &text) {
        return display_width(line.substr(0, line.find(text)));
    };
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(col_at(lines[i], items[i - 1].id), col_at(lines[0], "ID")) << table;
    EXPECT_EQ(col_at(lines[2], items[1].type), col_at(lines[0], "KIND")) << table;

    // A name of 40 wide characters is 80 cells: cut to the 60 of the column,
    // and a wide character that would cross the edge goes whole.
    entry e;
    for (int i = 0; i < 40; i++)
        e.name += "\xE6\x97\xA5";
    e.id = "x";
    std::string cut = format_listing({e});
    std::string cut_row = cut.substr(cut.find('\n') + 1);
    std::string kept;
    // 29 wide characters fill 58 cells and the ellipsis one more, which makes 59. A 30th would
    // fill 60 and leave no room for the ellipsis.
    for (int i = 0; i < 29; i++)
        kept += "\xE6\x97\xA5";
    // The two spaces after the ellipsis are the padding of the unused 60th cell and the gap to the
    // next column, so the row must start with exactly 29 characters.
    EXPECT_EQ(cut_row.rfind(kept + "\xE2\x80\xA6  ", 0), 0u) << cut_row;
    // The 3 is the length of the ellipsis in UTF-8 bytes, so that it is included in the measured
    // part.
    EXPECT_LE(display_width(cut_row.substr(0, cut_row.find("\xE2\x80\xA6") + 3)), 60u);
}

// Sizes come from the server, each up to 2^63-1: their sum stops at what it
// can hold and says so, never wraps to a negative or a dash.
TEST(CliFormat, TotalsOfHugeSizesSaturate)
{
    std::vector<entry> items(3);
    for (auto &e : items) {
        e.name = "huge";
        e.id = "id";
        e.size = INT64_MAX;
    }
    std::string table = format_listing(items);
    EXPECT_NE(table.find("3 entries: 0 folders, 3 files (more than 8 EiB)\n"), std::string::npos)
        << table;
    items.resize(1);
    table = format_listing(items);
    EXPECT_NE(table.find("1 entry: 0 folders, 1 file (8.0 EiB)\n"), std::string::npos)
        << "one file alone is not more than it is: " << table;

    // The total may reach the largest value exactly without being over: INT64_MAX - 1 plus 1 still
    // fits. One byte more sets the flag and leaves the number at its maximum, so the sum stays
    // usable as a number while over tells that it is too small.
    byte_total t;
    t.add(INT64_MAX - 1);
    t.add(1);
    EXPECT_FALSE(t.over);
    EXPECT_EQ(t.bytes, INT64_MAX);
    t.add(-1);
    EXPECT_FALSE(t.over) << "an unknown size adds nothing";
    t.add(1);
    EXPECT_TRUE(t.over);
    EXPECT_EQ(t.bytes, INT64_MAX);
    // A total can be added to another one, as when sums of parts are combined. The flag has to
    // travel along, or 5 plus an overflowed total would pass for an exact figure.
    byte_total u;
    u.add(5);
    u.add(t);
    EXPECT_TRUE(u.over);
    EXPECT_EQ(u.human(), "more than 8 EiB");
}

// A listing past 64 KiB of table goes out in pieces, which together are the
// whole table.
TEST(CliFormat, LargeTablesAreWrittenInPieces)
{
    std::string listing = "{\"items\":[";
    std::vector<entry> items;
    for (int i = 0; i < 3000; i++) {
        std::string name = "\"Track " + std::to_string(i) + " of a long album name\"";
        // The comma is left out before the first entry. library_entry keeps the exact layout, so
        // the large listing has the form the scanner reads.
        listing += (i ? "," : "") + library_entry(name, std::to_string(1000 + i), "2001");
    }
    listing += "]}";
    ASSERT_TRUE(parse_listing(listing, &items));
    std::vector<std::string> pieces;
    // Each piece is copied at once, because a string_view does not own its text and the writer is
    // called again and again.
    ASSERT_TRUE(print_listing(listing, [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
    }));
    ASSERT_GT(pieces.size(), 2u);
    std::string whole;
    for (const auto &p : pieces) {
        EXPECT_FALSE(p.empty());
        whole += p;
    }
    EXPECT_EQ(whole, format_listing(items));
    // A writer that refuses stops the table at once.
    size_t calls = 0;
    // The writer accepts the first piece and refuses the second, and there must be no third call.
    // print_listing still returns true, so its result does not report a failed write; a caller has
    // to remember that in its own writer.
    EXPECT_TRUE(print_listing(listing, [&](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

// One long type must not widen every row of a large listing.
TEST(CliFormat, LongKindsAreCutToTheColumn)
{
    std::vector<entry> items(1000);
    for (size_t i = 0; i < items.size(); i++) {
        items[i].name = "n" + std::to_string(i);
        items[i].id = std::to_string(i);
        items[i].type = "Audio";
    }
    // One entry among 1000 has a type of 100000 letters. Were the column sized by its longest
    // value, the table would grow by about that much in each row. The cut leaves 23 letters and
    // the ellipsis, 24 cells in all.
    items[7].type = std::string(100000, 't');
    std::string table = format_listing(items);
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        ASSERT_LT(display_width(l), 120u) << l.substr(0, 200);
    EXPECT_NE(table.find(std::string(23, 't') + "\xE2\x80\xA6"), std::string::npos);
    EXPECT_NE(table.find("Audio"), std::string::npos);
}

// Checks the labelled lines for a full answer and for one with gaps. A missing server id drops its
// line altogether, while an unknown size or container of a stream keeps its line and shows a dash.
TEST(CliFormat, ValidateAndStreamAnswers)
{
    std::string v = format_validate(
        R"({"FullUrl":"https://h:8920","ID":"5ca1","ServerName":"Home","ServerVersion":"10.9.11"})");
    EXPECT_NE(v.find("Home, version 10.9.11"), std::string::npos) << v;
    EXPECT_NE(v.find("https://h:8920"), std::string::npos);
    EXPECT_NE(v.find("5ca1"), std::string::npos);
    std::string no_id = format_validate(R"({"FullUrl":"http://h","ServerVersion":"4.8"})");
    EXPECT_EQ(no_id.find("Server id"), std::string::npos);

    std::string s = format_stream(
        R"({"url":"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T","headers":)"
        R"({"Authorization":"MediaBrowser Token=\"T\""},"size":2048,"container":"mkv","id":"1",)"
        R"("name":"Sintel","year":2010})");
    EXPECT_NE(s.find("Sintel (2010)"), std::string::npos) << s;
    EXPECT_NE(s.find("URL:        http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T"),
              std::string::npos);
    EXPECT_NE(s.find("Header:     Authorization: MediaBrowser Token=\"T\""), std::string::npos);
    EXPECT_NE(s.find("2.0 KiB (2048 bytes)"), std::string::npos);
    std::string bare = format_stream(
        R"({"url":"u","headers":{"Authorization":"a"},"size":-1,"container":null,"id":"1","name":null,"year":null})");
    EXPECT_NE(bare.find("Size:       -"), std::string::npos) << bare;
    EXPECT_NE(bare.find("Container:  -"), std::string::npos);
}

// Times are held as whole milliseconds, which keeps the decimals exact. 7947.52 seconds become
// 7947520 and are written back as 7947.52; as a clock that is 2 hours, 12 minutes and 27 seconds.
// The clock cuts fractions off, so 359999.999 stays 99:59:59, and its hours have no upper end.
TEST(CliFormat, SecondsAsTheLibraryWritesThemAndAsAClock)
{
    struct row {
        const char *json; // the member's value
        // Besides null, a value that is negative, not a number or too large to hold also gives -1.
        // Such rows leave seconds and clock null, and the formatting is then skipped.
        long long ms;     // -1: none
        const char *seconds, *clock;
    } rows[] = {
        {"7947.52", 7947520, "7947.52", "2:12:27"},
        {"0.005", 5, "0.005", "0:00:00"},
        {"12", 12000, "12", "0:00:12"},
        {"0", 0, "0", "0:00:00"},
        {"359999.999", 359999999, "359999.999", "99:59:59"},
        {"922337203685.477", 922337203685477, "922337203685.477", "256204778:48:05"},
        {"null", -1, nullptr, nullptr},
        {"-1", -1, nullptr, nullptr},
        {"\"12\"", -1, nullptr, nullptr},
        {"true", -1, nullptr, nullptr},
        {"1e300", -1, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.json);
        json_doc doc(std::string(R"({"s":)") + r.json + "}");
        long long ms = ms_member(doc.root(), "s");
        EXPECT_EQ(ms, r.ms);
        if (r.seconds) {
            EXPECT_EQ(seconds_text(ms), r.seconds);
            EXPECT_EQ(clock_text(ms), r.clock);
        }
    }
    // The temporary document lives until the end of the full expression, so the root passed to
    // ms_member is still valid during the call.
    EXPECT_EQ(ms_member(json_doc("{}").root(), "s"), -1) << "missing";
}

TEST(CliFormat, StreamDetailsBesideTheAnswer)
{
    // The object is deliberately left open, without its last brace. Each case below appends its
    // own members and closes it, so all of them share the same basic answer.
    const std::string stream_members =
        R"({"url":"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T","headers":)"
        R"({"Authorization":"MediaBrowser Token=\"T\""},"size":2048,"container":"mkv","id":"1",)"
        R"("name":"Sintel","year":2010)";
    std::string s = format_stream(
        stream_members + R"(,"duration":7947.52,"resume":312.5,"image":"http://h/Items/1/Images/Primary?tag=ab",)"
               R"("subtitles":[{"url":"http://h/Videos/1/1/Subtitles/0/Stream.srt?api_key=T&ApiKey=T",)"
               R"("language":"eng","title":"English","format":"srt","default":true,"forced":false,)"
               R"("hearing_impaired":true},{"url":"http://h/Videos/1/1/Subtitles/3/Stream.vtt?api_key=T",)"
               R"("language":null,"title":null,"format":"vtt","default":false,"forced":true,)"
               R"("hearing_impaired":false}]})");
    // The expected lines are one text, which checks their order and that nothing stands between
    // them. The second subtitle shows how gaps are handled: a missing title becomes a dash, a
    // missing language is dropped from the brackets, and a flag appears only when it is true.
    const char *want = "Size:       2.0 KiB (2048 bytes)\n"
                       "Duration:   2:12:27 (7947.52 s)\n"
                       "Resume:     0:05:12 (312.5 s)\n"
                       "Poster:     http://h/Items/1/Images/Primary?tag=ab\n"
                       "URL:        http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T\n"
                       "Header:     Authorization: MediaBrowser Token=\"T\"\n"
                       "Subtitle:   English (eng, srt, default, hearing impaired): "
                       "http://h/Videos/1/1/Subtitles/0/Stream.srt?api_key=T&ApiKey=T\n"
                       "Subtitle:   - (vtt, forced): http://h/Videos/1/1/Subtitles/3/Stream.vtt?api_key=T\n"
                       "(send the header with every request for the URL and the subtitles; all of "
                       "them carry the access token)\n";
    EXPECT_NE(s.find(want), std::string::npos) << s;

    // Nothing known: an API key's session, a live stream without a poster.
    std::string none = format_stream(stream_members + R"(,"duration":null,"resume":null,"image":null,"subtitles":[]})");
    // Null and zero differ for the resume position: null means the session has none to offer,
    // while 0 means a known user who has not started. The closing hint changes too and speaks of
    // "both" when there are no subtitles.
    EXPECT_NE(none.find("Duration:   -\nResume:     - (a session without a user has none)\n"
                        "Poster:     -\n"),
              std::string::npos)
        << none;
    EXPECT_NE(none.find("(send the header with every request for the URL; both carry"), std::string::npos);
    EXPECT_NE(format_stream(stream_members + R"(,"duration":5,"resume":0,"image":null,"subtitles":[]})")
                  .find("Resume:     not started\n"),
              std::string::npos);
    // The stream answer alone has no such lines.
    std::string plain = format_stream(stream_members + "}");
    EXPECT_EQ(plain.find("Duration:"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Poster:"), std::string::npos) << plain;
}

// An argument that starts with a brace, leading spaces allowed, or with a quote is taken as JSON
// and passed on unchanged. Anything else counts as a plain id and becomes a JSON string, so the
// quote in a"b is escaped.
TEST(CliFormat, StreamArgumentBecomesEntryJson)
{
    struct row {
        const char *arg, *json;
    } rows[] = {
        {"0123456789abcdef0123456789abcdef", "\"0123456789abcdef0123456789abcdef\""},
        {"{\"id\":\"1\"}", "{\"id\":\"1\"}"},
        {"  {\"id\":\"1\"}", "  {\"id\":\"1\"}"},
        {"\"42\"", "\"42\""},
        {"a\"b", "\"a\\\"b\""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(entry_json_of(r.arg), r.json) << r.arg;
}

} // namespace

// ---- the demo ------------------------------------------------------------------

namespace {

// What one run of the demo left behind: its exit status and the two output streams, kept apart so
// that a test can demand an empty error stream.
struct captured {
    int status;
    std::string out, err;
};

captured demo(bool json)
{
    char *obuf = nullptr, *ebuf = nullptr;
    size_t on = 0, en = 0;
    console c;
    // open_memstream collects the output in memory that it allocates itself. The pointer and the
    // length are valid after a flush or close, hence the order below: run, close both streams,
    // copy the text, then free the buffers.
    c.out = open_memstream(&obuf, &on);
    c.err = open_memstream(&ebuf, &en);
    options o;
    o.cmd = command::demo;
    o.json = json;
    captured r;
    r.status = run_demo(o, c);
    fclose(c.out);
    fclose(c.err);
    r.out.assign(obuf, on);
    r.err.assign(ebuf, en);
    free(obuf);
    free(ebuf);
    return r;
}

} // namespace

// Runs the demo as a user would and looks for its five steps and a telling detail from each. The
// error stream must be empty, and the password used for signing in may not show up in the output.
TEST(CliDemo, RunsTheWholeJobAgainstTheScriptedLibrary)
{
    captured r = demo(false);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    for (const char *step : {"== 1. validate", "== 2. ls", "== 3. ls FOLDER", "== 4. tree FOLDER",
                             "== 5. stream ENTRY-OR-ID"})
        EXPECT_NE(r.out.find(step), std::string::npos) << step;
    EXPECT_NE(r.out.find("Demo Library, version 10.9.11"), std::string::npos);
    EXPECT_NE(r.out.find("3 entries: 3 folders, 0 files"), std::string::npos) << "the three views";
    EXPECT_NE(r.out.find("13 entries: 0 folders, 13 files"), std::string::npos) << "the movies";
    EXPECT_NE(r.out.find("Harbor Lights/"), std::string::npos);
    EXPECT_NE(r.out.find("3 folders, 8 files,"), std::string::npos) << "the show's tree summary";
    EXPECT_NE(r.out.find("Name:       Sintel (2010)"), std::string::npos);
    EXPECT_NE(r.out.find("/stream?static=true&MediaSourceId="), std::string::npos);
    EXPECT_EQ(r.out.find("demo-password"), std::string::npos) << "the password is never shown";
}

// The headings of the steps are still printed in this mode, so the loop skips lines that do not
// open with a brace. Each remaining line has to be a complete JSON object on its own, without an
// error member.
TEST(CliDemo, JsonModePrintsTheLibrarysAnswers)
{
    captured r = demo(true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    int documents = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '{')
            continue;
        json_doc d(line);
        EXPECT_TRUE(yyjson_is_obj(d.root())) << line;
        EXPECT_EQ(yyjson_obj_get(d.root(), "error"), nullptr) << line;
        documents++;
    }
    // validate, two listings, the tree (4 folders and a summary), stream.
    EXPECT_EQ(documents, 9);
}

// A write that fails (a full disk, here /dev/full) ends the command with a
// message and a failure status instead of a silent success.
TEST(CliOutput, EveryCommandFailsWhenItsOutputCannotBeWritten)
{
    std::string movies, shows, movie;
    std::string settings = demo_load(&movies, &shows, &movie);
    ASSERT_FALSE(settings.empty());
    struct row {
        const char *what;
        // All commands are called through one signature. cmd_ls and cmd_tree already have it; the
        // others are wrapped in lambdas without captures, which convert to plain function pointers
        // and drop or reshape the arguments they do not take.
        int (*run)(const std::string &settings, const std::string &arg, const options &o, console &c);
        std::string arg;
    } rows[] = {
        {"validate", [](const std::string &s, const std::string &, const options &o,
                        console &c) { return cmd_validate(s, o, c); }, ""},
        {"ls", cmd_ls, ""},
        {"ls FOLDER", cmd_ls, movies},
        {"tree", cmd_tree, shows},
        {"stream", [](const std::string &s, const std::string &a, const options &o,
                      console &c) { return cmd_stream(s, entry_json_of(a), o, c); }, movie},
        {"demo", [](const std::string &, const std::string &, const options &o,
                    console &c) { return run_demo(o, c); }, ""},
    };
    for (const auto &r : rows) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (json ? " --json" : ""));
            FILE *full = fopen("/dev/full", "w");
            ASSERT_NE(full, nullptr);
            setvbuf(full, nullptr, _IONBF, 0); // every write reaches the device
            char *ebuf = nullptr;
            size_t en = 0;
            console c;
            c.out = full;
            c.err = open_memstream(&ebuf, &en);
            options o;
            o.json = json;
            int st = r.run(settings, r.arg, o, c);
            fclose(full);
            fclose(c.err);
            std::string err(ebuf, en);
            free(ebuf);
            EXPECT_EQ(st, kExitLocal);
            // The comparison is exact, so the message must appear once, even for commands that
            // write several times, and must carry the system's reason for the failure.
            EXPECT_EQ(err, "lcjelly: cannot write the output: No space left on device\n");
        }
    }
}

// Buffered output fails only when it is flushed: the last flush counts.
TEST(CliOutput, TheFinalFlushIsChecked)
{
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    char *ebuf = nullptr;
    size_t en = 0;
    console c;
    c.out = full;
    c.err = open_memstream(&ebuf, &en);
    // The stream is not a terminal, so it is fully buffered, and this short text does not reach
    // the device yet. put therefore reports success although the data is already lost.
    EXPECT_TRUE(put(c, "a short answer\n")) << "still in the buffer";
    // finish_output flushes, meets the error and turns success into kExitLocal. The second call
    // passes a status that is already a failure: it must come back unchanged and add no second
    // message.
    EXPECT_EQ(finish_output(c, 0), kExitLocal);
    EXPECT_EQ(finish_output(c, 12), 12) << "an earlier failure keeps its status";
    fclose(full);
    fclose(c.err);
    EXPECT_EQ(std::string(ebuf, en), "lcjelly: cannot write the output: No space left on device\n")
        << "said once";
    free(ebuf);
}

// ---- tree ----------------------------------------------------------------------

namespace {

// The result of one tree walk: status, both outputs and the number of library calls it caused,
// which the request limit is checked against.
struct walked {
    int status;
    std::string out, err;
    unsigned long requests; // sent by the walk
};

walked tree_of(const std::string &settings, const options &o, const std::string &folder = "")
{
    char *obuf = nullptr, *ebuf = nullptr;
    size_t on = 0, en = 0;
    console c;
    c.out = open_memstream(&obuf, &on);
    c.err = open_memstream(&ebuf, &en);
    c.requests = [] { return static_cast<unsigned long>(lcjelly_fake_calls(nullptr, nullptr)); };
    // The count is read before and after the walk and the difference taken, so that calls made
    // earlier in the process are not charged to it.
    unsigned long before = c.requests();
    walked w;
    w.status = cmd_tree(settings, folder, o, c);
    w.requests = c.requests() - before;
    fclose(c.out);
    fclose(c.err);
    w.out.assign(obuf, on);
    w.err.assign(ebuf, en);
    free(obuf);
    free(ebuf);
    return w;
}

std::string last_line(const std::string &s)
{
    // Leaves a final line break out of the search, so the last line with text is found and not the
    // empty rest behind it. For "a\nb\n" the end is 3, the break before it is at 1 and the result
    // is "b". Text without an inner line break is returned whole.
    size_t end = s.size() && s.back() == '\n' ? s.size() - 1 : s.size();
    size_t start = s.rfind('\n', end ? end - 1 : 0);
    return s.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

// The demo tree has one file of 1000 bytes per folder, so the sums can be worked out: 3 levels
// with 3 folders each make 1 + 3 + 9 + 27 = 40 folders and 40000 bytes, or 39.1 KiB. A walk that
// is cut short ends with status 15 and still prints what it counted.
TEST(CliTree, StopsAtEachLimitAndSaysWhere)
{
    struct row {
        const char *what;
        int levels, fanout;
        // A folder is counted when it is met, before its contents are listed. With at most 10
        // folders the walk goes down first and meets the tenth at Folder 3.3 under Folder 2.2,
        // without entering it; hence 10 folders but 9 files.
        tree_limits lim;
        int status;
        const char *summary; // the last line of the output
        const char *err;     // the whole of standard error
    } rows[] = {
        {"within every limit", 3, 3, {}, 0, "40 folders, 40 files, 39.1 KiB in all", ""},
        {"depth", 3, 3, {.max_depth = 2}, 15, "3 folders, 2 files, 2.0 KiB before the walk stopped",
         "lcjelly: tree stopped at Tree/Folder 1.1/Folder 2.1: more than 2 levels of folders below "
         "the start (see --max-depth)\n"},
        {"depth 0: the start alone", 3, 3, {.max_depth = 0}, 15,
         "1 folder, 0 files, 0 B before the walk stopped",
         "lcjelly: tree stopped at Tree: more than 0 levels of folders below the start (see "
         "--max-depth)\n"},
        {"folders", 3, 3, {.max_folders = 10}, 15, "10 folders, 9 files, 8.8 KiB before the walk stopped",
         "lcjelly: tree stopped at Tree/Folder 1.1/Folder 2.2/Folder 3.3: after 10 folders (see "
         "--max-folders)\n"},
        {"requests", 3, 3, {.max_requests = 9}, 15, nullptr, nullptr},
        {"a wide library walks whole", 3, 10, {}, 0, "1111 folders, 1111 files, 1.1 MiB in all", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string settings = demo_load_tree(r.levels, r.fanout, "");
        ASSERT_FALSE(settings.empty());
        options o;
        // The limits are set directly and not through parse_args. Reaching the depth then counts
        // as a stop with an error, whereas a --max-depth read from the command line prunes, as the
        // next test shows.
        o.tree = r.lim;
        walked w = tree_of(settings, o);
        EXPECT_EQ(w.status, r.status) << w.err;
        if (r.summary) {
            EXPECT_EQ(last_line(w.out), r.summary);
        }
        if (r.err) {
            EXPECT_EQ(w.err, r.err);
        }
        // This picks out the row that sets a request limit. Where exactly that walk stops is left
        // open, so the row has no summary or error text and only the range of requests is checked.
        if (r.lim.max_requests != tree_limits{}.max_requests) {
            EXPECT_NE(w.err.find(": after 9 requests (see --max-requests)\n"), std::string::npos) << w.err;
            EXPECT_GE(w.requests, 9u);
            EXPECT_LE(w.requests, 9u + 3) << "past the limit by one listing at most";
        }
    }
}

// A depth the user gives prunes the walk there, like tree -L: the folders
// below are shown but not entered, counted, and the walk is a success.
TEST(CliTree, AGivenDepthPrunesInsteadOfStopping)
{
    std::string settings = demo_load_tree(3, 3, "");
    ASSERT_FALSE(settings.empty());
    // With depth 2 the walk shows 1 + 3 + 9 = 13 folders but lists just the first 4, which gives 4
    // files and 9 folders not entered. Depth 4 is deeper than the tree: the readable summary then
    // has no word on pruning, while the JSON keeps "pruned":0 because a depth was given.
    struct row {
        int depth;
        const char *summary, *json;
    } rows[] = {
        {2, "13 folders, 4 files, 3.9 KiB in all; 9 folders below --max-depth 2 not entered",
         R"({"summary":{"folders":13,"files":4,"size":4000,"pruned":9}})"},
        {0, "1 folder, 0 files, 0 B in all; 1 folder below --max-depth 0 not entered",
         R"({"summary":{"folders":1,"files":0,"size":0,"pruned":1}})"},
        {3, "40 folders, 13 files, 12.7 KiB in all; 27 folders below --max-depth 3 not entered",
         R"({"summary":{"folders":40,"files":13,"size":13000,"pruned":27}})"},
        {4, "40 folders, 40 files, 39.1 KiB in all", R"({"summary":{"folders":40,"files":40,"size":40000,"pruned":0}})"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.depth);
        parsed p = parse_args({"tree", "--max-depth", std::to_string(r.depth)});
        ASSERT_TRUE(p.ok) << p.error;
        walked w = tree_of(settings, p.opt);
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(last_line(w.out), r.summary);
        // The same options run again as JSON, so both forms of the summary have to agree on the
        // numbers.
        p.opt.json = true;
        w = tree_of(settings, p.opt);
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(last_line(w.out), r.json);
    }
}

// A stopped walk must be recognisable from the JSON output alone, without the error stream. Its
// summary gets a "stopped" member with the place and the limit, while a whole walk's summary has
// no such member.
TEST(CliTree, JsonSummarySaysWhereItStopped)
{
    std::string settings = demo_load_tree(4, 2, "");
    options o;
    o.json = true;
    o.tree.max_folders = 3;
    walked w = tree_of(settings, o);
    EXPECT_EQ(w.status, 15);
    std::istringstream in(w.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u) << w.out;
    // The raw string uses the delimiter j because the text itself contains a closing parenthesis
    // followed by a quote, which would end a raw string without a delimiter.
    EXPECT_EQ(lines[3], R"j({"summary":{"folders":3,"files":2,"size":2000,)j"
                        R"j("stopped":"at Tree/Folder 1.1/Folder 2.1: after 3 folders (see --max-folders)"}})j");
    // Puts the limits back to their defaults, so the second walk runs to the end: 1 + 2 + 4 + 8 +
    // 16 = 31 folders.
    o.tree = {};
    w = tree_of(settings, o);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(last_line(w.out), R"({"summary":{"folders":31,"files":31,"size":31000}})")
        << "a whole walk's summary is as it was";
}

// A folder's files may come after its sub-folders: each is counted once, at
// its place in the walk, and sums of sizes no number can hold say so.
TEST(CliTree, CountsFilesAfterSubfoldersAndSaturatesSizes)
{
    // "Zebra" comes after "Folder" in name order, which places the files behind the sub-folders.
    // Two levels of two folders make 1 + 2 + 4 = 7 folders with 7 files.
    std::string settings = demo_load_tree({.levels = 2, .fanout = 2, .file = "Zebra"});
    ASSERT_FALSE(settings.empty());
    options o;
    walked w = tree_of(settings, o);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(last_line(w.out), "7 folders, 7 files, 6.8 KiB in all");
    EXPECT_NE(w.out.find("  Folder 1.1/\n    Folder 2.1/\n      Zebra  (2000, mkv, 1000 B)\n"),
              std::string::npos)
        << w.out;

    // Three files of the largest possible size overflow the sum. The readable summary says "more
    // than 8 EiB", and the JSON, which needs a number, stays at 9223372036854775807.
    settings = demo_load_tree({.levels = 1, .fanout = 2, .file = "Zebra", .size = INT64_MAX});
    w = tree_of(settings, o);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(last_line(w.out), "3 folders, 3 files, more than 8 EiB in all");
    o.json = true;
    w = tree_of(settings, o);
    EXPECT_EQ(last_line(w.out),
              R"({"summary":{"folders":3,"files":3,"size":9223372036854775807}})")
        << "the JSON summary holds the largest size it can, never a negative one";
}

// ---- server texts on the terminal ------------------------------------------------

TEST(CliFormat, ControlAndFormatCharactersAreShownEscaped)
{
    struct row {
        const char *in, *shown;
    } rows[] = {
        {"plain name", "plain name"},
        {"Am\xC3\xA9lie \xE2\x88\x95 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC",
         "Am\xC3\xA9lie \xE2\x88\x95 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC"},
        {"no\xC2\xA0" "break", "no\xC2\xA0" "break"}, // a space, not a format character
        {"\x1B]0;owned\x07title", "\\x1B]0;owned\\x07title"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"tab\tnl\ncr\r", "tab\\x09nl\\x0Acr\\x0D"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B" "31m nel\xC2\x85 st\xC2\x9C", "csi\\u009B31m nel\\u0085 st\\u009C"},
        {"\xE2\x80\xAE" "evil" "\xE2\x80\xAC", "\\u202Eevil\\u202C"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD", "\\u202A\\u202B\\u202D"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zero\\u200Bwidth\\uFEFF"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"},
        {"soft\xC2\xADhyphen", "soft\\u00ADhyphen"},
        {"tag\xF3\xA0\x81\x81", "tag\\U000E0041"},
        {"bad\xFF", "bad\\xFF"},
        {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"cut\xE2\x80", "cut\\xE2\\x80"},
        {"beyond\xF4\x90\x80\x80", "beyond\\xF4\\x90\\x80\\x80"},
        // A backslash of the server's own is doubled, so that no text can
        // pass for one of the escapes above.
        {"\\x1B[31m", "\\\\x1B[31m"},
        {"C:\\Movies\\", "C:\\\\Movies\\\\"},
        {"a long plain name, then one\\", "a long plain name, then one\\\\"},
        {"\xE6\x97\xA5\\\x1B", "\xE6\x97\xA5\\\\\\x1B"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(visible(r.in), r.shown) << r.in;
    // The length is given because a plain C string would end at the zero byte, and the escape for
    // it would not be tested.
    EXPECT_EQ(visible(std::string_view("a\0b", 3)), "a\\x00b");
}

namespace {

// The first raw control or format character in text, as an offset; npos
// when there is none. Line ends are the tool's own.
size_t raw_control(const std::string &text)
{
    // The format characters are written out here as UTF-8 bytes and not asked from visible(), so
    // the check stays independent of the code it judges. A character newly escaped there has to be
    // added here by hand.
    static const char *const kFormats[] = {
        "\xC2\xAD",     "\xD8\x9C",     "\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
        "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8",
        "\xE2\x81\xA9", "\xEF\xBB\xBF",
    };
    for (size_t i = 0; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return i;
        // U+0080 to U+009F are encoded as C2 followed by 80 to 9F. The no-break space, C2 A0, lies
        // just outside that range and is allowed to stand.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return i;
        for (const char *f : kFormats)
            if (text.compare(i, strlen(f), f) == 0)
                return i;
    }
    return std::string::npos;
}

// Every kind of hostile character the server could put in a text.
const std::string kHostile = "\x1B]0;t\x07\x1B[2J\xC2\x9B\xE2\x80\xAE\xE2\x81\xA6\xE2\x80\x8F\xD8\x9C\t\r";

} // namespace

// Puts the same hostile text into the members that reach the terminal through listings,
// validation, streams and tree walks, and demands that no raw control or format character comes
// out. The text is read unchanged and escaped on the way out, so a new output line has to escape
// its texts too.
TEST(CliFormat, HumanOutputCarriesNoRawControlFromTheServer)
{
    std::string h;
    // json_str adds the surrounding quotes itself, so h is pasted into the JSON texts below
    // without any.
    json_str(h, kHostile);
    std::string listing = R"({"items":[{"name":)" + h + R"(,"id":)" + h + R"(,"type":)" + h +
                          R"(,"container":)" + h + R"(,"folder":false,"size":5,"year":2001}]})";
    std::vector<entry> items;
    ASSERT_TRUE(parse_listing(listing, &items));
    EXPECT_EQ(items[0].name, kHostile) << "read as it is; escaped when shown";
    std::string shown = format_listing(items);
    EXPECT_EQ(raw_control(shown), std::string::npos) << shown;
    // Looks for the escape itself, since dropping the characters silently would also satisfy the
    // check above.
    EXPECT_NE(shown.find("\\x1B]0;t\\x07"), std::string::npos) << shown;

    std::string v = format_validate(R"({"FullUrl":)" + h + R"(,"ID":)" + h + R"(,"ServerName":)" + h +
                                    R"(,"ServerVersion":)" + h + "}");
    EXPECT_EQ(raw_control(v), std::string::npos) << v;
    std::string s = format_stream(R"({"url":)" + h + R"(,"headers":{"Authorization":)" + h +
                                  R"(},"size":1,"container":)" + h + R"(,"id":)" + h + R"(,"name":)" + h +
                                  R"(,"year":null})");
    EXPECT_EQ(raw_control(s), std::string::npos) << s;
    std::string d = format_stream(R"({"url":"u","headers":{"Authorization":"a"},"size":1,"id":"1",)"
                                  R"("duration":1,"resume":2,"image":)" + h + R"(,"subtitles":[{"url":)" + h +
                                  R"(,"language":)" + h + R"(,"title":)" + h + R"(,"format":)" + h +
                                  R"(,"default":true}]})");
    EXPECT_EQ(raw_control(d), std::string::npos) << d;
    EXPECT_NE(d.find("Subtitle:   "), std::string::npos) << d;
    std::string odd = format_stream("[" + h + "]");
    EXPECT_EQ(raw_control(odd), std::string::npos) << "an unexpected answer is escaped too";

    // The walk: names and containers on every line, and the folder it stopped at.
    std::string settings = demo_load_tree(2, 2, kHostile);
    ASSERT_FALSE(settings.empty());
    options o;
    // The tree is two levels deep, so this limit stops the walk at a folder of the second level.
    // That is needed to fill the error stream: its message holds the path with the hostile names,
    // and a whole walk would leave nothing there to check.
    o.tree.max_depth = 2;
    walked w = tree_of(settings, o);
    EXPECT_EQ(w.status, 15);
    EXPECT_NE(w.out.find("\\x1B]0;t\\x07"), std::string::npos) << w.out;
    EXPECT_EQ(raw_control(w.out), std::string::npos) << w.out;
    EXPECT_EQ(raw_control(w.err), std::string::npos) << w.err;
    o.json = true;
    w = tree_of(settings, o);
    EXPECT_NE(w.out.find(R"(\u001b]0;t\u0007)"), std::string::npos) << "--json is the library's JSON";
}
