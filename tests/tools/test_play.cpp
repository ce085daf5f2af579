// SPDX-License-Identifier: MIT
// lcjelly play without a real player: its command line, the texts it hands
// to each player, and whole runs against the scripted demo library with a
// stand-in player script that shows what it was given.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_rows.h"
#include "lcjelly.h"
#include "tool_cmdline.h"
#include "tool_commands.h"
#include "tool_json.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;
namespace fs = std::filesystem;

// Words before "--" are the item, words after it go to the player. When no item came before it, as
// in "play -- abc --fs", the first word after it is the item. Other commands have no player to
// pass words to, so for stream the extra word is simply one argument too many.
TEST(PlayArgs, PlayerOptionsAndPlayerArguments)
{
    struct row {
        std::vector<std::string> argv;
        std::vector<std::string> args, player_args;
        const char *player;
        // Only a part of the message is compared, so its wording around that part may change.
        const char *error_part; // nullptr: accepted
    } rows[] = {
        {{"play", "abc"}, {"abc"}, {}, "mpv", nullptr},
        {{"play", "--player", "ffplay", "abc"}, {"abc"}, {}, "ffplay", nullptr},
        {{"play", "abc", "--player=/opt/mpv"}, {"abc"}, {}, "/opt/mpv", nullptr},
        {{"play", "abc", "--", "--fs", "-x"}, {"abc"}, {"--fs", "-x"}, "mpv", nullptr},
        {{"play", "--", "abc", "--fs"}, {"abc"}, {"--fs"}, "mpv", nullptr},
        {{"play", "--dry-run", "-"}, {"-"}, {}, "mpv", nullptr},
        {{"play", "abc", "def"}, {}, {}, "mpv", "needs exactly one argument"},
        {{"play"}, {}, {}, "mpv", "needs exactly one argument"},
        {{"play", "abc", "--player"}, {}, {}, "mpv", "--player needs a value"},
        {{"ls", "--player", "vlc"}, {}, {}, "mpv", "belong to play"},
        {{"stream", "abc", "--dry-run"}, {}, {}, "mpv", "belong to play"},
        {{"stream", "abc", "--", "x"}, {}, {}, "mpv", "needs exactly one argument"},
        {{"--allow-token-in-url"}, {}, {}, "mpv", "no command given"},
        {{"play", "abc", "--dry-run=1"}, {}, {}, "mpv", "takes no value"},
        {{"play", "--resume", "--no-subtitles", "abc"}, {"abc"}, {}, "mpv", nullptr},
        {{"stream", "abc", "--resume"}, {}, {}, "mpv", "belong to play"},
        {{"ls", "--no-subtitles"}, {}, {}, "mpv", "belong to play"},
        {{"play", "abc", "--resume=1"}, {}, {}, "mpv", "takes no value"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(test::argv_line(r.argv));
        parsed p = parse_args(r.argv);
        // A refused command line is checked for its message alone; the other columns of such a row
        // are fillers and are not compared.
        if (r.error_part) {
            EXPECT_FALSE(p.ok);
            EXPECT_NE(p.error.find(r.error_part), std::string::npos) << p.error;
            continue;
        }
        ASSERT_TRUE(p.ok) << p.error;
        // Each accepted row is a play command, so the expected command needs no column.
        EXPECT_EQ(p.opt.cmd, command::play);
        EXPECT_EQ(p.opt.args, r.args);
        EXPECT_EQ(p.opt.play.player_args, r.player_args);
        EXPECT_EQ(p.opt.play.player, r.player);
    }
    EXPECT_TRUE(parse_args({"play", "x", "--dry-run", "--allow-token-in-url"}).opt.play.dry_run);
    play_flags f = parse_args({"play", "x", "--resume", "--no-subtitles"}).opt.play;
    EXPECT_TRUE(f.resume && f.no_subtitles);
    // Resuming has to be asked for; without the option the flag is off.
    EXPECT_FALSE(parse_args({"play", "x"}).opt.play.resume);
    EXPECT_NE(help_text(command::play).find("--allow-token-in-url"), std::string::npos);
    EXPECT_NE(help_text(command::none).find("play ENTRY-OR-ID"), std::string::npos);
}

TEST(PlayText, PlayerKindFromNameOrPath)
{
    struct row {
        const char *player;
        int kind; // -1: unknown
    } rows[] = {
        {"mpv", int(player_kind::mpv)},          {"/usr/bin/mpv", int(player_kind::mpv)},
        {"./mpv-wrapper", int(player_kind::mpv)}, {"ffplay", int(player_kind::ffplay)},
        {"/x/ffplay-5", int(player_kind::ffplay)}, {"vlc", int(player_kind::vlc)},
        {"cvlc", int(player_kind::vlc)},          {"/opt/mpv/bin/player", -1},
        {"totem", -1},                            {"", -1},
    };
    for (const auto &r : rows) {
        // The answer is optional; an unknown player is turned into -1 so that both cases fit one
        // column.
        auto k = player_kind_of(r.player);
        EXPECT_EQ(k ? int(*k) : -1, r.kind) << r.player;
    }
}

// A parameter goes when its whole name is api_key or apikey in any letter case, wherever it stands
// and with or without a value; my_api_key and api_keys stay. Empty parameters go too, and so does
// a "?" with nothing left behind it. A fragment is kept: "?a=1&&api_key=T#frag" becomes
// "?a=1#frag".
TEST(PlayText, TokenParametersLeaveTheAddress)
{
    struct row {
        const char *in, *out;
    } rows[] = {
        {"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T",
         "http://h/videos/1/stream?static=true&MediaSourceId=1"},
        {"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T",
         "http://h/videos/1/stream?static=true&MediaSourceId=1"},
        {"http://h/s?api_key=T&static=true&APIKEY=T&Api_Key=T&x=1", "http://h/s?static=true&x=1"},
        {"http://h/s?api_key=T", "http://h/s"},
        {"http://h/s?api_key", "http://h/s"},
        {"http://h/s?my_api_key=1&api_keys=2", "http://h/s?my_api_key=1&api_keys=2"},
        {"http://h/s?a=1&&api_key=T#frag", "http://h/s?a=1#frag"},
        {"http://h/s", "http://h/s"},
        {"http://h/s?", "http://h/s"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(strip_token_params(r.in), r.out) << r.in;
}

const char kAnswer[] =
    R"({"url":"http://h:8096/videos/ab/stream?static=true&MediaSourceId=ab&api_key=tok123&ApiKey=tok123",)"
    R"("headers":{"Authorization":"MediaBrowser Client=\"c\", Device=\"d\", DeviceId=\"dev-9\", )"
    R"(Version=\"1.0\", Token=\"tok123\""},"size":1,"container":"mkv","id":"ab",)"
    R"("name":"The \"Secret\" Bridge,\n1959\u009b\u00e9","year":null})";

