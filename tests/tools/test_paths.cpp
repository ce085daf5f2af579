// SPDX-License-Identifier: MIT
// Paths of names: how an argument reads, and each level resolved against a
// scripted library that holds the names each rule needs (repeated names, a
// "Name (Year)" pair, a server's "/" shown as U+2215, letter case, a
// backslash, a folder and a file of one name).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lcjelly.h"
#include "tool_cmdline.h"
#include "tool_commands.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;

// Each row goes through read_argument once, and all four parts of the answer are compared, so a
// row also states what must stay empty: a path has no id, and an id or a JSON entry has no names.
// Digits alone read as an id up to 20 of them; the row with 21 reads as a name. The path: and id:
// prefixes settle the form whatever follows them.
TEST(CliPaths, ArgumentsReadAsIdsPathsOrEntries)
{
    // 32 hexadecimal digits with letters of both cases; the expected id keeps the case as typed.
    const std::string hex = "0123456789abcdef0123456789ABCDEF";
    const std::string guid = "01234567-89ab-cdef-0123-456789abcdef";
    struct row {
        std::string arg;
        // True where the argument may be an entry. The JSON rows need it, since they hold an entry
        // rather than a folder.
        bool entry;
        arg_form form;
        std::string id;
        std::vector<std::string> names;
        // Set for "Movies/" but not for "trailing\/", where the escaped slash is part of the name,
        // and not for "/" alone, which is the top level.
        bool trailing;
    } rows[] = {
        {"", false, arg_form::top, "", {}, false},
        {"/", false, arg_form::top, "", {}, false},
        {"path:", false, arg_form::top, "", {}, false},
        {hex, false, arg_form::id, hex, {}, false},
        {guid, true, arg_form::id, guid, {}, false},
        {"1984", false, arg_form::id, "1984", {}, false},
        {"123456789012345678901", false, arg_form::path, "", {"123456789012345678901"}, false},
        {"path:1984", false, arg_form::path, "", {"1984"}, false},
        {"id:Movies/Sintel", true, arg_form::id, "Movies/Sintel", {}, false},
        {"Movies", false, arg_form::path, "", {"Movies"}, false},
        {"Movies/", false, arg_form::path, "", {"Movies"}, true},
        {"/Movies//Sintel (2010)", true, arg_form::path, "", {"Movies", "Sintel (2010)"}, false},
        {"1984/", false, arg_form::path, "", {"1984"}, true},
        // "\/" is the U+2215 a listing shows for a server's "/"; "\\" a
        // backslash; the listing's own escapes stand for what they show;
        // any other backslash is itself.
        {"Music/AC\\/DC", false, arg_form::path, "", {"Music", "AC\xE2\x88\x95" "DC"}, false},
        {"a\\\\b/c\\d", false, arg_form::path, "", {"a\\b", "c\\d"}, false},
        {"Zero\\u200Bwidth\\x41\\U0001F600", false, arg_form::path, "",
         {"Zero\xE2\x80\x8Bwidth" "A\xF0\x9F\x98\x80"}, false},
        {"bad\\uD800\\x4\\", false, arg_form::path, "", {"bad\\uD800\\x4\\"}, false},
        {"trailing\\/", false, arg_form::path, "", {"trailing\xE2\x88\x95"}, false},
        {"{\"id\":\"1\"}", true, arg_form::json, "", {}, false},
        {" \"42\"", true, arg_form::json, "", {}, false},
        {"{odd}", false, arg_form::path, "", {"{odd}"}, false},
    };
    for (const auto &r : rows) {
        // Adds the argument to each failure message; without it a failing row could not be told
        // from the others.
        SCOPED_TRACE(r.arg);
        path_arg a = read_argument(r.arg, r.entry);
        EXPECT_EQ(a.form, r.form);
        EXPECT_EQ(a.id, r.id);
        EXPECT_EQ(a.names, r.names);
        EXPECT_EQ(a.trailing_slash, r.trailing);
    }
}

// The cases sit at the edges of the rule: 20 digits pass and 21 fail, 32 hexadecimal digits pass
// and 31 fail, and a dashed id passes only with its dashes in the usual places.
TEST(CliPaths, TheIdRuleIsTheLibrarys)
{
    for (const char *ok : {"1", "12345678901234567890", "0123456789abcdef0123456789abcdef",
                           "01234567-89AB-cdef-0123-456789abcdef"})
        EXPECT_TRUE(item_id_ok(ok)) << ok;
    // The last one has the right length of 36, but a dash stands where its final digit should be.
    for (const char *bad : {"", "123456789012345678901", "12a", "0123456789abcdef0123456789abcde",
                            "0123456789abcdef0123456789abcdeg", "0123456789-bcdef0123-456789abcdef0",
                            "01234567-89ab-cdef-0123-456789abcde-"})
        EXPECT_FALSE(item_id_ok(bad)) << bad;
}

