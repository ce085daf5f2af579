// SPDX-License-Identifier: MIT
// The answers of validate and stream in human form, the seconds the library
// writes, and the argument of stream as the entry it hands over.
#include <gtest/gtest.h>

#include <string>

#include "tool_json.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;

// Feeds literal JSON answers to the formatters and searches the returned text for fragments, so
// these checks pin labels and values but not the order of lines. Streamed values such as v and s
// print the whole text when a check fails.
TEST(CliFormat, ValidateAndStreamAnswers)
{
    std::string v = format_validate(
        R"({"FullUrl":"https://h:8920","ID":"5ca1","ServerName":"Home","ServerVersion":"10.9.11"})");
    EXPECT_NE(v.find("Home, version 10.9.11"), std::string::npos) << v;
    EXPECT_NE(v.find("https://h:8920"), std::string::npos);
    EXPECT_NE(v.find("5ca1"), std::string::npos);
    // With no ID in the answer the "Server id" label has to vanish too, rather than stand there
    // with an empty value.
    std::string no_id = format_validate(R"({"FullUrl":"http://h","ServerVersion":"4.8"})");
    EXPECT_EQ(no_id.find("Server id"), std::string::npos);

    std::string s = format_stream(
        R"({"url":"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T","headers":)"
        R"({"Authorization":"MediaBrowser Token=\"T\""},"size":2048,"container":"mkv","id":"1",)"
        R"("name":"Sintel","year":2010})");
    EXPECT_NE(s.find("Sintel (2010)"), std::string::npos) << s;
    // The URL is matched with its entire query, so shortening it or escaping an ampersand would
    // fail here.
    EXPECT_NE(s.find("URL:        http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T"),
              std::string::npos);
    // The quotes around T are escaped in the JSON and have to come out as plain quotes.
    EXPECT_NE(s.find("Header:     Authorization: MediaBrowser Token=\"T\""), std::string::npos);
    EXPECT_NE(s.find("2.0 KiB (2048 bytes)"), std::string::npos);
    // Unknown values keep their labelled lines: the null container still gives a "Container:"
    // line, with a dash as its value.
    std::string bare = format_stream(
        R"({"url":"u","headers":{"Authorization":"a"},"size":-1,"container":null,"id":"1","name":null,"year":null})");
    EXPECT_NE(bare.find("Size:       -"), std::string::npos) << bare;
    EXPECT_NE(bare.find("Container:  -"), std::string::npos);
}

TEST(CliFormat, SecondsAsTheLibraryWritesThemAndAsAClock)
{
    // Each json text is pasted unquoted into an object, so "\"12\"" arrives as a JSON string and
    // has to be refused, not converted. Negative numbers and 1e300, which no long long can hold in
    // milliseconds, also give -1. The clock drops the fraction and lets hours grow past two
    // digits: 7947.52 s is 2 h (7200) + 12 min (720) + 27 s, and 359999.999 stays 99:59:59 instead
    // of rounding up to 100:00:00.
    struct row {
        const char *json; // the member's value
        long long ms;     // -1: none
        const char *seconds, *clock;
    } rows[] = {
        {"7947.52", 7947520, "7947.52", "2:12:27"},
        {"0.005", 5, "0.005", "0:00:00"},
        {"12", 12000, "12", "0:00:12"},
        {"0", 0, "0", "0:00:00"},
        {"359999.999", 359999999, "359999.999", "99:59:59"},
        {"922337203685.477", 922337203685477, "922337203685.477", "256204778:48:05"},
        {"null", -1, nullptr, nullptr},
        {"-1", -1, nullptr, nullptr},
        {"\"12\"", -1, nullptr, nullptr},
        {"true", -1, nullptr, nullptr},
        {"1e300", -1, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.json);
        json_doc doc(std::string(R"({"s":)") + r.json + "}");
        long long ms = ms_member(doc.root(), "s");
        EXPECT_EQ(ms, r.ms);
        // Rows without a time hold null pointers for both texts, so they must not reach the
        // comparisons below.
        if (r.seconds) {
            EXPECT_EQ(seconds_text(ms), r.seconds);
            EXPECT_EQ(clock_text(ms), r.clock);
        }
    }
    // The temporary document lives until the end of the full expression, long enough for ms_member
    // to read from its root.
    EXPECT_EQ(ms_member(json_doc("{}").root(), "s"), -1) << "missing";
}

