// SPDX-License-Identifier: MIT
// The shelves' words: where an argument reads as a shelf, a path through
// one or a name, and the command lines that refuse a shelf before any
// request (tree walks folders, search --in searches below one).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_cmdline.h"
#include "tool_commands.h"

namespace {

using namespace lcjelly_cli;

TEST(CliShelves, ArgumentsReadAsAShelfAPathThroughOneOrAName)
{
    struct row {
        const char *arg;
        arg_form form;
        const char *shelf;
        std::vector<std::string> names;
    } rows[] = {
        {"@resume", arg_form::shelf, "resume", {}},
        {"@next-up/", arg_form::shelf, "next_up", {}},
        {"/@latest//", arg_form::shelf, "latest", {}},
        {"@resume/Feature 07", arg_form::path, "resume", {"Feature 07"}},
        {"@latest/Album 2/01 Track", arg_form::path, "latest", {"Album 2", "01 Track"}},
        // A name: forced, in another letter case, below the top, another word.
        {"path:@latest", arg_form::path, "", {"@latest"}},
        {"path:@latest/x", arg_form::path, "", {"@latest", "x"}},
        {"@Resume", arg_form::path, "", {"@Resume"}},
        {"Movies/@resume", arg_form::path, "", {"Movies", "@resume"}},
        {"@next_up", arg_form::path, "", {"@next_up"}},
        {"@", arg_form::path, "", {"@"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.arg);
        path_arg a = read_argument(r.arg, true);
        EXPECT_EQ(a.form, r.form);
        EXPECT_EQ(a.shelf, r.shelf);
        EXPECT_EQ(a.names, r.names);
        EXPECT_FALSE(a.trailing_slash && a.form == arg_form::shelf);
    }
    EXPECT_EQ(shelf_words(), (std::vector<std::string>{"@resume", "@next-up", "@latest"}));
}

TEST(CliShelves, TreeAndSearchInRefuseAShelfItself)
{
    struct row {
        std::vector<std::string> argv;
        bool ok;
    } rows[] = {
        {{"tree", "@resume"}, false},
        {{"tree", "@latest/"}, false},
        {{"search", "--in", "@next-up", "heat"}, false},
        {{"search", "--in=@latest//", "heat"}, false},
        {{"tree", "@latest/Album 2"}, true},
        {{"tree", "path:@latest"}, true},
        {{"search", "--in", "@latest/Series C", "x"}, true},
        {{"ls", "@resume"}, true},
        {{"play", "@resume/Feature 07"}, true},
        {{"stream", "@next-up/S01E03"}, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.argv[0] + " " + r.argv[1]);
        parsed p = parse_args(r.argv);
        EXPECT_EQ(p.ok, r.ok) << p.error;
        if (!r.ok) {
            EXPECT_NE(p.error.find("is a shelf"), std::string::npos) << p.error;
        }
    }
}

} // namespace
