// SPDX-License-Identifier: MIT
// The command lines of Quick Connect: login --quick-connect takes the server
// (and a name) and no credential, quick-connect takes approve CODE, and
// --quick-connect belongs to login alone; the help says where the code goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_rows.h"
#include "tool_cmdline.h"

namespace {

using namespace lcjelly_cli;

// Feeds whole argument vectors to parse_args and checks either the refusal text or the parsed
// options, so no server is contacted. A table covers accepted and refused lines; two further
// parses look at the fields a good line fills in. The second test reads help_text and
// command_named, which ties the wording shown to users to the commands the parser knows.
TEST(QuickConnectArgs, CommandLines)
{
    struct row {
        std::vector<std::string> argv;
        // Matched as a substring, so a row can name just the telling part of a message and leave
        // its opening free.
        const char *error_part; // nullptr: accepted
    } rows[] = {
        {{"login", "--quick-connect", "--server", "http://h"}, nullptr},
        {{"login", "--server", "h", "--quick-connect", "--name", "tv"}, nullptr},
        {{"login", "--quick-connect", "--server", "h", "--cacert", "ca.pem"}, nullptr},
        {{"login", "--quick-connect"}, "login --quick-connect needs --server URL"},
        {{"login", "--quick-connect", "--server", "h", "--user", "alice"}, "--user and --password-file do not apply"},
        {{"login", "--quick-connect", "--server", "h", "--password-file", "p"}, "do not apply"},
        {{"login", "--quick-connect", "--server", "h", "--device-id", "d"}, "--device-id do not apply"},
        {{"login", "--quick-connect", "--server", "h", "--settings", "s"}, "do not apply"},
        {{"login", "--quick-connect", "--server", "h", "--api-key-file", "k"}, "do not apply"},
        {{"login", "--quick-connect", "--server", "h", "--login", "x"}, "saves under --name"},
        {{"login", "--quick-connect", "--server", "h", "--json"}, "--json does not apply"},
        {{"login", "--quick-connect=yes", "--server", "h"}, "--quick-connect takes no value"},
        {{"ls", "--quick-connect"}, "--quick-connect belongs to login"},
        {{"quick-connect", "--quick-connect", "approve", "1"}, "--quick-connect belongs to login"},
        {{"--quick-connect"}, "no command given"},
        {{"quick-connect", "approve", "417302"}, nullptr},
        {{"quick-connect", "approve", "417302", "--login", "phone"}, nullptr},
        {{"quick-connect", "approve", "417302", "--server", "h", "--user", "u"}, nullptr},
        {{"quick-connect", "approve", "417302", "--json"}, nullptr},
        {{"quick-connect", "approve", "1", "--login", "o", "--server", "h"}, "--login cannot go with"},
        {{"quick-connect"}, "quick-connect takes approve CODE"},
        {{"quick-connect", "approve"}, "quick-connect takes approve CODE"},
        {{"quick-connect", "417302"}, "quick-connect takes approve CODE"},
        {{"quick-connect", "deny", "417302"}, "quick-connect takes approve CODE"},
        {{"quick-connect", "approve", "1", "2"}, "quick-connect takes approve CODE"},
    };
    for (const auto &r : rows) {
        // Puts the row's command line into the failure output; without it, a failed check in this
        // shared loop would not say which row it came from.
        SCOPED_TRACE(test::argv_line(r.argv));
        parsed p = parse_args(r.argv);
        if (r.error_part) {
            EXPECT_FALSE(p.ok);
            EXPECT_NE(p.error.find(r.error_part), std::string::npos) << p.error;
        } else {
            EXPECT_TRUE(p.ok) << p.error;
        }
    }
    // Acceptance alone does not show where the values land, so one line of each form is parsed
    // again and its fields compared.
    parsed p = parse_args({"login", "--quick-connect", "--server", "media.local", "--name", "tv"});
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.opt.settings.quick_connect);
    // A bare host is completed by the parser: media.local gains the http scheme and port 8096.
    EXPECT_EQ(p.opt.settings.server, "http://media.local:8096");
    EXPECT_EQ(p.opt.settings.save_as, "tv");
    p = parse_args({"quick-connect", "approve", "417302"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.opt.cmd, command::quick_connect);
    // The word approve stays in args as the first element, with the code after it, so code reading
    // args finds the code at index 1.
    EXPECT_EQ(p.opt.args, (std::vector<std::string>{"approve", "417302"}));
    // The command and the login flag are separate: choosing the quick-connect command leaves
    // settings.quick_connect false.
    EXPECT_FALSE(p.opt.settings.quick_connect);
}

TEST(QuickConnectArgs, HelpSaysWhereTheCodeGoes)
{
    const std::string login = help_text(command::login);
    EXPECT_NE(login.find("lcjelly login --quick-connect --server URL [--name LOGIN]"), std::string::npos);
    EXPECT_NE(login.find("Settings > Quick Connect"), std::string::npos);
    const std::string approve = help_text(command::quick_connect);
    // rfind with position 0 can match only at the start, so the usage line must open the help
    // text.
    EXPECT_EQ(approve.rfind("Usage: lcjelly quick-connect approve CODE\n", 0), 0u) << approve;
    EXPECT_NE(help_text(command::none).find("  quick-connect approve CODE\n"), std::string::npos);
    EXPECT_EQ(command_named("quick-connect"), command::quick_connect);
}

} // namespace
