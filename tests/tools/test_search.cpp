// SPDX-License-Identifier: MIT
// lcjelly search: its command line (the kind words, the limit, the text),
// the table with its IN column, and the command against a scripted library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_rows.h"
#include "lcjelly.h"
#include "tool_cmdline.h"
#include "tool_commands.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;

// Covers search in three stages: parse_args turning words into options, parse_listing and
// print_found turning the library's JSON into a table, and cmd_search joining both against a fake
// server. The last stage works in two passes, since the fake server is given its answer under the
// exact URL that a first, failing search produced. That fake state is shared by the whole process,
// so the test resets it at its end.
TEST(CliSearch, CommandLineChecksItsWordsAndLimit)
{
    struct row {
        std::vector<std::string> argv;
        const char *error; // nullptr: accepted
        // Kinds are expected in command line order and in the server's spelling: movie,Episode
        // followed by a second --kind=album gives Movie, Episode, MusicAlbum. Letter case is
        // ignored in Episode, yet the server's own name MusicAlbum is refused as a word.
        std::vector<std::string> kinds;
        // 100 is what an accepted line gets without --limit. The 0 in refused rows is filler, as
        // the loop moves on before comparing it.
        int limit;
    } rows[] = {
        {{"search", "sintel"}, nullptr, {}, 100},
        {{"search", "--kind", "movie,Episode", "x", "--kind=album", "--limit", "1000"}, nullptr,
         {"Movie", "Episode", "MusicAlbum"}, 1000},
        {{"search", "--in", "Movies/", "--kind", "artist,audiobook", "x"}, nullptr,
         {"MusicArtist", "AudioBook"}, 100},
        {{"search", "--limit", "1", "x"}, nullptr, {}, 1},
        {{"search", ""}, "search text is empty", {}, 0},
        {{"search"}, "search needs exactly one argument", {}, 0},
        {{"search", "a", "b"}, "search needs exactly one argument", {}, 0},
        {{"search", "--limit", "0", "x"}, "--limit needs a whole number from 1 to 1000", {}, 0},
        {{"search", "--limit", "1001", "x"}, "--limit needs a whole number from 1 to 1000", {}, 0},
        {{"search", "--limit=ten", "x"}, "--limit needs a whole number from 1 to 1000", {}, 0},
        {{"search", "--kind", "movie,film", "x"},
         "unknown kind 'film' for --kind (known: movie,series,season,episode,video,musicvideo,"
         "trailer,audio,album,artist,audiobook,book,photo,photoalbum,boxset,playlist,folder)",
         {}, 0},
        {{"search", "--kind", "movie,", "x"}, "unknown kind '' for --kind", {}, 0},
        {{"search", "--kind", "MusicAlbum", "x"}, "unknown kind 'MusicAlbum'", {}, 0},
        {{"ls", "--kind", "movie"}, "--in, --kind and --limit belong to search", {}, 0},
        {{"ls", "--in", "Movies"}, "--in, --kind and --limit belong to search", {}, 0},
        {{"--limit", "5"}, "no command given", {}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(test::argv_line(r.argv));
        parsed p = parse_args(r.argv);
        if (r.error) {
            EXPECT_FALSE(p.ok);
            // Compares the start of the message only, so a row may stop early, as the one for
            // 'MusicAlbum' does before the list of known words.
            EXPECT_EQ(p.error.rfind(r.error, 0), 0u) << p.error;
            continue;
        }
        // ASSERT leaves the whole test at the first line wrongly refused, so the fields below are
        // read only from a successful parse.
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.cmd, command::search);
        EXPECT_EQ(p.opt.search.kinds, r.kinds);
        EXPECT_EQ(p.opt.search.limit, r.limit);
    }
    // The help names every word the command line takes.
    std::string help = help_text(command::search);
    // Splits the parser's own comma-separated list, so a kind added there without a mention in the
    // help fails here. The leading space in the search keeps a word from matching the tail of
    // another, such as book inside audiobook.
    std::istringstream words(kind_words());
    for (std::string w; std::getline(words, w, ',');)
        EXPECT_NE(help.find(" " + w), std::string::npos) << w;
}