TEST(PlayText, ReadsTheStreamAnswer)
{
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kAnswer, &s));
    EXPECT_EQ(s.token, "tok123");
    EXPECT_EQ(s.device_id, "dev-9");
    // The line break and U+009B each become one space, while the accented letter that follows is
    // kept.
    EXPECT_EQ(s.title, "The \"Secret\" Bridge, 1959 \xc3\xa9") << "control characters become spaces";
    EXPECT_EQ(s.authorization.rfind("MediaBrowser Client=\"c\"", 0), 0u);

    // The same struct is filled again on purpose: the token expected to be empty below shows that
    // nothing of the previous answer stays in it.
    ASSERT_TRUE(read_stream_answer(R"({"url":"http://h/s","headers":{"Authorization":"x"},"id":"ab","name":null})",
                                   &s));
    EXPECT_EQ(s.title, "ab") << "no name: the id";
    EXPECT_EQ(s.token, "");
    // An answer needs both an address and an Authorization header, and neither may hold a line
    // break, since both are later written into formats that are read line by line. An error answer
    // and text that is not JSON fail in the same way.
    for (const char *bad : {
             R"({"url":"http://h/s","headers":{}})",
             R"({"headers":{"Authorization":"x"}})",
             R"({"url":"http://h/s","headers":{"Authorization":"a\r\nX-Evil: 1"}})",
             R"({"url":"http://h/s\n","headers":{"Authorization":"a"}})",
             R"({"error":"item x does not exist"})",
             "not json",
         })
        EXPECT_FALSE(read_stream_answer(bad, &s)) << bad;
}

// In mpv's %N% form the value is the next N bytes, so quotes and commas in it need no escaping. N
// counts bytes, not characters: the title has 27 characters, but its last letter takes two bytes,
// which makes 28.
TEST(PlayText, MpvIncludeCarriesTheHeaderByLength)
{
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kAnswer, &s));
    std::string header = "Authorization: " + s.authorization;
    std::string want = "force-media-title=%28%The \"Secret\" Bridge, 1959 \xc3\xa9"
                       "\nstream-lavf-o-append=max_redirects=0\nytdl=no\n"
                       "http-header-fields-append=%" + std::to_string(header.size()) + "%" + header + "\n";
    EXPECT_EQ(mpv_include_text(s), want);
    // The expected text takes its length from the same string, so this fixed number is a second
    // check: 15 bytes for "Authorization: " and 84 for the value.
    EXPECT_EQ(header.size(), 99u) << "bytes, counted by hand";
}

// The script's strings stand in single quotes. A single quote inside closes the string, adds an
// escaped quote and opens it again; a backslash is doubled; double quotes need nothing.
TEST(PlayText, FfconcatQuotingAndScript)
{
    EXPECT_EQ(ffconcat_quoted("plain"), "'plain'");
    EXPECT_EQ(ffconcat_quoted("it's"), "'it'\\''s'");
    EXPECT_EQ(ffconcat_quoted("a\\b"), "'a\\\\b'");
    EXPECT_EQ(ffconcat_quoted("Client=\"c\", D"), "'Client=\"c\", D'");
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kAnswer, &s));
    // The address is passed in already stripped, so the token reaches the script through the
    // headers option alone.
    std::string text = ffconcat_text(s, strip_token_params(s.url));
    EXPECT_EQ(text, "ffconcat version 1.0\n"
                    "file 'http://h:8096/videos/ab/stream?static=true&MediaSourceId=ab'\n"
                    "option headers 'Authorization: " + s.authorization + "'\n"
                    "option reconnect 1\noption reconnect_on_network_error 1\n"
                    "option max_redirects 0\n");
}

