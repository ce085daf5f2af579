// SPDX-License-Identifier: MIT
// The tree walk against scripted libraries: where each limit stops it, a
// given depth that prunes instead, and its summaries in both forms.
#include <gtest/gtest.h>
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_walk.h"
#include "tool_cmdline.h"
#include "tool_commands.h"

namespace {

using namespace lcjelly_cli;
using namespace test;

// Runs the tree walk over generated libraries and compares exit status, standard error and the
// closing summary with exact expected text. demo_load_tree() builds a library and returns its
// settings, tree_of() walks it with the given options, and last_line() picks the summary out of
// the output. Limits put straight into the options stop the walk with status 15, whereas a depth
// that came through parse_args() prunes it and succeeds.
std::string last_line(const std::string &s)
{
    // One final newline is left out, so "a\nb\n" gives end 3; the search then starts at index 2,
    // finds the newline at 1 and returns "b". With end 0 the search starts at 0, as end - 1 would
    // wrap.
    size_t end = s.size() && s.back() == '\n' ? s.size() - 1 : s.size();
    size_t start = s.rfind('\n', end ? end - 1 : 0);
    return s.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// Three levels with a fanout of 3 make 1 + 3 + 9 + 27 = 40 folders, each with one file of 1000
// bytes, so 40000 bytes or 39.1 KiB. A folder is counted before a limit stops the walk from
// entering it: with max_folders 10 the tenth folder counts but its file does not, which leaves 9
// files.
TEST(CliTree, StopsAtEachLimitAndSaysWhere)
{
    struct row {
        const char *what;
        int levels, fanout;
        // Limits a row does not name keep their defaults, so each row tests one limit at a time.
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
        o.tree = r.lim;
        walked w = tree_of(settings, o);
        EXPECT_EQ(w.status, r.status) << w.err;
        // A null summary or err means the row makes no exact claim; the requests row is checked by
        // bounds further down instead.
        if (r.summary) {
            EXPECT_EQ(last_line(w.out), r.summary);
        }
        if (r.err) {
            EXPECT_EQ(w.err, r.err);
        }
        // Picks out rows that set their own request limit. A row whose value equalled the default
        // would skip these checks, and the number 9 is written into them, so another such row
        // needs its own.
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
    // Folders at the given depth are counted as folders and as pruned, but their files are not
    // seen. For depth 2 that is 1 + 3 + 9 = 13 folders, 9 of them pruned, and files from the upper
    // 1 + 3 = 4 only. Depth 4 lies below the tree's last level, so nothing is pruned and the text
    // form drops that clause while JSON keeps "pruned":0.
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
        // The depth has to go through the parser: the same number set directly in the options, as
        // in the test above, ends the walk with status 15.
        parsed p = parse_args({"tree", "--max-depth", std::to_string(r.depth)});
        ASSERT_TRUE(p.ok) << p.error;
        walked w = tree_of(settings, p.opt);
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(last_line(w.out), r.summary);
        p.opt.json = true;
        w = tree_of(settings, p.opt);
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(last_line(w.out), r.json);
    }
}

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
    // Fatal on a mismatch, because lines[3] is indexed next.
    ASSERT_EQ(lines.size(), 4u) << w.out;
    // The j delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(lines[3], R"j({"summary":{"folders":3,"files":2,"size":2000,)j"
                        R"j("stopped":"at Tree/Folder 1.1/Folder 2.1: after 3 folders (see --max-folders)"}})j");
    // Puts back the default limits but keeps json set, so the same library of 1 + 2 + 4 + 8 + 16 =
    // 31 folders is now walked whole. Its summary has neither "stopped" nor "pruned", as no depth
    // was given.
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
    // "Zebra" sorts after "Folder", which puts each file behind its sub-folders.
    std::string settings = demo_load_tree({.levels = 2, .fanout = 2, .file = "Zebra"});
    ASSERT_FALSE(settings.empty());
    options o;
    walked w = tree_of(settings, o);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(last_line(w.out), "7 folders, 7 files, 6.8 KiB in all");
    EXPECT_NE(w.out.find("  Folder 1.1/\n    Folder 2.1/\n      Zebra  (2000, mkv, 1000 B)\n"),
              std::string::npos)
        << w.out;

    // Three files of INT64_MAX bytes pass the largest sum at the second file, while the file count
    // still reaches 3.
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

} // namespace