// The scripted library: names that need each rule.
enum : int {
    // The values are indexes into entries() and, after loading, into the list of ids, so both must
    // keep the same order. Kept in step, kSeason is 16 and entries()[16] is "Season 1"; an entry
    // added in the middle needs its enumerator at the same place.
    kMovies, kShows, kYearView, kSintel2010, kSintel2016, kNosferatu, kNosferatuLoud, kSlash,
    kBackslash, kExtrasFolder, kExtrasFile, kCharade, kMetropolis, kZeroWidth, kEtoile,
    kSeries, kSeason, kEpisode, kBonus,
};

// Entries without a parent form the top level. Each parent stands before its children, and a
// parent is given by its index in this same list.
const std::vector<demo_entry> &entries()
{
    // Static, so the reference handed out stays valid and the list is built once. Entries that
    // give no type are listed as Movie, which the candidate lines expected further down rely on.
    static const std::vector<demo_entry> v = {
        {.name = "Movies"},
        {.name = "Shows"},
        {.name = "2001"},
        {.parent = kMovies, .name = "Sintel", .year = 2010},
        {.parent = kMovies, .name = "Sintel", .year = 2016},
        {.parent = kMovies, .name = "Nosferatu", .year = 1922},
        {.parent = kMovies, .name = "NOSFERATU", .year = 1979},
        {.parent = kMovies, .name = "AC/DC Live", .type = "Video"},
        {.parent = kMovies, .name = "Back\\slash"},
        {.parent = kMovies, .name = "Extras", .type = "Folder", .folder = true},
        {.parent = kMovies, .name = "Extras", .year = 2001},
        {.parent = kMovies, .name = "Charade", .year = 1963},
        {.parent = kMovies, .name = "Metropolis", .year = 1927},
        {.parent = kMovies, .name = "Zero\xE2\x80\x8Bwidth"},
        {.parent = kMovies, .name = "\xC3\x89TOILE \xCE\xA3\xCE\x99\xCE\x93\xCE\x9C\xCE\x91"},
        {.parent = kShows, .name = "Harbor Lights", .type = "Series", .folder = true, .year = 2019},
        {.parent = kSeries, .name = "Season 1", .type = "Season", .folder = true, .year = 2019},
        {.parent = kSeason, .name = "S01E01 - The Lighthouse Keeper", .type = "Episode", .year = 2019},
        {.parent = kExtrasFolder, .name = "Making Of", .type = "Video"},
    };
    return v;
}

struct outcome {
    // 0 when one entry was found, 12 when the path names none or several or the wrong kind, 15
    // when a limit stopped the walk.
    int status;
    std::string found; // the id, or the entry JSON
    std::string err;
    // Requests made during this one resolution, not the running total.
    unsigned long requests;
};

// Runs the resolution of arg (as a FOLDER, or as an ENTRY-OR-ID) against
// the scripted library.
outcome resolve(const std::string &settings, const std::string &arg, bool entry, const options &o = {})
{
    // open_memstream allocates this buffer and leaves it to the caller, hence the free at the end.
    char *ebuf = nullptr;
    size_t en = 0;
    console c;
    c.err = open_memstream(&ebuf, &en);
    // The same counter serves the code under test, which reports its cost in the verbose message,
    // and this helper, which takes the difference around the call.
    c.requests = [] { return static_cast<unsigned long>(lcjelly_fake_calls(nullptr, nullptr)); };
    // Earlier resolutions in the same test have already moved the counter, so the starting value
    // is subtracted later.
    unsigned long before = c.requests();
    outcome r;
    // The two calls answer in different shapes: an entry comes back as JSON text, a folder as a
    // struct whose plain id is copied out. The tests compare them with entry_of() and id() in
    // turn.
    if (entry) {
        r.status = resolve_entry(settings, arg, o, c, &r.found);
    } else {
        resolved f;
        r.status = resolve_folder(settings, arg, o, c, &f);
        r.found = f.id;
    }
    r.requests = c.requests() - before;
    // The buffer and its length are only sure to be up to date after a flush or a close, so the
    // stream is closed before they are read.
    fclose(c.err);
    r.err.assign(ebuf, en);
    free(ebuf);
    return r;
}