TEST(PlayText, MaskingAndShellWords)
{
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kAnswer, &s));
    // Both places that carry secrets are joined, so one check covers the token in the address and
    // the token and device id in the header.
    std::string m = masked(s.url + " " + s.authorization, s);
    EXPECT_EQ(m.find("tok123"), std::string::npos) << m;
    EXPECT_EQ(m.find("dev-9"), std::string::npos) << m;
    EXPECT_NE(m.find("api_key=***&ApiKey=***"), std::string::npos) << m;
    EXPECT_NE(m.find("Token=\"***\""), std::string::npos) << m;
    // A default struct has an empty token and an empty device id. An empty string is found at
    // every position, so it has to be skipped rather than replaced.
    EXPECT_EQ(masked("no secrets", stream_facts{}), "no secrets") << "empty parts mask nothing";
    // A title made of the token, many times over and around near-copies.
    std::string title, want;
    // Each round adds 15 bytes: "tok12", which starts like the token but is not it, then the token
    // itself, then "dev-", which starts like the device id. Only the middle part may change, even
    // though the near-copy runs straight into it.
    for (int i = 0; i < 20000; i++) {
        title += "tok12" + s.token + "dev-";
        want += "tok12***dev-";
    }
    EXPECT_EQ(masked(title, s), want);

    EXPECT_EQ(shell_word("--include=/run/user/1/lcjelly/play-1.conf"),
              "--include=/run/user/1/lcjelly/play-1.conf");
    // Here "?" and "&" mean something to a shell, so the word is quoted. The path above holds
    // nothing of the kind and stays as it is.
    EXPECT_EQ(shell_word("http://h/s?a=1&b=2"), "'http://h/s?a=1&b=2'");
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    // An empty word has to be written as a pair of quotes, or it would vanish from the command
    // line.
    EXPECT_EQ(shell_word(""), "''");
}

// A details answer: the stream answer's members, then what a player shows
// beside the picture. The second subtitle is the default one; titles and
// languages hold what a server may send.
const char kDetails[] =
    R"({"url":"http://h:8096/videos/ab/stream?static=true&MediaSourceId=ab&api_key=tok123&ApiKey=tok123",)"
    R"("headers":{"Authorization":"MediaBrowser Client=\"c\", Device=\"d\", DeviceId=\"dev-9\", )"
    R"(Version=\"1.0\", Token=\"tok123\""},"size":1,"container":"mkv","id":"ab","name":"Film",)"
    R"("year":null,"duration":7947.52,"resume":312.5,"image":null,"subtitles":[)"
    R"({"url":"http://h:8096/Videos/ab/ab/Subtitles/0/Stream.srt?api_key=tok123&ApiKey=tok123",)"
    R"("language":"eng","title":"English\nSDH\u009b;%3%x","format":"srt","default":false,)"
    R"("forced":true,"hearing_impaired":true},)"
    R"({"url":"http://h:8096/Videos/ab/ab/Subtitles/1/Stream.ass?api_key=tok123&ApiKey=tok123",)"
    R"("language":"fr\u00e9","title":null,"format":"ass","default":true,"forced":false,)"
    R"("hearing_impaired":false},)"
    R"({"url":"http://h:8096/Videos/ab/ab/Subtitles/2/Stream.srt?api_key=tok123\n","language":null,)"
    R"("title":"broken address","format":"srt","default":false,"forced":false,"hearing_impaired":false},)"
    R"({"url":"http://h:8096/Videos/ab/ab/Subtitles/3/Stream.vtt?api_key=tok123&ApiKey=tok123",)"
    R"("language":null,"title":null,"format":"vtt","default":false,"forced":false,)"
    R"("hearing_impaired":false}]})";

TEST(PlayText, ReadsTheDetailsAnswer)
{
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kDetails, &s));
    // Seconds become whole milliseconds: 7947.52 is 7947520 and 312.5 is 312500.
    EXPECT_EQ(s.duration_ms, 7947520);
    EXPECT_EQ(s.resume_ms, 312500);
    // The answer holds four subtitles; the third has a line break in its address and is dropped,
    // while the others are still read.
    ASSERT_EQ(s.subtitles.size(), 3u) << "the address with a line break is left out";
    EXPECT_EQ(s.subtitles[0].title, "English SDH ;%3%x") << "control characters become spaces";
    EXPECT_EQ(s.subtitles[0].language, "eng");
    EXPECT_TRUE(s.subtitles[0].forced);
    EXPECT_FALSE(s.subtitles[0].is_default);
    EXPECT_EQ(s.subtitles[1].title, "fr\xc3\xa9") << "no title: the language";
    EXPECT_TRUE(s.subtitles[1].is_default);
    // The number counts from 1 over the answer as sent, with the dropped track included, so the
    // third one kept is called 4.
    EXPECT_EQ(s.subtitles[2].title, "Subtitle 4") << "neither: its place in the answer";
    EXPECT_EQ(s.subtitles[2].language, "");
    // An index into the list that was kept, not into the server's answer.
    EXPECT_EQ(chosen_subtitle(s), 1) << "default before forced";

    // The stream answer has no details; a length of 0 tells nothing.
    ASSERT_TRUE(read_stream_answer(kAnswer, &s));
    // -1 stands for not known. The struct still held the values of the details answer, so this
    // also shows that they are cleared.
    EXPECT_EQ(s.duration_ms, -1);
    EXPECT_EQ(s.resume_ms, -1);
    EXPECT_TRUE(s.subtitles.empty());
    // Odd details do not spoil the answer: a length of 0, a null resume point and subtitles that
    // are not a list all read as absent.
    ASSERT_TRUE(read_stream_answer(
        R"({"url":"u","headers":{"Authorization":"a"},"duration":0,"resume":null,"subtitles":{}})", &s));
    EXPECT_EQ(s.duration_ms, -1);
    EXPECT_EQ(s.resume_ms, -1);
    EXPECT_TRUE(s.subtitles.empty());
}