// A search hit in the library's form: the listing's entry and "in".
std::string hit(const std::string &name, const std::string &id, const std::string &type,
                const std::string &in)
{
    // The in argument is pasted as raw JSON: callers pass either a string with its quotes or the
    // bare word null. The other strings get their quotes here and are not escaped, so they must
    // hold no quotes or backslashes.
    return R"({"name":")" + name + R"(","path":")" + id +
           R"(","folder":false,"kind":"file","size":1048576,"mtime_ms":-1,"id":")" + id +
           R"(","parent_id":null,"title":")" + name + R"(","year":2019,"type":")" + type +
           R"(","media_type":"Video","container":"mkv","imdb":null,"tmdb":null,"available":true,"in":)" +
           in + "}";
}

TEST(CliSearch, HitsAreATableWithTheirSeriesOrAlbum)
{
    // The three hits cover a plain series name, an album holding an escaped control character, and
    // a null that must become an empty string.
    const std::string json =
        "{\"items\":[" + hit("Low Water", "0123456789abcdef0123456789abcdef", "Episode", "\"Harbor Lights\"") +
        "," + hit("Low Tide", "11112222333344445555666677778888", "Audio", "\"Low Tide \\u001b\"") + "," +
        hit("Lowlands", "99990000aaaabbbbccccddddeeeeffff", "Movie", "null") + "]}";
    // Read by the scanner, and by the general reading (a space the scanner's
    // form has not): the same entries, "in" included.
    std::string general = json;
    // Index 9 is just after the colon of {"items": and before the bracket, so the added space
    // leaves the JSON's meaning unchanged.
    general.insert(9, " ");
    for (const std::string &text : {json, general}) {
        // The two texts differ by one character, so the size in the trace tells which reading
        // failed.
        SCOPED_TRACE(text.size());
        std::vector<entry> v;
        ASSERT_TRUE(parse_listing(text, &v));
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].in, "Harbor Lights");
        // Parsing yields the real escape byte; only the printed table below turns it into visible
        // text, so it cannot reach a terminal as a control code.
        EXPECT_EQ(v[1].in, "Low Tide \x1B");
        EXPECT_EQ(v[2].in, "");
        std::string out;
        ASSERT_TRUE(print_found(text, [&](std::string_view s) {
            out += s;
            return true;
        }));
        // Widths follow the printed form: Low Tide \x1B takes 13 columns once escaped, the same as
        // Harbor Lights. An empty in is shown as a dash, and three files of 1048576 bytes add up
        // to 3.0 MiB.
        EXPECT_EQ(out,
                  "NAME       KIND     YEAR     SIZE  IN             ID\n"
                  "Low Water  Episode  2019  1.0 MiB  Harbor Lights  0123456789abcdef0123456789abcdef\n"
                  "Low Tide   Audio    2019  1.0 MiB  Low Tide \\x1B  11112222333344445555666677778888\n"
                  "Lowlands   Movie    2019  1.0 MiB  -              99990000aaaabbbbccccddddeeeeffff\n"
                  "3 entries: 0 folders, 3 files (3.0 MiB)\n");
    }
    // A listing without "in" reads as before, with no IN column.
    std::string out;
    ASSERT_TRUE(print_listing("{\"items\":[]}", [&](std::string_view s) {
        out += s;
        return true;
    }));
    EXPECT_EQ(out, "NAME  KIND  YEAR  SIZE  ID\n0 entries: 0 folders, 0 files\n");
}

struct ran {
    int status;
    std::string out, err;
};