// Loads the scripted library afresh for each test and keeps the ids it was given, so that the
// tests can name entries by enumerator instead of by id.
class CliPathsLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fills ids_ in the order of entries(). An empty string means that loading failed; the
        // fatal assertion then keeps the test body from running.
        settings_ = demo_load_entries(entries(), &ids_);
        ASSERT_FALSE(settings_.empty());
        // A token kept from an earlier test could save the sign-in request, and the count of 8
        // requests expected below would no longer hold.
        lcjelly_forget_tokens();
    }
    void TearDown() override { lcjelly_fake_reset(); }
    std::string id(int i) const { return ids_[static_cast<size_t>(i)]; }
    // A resolved entry is the id as a JSON string, so the expected text is the id between double
    // quotes.
    std::string entry_of(int i) const { return "\"" + id(i) + "\""; }

    std::string settings_;
    std::vector<std::string> ids_;
};

// The rules are tried in order, and a later one counts only when the earlier ones find nothing:
// "Movies/Nosferatu" matches one name exactly, so NOSFERATU is no second candidate. Letter case is
// ignored beyond ASCII too, as the row with accented and Greek letters shows.
TEST_F(CliPathsLibrary, EachRuleFindsItsEntry)
{
    struct row {
        const char *arg;
        bool entry;
        int want;
    } rows[] = {
        {"Movies", false, kMovies},
        {"Movies/", false, kMovies},
        {"/Movies/", false, kMovies},
        {"movies", false, kMovies},                      // letter case
        {"path:2001", false, kYearView},                 // a name that reads as an id
        {"Movies/Sintel (2010)", true, kSintel2010},     // "Name (Year)"
        {"Movies/sintel (2016)", true, kSintel2016},     // both
        {"Movies/Nosferatu", true, kNosferatu},          // exact before letter case
        {"Movies/NOSFERATU", true, kNosferatuLoud},
        {"Movies/charade", true, kCharade},
        {"Movies/AC\\/DC Live", true, kSlash},           // "\/" for U+2215
        {"Movies/AC\xE2\x88\x95" "DC Live", true, kSlash}, // U+2215 as the listing shows it
        {"Movies/ac\\/dc live", true, kSlash},
        {"Movies/Back\\\\slash", true, kBackslash},      // "\\" as the listing shows it
        {"Movies/Back\\slash", true, kBackslash},        // a lone backslash is itself
        {"Movies/Zero\\u200Bwidth", true, kZeroWidth},   // the listing's escape
        {"Movies/zero\\u200bwidth", true, kZeroWidth},
        {"Movies/\xC3\xA9toile \xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", true, kEtoile},
        {"Movies/Extras", false, kExtrasFolder},         // a FOLDER: files do not count
        {"Movies/Extras/", true, kExtrasFolder},         // nor after a "/"
        {"Movies/Extras (2001)", true, kExtrasFile},
        {"Movies/Extras/Making Of", true, kBonus},       // nor above a level
        {"Shows/Harbor Lights/Season 1/S01E01 - The Lighthouse Keeper", true, kEpisode},
        {"shows/harbor lights (2019)/SEASON 1/s01e01 - the lighthouse keeper", true, kEpisode},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.arg);
        outcome o = resolve(settings_, r.arg, r.entry);
        EXPECT_EQ(o.status, 0) << o.err;
        // A path that resolves prints nothing unless --verbose is set.
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.found, r.entry ? entry_of(r.want) : id(r.want));
    }
}

// An id is taken as it stands, without asking the server whether it exists; "id:Movies" therefore
// succeeds although Movies is a name here. To reach the view called 2001 the path: prefix is
// needed.
TEST_F(CliPathsLibrary, IdsAndEntriesNeedNoRequest)
{
    struct row {
        std::string arg;
        bool entry;
        std::string found;
    } rows[] = {
        {"", false, ""},
        {"path:", false, ""},
        {"2001", false, "2001"}, // an id, with no fallback to the view of that name
        {id(kSintel2010), false, id(kSintel2010)},
        {"id:Movies", false, "Movies"},
        {"id:Movies/Sintel", true, "\"Movies/Sintel\""},
        {id(kSintel2010), true, entry_of(kSintel2010)},
        {"{\"id\":\"1\"}", true, "{\"id\":\"1\"}"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.arg);
        outcome o = resolve(settings_, r.arg, r.entry);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.found, r.found);
        // Not even a sign-in is made.
        EXPECT_EQ(o.requests, 0u);
    }
}

