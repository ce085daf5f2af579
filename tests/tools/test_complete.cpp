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

#include "lcjelly.h"
#include "tool_cmdline.h"
#include "tool_commands.h"

namespace {

using namespace lcjelly_cli;

// Bash's usual COMP_WORDBREAKS. Unquoted blanks end a word, while '=', ':' and '@' merely split
// one for readline, which is why the rows below have a non-empty kept for "--kind=mo", "path:Mo"
// and "@re".
constexpr char kBreaks[] = " \t\n\"'@><=;|&(:";

using words = std::vector<std::string>;

// Each row is the line up to the cursor. The words come back unquoted and without the program's
// name, and the last is the one being completed: an empty string after a space, and no word at all
// while the cursor still touches "lcjelly". Assignments and commands in front, as in "FOO=1
// lcjelly" and "echo x; lcjelly", are dropped.
TEST(CompleteBashLine, ReadsTheLineAsBashAndReadlineDo)
{
    // kept is the part of the last word, its quoting undone, that readline leaves in place, so a
    // candidate must not repeat it. quote is the quote still open at the cursor, 0 for none and
    // '$' for $'...'. redirect is true when the last word is a redirection's target; a finished
    // redirection gives no words, so "> x Mo" leaves just "Mo".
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
        // For 'it'\''s the first pair of quotes closes, the escaped quote adds a character and the
        // last quote opens again: the word is "it's", kept is "it'" and the open quote is a single
        // one. In 'a:b'c the colon is quoted, so kept stays empty.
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
    // The script travels in the environment because popen hands its command to sh first. sh
    // expands "$LCJELLY_SCRIPT" once and does not read the result again, so the text reaches bash
    // byte for byte; pasted into the command it would need a second layer of quoting. The last
    // argument lets a call replace the value of the one before.
    setenv("LCJELLY_SCRIPT", ("printf '%s' " + text).c_str(), 1);
    FILE *p = popen("bash --norc --noprofile -c \"$LCJELLY_SCRIPT\"", "r");
    // Reached when popen itself fails. A missing bash still gives a pipe, with nothing to read
    // from it. Neither result equals a name in the test, so both show as failures.
    if (!p)
        return "(no bash)";
    std::string out;
    char buf[256];
    size_t n;
    // Appended by length, since fread puts no zero after what it read.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The exit status is not looked at, as the caller compares the output; pclose also waits for
    // the shell, so no child stays behind.
    pclose(p);
    return out;
}

// Seven names in four quoting states make 28 round trips. Each is read twice: by bash with the
// quote closed, and by read_bash_line with it still open, as it is while the user types.
TEST(CompleteBashLine, QuotedNamesComeBackAsTheyWereThroughBash)
{
    // The names hold what bash would expand or split at (blanks, $, backquotes, globs, braces,
    // operators), each quote character alone, and UTF-8 bytes that have to come through unchanged.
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
            // bash_quoted gives just the text between the quotes, so the test adds both ends. For
            // '$' they differ: $' opens and a plain ' closes.
            std::string open = quote == '$' ? "$'" : quote ? std::string(1, quote) : "";
            std::string close = quote == '$' ? "'" : quote ? std::string(1, quote) : "";
            std::string text = bash_quoted(name, quote);
            EXPECT_EQ(through_bash(open + text + close), name);
            // And the completion reads its own candidate back as the name.
            bash_line l = read_bash_line("lcjelly ls " + open + text, kBreaks);
            // back() on an empty vector is undefined, so a line that gave no words has to end the
            // test here.
            ASSERT_FALSE(l.words.empty());
            EXPECT_EQ(l.words.back(), name);
        }
    }
}

completion_spot spot(const words &w) { return completion_spot_of(w); }