TEST(CliFormat, StreamDetailsBesideTheAnswer)
{
    // The object is left open on purpose: each case below appends its own members and the closing
    // brace.
    const std::string stream_members =
        R"({"url":"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T","headers":)"
        R"({"Authorization":"MediaBrowser Token=\"T\""},"size":2048,"container":"mkv","id":"1",)"
        R"("name":"Sintel","year":2010)";
    // The two subtitles are opposites: the first has a title, a language and two flags set, while
    // the second has nulls, so its title becomes a dash, its language is left out and only
    // "forced" is listed.
    std::string s = format_stream(
        stream_members + R"(,"duration":7947.52,"resume":312.5,"image":"http://h/Items/1/Images/Primary?tag=ab",)"
               R"("subtitles":[{"url":"http://h/Videos/1/1/Subtitles/0/Stream.srt?api_key=T&ApiKey=T",)"
               R"("language":"eng","title":"English","format":"srt","default":true,"forced":false,)"
               R"("hearing_impaired":true},{"url":"http://h/Videos/1/1/Subtitles/3/Stream.vtt?api_key=T",)"
               R"("language":null,"title":null,"format":"vtt","default":false,"forced":true,)"
               R"("hearing_impaired":false}]})");
    // One unbroken block, so the order of the lines and the absence of others between them are
    // checked as well. Resume 312.5 s is 5 min (300) + 12 s, shown as 0:05:12 with the exact
    // seconds beside it.
    const char *want = "Size:       2.0 KiB (2048 bytes)\n"
                       "Duration:   2:12:27 (7947.52 s)\n"
                       "Resume:     0:05:12 (312.5 s)\n"
                       "Poster:     http://h/Items/1/Images/Primary?tag=ab\n"
                       "URL:        http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T\n"
                       "Header:     Authorization: MediaBrowser Token=\"T\"\n"
                       "Subtitle:   English (eng, srt, default, hearing impaired): "
                       "http://h/Videos/1/1/Subtitles/0/Stream.srt?api_key=T&ApiKey=T\n"
                       "Subtitle:   - (vtt, forced): http://h/Videos/1/1/Subtitles/3/Stream.vtt?api_key=T\n"
                       "(send the header with every request for the URL and the subtitles; all of "
                       "them carry the access token)\n";
    EXPECT_NE(s.find(want), std::string::npos) << s;

    // Nothing known: an API key's session, a live stream without a poster.
    std::string none = format_stream(stream_members + R"(,"duration":null,"resume":null,"image":null,"subtitles":[]})");
    EXPECT_NE(none.find("Duration:   -\nResume:     - (a session without a user has none)\n"
                        "Poster:     -\n"),
              std::string::npos)
        << none;
    // With an empty subtitle list the closing note speaks of the URL alone and says "both", not
    // "all of them".
    EXPECT_NE(none.find("(send the header with every request for the URL; both carry"), std::string::npos);
    // A resume of 0 is a known position and reads "not started", unlike null, which gives the dash
    // above.
    EXPECT_NE(format_stream(stream_members + R"(,"duration":5,"resume":0,"image":null,"subtitles":[]})")
                  .find("Resume:     not started\n"),
              std::string::npos);
    // The stream answer alone has no such lines.
    std::string plain = format_stream(stream_members + "}");
    // A member that is absent drops its line, whereas one present as null keeps it with a dash.
    EXPECT_EQ(plain.find("Duration:"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Poster:"), std::string::npos) << plain;
}

// An argument that already starts as a JSON object or string passes through unchanged, leading
// spaces included; anything else is wrapped as a JSON string with its quotes escaped, so a"b
// becomes "a\"b". Wrapping "42" again would make the quotes part of the id.
TEST(CliFormat, StreamArgumentBecomesEntryJson)
{
    struct row {
        const char *arg, *json;
    } rows[] = {
        {"0123456789abcdef0123456789abcdef", "\"0123456789abcdef0123456789abcdef\""},
        {"{\"id\":\"1\"}", "{\"id\":\"1\"}"},
        {"  {\"id\":\"1\"}", "  {\"id\":\"1\"}"},
        {"\"42\"", "\"42\""},
        {"a\"b", "\"a\\\"b\""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(entry_json_of(r.arg), r.json) << r.arg;
}

} // namespace