TEST_F(CliPathsLibrary, NamesThatMatchNothingOrSeveralSaySo)
{
    // Builds one candidate line as it is printed: two spaces, then the columns, then the id. The
    // callers pass the padding with the text, because each column is as wide as its longest cell:
    // "Extras/" with two spaces lines up with "Extras" with three.
    auto line = [&](const char *name, const char *kind, const char *year, int i) {
        return std::string("  ") + name + kind + year + id(i) + "\n";
    };
    struct row {
        std::string arg;
        bool entry;
        // The message names the level that failed, so "Nope/Sintel" complains about the top level
        // and never gets to Sintel. Names are printed with control characters escaped (\x1B),
        // while U+2215 appears as itself. Candidates follow the listing's order: NOSFERATU comes
        // before Nosferatu although entries() has them the other way round.
        std::string err;
    } rows[] = {
        {"Movies/Nope", true, "lcjelly: no entry named Nope in Movies/\n"},
        {"Nope/Sintel", true, "lcjelly: no entry named Nope at the top level\n"},
        {"Movies/Extras/Nope\\/x", true,
         "lcjelly: no entry named Nope\xE2\x88\x95x in Movies/Extras/\n"},
        {"Movies/Bad\\x1B", true, "lcjelly: no entry named Bad\\x1B in Movies/\n"},
        {"Movies/Sintel (2011)", true, "lcjelly: no entry named Sintel (2011) in Movies/\n"},
        {"Movies/Metropolis", false, "lcjelly: Movies/Metropolis is a file, not a folder\n"},
        {"Movies/Metropolis/Part 1", true, "lcjelly: Movies/Metropolis is a file, not a folder\n"},
        {"Movies/Sintel", true,
         "lcjelly: 2 entries named Sintel in Movies/ (name one as \"Name (Year)\" or id:ID):\n" +
             line("Sintel  ", "Movie  ", "2010  ", kSintel2010) +
             line("Sintel  ", "Movie  ", "2016  ", kSintel2016)},
        {"Movies/nosferatu", true,
         "lcjelly: 2 entries named nosferatu in Movies/ (name one as \"Name (Year)\" or id:ID):\n" +
             line("NOSFERATU  ", "Movie  ", "1979  ", kNosferatuLoud) +
             line("Nosferatu  ", "Movie  ", "1922  ", kNosferatu)},
        {"Movies/Extras", true,
         "lcjelly: 2 entries named Extras in Movies/ (name one as \"Name (Year)\" or id:ID):\n" +
             line("Extras/  ", "Folder  ", "-     ", kExtrasFolder) +
             line("Extras   ", "Movie   ", "2001  ", kExtrasFile)},
        {"/", true, "lcjelly: the top level is not an entry: name one, as a path (Movies/Sintel) "
                    "or an id\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.arg);
        outcome o = resolve(settings_, r.arg, r.entry);
        // One status covers every case here: nothing found, several found, a file used as a
        // folder, and the top level given as an entry.
        EXPECT_EQ(o.status, 12);
        EXPECT_EQ(o.err, r.err);
    }
}

TEST_F(CliPathsLibrary, ManyCandidatesAreShownInPart)
{
    // This test brings its own library, with Music at index 0 and the tracks after it; track i has
    // the year 2000 + i and the id ids[i + 1].
    std::vector<demo_entry> v = {{.name = "Music"}};
    for (int i = 0; i < 25; i++)
        v.push_back({.parent = 0, .name = "Track", .type = "Audio", .year = 2000 + i});
    std::vector<std::string> ids;
    std::string settings = demo_load_entries(v, &ids);
    ASSERT_FALSE(settings.empty());
    outcome o = resolve(settings, "Music/track", true);
    EXPECT_EQ(o.status, 12);
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the message.
    EXPECT_EQ(o.err.rfind("lcjelly: 25 entries named track in Music/", 0), 0u) << o.err;
    // Twenty candidates are shown, ids[1] to ids[20]; the last of them has the year 2000 + 19 =
    // 2019, and 25 - 20 leaves 5 to count.
    EXPECT_NE(o.err.find("  Track  Audio  2019  " + ids[20] + "\n  ... and 5 more\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find(ids[21]), std::string::npos) << "the 21st is not shown";
    // The year singles out one of the 25 namesakes, even one that the shortened list left out:
    // 2024 is i = 24, so ids[25].
    o = resolve(settings, "Music/Track (2024)", true);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.found, "\"" + ids[25] + "\"");
}

// One listing per level, within --max-folders and --max-requests; --verbose
// names the id and the cost.
TEST_F(CliPathsLibrary, EachLevelIsOneListingWithinTheLimits)
{
    // Four names cost four listings: the top level, Shows, Harbor Lights and Season 1. The episode
    // is found in the last one and is not listed itself.
    const std::string deep = "Shows/Harbor Lights/Season 1/S01E01 - The Lighthouse Keeper";
    options o;
    o.verbose = true;
    outcome r = resolve(settings_, deep, true, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sign-in, the views, and a lookup and a page for each of the three
    // folders below.
    EXPECT_EQ(r.requests, 8u);
    // The 8 requests are 1 for the sign-in, 1 for the views and 3 times 2 for the folders.
    EXPECT_EQ(r.err, "lcjelly: " + deep + " is id " + id(kEpisode) + " (4 listings, 8 requests)\n");
    // The token from the first resolution is still held, so the views are the only request left.
    // The message drops the trailing slash.
    r = resolve(settings_, "Movies/", false, o);
    EXPECT_EQ(r.err, "lcjelly: Movies is id " + id(kMovies) + " (1 listing, 1 request)\n")
        << "the token is kept";

    // The limits are met between listings, and the message names the folder that would have been
    // listed next. With 3 folders allowed, the top level, Shows and Harbor Lights are read and
    // Season 1 is not. With 3 requests allowed, the views take 1 and Shows takes 2, so the walk
    // stops before Harbor Lights.
    struct row {
        tree_limits lim;
        const char *err;
    } rows[] = {
        {{.max_folders = 3}, "lcjelly: path stopped in Shows/Harbor Lights/Season 1/: after 3 "
                             "folders (see --max-folders)\n"},
        {{.max_folders = 1}, "lcjelly: path stopped in Shows/: after 1 folders (see --max-folders)\n"},
        {{.max_requests = 3}, "lcjelly: path stopped in Shows/Harbor Lights/: after 3 requests "
                              "(see --max-requests)\n"},
        {{.max_requests = 1}, "lcjelly: path stopped in Shows/: after 1 requests (see --max-requests)\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.err);
        options lim;
        lim.tree = row.lim;
        r = resolve(settings_, deep, true, lim);
        // A status of its own, so that a stopped walk can be told from a name that does not exist
        // (12).
        EXPECT_EQ(r.status, 15);
        EXPECT_EQ(r.err, row.err);
    }
}

// The commands take paths: ls prints the folder's listing (its JSON as the
// library's), tree walks it under the path's names.
TEST_F(CliPathsLibrary, CommandsListAndWalkByPath)
{
    // Runs either command with both streams captured and returns what it printed. The checks
    // inside are EXPECT ones because a fatal assertion cannot be used in a function that returns a
    // value.
    auto run = [&](auto cmd, const std::string &arg, bool json) {
        char *obuf = nullptr, *ebuf = nullptr;
        size_t on = 0, en = 0;
        console c;
        c.out = open_memstream(&obuf, &on);
        c.err = open_memstream(&ebuf, &en);
        options o;
        o.json = json;
        int st = cmd(settings_, arg, o, c);
        fclose(c.out);
        fclose(c.err);
        std::string out(obuf, on), err(ebuf, en);
        free(obuf);
        free(ebuf);
        EXPECT_EQ(st, 0) << err;
        EXPECT_EQ(err, "");
        return out;
    };
    // Matches in spite of the letter case, and ls wants a folder, so the file that is also called
    // Extras does not make the name ambiguous.
    std::string out = run(cmd_ls, "movies/extras", false);
    EXPECT_NE(out.find("Making Of  Video"), std::string::npos) << out;
    EXPECT_NE(out.find("1 entry: 0 folders, 1 file"), std::string::npos) << out;
    out = run(cmd_ls, "Movies/Extras/", true);
    // Asks the library directly for the same folder. The output of ls was copied into out before
    // this call, so the two answers can be compared.
    ASSERT_EQ(lcjelly_list(settings_.c_str(), id(kExtrasFolder).c_str(), nullptr, 0), 0);
    EXPECT_EQ(out, std::string(lcjelly_result_json()) + "\n");
    out = run(cmd_tree, "Shows/Harbor Lights", false);
    // The walk starts below the named folder: the season stands at the left margin and its episode
    // is indented by two spaces.
    EXPECT_NE(out.find("Season 1/  (2019)\n  S01E01 - The Lighthouse Keeper  (2019, mkv,"),
              std::string::npos)
        << out;
}

} // namespace
