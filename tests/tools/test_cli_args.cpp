// SPDX-License-Identifier: MIT
// The command line of every command: what it accepts and refuses, the
// limits it reads, the exit statuses and what the help says of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_rows.h"
#include "lcrch.h"
#include "tool_cmdline.h"

namespace {

using namespace lcjelly_cli;

// Feeds argument vectors to parse_args and checks the parsed result: ok, then either error or the
// options in opt. Most tests walk a table of rows, with SCOPED_TRACE or a streamed message naming
// the row that fails. The later tests tie the other outputs together: exit_code must agree with
// the status list printed by help_text, and server_address must give the same text when called
// directly as when reached through --server. The tests share no state, so rows and tests can be
// added or reordered freely.
TEST(CliArgs, ParsesCommandsOptionsAndArguments)
{
    // For a refused row the loop looks at the error text alone, so cmd and args there are filler:
    // the row for a bare "stream" names command::stream, but nothing compares it.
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
        SCOPED_TRACE(test::argv_line(r.argv));
        parsed p = parse_args(r.argv);
        if (r.error_part) {
            EXPECT_FALSE(p.ok);
            EXPECT_NE(p.error.find(r.error_part), std::string::npos) << p.error;
            // Runs for each refused row, though just two of them carry this password, so a new row
            // with a secret in its address is covered as long as it uses the same one.
            EXPECT_EQ(p.error.find("Pa55"), std::string::npos) << p.error;
            continue;
        }
        // A fatal check, because opt means nothing after a refusal; it ends the whole test,
        // leaving later rows untried.
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.cmd, r.cmd);
        EXPECT_EQ(p.opt.args, r.args);
    }
}

TEST(CliArgs, VersionStandsAloneOrBesideACommand)
{
    // The type of the list is spelled out because nested braces give a range-for nothing to deduce
    // it from.
    for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{
             {"--version"}, {"ls", "--version"}, {"--version", "--server", "http://h:1"}}) {
        parsed p = parse_args(argv);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.opt.version);
    }
    parsed p = parse_args({"--version=1"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "--version takes no value");
    EXPECT_STRNE(package_version(), "");
}

TEST(CliArgs, ReadsTransportLimitsInSeconds)
{
    // Seconds with a fraction become whole milliseconds, so 1.5 is stored as 1500. Both spellings,
    // "--name value" and "--name=value", are mixed on purpose to cover them for numeric options
    // too.
    parsed p = parse_args({"ls", "--stall-timeout", "1.5", "--connect-timeout=2", "--timeout", "0.001",
                           "--max-redirects", "0", "--insecure", "--cacert", "ca.pem"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.net.stall_ms, 1500);
    EXPECT_EQ(p.opt.net.connect_timeout_ms, 2000);
    // 0.001 s times 1000 is 1 ms, which must not be cut down to 0.
    EXPECT_EQ(p.opt.net.timeout_ms, 1);
    // Zero is a valid number of redirects, unlike a zero stall timeout, which is refused below.
    EXPECT_EQ(p.opt.net.max_redirects, 0);
    EXPECT_TRUE(p.opt.net.insecure);
    EXPECT_EQ(p.opt.net.cacert, "ca.pem");

    // "1s" starts with a valid number, so the whole text has to be consumed. "nan" is read as a
    // number by strtod and compares false with any bound, so a plain range check could let it
    // through.
    for (const char *bad : {"0", "-1", "abc", "1s", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_args({"ls", "--stall-timeout", bad}).ok);
    }
    EXPECT_FALSE(parse_args({"ls", "--max-redirects", "101"}).ok);
}

TEST(CliArgs, ReadsTheLimitsOfTheWalk)
{
    parsed p = parse_args({"tree", "--max-depth", "0", "--max-folders=7", "--max-requests", "1000000000"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.tree.max_depth, 0);
    EXPECT_EQ(p.opt.tree.max_folders, 7u);
    // The largest value accepted: one more, 1000000001, is among the refused rows.
    EXPECT_EQ(p.opt.tree.max_requests, 1000000000u);
    EXPECT_EQ(parse_args({"tree"}).opt.tree.max_depth, 64) << "the default";
    // The loop reads bad[1] as the option and bad[2] as its value, so a row needs these three
    // elements in this order. "1e3" is refused although a floating-point reader would take it as
    // 1000.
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

TEST(CliArgs, ExitStatusForEveryResultCode)
{
    struct row {
        // Named library codes map to 11 through 19 and success to 0; the last row, a bare number,
        // checks that a code without a status of its own falls back to kExitLocal.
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
        if (r.exit > 2) { // every status a command can end with is documented
            // The line break and the two spaces on either side pin the match to a row of the
            // status list, so the same digits elsewhere in the help do not count. A change to that
            // layout has to be made here as well.
            EXPECT_NE(help.find("\n  " + std::to_string(r.exit) + "  "), std::string::npos);
        }
    }
    // A command's help holds its own options and points to the overview for
    // the common ones and the exit statuses; the demo's names the only
    // statuses it can end with.
    for (command c : {command::validate, command::ls, command::tree, command::stream, command::play}) {
        std::string h = help_text(c);
        EXPECT_NE(h.find("see lcjelly --help"), std::string::npos) << command_name(c);
        // The trailing space matches the option's own row in the list of common options; status 17
        // below likewise serves as a sample of the status list.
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
        parsed p = parse_args({"validate", "--server", r.given});
        ASSERT_TRUE(p.ok) << p.error;
        // The parser must store the completed address, not the text as given.
        EXPECT_EQ(p.opt.settings.server, r.address);
    }
    EXPECT_NE(help_text(command::none).find("http://media.local:8096"), std::string::npos);
}

} // namespace