// Runs cmd_search with both console streams going to memory, so the exit status, the output and
// the messages can be compared separately.
ran search(const std::string &settings, const std::string &text, const options &o)
{
    char *obuf = nullptr, *ebuf = nullptr;
    size_t on = 0, en = 0;
    console c;
    c.out = open_memstream(&obuf, &on);
    c.err = open_memstream(&ebuf, &en);
    ran r;
    r.status = cmd_search(settings, text, o, c);
    // Closing comes before reading, because a memory stream's buffer and length are only sure to
    // be current after a flush or close.
    fclose(c.out);
    fclose(c.err);
    r.out.assign(obuf, on);
    r.err.assign(ebuf, en);
    // open_memstream allocates the buffers and leaves them to the caller, so they are freed once
    // the strings hold copies.
    free(obuf);
    free(ebuf);
    return r;
}

// The command against the scripted library: --in resolved as a path, the
// words as the server's kinds, the limit; the answer as a table or as the
// library's JSON. The route is scripted from the request the tool made.
TEST(CliSearch, AsksTheLibraryAndShowsItsAnswer)
{
    std::vector<std::string> ids;
    // The second entry names its parent by index 0, which puts Harbor Lights inside Shows. The ids
    // come back in the same order, so ids[0] is the folder that --in must resolve to.
    std::string settings = demo_load_entries(
        {{.name = "Shows"}, {.parent = 0, .name = "Harbor Lights", .type = "Series", .folder = true}},
        &ids);
    ASSERT_FALSE(settings.empty());
    options o;
    o.search.in = "shows/";
    o.search.kinds = {"Episode", "Movie"};
    o.search.limit = 5;
    // Expected to fail: this call is made for the request it leaves behind, whose URL then serves
    // as the key for the scripted answer.
    ran r = search(settings, "low & tide", o);
    EXPECT_NE(r.status, 0) << "no route yet";
    std::string url = lcjelly_fake_last_url();
    // Shows the encoding at work: the ampersand in the text becomes %26, so it cannot split the
    // query, and the comma between kinds becomes %2C. The typed shows/ has already turned into the
    // id of Shows, despite its lower case and trailing slash.
    EXPECT_NE(url.find("/Items?SearchTerm=low%20%26%20tide&Recursive=true&IncludeItemTypes="
                       "Episode%2CMovie&ParentId=" + ids[0] + "&"),
              std::string::npos)
        << url;
    EXPECT_NE(url.find("&Limit=5"), std::string::npos) << url;

    const std::string page =
        R"({"Items":[{"Id":"0123456789abcdef0123456789abcdef","Name":"Low Water","Type":"Episode",)"
        R"("IsFolder":false,"SeriesName":"Harbor Lights","ProductionYear":2019,"Container":"mkv",)"
        R"("Size":1048576}],"TotalRecordCount":1})";
    // The route is keyed by the full URL, so the next search must use the same text and options to
    // reach it.
    ASSERT_EQ(lcjelly_fake_set("GET", url.c_str(), 200, page.c_str()), 0);
    r = search(settings, "low & tide", o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "NAME       KIND     YEAR     SIZE  IN             ID\n"
                     "Low Water  Episode  2019  1.0 MiB  Harbor Lights  0123456789abcdef0123456789abcdef\n"
                     "1 entry: 0 folders, 1 file (1.0 MiB)\n");
    o.json = true;
    r = search(settings, "low & tide", o);
    ASSERT_EQ(r.status, 0) << r.err;
    // JSON output is the library's last result unchanged plus a newline, so it has to be compared
    // before another library call replaces that result.
    EXPECT_EQ(r.out, std::string(lcjelly_result_json()) + "\n");
    EXPECT_NE(r.out.find(R"("available":true,"in":"Harbor Lights"})"), std::string::npos) << r.out;

    // A folder that is not there is the path's message; nothing is searched.
    int calls = lcjelly_fake_calls("GET", url.c_str());
    // Only the folder changes. The count taken beforehand must stay the same afterwards, which
    // shows that the failed path lookup did not repeat the earlier search request.
    o.search.in = "Movies";
    r = search(settings, "low & tide", o);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "lcjelly: no entry named Movies at the top level\n");
    EXPECT_EQ(lcjelly_fake_calls("GET", url.c_str()), calls);
    lcjelly_fake_reset();
}

} // namespace
