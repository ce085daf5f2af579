// SPDX-License-Identifier: MIT
// The completion without a server: a bash line read as bash reads it, the
// candidates quoted so that bash reads them back (through a real bash), what
// the word under the cursor is, the candidates of commands, options, logins
// and players, and the completion's words held to the parser and the help.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tool_cmdline.h"

namespace {

using namespace lcjelly_cli;

constexpr char kBreaks[] = " \t\n\"'@><=;|&(:";

using words = std::vector<std::string>;

TEST(CompleteBashLine, ReadsTheLineAsBashAndReadlineDo)
{
    struct row {
        const char *line;
        words expect;
        const char *kept;
        char quote;
        bool redirect;
    } rows[] = {
        {"lcjelly ", {""}, "", 0, false},
        {"lcjelly", {}, "", 0, false},
        {"lcjelly ls Mo", {"ls", "Mo"}, "", 0, false},
        {"lcjelly ls Movies/Big\\ B", {"ls", "Movies/Big B"}, "", 0, false},
        {"lcjelly ls \"Movies/Big B", {"ls", "Movies/Big B"}, "", '"', false},
        {"lcjelly ls Movies/\"Big B", {"ls", "Movies/Big B"}, "Movies/", '"', false},
        {"lcjelly ls 'Movies'/B", {"ls", "Movies/B"}, "", 0, false},
        {"lcjelly --kind=mo", {"--kind=mo"}, "--kind=", 0, false},
        {"lcjelly ls path:Mo", {"ls", "path:Mo"}, "path:", 0, false},
        {"lcjelly ls @re", {"ls", "@re"}, "@", 0, false},
        // A break that is quoted breaks nothing.
        {"lcjelly ls AC\\:\\ L", {"ls", "AC: L"}, "", 0, false},
        {"lcjelly ls 'a:b'c", {"ls", "a:bc"}, "", 0, false},
        {"lcjelly ls \"a=b\":c", {"ls", "a=b:c"}, "a=b:", 0, false},
        {"lcjelly ls 'it'\\''s", {"ls", "it's"}, "it'", '\'', false},
        {"lcjelly ls $'a\\tb\\'c", {"ls", "a\tb'c"}, "", '$', false},
        {"lcjelly ls \"a\\\"b\\$c\\d", {"ls", "a\"b$c\\d"}, "", '"', false},
        {"lcjelly ls a\\", {"ls", "a"}, "", 0, false},
        {"lcjelly ls \"a b\" c", {"ls", "a b", "c"}, "", 0, false},
        {"FOO=1 lcjelly ls x", {"ls", "x"}, "", 0, false},
        {"echo x; lcjelly ls M", {"ls", "M"}, "", 0, false},
        {"lcjelly ls >out", {"ls", "out"}, "", 0, true},
        {"lcjelly ls 2>/dev/nu", {"ls", "/dev/nu"}, "", 0, true},
        {"lcjelly ls > x Mo", {"ls", "Mo"}, "", 0, false},
        {"lcjelly ls >", {"ls", ""}, "", 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        bash_line l = read_bash_line(r.line, kBreaks);
        EXPECT_EQ(l.words, r.expect);
        EXPECT_EQ(l.kept, r.kept);
        EXPECT_EQ(l.quote, r.quote);
        EXPECT_EQ(l.redirect_target, r.redirect);
    }
}

// What bash makes of printf '%s' followed by text, as standard output.
std::string through_bash(const std::string &text)
{
    setenv("LCJELLY_SCRIPT", ("printf '%s' " + text).c_str(), 1);
    FILE *p = popen("bash --norc --noprofile -c \"$LCJELLY_SCRIPT\"", "r");
    if (!p)
        return "(no bash)";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(CompleteBashLine, QuotedNamesComeBackAsTheyWereThroughBash)
{
    const std::string names[] = {
        "plain",
        "Big Buck Bunny (2008)",
        "it's $HOME & `uname` $(id) *stars* ?[a] {b,c} ~x #y",
        "quote\" back\\slash; pipe| amp& lt< gt> eq= colon: at@ bang! pct% caret^",
        "\xc3\xa9t\xc3\xa9 \xe2\x88\x95 \xe6\x97\xa5\xe6\x9c\xac",
        "'",
        "\"",
    };
    for (const auto &name : names) {
        for (char quote : {'\0', '"', '\'', '$'}) {
            SCOPED_TRACE(name + " in " + (quote ? std::string(1, quote) : "no quote"));
            std::string open = quote == '$' ? "$'" : quote ? std::string(1, quote) : "";
            std::string close = quote == '$' ? "'" : quote ? std::string(1, quote) : "";
            std::string text = bash_quoted(name, quote);
            EXPECT_EQ(through_bash(open + text + close), name);
            // And the completion reads its own candidate back as the name.
            bash_line l = read_bash_line("lcjelly ls " + open + text, kBreaks);
            ASSERT_FALSE(l.words.empty());
            EXPECT_EQ(l.words.back(), name);
        }
    }
}

completion_spot spot(const words &w) { return completion_spot_of(w); }

TEST(CompleteSpot, KnowsWhatTheWordUnderTheCursorIs)
{
    struct row {
        words line;
        word_kind kind;
        const char *typed, *before;
        command cmd;
        bool shelves;
    } rows[] = {
        {{""}, word_kind::commands, "", "", command::none, false},
        {{"l"}, word_kind::commands, "l", "", command::none, false},
        {{"--"}, word_kind::options, "--", "", command::none, false},
        {{"--json", "s"}, word_kind::commands, "s", "", command::none, false},
        {{"ls", ""}, word_kind::folders, "", "", command::ls, true},
        {{"tree", "Mo"}, word_kind::folders, "Mo", "", command::tree, false},
        {{"stream", "Movies/S"}, word_kind::entries, "Movies/S", "", command::stream, true},
        {{"play", "--player", "m", "x"}, word_kind::entries, "x", "", command::play, true},
        {{"play", "--player", ""}, word_kind::players, "", "", command::play, false},
        {{"play", "--player=ff"}, word_kind::players, "ff", "--player=", command::play, false},
        {{"play", "--player", "./bin/m"}, word_kind::files, "./bin/m", "", command::play, false},
        {{"play", "Movies/x", "--", "--f"}, word_kind::files, "--f", "", command::play, true},
        {{"play", "Movies/x", "--f"}, word_kind::options, "--f", "", command::play, true},
        {{"ls", "--login", ""}, word_kind::logins, "", "", command::ls, false},
        {{"--login=de"}, word_kind::logins, "de", "--login=", command::none, false},
        {{"logout", ""}, word_kind::logins, "", "", command::logout, false},
        {{"help", "st"}, word_kind::commands, "st", "", command::help, false},
        {{"ls", "--settings", "./s"}, word_kind::files, "./s", "", command::ls, false},
        {{"--cacert=/etc/"}, word_kind::files, "/etc/", "--cacert=", command::none, false},
        {{"ls", "--server", ""}, word_kind::nothing, "", "", command::ls, false},
        {{"ls", "--json=x"}, word_kind::nothing, "", "", command::ls, false},
        {{"ls", "Movies/", ""}, word_kind::options, "", "", command::ls, true},
        {{"validate", ""}, word_kind::options, "", "", command::validate, false},
        {{"ls", "--", "-x"}, word_kind::folders, "-x", "", command::ls, true},
        {{"bogus", ""}, word_kind::nothing, "", "", command::none, false},
        {{"tree", "--max-depth", "3", ""}, word_kind::folders, "", "", command::tree, false},
        {{"search", "--in", "Mo"}, word_kind::folders, "Mo", "", command::search, false},
        {{"search", "--kind=movie,ep"}, word_kind::kinds, "movie,ep", "--kind=", command::search,
         false},
        {{"search", "heat", ""}, word_kind::options, "", "", command::search, false},
        {{"search", ""}, word_kind::nothing, "", "", command::search, false},
    };
    for (const auto &r : rows) {
        std::string trace;
        for (const auto &w : r.line)
            trace += "[" + w + "]";
        SCOPED_TRACE(trace);
        completion_spot s = spot(r.line);
        EXPECT_EQ(s.kind, r.kind);
        EXPECT_EQ(s.typed, r.typed);
        EXPECT_EQ(s.before, r.before);
        EXPECT_EQ(s.cmd, r.cmd);
        if (r.kind == word_kind::folders || r.kind == word_kind::entries) {
            EXPECT_EQ(s.shelves, r.shelves);
        }
    }
}

TEST(CompleteSpot, KeepsTheSettingsAndTransportOptionsForTheServer)
{
    completion_spot s = spot({"--login", "tv", "play", "--player", "vlc", "--cacert=ca.pem",
                              "--insecure", "--max-depth", "3", "Mo"});
    EXPECT_EQ(s.option_words, (words{"--login", "tv", "--cacert=ca.pem", "--insecure"}));
    EXPECT_EQ(s.kind, word_kind::entries);
}

TEST(CompleteLocal, OffersCommandsOptionsLoginsAndPlayers)
{
    EXPECT_EQ(local_candidates(spot({"lo"}), {}), (words{"login", "logins", "logout"}));
    EXPECT_EQ(local_candidates(spot({"play", "--p"}), {}),
              (words{"--password-file", "--player"}));
    EXPECT_EQ(local_candidates(spot({"tree", "--max-"}), {}),
              (words{"--max-redirects", "--max-depth", "--max-folders", "--max-requests"}));
    // Options a command does not take are not offered.
    EXPECT_EQ(local_candidates(spot({"ls", "--max-d"}), {}), words{});
    EXPECT_EQ(local_candidates(spot({"logins", "--"}), {}),
              (words{"--allow-open-secret-files", "--json", "--help"}));
    EXPECT_EQ(local_candidates(spot({"--vers"}), {}), words{"--version"});
    EXPECT_EQ(local_candidates(spot({"ls", "--login", "t"}), {"default", "tv", "tablet"}),
              (words{"tv", "tablet"}));
    EXPECT_EQ(local_candidates(spot({"ls", "--login=t"}), {"default", "tv"}),
              words{"--login=tv"});
    EXPECT_EQ(local_candidates(spot({"play", "--player", ""}), {}),
              (words{"mpv", "ffplay", "vlc"}));
    // --kind's words, the one after the last comma.
    EXPECT_EQ(local_candidates(spot({"search", "--kind", "movie,ep"}), {}),
              words{"movie,episode"});
    EXPECT_EQ(local_candidates(spot({"search", "--kind=al"}), {}), words{"--kind=album"});
    EXPECT_EQ(local_candidates(spot({"search", "--kind", "a"}), {}),
              (words{"audio", "album", "artist", "audiobook"}));
    // Remote kinds are not local.
    EXPECT_EQ(local_candidates(spot({"ls", ""}), {"x"}), words{});
}

// ---- the completion's words held to the parser and the help -----------------

// The option words a text names, as tools.manpage finds them.
std::set<std::string> options_in(const std::string &text)
{
    std::set<std::string> out;
    for (size_t i = text.find("--"); i != std::string::npos; i = text.find("--", i + 2)) {
        if (i > 0 && (isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-' ||
                      text[i - 1] == '_'))
            continue;
        size_t j = i + 2;
        if (j >= text.size() || !islower(static_cast<unsigned char>(text[j])))
            continue;
        while (j < text.size() && (islower(static_cast<unsigned char>(text[j])) ||
                                   isdigit(static_cast<unsigned char>(text[j])) || text[j] == '-'))
            j++;
        while (text[j - 1] == '-')
            j--;
        out.insert(text.substr(i, j - i));
    }
    return out;
}

// The options a help text lists, one a line: "  --name VALUE  what it does".
std::set<std::string> options_listed_in(const std::string &text)
{
    std::set<std::string> out;
    for (size_t i = text.find("\n  --"); i != std::string::npos; i = text.find("\n  --", i + 1))
        out.insert(text.substr(i + 3, text.find_first_of(" ,.\n", i + 3) - i - 3));
    return out;
}

bool parser_knows(command c, const std::string &opt)
{
    parsed p = parse_args({command_name(c), opt});
    return p.error.find("unknown option") == std::string::npos;
}

bool parser_wants_value(command c, const std::string &opt)
{
    parsed p = parse_args({command_name(c), opt});
    return p.error == opt + " needs a value";
}

// The commands of the overview's "Commands:" list.
words help_commands()
{
    std::string h = help_text(command::none);
    size_t from = h.find("Commands:\n"), to = h.find("\n\n", from);
    words out;
    std::string block = h.substr(from, to - from);
    for (size_t i = block.find("\n  "); i != std::string::npos; i = block.find("\n  ", i + 1))
        if (block[i + 3] != ' ')
            out.push_back(block.substr(i + 3, block.find_first_of(" \n", i + 3) - i - 3));
    return out;
}

TEST(CompleteWords, OfferEveryCommandOfTheHelpAndNoOther)
{
    EXPECT_EQ(completion_commands(), help_commands());
}

TEST(CompleteWords, OfferEachCommandTheOptionsItsHelpAndTheOverviewName)
{
    const std::set<std::string> common = options_listed_in(help_text(command::none));
    const std::set<command> server = {command::validate, command::ls, command::tree,
                                      command::stream, command::play, command::search};
    for (const auto &word : help_commands()) {
        command c = command_named(word);
        SCOPED_TRACE(word);
        words offered = completion_options(c);
        std::set<std::string> mine(offered.begin(), offered.end());
        // Every option offered is one the parser takes, and the completion
        // knows which of them take a value ("-" after one is its value).
        for (const auto &o : offered) {
            SCOPED_TRACE(o);
            EXPECT_TRUE(parser_knows(c, o));
            EXPECT_EQ(parser_wants_value(c, o), spot({word, o, "-"}).kind != word_kind::options);
            EXPECT_TRUE(common.count(o) || options_in(help_text(c)).count(o));
        }
        // The options the command's own help lists, and for a command that
        // asks a server with the run's settings, those of the overview.
        for (const auto &o : options_listed_in(help_text(c)))
            if (c != command::help) {
                SCOPED_TRACE(o);
                EXPECT_TRUE(mine.count(o)) << "add " << o << " to kOptions in completion.cpp";
            }
        if (server.count(c))
            for (const auto &o : common)
                if (o != "--version") {
                    SCOPED_TRACE(o);
                    EXPECT_TRUE(mine.count(o)) << "add " << o << " to kOptions in completion.cpp";
                }
    }
    // Before any command: the overview's options.
    words before = completion_options(command::none);
    for (const auto &o : common)
        EXPECT_NE(std::find(before.begin(), before.end(), o), before.end()) << o;
}

} // namespace
