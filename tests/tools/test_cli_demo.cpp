// SPDX-License-Identifier: MIT
// The demo against the scripted library, and every command when its output
// cannot be written.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "tool_commands.h"
#include "tool_json.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;

// Runs the commands with their console pointed at streams the test controls, then checks the exit
// status and the text that arrived. One half collects the demo's output in memory and searches it,
// as plain text and as JSON lines. The other half points the output at /dev/full, a Linux device
// that opens normally but fails each write with ENOSPC, and expects kExitLocal and a single
// message on the error stream.
struct captured {
    int status;
    std::string out, err;
};

captured demo(bool json)
{
    // open_memstream keeps these addresses and updates the pointers and sizes when a stream is
    // flushed or closed, so they must outlive both streams.
    char *obuf = nullptr, *ebuf = nullptr;
    size_t on = 0, en = 0;
    console c;
    c.out = open_memstream(&obuf, &on);
    c.err = open_memstream(&ebuf, &en);
    options o;
    o.cmd = command::demo;
    o.json = json;
    captured r;
    r.status = run_demo(o, c);
    // Closing comes before reading, since the buffer and its length are settled only by a flush or
    // close. fclose does not free the buffer; the free calls below do, after the text has been
    // copied out.
    fclose(c.out);
    fclose(c.err);
    r.out.assign(obuf, on);
    r.err.assign(ebuf, en);
    free(obuf);
    free(ebuf);
    return r;
}

TEST(CliDemo, RunsTheWholeJobAgainstTheScriptedLibrary)
{
    captured r = demo(false);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    // Each heading may stand anywhere in the output; their order is not checked.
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

TEST(CliDemo, JsonModePrintsTheLibrarysAnswers)
{
    captured r = demo(true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    int documents = 0;
    // Headings and blank lines are skipped, which relies on each JSON document standing on a
    // single line that starts with a brace.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '{')
            continue;
        json_doc d(line);
        // yyjson answers a null root with false here and with null in the lookup below, so this is
        // the check that catches one.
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
    // Fills in the ids that the rows below copy, so it has to run before the table is built.
    std::string settings = demo_load(&movies, &shows, &movie);
    ASSERT_FALSE(settings.empty());
    struct row {
        const char *what;
        // A plain function pointer: cmd_ls and cmd_tree fit as they are, and the lambdas adapt the
        // others. A lambda that captures would not convert, which is why the id travels in arg.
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
            // Has to come before any other operation on the stream. Without it a short answer
            // would sit in the buffer and the error would show up only at a flush.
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
            // Comparing the whole text also proves the message is printed once, however many
            // writes failed.
            EXPECT_EQ(err, "lcjelly: cannot write the output: No space left on device\n");
        }
    }
}

// Buffered output fails only when it is flushed: the last flush counts.
TEST(CliOutput, TheFinalFlushIsChecked)
{
    // Left with its default buffering, unlike above, so the 15 characters written below fit in the
    // buffer and put still succeeds.
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    char *ebuf = nullptr;
    size_t en = 0;
    console c;
    c.out = full;
    c.err = open_memstream(&ebuf, &en);
    EXPECT_TRUE(put(c, "a short answer\n")) << "still in the buffer";
    // The flush fails here, turning status 0 into kExitLocal and printing the message. The second
    // call passes 12 through and must print nothing more.
    EXPECT_EQ(finish_output(c, 0), kExitLocal);
    EXPECT_EQ(finish_output(c, 12), 12) << "an earlier failure keeps its status";
    fclose(full);
    fclose(c.err);
    EXPECT_EQ(std::string(ebuf, en), "lcjelly: cannot write the output: No space left on device\n")
        << "said once";
    free(ebuf);
}

} // namespace