// The first default track wins wherever it stands, then the first forced one; -1 means that none
// is chosen. In the fourth row track 0 is forced, yet track 1 is chosen because it is the default.
TEST(PlayText, TheDefaultTrackElseTheForcedOne)
{
    struct row {
        std::vector<std::pair<bool, bool>> tracks; // default, forced
        int chosen;
    } rows[] = {
        {{}, -1},
        {{{false, false}, {false, false}}, -1},
        {{{false, true}, {false, false}}, 0},
        {{{false, true}, {true, false}, {true, true}}, 1},
        {{{false, false}, {false, true}, {false, true}}, 1},
    };
    for (const auto &r : rows) {
        stream_facts s;
        for (auto [d, f] : r.tracks) {
            subtitle_facts t;
            t.is_default = d;
            t.forced = f;
            s.subtitles.push_back(t);
        }
        // The number of tracks in the message tells which row failed.
        EXPECT_EQ(chosen_subtitle(s), r.chosen) << r.tracks.size();
    }
}

// The %N% values of a line, each read as mpv reads it: N bytes, whatever
// they are. The lengths must add up to the line exactly.
std::vector<std::string> sized_values(std::string_view line)
{
    std::vector<std::string> out;
    for (size_t at = line.find('%'); at != std::string_view::npos; at = line.find('%', at)) {
        size_t end = line.find('%', at + 1);
        // A "%" without a partner cannot open a length, so the search ends.
        if (end == std::string_view::npos)
            break;
        std::string_view digits = line.substr(at + 1, end - at - 1);
        // What stands between the two signs is not a number, so this pair is no length. The search
        // goes on from the second sign, which may itself open one.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            at = end;
            continue;
        }
        size_t n = std::stoul(std::string(digits));
        // If the length runs past the end, substr gives only what is there. The value is then
        // shorter than its stated length, and the caller's comparison with the whole line fails.
        std::string_view v = line.substr(end + 1, n);
        out.emplace_back(v);
        // An EDL holds more %N% values; any other value is skipped whole.
        at = v.rfind("edl://", 0) == 0 ? end + 1 : end + 1 + v.size();
    }
    return out;
}

// Checks the whole include file line by line, then again with no track chosen and no known length,
// and last with no subtitles at all.
TEST(PlayText, MpvGetsTheSubtitlesTitledTheChosenOneFirst)
{
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kDetails, &s));
    std::string text = mpv_include_text(s);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // One line for the title, three for the subtitles, then the redirect limit, ytdl and the
    // header.
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], "force-media-title=%4%Film");
    const std::string base = "http://h:8096/Videos/ab/ab/Subtitles/";
    // Builds the expected line from the inside out: the address with its own length, the track's
    // language and title before it, start 0 and the run time after it, and at last the length of
    // the whole value. The inner parts must be complete before the outer length can be counted.
    auto edl = [&](const std::string &meta, const std::string &address) {
        std::string v = "edl://!no_clip;!track_meta," + meta + ";%" + std::to_string(address.size()) +
                        "%" + address + ",0,7947.52";
        return "sub-files-append=%" + std::to_string(v.size()) + "%" + v;
    };
    // The default track first (mpv selects the first external file), then
    // the others in the server's order; no token in any address.
    EXPECT_EQ(lines[1], edl("lang=%4%fr\xc3\xa9,title=%4%fr\xc3\xa9", base + "1/Stream.ass"));
    // The title takes 17 bytes: "English SDH " is 12, ";" is 1 and "%3%x" is 4. The ";" and the
    // "%" signs would otherwise mean something in this line.
    EXPECT_EQ(lines[2], edl("lang=%3%eng,title=%17%English SDH ;%3%x", base + "0/Stream.srt"));
    // No language was given, so the lang part is left out altogether instead of being empty.
    EXPECT_EQ(lines[3], edl("title=%10%Subtitle 4", base + "3/Stream.vtt"));
    EXPECT_EQ(lines[4], "stream-lavf-o-append=max_redirects=0");
    EXPECT_EQ(lines[5], "ytdl=no");
    EXPECT_EQ(lines[6].rfind("http-header-fields-append=%", 0), 0u);
    // Reads the line back as mpv would. The four values are the whole EDL, the language, the title
    // and the address.
    std::vector<std::string> v = sized_values(lines[2]);
    ASSERT_EQ(v.size(), 4u) << lines[2];
    EXPECT_EQ("sub-files-append=%" + std::to_string(v[0].size()) + "%" + v[0], lines[2])
        << "the length counts the line to its end";
    EXPECT_EQ(v[2], "English SDH ;%3%x") << "a title that looks like a length stays a title";
    EXPECT_EQ(v[3], base + "0/Stream.srt");
    // The inner search finds where the header line starts, and the outer one looks backwards from
    // there, so any token in an earlier line would be found.
    EXPECT_EQ(text.rfind("tok123", text.rfind("\nhttp-header-fields-append=")), std::string::npos)
        << "the header line alone";

    // None chosen: mpv selects no external file; the file's own flags decide.
    for (auto &t : s.subtitles)
        t.is_default = t.forced = false;
    // With no length known, the start and the length are left out, and the address ends the line.
    s.duration_ms = -1;
    text = mpv_include_text(s);
    // Needed because mpv would otherwise select the first external file by itself, although no
    // track is marked as default or forced.
    EXPECT_NE(text.find("\nautoload-files=no\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/0/Stream.srt\n"), std::string::npos) << "no length when none is known";
    EXPECT_LT(text.find("/0/Stream.srt"), text.find("/1/Stream.ass")) << "the server's order";
    s.subtitles.clear();
    text = mpv_include_text(s);
    // With no subtitles there is nothing to hold back, so neither option is written.
    EXPECT_EQ(text.find("sub-files"), std::string::npos);
    EXPECT_EQ(text.find("autoload-files"), std::string::npos);
}