// The kind of the last word follows from all the words before it. An option's value does not count
// as an argument, so in "play --player m x" the x is the entry. ls with its one folder given goes
// on to options. After "--" a leading dash means nothing: ls takes "-x" as a folder, and play with
// an entry given takes "--f" as a file.
TEST(CompleteSpot, KnowsWhatTheWordUnderTheCursorIs)
{
    // typed is what a candidate has to continue, and before is the option in front of it in the
    // same word: "--player=ff" splits into "--player=" and "ff", while two separate words leave
    // before empty. cmd is none before a command and for an unknown one. shelves says whether
    // names like @resume fit: they do for ls, stream and play, not for tree or search --in.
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
        {{"quick-connect", "a"}, word_kind::actions, "a", "", command::quick_connect, false},
        {{"quick-connect", "approve", ""}, word_kind::nothing, "", "", command::quick_connect,
         false},
        {{"login", "--quick"}, word_kind::options, "--quick", "", command::login, false},
    };
    for (const auto &r : rows) {
        std::string trace;
        // Brackets make an empty last word visible: {"ls", ""} is traced as [ls][].
        for (const auto &w : r.line)
            trace += "[" + w + "]";
        SCOPED_TRACE(trace);
        completion_spot s = spot(r.line);
        EXPECT_EQ(s.kind, r.kind);
        EXPECT_EQ(s.typed, r.typed);
        EXPECT_EQ(s.before, r.before);
        EXPECT_EQ(s.cmd, r.cmd);
        // For the other kinds the row's value means nothing and is not compared.
        if (r.kind == word_kind::folders || r.kind == word_kind::entries) {
            EXPECT_EQ(s.shelves, r.shelves);
        }
    }
}

TEST(CompleteSpot, KeepsTheSettingsAndTransportOptionsForTheServer)
{
    // "--login tv", "--cacert=ca.pem" and "--insecure" stay in option_words in the spelling typed,
    // whether the value is a word of its own or not. "--player vlc" and "--max-depth 3" go
    // together with their values; a value left behind would be read as an argument later.
    completion_spot s = spot({"--login", "tv", "play", "--player", "vlc", "--cacert=ca.pem",
                              "--insecure", "--max-depth", "3", "Mo"});
    EXPECT_EQ(s.option_words, (words{"--login", "tv", "--cacert=ca.pem", "--insecure"}));
    // "Mo" still counts as play's first argument, which shows that neither "vlc" nor "3" was taken
    // for one.
    EXPECT_EQ(s.kind, word_kind::entries);
}

// The second argument is the list of saved logins. Results are compared in order, so these lines
// also fix the order of the offers: --max-redirects comes before --max-depth, and mpv before
// ffplay.
TEST(CompleteLocal, OffersCommandsOptionsLoginsAndPlayers)
{
    EXPECT_EQ(local_candidates(spot({"lo"}), {}), (words{"login", "logins", "logout"}));
    EXPECT_EQ(local_candidates(spot({"play", "--p"}), {}),
              (words{"--password-file", "--player"}));
    EXPECT_EQ(local_candidates(spot({"tree", "--max-"}), {}),
              (words{"--max-redirects", "--max-depth", "--max-folders", "--max-requests"}));
    // Options a command does not take are not offered.
    EXPECT_EQ(local_candidates(spot({"ls", "--max-d"}), {}), words{});
    // A bare "--" matches every option the command has, so this is the whole list for logins, and
    // an option added to it has to be added here.
    EXPECT_EQ(local_candidates(spot({"logins", "--"}), {}),
              (words{"--allow-open-secret-files", "--json", "--help"}));
    EXPECT_EQ(local_candidates(spot({"--vers"}), {}), words{"--version"});
    EXPECT_EQ(local_candidates(spot({"ls", "--login", "t"}), {"default", "tv", "tablet"}),
              (words{"tv", "tablet"}));
    // The candidate replaces the whole word, so "--login=" is put back in front of "tv".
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
    EXPECT_EQ(local_candidates(spot({"quick-connect", ""}), {}), words{"approve"});
    EXPECT_EQ(local_candidates(spot({"login", "--q"}), {}), words{"--quick-connect"});
    // Remote kinds are not local.
    EXPECT_EQ(local_candidates(spot({"ls", ""}), {"x"}), words{});
}