TEST(PlayText, FfconcatTellsTheRunTime)
{
    stream_facts s;
    ASSERT_TRUE(read_stream_answer(kDetails, &s));
    std::string text = ffconcat_text(s, strip_token_params(s.url));
    // The duration stands between the file and its options. The text ends at "option headers "
    // because another test compares the rest in full.
    EXPECT_EQ(text.rfind("ffconcat version 1.0\n"
                         "file 'http://h:8096/videos/ab/stream?static=true&MediaSourceId=ab'\n"
                         "duration 7947.52\n"
                         "option headers ",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("Subtitles"), std::string::npos) << "one input: no subtitle";
}

// ---- whole runs against the demo library ----------------------------------------

class PlayRun : public ::testing::Test {
protected:
    fs::path tmp;
    // The demo's settings, the id of the film Sintel and the id of the Movies folder.
    std::string settings, movie, movies;
    std::string old_xdg;
    // Tells a variable that was not set from one that was set to an empty string, so that TearDown
    // can restore either.
    bool had_xdg = false;

    void SetUp() override
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X characters.
        char pattern[] = "/tmp/lcjelly-play-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp = pattern;
        // Saved before it is overwritten below. The variable belongs to the whole process, and
        // later tests would see the changed value.
        if (const char *x = getenv("XDG_RUNTIME_DIR")) {
            had_xdg = true;
            old_xdg = x;
        }
        setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);
        std::string shows;
        settings = demo_load(&movies, &shows, &movie);
    }
    void TearDown() override
    {
        if (had_xdg)
            setenv("XDG_RUNTIME_DIR", old_xdg.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        lcjelly_set_io(nullptr);
        fs::remove_all(tmp);
    }

    // A player script that copies the file it was given and its arguments.
    std::string player(const std::string &name, int status)
    {
        // The name matters: its beginning decides which kind of player the code under test takes
        // it for.
        fs::path p = tmp / name;
        // Arguments are appended to "args" one per line, so a test that plays twice removes that
        // file in between; "given" and "mode" are overwritten. The copy is made while the player
        // runs, because the original is gone afterwards. A player that gets no such file, as with
        // vlc, leaves "given" alone.
        std::ofstream(p) << "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (tmp / "args").string() << "'\n"
                            "  case \"$a\" in --include=*) f=${a#--include=} ;; *.ffconcat) f=$a ;; esac\n"
                            "done\n"
                            "[ -n \"$f\" ] && cp \"$f\" '" << (tmp / "given").string() << "' && "
                            "stat -c %a \"$f\" > '" << (tmp / "mode").string() << "'\n"
                            "exit " << status << "\n";
        // The stream above was a temporary and is closed by now, so the script is complete. It
        // still needs the right to be executed.
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    std::string slurp(const fs::path &p)
    {
        // A missing file reads as an empty string. A check that something is absent would
        // therefore pass on a file that was never written, so the tests pair it with checks for
        // text that must be there.
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    struct result {
        int status;
        std::string out, err;
    };

    result play(const options &o) { return play(o, movie); }

    // Runs the command in this process, not through the program, so its status comes back as a
    // plain number and both streams can be read as strings.
    result play(const options &o, const std::string &item)
    {
        char *obuf = nullptr, *ebuf = nullptr;
        size_t on = 0, en = 0;
        console c;
        c.out = open_memstream(&obuf, &on);
        c.err = open_memstream(&ebuf, &en);
        result r;
        r.status = cmd_play(settings, entry_json_of(item), o, c);
        // Both streams are closed before their buffers are read, since closing is what completes
        // the pointer and the length.
        fclose(c.out);
        fclose(c.err);
        r.out.assign(obuf, on);
        r.err.assign(ebuf, en);
        free(obuf);
        free(ebuf);
        return r;
    }

    // The demo's token, as "stream" shows it.
    std::string token()
    {
        // Asks the library itself, so the tests compare with the token in use and not with a fixed
        // text. A failed check still goes on to return a string, so the first caller also asserts
        // that it is not empty.
        EXPECT_EQ(lcjelly_stream_url(settings.c_str(), entry_json_of(movie).c_str(), nullptr, 0), 0);
        stream_facts s;
        EXPECT_TRUE(read_stream_answer(lcjelly_result_json(), &s));
        return s.token;
    }
};

TEST_F(PlayRun, MpvGetsTheHeaderInAPrivateFileThatGoesAfterwards)
{
    options o;
    // An unusual exit status, so that a play that merely succeeded or failed by itself could not
    // be taken for the player's own status.
    o.play.player = player("mpv-fake", 5);
    o.play.player_args = {"--fs"};
    result r = play(o);
    EXPECT_EQ(r.status, 5) << "the player's status: " << r.err;
    std::string args = slurp(tmp / "args"), given = slurp(tmp / "given");
    std::string tok = token();
    ASSERT_FALSE(tok.empty());
    // Command lines are commonly visible to other users of a machine, so the token must not appear
    // there; the checks on the file below show where it went instead.
    EXPECT_EQ(args.find(tok), std::string::npos) << args;
    EXPECT_EQ(args.find("api_key"), std::string::npos) << args;
    EXPECT_NE(args.find("--include=" + (tmp / "lcjelly").string() + "/play-"), std::string::npos);
    // The "--" keeps the address from being read as an option, whatever the player arguments
    // before it were.
    EXPECT_NE(args.find("\n--fs\n--\nhttp://"), std::string::npos) << "player arguments, then the address";
    EXPECT_NE(given.find("Token=\"" + tok + "\""), std::string::npos) << given;
    EXPECT_EQ(given.rfind("force-media-title=%6%Sintel\n", 0), 0u) << given;
    EXPECT_NE(given.find("\nytdl=no\n"), std::string::npos) << given;
    // Taken by the script while the file existed: readable and writable by its owner only.
    EXPECT_EQ(slurp(tmp / "mode"), "600\n");
    struct stat st;
    ASSERT_EQ(stat((tmp / "lcjelly").c_str(), &st), 0);
    // The mask leaves the permission bits; the directory, too, is for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file is removed although the player ended with a failing status.
    EXPECT_TRUE(fs::is_empty(tmp / "lcjelly")) << "the file is gone";
}

TEST_F(PlayRun, FfplayGetsAConcatScript)
{
    options o;
    o.play.player = player("ffplay-fake", 0);
    result r = play(o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string args = slurp(tmp / "args"), given = slurp(tmp / "given");
    EXPECT_EQ(args.find(token()), std::string::npos) << args;
    // Here the file is the input itself, not an include, so neither the address nor the header is
    // on the command line.
    EXPECT_NE(args.find("-f\nconcat\n-i\n" + (tmp / "lcjelly").string() + "/play-"),
              std::string::npos) << args;
    EXPECT_EQ(given.rfind("ffconcat version 1.0\nfile 'http://", 0), 0u) << given;
    EXPECT_NE(given.find("option headers 'Authorization: MediaBrowser "), std::string::npos);
    // The address inside the script has lost its token parameters as well; only the header option
    // carries the token.
    EXPECT_EQ(given.find("api_key"), std::string::npos) << given;
    EXPECT_EQ(slurp(tmp / "mode"), "600\n");
    EXPECT_TRUE(fs::is_empty(tmp / "lcjelly"));
}

TEST_F(PlayRun, DryRunShowsThePlanMaskedAndMakesNothing)
{
    options o;
    o.play.player = player("mpv-fake", 0);
    o.play.dry_run = true;
    result r = play(o);
    ASSERT_EQ(r.status, 0) << r.err;
    // The script would have written this file as its first act.
    EXPECT_FALSE(fs::exists(tmp / "args")) << "nothing ran";
    EXPECT_FALSE(fs::exists(tmp / "lcjelly")) << "nothing was made";
    EXPECT_EQ(r.out.find(token()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  http-header-fields-append=%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Token=\"***\""), std::string::npos) << r.out;
    // The device id is masked together with the token.
    EXPECT_NE(r.out.find("DeviceId=\"***\""), std::string::npos) << r.out;
    // The command is shown in full even though the file it names was never made.
    EXPECT_NE(r.out.find("\nrun: " + o.play.player + " --include="), std::string::npos) << r.out;
}

// The demo's Sintel has two subtitles (the first the default one), a run
// time of 888 s and a resume point at 312.5 s.
TEST_F(PlayRun, MpvGetsTheSubtitlesAndStartsAtTheResumePoint)
{
    options o;
    o.play.player = player("mpv-fake", 0);
    o.play.resume = true;
    o.play.player_args = {"--fs"};
    result r = play(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string args = slurp(tmp / "args"), given = slurp(tmp / "given"), tok = token();
    // The file name carries the process id of whoever runs the command, which is this test. The
    // start option comes before the player arguments, so the user's own come later on the line.
    EXPECT_NE(args.find("/play-" + std::to_string(getpid()) + ".conf\n--start=312.5\n--fs\n--\nhttp://"),
              std::string::npos)
        << args;
    // The second search starts one byte further on, or it would find the first line again. The
    // check below makes sure there is no third.
    size_t first = given.find("\nsub-files-append=%"), second = given.find("\nsub-files-append=%", first + 1);
    ASSERT_NE(second, std::string::npos) << given;
    EXPECT_EQ(given.find("\nsub-files-append=", second + 1), std::string::npos) << given;
    // Cuts out the subtitle lines alone. The cut ends before the line break of the last one, which
    // is why the second address below is searched without it.
    std::string subs = given.substr(first, given.find("\nstream-lavf-o", second) - first);
    // 37 bytes: the words take 7, 7, 6 and 8, and the three separators take 3 each.
    EXPECT_NE(subs.find("title=%37%English - Default - SUBRIP - External;"), std::string::npos) << subs;
    // Both end in start 0 and the run time of 888 seconds, and the default track comes first.
    EXPECT_LT(subs.find("/Subtitles/0/Stream.srt,0,888\n"), subs.find("/Subtitles/1/Stream.srt,0,888"))
        << subs;
    EXPECT_EQ(subs.find(tok), std::string::npos) << "the header alone carries the token: " << subs;
    EXPECT_EQ(given.find("api_key"), std::string::npos) << given;
    EXPECT_EQ(given.find("autoload-files"), std::string::npos) << "a track is chosen";

    // Neither asked for: no subtitles, no start.
    fs::remove(tmp / "args");
    o.play.resume = false;
    o.play.no_subtitles = true;
    ASSERT_EQ(play(o).status, 0);
    args = slurp(tmp / "args");
    // The script copies over the earlier file, so this is the second run's text, although only
    // "args" was removed.
    given = slurp(tmp / "given");
    EXPECT_EQ(args.find("--start"), std::string::npos) << args;
    EXPECT_EQ(given.find("sub-files"), std::string::npos) << given;
    EXPECT_EQ(given.find("autoload-files"), std::string::npos) << given;
}

TEST_F(PlayRun, FfplayAndVlcStartAtTheResumePoint)
{
    options o;
    o.play.player = player("ffplay-fake", 0);
    o.play.resume = true;
    result r = play(o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string args = slurp(tmp / "args"), given = slurp(tmp / "given");
    // Ffplay takes the position as two separate words, where mpv and vlc get one option with "=".
    EXPECT_NE(args.find("\n-ss\n312.5\n-safe\n"), std::string::npos) << args;
    EXPECT_NE(given.find("'\nduration 888\noption headers "), std::string::npos) << given;
    EXPECT_NE(r.err.find("note: ffplay is not given the item's 2 external subtitles"), std::string::npos)
        << r.err;
    o.play.no_subtitles = true;
    // The note is about something the user would miss, so it is dropped once subtitles are
    // declined.
    EXPECT_EQ(play(o).err, "") << "no note when none was wanted";

    // The arguments of the ffplay runs are still in the file, and the new ones would be added
    // after them.
    fs::remove(tmp / "args");
    o.play.player = player("vlc-fake", 0);
    o.play.allow_token_in_url = true;
    // Switched back, or the note about subtitles expected below would not appear.
    o.play.no_subtitles = false;
    r = play(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(tmp / "args").find("--meta-title=Sintel\n--start-time=312.5\nhttp://"), std::string::npos);
    EXPECT_NE(r.err.find("note: vlc is not given"), std::string::npos) << r.err;
}

TEST_F(PlayRun, AnItemNotStartedPlaysFromTheStart)
{
    std::string_view json;
    // The answer is a view that owns no text, so it is parsed right away, before any other call to
    // the library.
    ASSERT_EQ(list_one(settings, movies, &json), 0);
    std::vector<entry> items;
    ASSERT_TRUE(parse_listing(json, &items));
    std::string other;
    for (const auto &e : items)
        if (e.name == "Big Buck Bunny")
            other = e.id;
    // Without this a renamed demo film would show up as a puzzling failure of the play itself.
    ASSERT_FALSE(other.empty());
    options o;
    o.play.player = player("mpv-fake", 0);
    o.play.resume = true;
    result r = play(o, other);
    ASSERT_EQ(r.status, 0) << r.err;
    // A missing resume point is not an error: the status stays 0 and a note explains why playback
    // begins at the start.
    EXPECT_NE(r.err.find("note: no resume point: the item was not started; playing from the start"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(tmp / "args").find("--start"), std::string::npos);
    EXPECT_EQ(slurp(tmp / "given").find("sub-files"), std::string::npos) << "it has none";
}

TEST_F(PlayRun, DryRunShowsTheSubtitlesWithoutTheToken)
{
    options o;
    o.play.player = player("mpv-fake", 0);
    o.play.dry_run = true;
    o.play.resume = true;
    result r = play(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(token()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  sub-files-append=%"), std::string::npos) << r.out;
    // No player arguments were given, so "--" follows the start option directly.
    EXPECT_NE(r.out.find(".conf --start=312.5 -- "), std::string::npos) << r.out;
}

// The cases fail at different points: a name that fits no known player is a usage error, vlc
// without permission for the token has status 16, and a missing program is a local error. A name
// with a path is looked for at that place, a bare name on PATH.
TEST_F(PlayRun, RefusalsBeforeAnythingRuns)
{
    struct row {
        std::string player;
        bool allow;
        int status;
        const char *message;
    } rows[] = {
        {"totem", false, kExitUsage, "cannot tell which player"},
        {"vlc", false, 16, "cannot send the Authorization header"},
        {(tmp / "mpv-missing").string(), false, kExitLocal, "not found"},
        {"mpv-surely-not-installed-anywhere", false, kExitLocal, "not found on PATH"},
    };
    for (const auto &r : rows) {
        options o;
        o.play.player = r.player;
        o.play.allow_token_in_url = r.allow;
        result got = play(o);
        EXPECT_EQ(got.status, r.status) << r.player << ": " << got.err;
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
    }
}

// A dry run needs no player: it shows what would run and how to get it.
TEST_F(PlayRun, DryRunWithoutThePlayerSaysHowToInstallIt)
{
    struct row {
        // The names begin with mpv and ffplay, so the kind is known and the right package can be
        // suggested, although no such program exists.
        const char *player, *package;
    } rows[] = {
        {"mpv-surely-not-installed-anywhere", "apt install mpv"},
        {"ffplay-surely-not-installed-anywhere", "apt install ffmpeg"},
    };
    for (const auto &r : rows) {
        options o;
        o.play.player = r.player;
        o.play.dry_run = true;
        result got = play(o);
        // The missing player is only a note here, and the plan is still printed, with the token
        // masked.
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_NE(got.err.find(std::string("note: player ") + r.player + " not found on PATH"),
                  std::string::npos)
            << got.err;
        EXPECT_NE(got.err.find(r.package), std::string::npos) << got.err;
        EXPECT_NE(got.out.find(std::string("\nrun: ") + r.player + " "), std::string::npos) << got.out;
        EXPECT_EQ(got.out.find(token()), std::string::npos) << got.out;
    }
    // The same player without the dry run: now its absence is an error, but the advice is the
    // same.
    options o;
    o.play.player = "mpv-surely-not-installed-anywhere";
    result got = play(o);
    EXPECT_EQ(got.status, kExitLocal);
    EXPECT_NE(got.err.find("apt install mpv"), std::string::npos) << got.err;
}

TEST_F(PlayRun, VlcOnlyWithTheTokenAllowed)
{
    options o;
    o.play.player = player("vlc-fake", 0);
    o.play.allow_token_in_url = true;
    result r = play(o);
    EXPECT_EQ(r.status, 0) << r.err;
    // Permission does not make it silent; the user is still told that the token is in the address.
    EXPECT_NE(r.err.find("with the access token in it"), std::string::npos) << r.err;
    std::string args = slurp(tmp / "args");
    EXPECT_NE(args.find("--meta-title=Sintel\n"), std::string::npos) << args;
    // The opposite of the mpv and ffplay tests: vlc cannot be given the header, so the address
    // keeps its token parameter.
    EXPECT_NE(args.find("api_key=" + token()), std::string::npos) << args;
}

TEST_F(PlayRun, LeftoversOfKilledRunsGoOthersStay)
{
    fs::path dir = tmp / "lcjelly";
    fs::create_directory(dir);
    // Set by hand because a new directory usually lets others in, and play refuses to use such a
    // directory.
    fs::permissions(dir, fs::perms::owner_all);
    // A pid that cannot be running: above the kernel's limit of 2^22.
    for (const char *name : {"play-999999999.conf", "play-999999999.ffconcat"})
        std::ofstream(dir / name) << "Token";
    // It looks like one of play's files but has no process id in its name, so it must not be taken
    // for a leftover.
    std::ofstream(dir / "play-x.conf") << "not ours";
    std::ofstream(dir / "notes") << "not ours";
    options o;
    o.play.player = player("mpv-fake", 0);
    // The cleaning is part of an ordinary play; no separate command is needed.
    EXPECT_EQ(play(o).status, 0);
    EXPECT_FALSE(fs::exists(dir / "play-999999999.conf"));
    EXPECT_FALSE(fs::exists(dir / "play-999999999.ffconcat"));
    EXPECT_TRUE(fs::exists(dir / "play-x.conf"));
    EXPECT_TRUE(fs::exists(dir / "notes"));
}

TEST_F(PlayRun, ADirectoryOthersCanEnterIsNotUsed)
{
    fs::path dir = tmp / "lcjelly";
    fs::create_directory(dir);
    // This gives 0750: the group may enter and read, which is already too much.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    options o;
    o.play.player = player("mpv-fake", 0);
    result r = play(o);
    EXPECT_EQ(r.status, kExitLocal);
    EXPECT_NE(r.err.find("not a directory of yours alone"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp / "args")) << "the player did not run";
    // The check comes before any writing, so the header never reached this directory.
    EXPECT_TRUE(fs::is_empty(dir));

    // This removes an empty directory only, which the check above has just confirmed.
    fs::remove(dir);
    // The link leads to a directory that would pass by itself, as mkdtemp makes it for the owner
    // alone; it is the link that is refused.
    fs::create_directory_symlink(tmp, dir);
    r = play(o);
    EXPECT_EQ(r.status, kExitLocal) << "a symbolic link is not followed";
    EXPECT_FALSE(fs::exists(tmp / "args"));
}

TEST(PlayDir, UnderTheRuntimeDirectoryOrTheUsersOwnInTmp)
{
    // Kept to be restored at the end. The checks between are not fatal, so a failing one still
    // lets the test reach that point.
    std::string xdg = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    std::string tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(header_dir(), "/run/user/77/lcjelly");
    // A relative path is not accepted as the runtime directory, so the temporary directory is
    // used. Since that one is shared between users, the name gets the user's id; under the runtime
    // directory it needs none.
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(header_dir(), "/var/tmp/lcjelly-" + std::to_string(geteuid()));
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    // With neither variable set, /tmp is the last resort.
    EXPECT_EQ(header_dir(), "/tmp/lcjelly-" + std::to_string(geteuid()));
    if (!xdg.empty())
        setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    if (!tmpdir.empty())
        setenv("TMPDIR", tmpdir.c_str(), 1);
}

} // namespace