// ---- the completion's words held to the parser and the help -----------------

// The option words a text names, as tools.manpage finds them.
std::set<std::string> options_in(const std::string &text)
{
    std::set<std::string> out;
    // The search goes on two characters after each "--", so one text can give many names and the
    // set drops repeats.
    for (size_t i = text.find("--"); i != std::string::npos; i = text.find("--", i + 2)) {
        // A "--" inside a word or a longer run of dashes starts no option: in "a--b" the letter
        // before it rules it out, in "----" the dash does.
        if (i > 0 && (isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-' ||
                      text[i - 1] == '_'))
            continue;
        // A letter has to follow, so the bare "--" that ends the options is no name. The casts
        // matter because the ctype functions are undefined for negative values, which bytes above
        // 127 can be in a plain char.
        size_t j = i + 2;
        if (j >= text.size() || !islower(static_cast<unsigned char>(text[j])))
            continue;
        while (j < text.size() && (islower(static_cast<unsigned char>(text[j])) ||
                                   isdigit(static_cast<unsigned char>(text[j])) || text[j] == '-'))
            j++;
        // Drops dashes at the end, so "--max-" counts as "--max". The loop stops at the latest at
        // the letter checked above.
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
    // i is the newline, so the name starts at i + 3, after the two blanks: "\n  --in PATH" gives
    // "--in". With no end character left the length is huge and substr cuts it at the end of the
    // text. An option mentioned in running text is not found here, unlike in options_in.
    for (size_t i = text.find("\n  --"); i != std::string::npos; i = text.find("\n  --", i + 1))
        out.insert(text.substr(i + 3, text.find_first_of(" ,.\n", i + 3) - i - 3));
    return out;
}

bool parser_knows(command c, const std::string &opt)
{
    // The option is given without a value or argument; an error about something missing still
    // means that the parser knows it.
    parsed p = parse_args({command_name(c), opt});
    return p.error.find("unknown option") == std::string::npos;
}

bool parser_wants_value(command c, const std::string &opt)
{
    // The whole message is compared, e.g. "--login needs a value", so this relies on the parser
    // reporting the missing value before anything else that is wrong with the line.
    parsed p = parse_args({command_name(c), opt});
    return p.error == opt + " needs a value";
}

// The commands of the overview's "Commands:" list.
words help_commands()
{
    std::string h = help_text(command::none);
    // The list runs to the first blank line after its heading. Without the heading, from is npos
    // and the substr below throws, which fails the test.
    size_t from = h.find("Commands:\n"), to = h.find("\n\n", from);
    words out;
    std::string block = h.substr(from, to - from);
    // A command's line is indented by exactly two blanks. A third one marks a line that goes on
    // with the description, and it is skipped.
    for (size_t i = block.find("\n  "); i != std::string::npos; i = block.find("\n  ", i + 1))
        if (block[i + 3] != ' ')
            out.push_back(block.substr(i + 3, block.find_first_of(" \n", i + 3) - i - 3));
    return out;
}

// Compares the order too: the completion offers commands in the order in which the help lists
// them.
TEST(CompleteWords, OfferEveryCommandOfTheHelpAndNoOther)
{
    EXPECT_EQ(completion_commands(), help_commands());
}

// Checks both directions for each command: what is offered has to be parsed and documented, and
// what the help lists has to be offered.
TEST(CompleteWords, OfferEachCommandTheOptionsItsHelpAndTheOverviewName)
{
    const std::set<std::string> common = options_listed_in(help_text(command::none));
    // Kept by hand: a command put in this set has to offer the overview's options as well as its
    // own.
    const std::set<command> server = {command::validate, command::ls, command::tree,
                                      command::stream, command::play, command::search,
                                      command::quick_connect};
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
            // After a flag such as "--json" the "-" starts another option and the kind is options;
            // after "--login" it is the login's name and the kind is logins.
            EXPECT_EQ(parser_wants_value(c, o), spot({word, o, "-"}).kind != word_kind::options);
            // options_in takes a mention anywhere in the command's help, so an option need not
            // have a line of its own there.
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
                    // --version is not demanded after a command; the loop at the end asks for it
                    // before one.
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

// ---- remote paths against a scripted library ---------------------------------

namespace {

using namespace lcjelly_cli;
using words = std::vector<std::string>;

completion_spot spot_of(const words &w) { return completion_spot_of(w); }

// Positions in entries(), used there as parents, so both lists have to keep the same order.
// kExtras is 11, the place of "Extras"; an entry put in above it without a name here would hang
// "Making Of" under another one.
enum : int {
    kMovies, kDash, kAtResume, k1984, kHeat86, kHeat95, kSolaris1, kSolaris2, kSlash, kBackslash,
    kZeroWidth, kExtras, kMakingOf, kUp, kUP, kNumbered,
};

// Names that are hard to offer: ones that read as an option, a shelf or a number, a title with two
// years, one twice with the same year, a slash, a backslash and a zero-width space in a name, and
// two that differ in letter case alone. Entries without a parent are the top level.
const std::vector<demo_entry> &entries()
{
    static const std::vector<demo_entry> v = {
        {.name = "Movies"},
        {.name = "-Dash"},
        {.name = "@resume"},
        {.name = "1984"},
        {.parent = kMovies, .name = "Heat", .year = 1986},
        {.parent = kMovies, .name = "Heat", .year = 1995},
        {.parent = kMovies, .name = "Solaris", .year = 1972},
        {.parent = kMovies, .name = "Solaris", .year = 1972},
        {.parent = kMovies, .name = "AC/DC Live", .type = "Video"},
        {.parent = kMovies, .name = "Back\\slash"},
        {.parent = kMovies, .name = "Zero\xE2\x80\x8Bwidth"},
        {.parent = kMovies, .name = "Extras", .type = "Folder", .folder = true},
        {.parent = kExtras, .name = "Making Of", .type = "Video"},
        {.parent = kMovies, .name = "Up", .year = 2009},
        {.parent = kMovies, .name = "UP", .year = 1960},
        {.parent = k1984, .name = "12345", .type = "Video"},
    };
    return v;
}

// Loads the entries anew for each test and forgets the tokens, so that no test's request count
// depends on the one before.
class CompleteRemote : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_ = demo_load_entries(entries(), &ids_);
        ASSERT_FALSE(settings_.empty());
        lcjelly_forget_tokens();
    }
    // The fake server is shared by the whole process, so its state has to go before another test
    // runs.
    void TearDown() override { lcjelly_fake_reset(); }

    words complete(const words &line, bool with_user = true)
    {
        return remote_candidates(settings_, spot_of(line), with_user);
    }
    // Used as a running total of requests; the tests compare two readings of it.
    static unsigned long calls()
    {
        return static_cast<unsigned long>(lcjelly_fake_calls(nullptr, nullptr));
    }

    std::string settings_;
    std::vector<std::string> ids_;
};

TEST_F(CompleteRemote, OffersTheNamesThatGoOnWithTheWord)
{
    // Solaris appears once, because its two entries share even the year. The literal with U+2215
    // is split before "DC", since D and C are hex digits and would be read as part of the \x95
    // escape.
    const std::string movies[] = {"Movies/Heat (1986)", "Movies/Heat (1995)",
                                  "Movies/Solaris (1972)", "Movies/AC\xE2\x88\x95" "DC Live",
                                  "Movies/Back\\\\slash", "Movies/Zero\\u200Bwidth",
                                  "Movies/Extras/", "Movies/Up", "Movies/UP"};
    struct row {
        words line;
        words expect;
        bool with_user = true;
    } rows[] = {
        // The views, the names that would read as something else behind
        // "path:", and the shelves of a session with a user.
        {{"ls", ""}, {"Movies/", "path:-Dash/", "path:@resume/", "1984/", "@resume/", "@next-up/",
                      "@latest/"}},
        {{"ls", ""}, {"Movies/", "path:-Dash/", "path:@resume/", "1984/"}, false},
        {{"tree", ""}, {"Movies/", "path:-Dash/", "path:@resume/", "1984/"}},
        {{"ls", "@"}, {"path:@resume/", "@resume/", "@next-up/", "@latest/"}},
        {{"ls", "path:"}, {"path:Movies/", "path:-Dash/", "path:@resume/", "path:1984/"}},
        {{"ls", "path:@"}, {"path:@resume/"}},
        // A name that repeats goes with its year; one that cannot be told
        // apart once.
        {{"stream", "Movies/"}, words(std::begin(movies), std::end(movies))},
        {{"ls", "Movies/"}, {"Movies/Extras/"}},
        {{"stream", "Movies/H"}, {"Movies/Heat (1986)", "Movies/Heat (1995)"}},
        {{"stream", "Movies/Heat (19"}, {"Movies/Heat (1986)", "Movies/Heat (1995)"}},
        {{"stream", "Movies/U"}, {"Movies/Up", "Movies/UP"}},
        {{"stream", "Movies/UP"}, {"Movies/UP"}},
        // Letter case when nothing matches as typed; the levels typed stay.
        {{"stream", "movies/he"}, {"movies/Heat (1986)", "movies/Heat (1995)"}},
        {{"stream", "movies/EX"}, {"movies/Extras/"}},
        // Escapes as typed: "\/" for U+2215, "\\" for a backslash.
        {{"stream", "Movies/AC\\/"}, {"Movies/AC\\/DC Live"}},
        {{"stream", "Movies/Back\\\\"}, {"Movies/Back\\\\slash"}},
        {{"stream", "Movies/Zero\\u200B"}, {"Movies/Zero\\u200Bwidth"}},
        {{"stream", "Movies/Extras/"}, {"Movies/Extras/Making Of"}},
        {{"stream", "1984/"}, {"1984/12345"}},
        {{"search", "--in", "Mo"}, {"Movies/"}},
        {{"search", "--in=Movies/E"}, {"--in=Movies/Extras/"}},
        // Nothing to offer: ids, an entry's JSON, standard input, a level
        // that matches no folder or several.
        {{"stream", "id:1"}, {}},
        {{"stream", "{\"id\":"}, {}},
        {{"stream", "-"}, {}},
        {{"stream", "Nope/"}, {}},
        {{"stream", "Movies/Heat/"}, {}},
        {{"stream", "Movies/Extras/x"}, {}},
    };
    for (const auto &r : rows) {
        std::string trace;
        for (const auto &w : r.line)
            trace += "[" + w + "]";
        SCOPED_TRACE(trace);
        words got = complete(r.line, r.with_user), want = r.expect;
        // Sorted on both sides: this test holds which names are offered, not their order.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

// The yardstick is measured, not written down: the requests for resolving the folder by hand and
// listing it once. The completion of a name in that folder has to cost exactly as many.
TEST_F(CompleteRemote, CostsOneListingALevel)
{
    console c;
    c.err = fopen("/dev/null", "w");
    options o;
    // Tokens are forgotten before both measurements, so that each starts from the same state and
    // the counts can be compared.
    lcjelly_forget_tokens();
    unsigned long before = calls();
    resolved r;
    ASSERT_EQ(resolve_folder(settings_, "Movies/Extras", o, c, &r), 0);
    std::string_view json;
    ASSERT_EQ(list_one(settings_, r.id, &json), LCRCH_OK);
    const unsigned long resolving = calls() - before;
    fclose(c.err);

    lcjelly_forget_tokens();
    before = calls();
    EXPECT_EQ(complete({"stream", "Movies/Extras/M"}), words{"Movies/Extras/Making Of"});
    EXPECT_EQ(calls() - before, resolving);
    // A path deeper than anyone types asks nothing.
    std::string deep;
    // 65 levels of "a/" have to be turned down before the first request, hence the unchanged count
    // below.
    for (int i = 0; i < 65; i++)
        deep += "a/";
    before = calls();
    EXPECT_EQ(complete({"stream", deep}), words{});
    EXPECT_EQ(calls(), before);
}

} // namespace
