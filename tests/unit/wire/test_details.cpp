// SPDX-License-Identifier: MIT
// What the item and playback answers tell beside the stream: tick counts
// and their seconds, the poster's tag rule, the subtitle filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lcjelly_wire.h"
#include "wire_test.h"

namespace {

constexpr const char *kId = "856ca382f09d9481464c88baca4862f0";
constexpr const char *kSeries = "0123456789abcdef0123456789abcdef";
constexpr const char *kTag = "97605396008d64fbe73e44c5a6988b2c";

lcjelly_item_details item_details(const std::string &body, bool page = false, const char *id = kId)
{
    lcjelly_item_details d;
    memset(&d, 0x55, sizeof d); // every field must be set
    EXPECT_EQ(lcjelly_parse_item_details(body.data(), body.size(), id, page, &d, nullptr, 0), 0);
    return d;
}

std::string seconds(long long ticks)
{
    lcjelly_buf b{};
    EXPECT_EQ(lcjelly_buf_seconds(&b, ticks), 0);
    std::string s = lcjelly_buf_str(&b);
    lcjelly_buf_free(&b);
    return s;
}

// The run time and the resume point are read by one rule, from whatever a
// server writes there, and written with integer arithmetic only.
TEST(Ticks, ReadAndWrittenAsSeconds)
{
    struct {
        std::string json;
        long long ticks; // -1: none
        const char *shown;
    } const rows[] = {
        {"79475200000", 79475200000, "7947.52"}, // the real movie
        {"0", 0, "0"},
        {"1", 1, "0"}, // under a millisecond: cut, not rounded
        {"9999", 9999, "0"},
        {"10000", 10000, "0.001"},
        {"50000", 50000, "0.005"},
        {"500000", 500000, "0.05"},
        {"10000000", 10000000, "1"},
        {"15000000", 15000000, "1.5"},
        {"12345678901", 12345678901, "1234.567"},
        {"36000000000000", 36000000000000, "3600000"},
        {"9223372036854775807", 9223372036854775807LL, "922337203685.477"}, // the type's top
        // Not a tick count of the server's type.
        {"9223372036854775808", -1, nullptr},
        {"18446744073709551615", -1, nullptr},
        {"-1", -1, nullptr},
        {"-9223372036854775808", -1, nullptr},
        // Reals are taken as other counts are (truncated, below 9.2e18).
        {"1.5e10", 15000000000, "1500"},
        {"79475200000.9", 79475200000, "7947.52"},
        {"-0.0", 0, "0"},
        {"-5.5", -1, nullptr},
        {"9.3e18", -1, nullptr},
        {"\"79475200000\"", -1, nullptr},
        {"true", -1, nullptr},
        {"null", -1, nullptr},
        {"[1]", -1, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.json);
        lcjelly_item_details d = item_details(std::string("{\"Id\":\"") + kId + "\",\"RunTimeTicks\":" + r.json +
                                              ",\"UserData\":{\"PlaybackPositionTicks\":" + r.json + "}}");
        EXPECT_EQ(d.ticks, r.ticks);
        EXPECT_EQ(d.position, r.ticks);
        if (r.shown) {
            EXPECT_EQ(seconds(r.ticks), r.shown);
        }
        lcjelly_source_details src{};
        const std::string pb = "{\"MediaSources\":[{\"RunTimeTicks\":" + r.json + "}]}";
        ASSERT_EQ(lcjelly_parse_source_details(pb.data(), pb.size(), &src, nullptr, 0), 0);
        EXPECT_EQ(src.ticks, r.ticks);
        lcjelly_source_details_free(&src);
    }
    // Every count of whole milliseconds reads back as itself, with at most
    // three decimals and no trailing zero.
    for (long long ms = 0; ms < 3000; ms++) {
        std::string t = seconds(ms * 10000 + ms % 10000);
        size_t dot = t.find('.');
        std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
        ASSERT_LE(frac.size(), 3u) << t;
        ASSERT_TRUE(frac.empty() || frac.back() != '0') << t;
        long long back = std::stoll(t.substr(0, dot)) * 1000 + (frac.empty() ? 0 : std::stoll((frac + "00").substr(0, 3)));
        ASSERT_EQ(back, ms) << t;
    }
    EXPECT_EQ(seconds(-5), "0");
}

TEST(ItemDetails, AbsentOrUnreadable)
{
    for (const char *body : {"", "not json", "[]", "{}", "{\"UserData\":5,\"ImageTags\":[\"x\"]}"}) {
        SCOPED_TRACE(body);
        lcjelly_item_details d = item_details(body);
        EXPECT_EQ(d.ticks, -1);
        EXPECT_EQ(d.position, -1);
        EXPECT_STREQ(d.image_id, "");
    }
    lcjelly_item_details d{};
    EXPECT_EQ(lcjelly_parse_item_details(nullptr, 0, kId, true, &d, nullptr, 0), 0);
    EXPECT_EQ(d.ticks, -1);
}

// The poster: the item's own primary image, else an episode's series' or a
// track's album's; a tag must be 1 to 64 letters and digits, the owner's id
// an id. The first tag given decides.
TEST(ItemDetails, ImageRules)
{
    const std::string t64(64, 'a'), t65(65, 'a');
    const std::string series = std::string("\"SeriesId\":\"") + kSeries + "\",\"SeriesPrimaryImageTag\":\"s1\"";
    const std::string album = std::string("\"AlbumId\":\"") + kSeries + "\",\"AlbumPrimaryImageTag\":\"a1\"";
    struct {
        std::string members;
        const char *id, *tag; // "" id: none
    } const rows[] = {
        {std::string("\"ImageTags\":{\"Primary\":\"") + kTag + "\",\"Logo\":\"x\"}", kId, kTag},
        {std::string("\"ImageTags\":{\"Primary\":\"") + kTag + "\"}," + series, kId, kTag},
        {series, kSeries, "s1"},
        {"\"ImageTags\":{\"Logo\":\"x\"}," + series, kSeries, "s1"},
        {album, kSeries, "a1"},
        {series + "," + album, kSeries, "s1"},
        {"\"ImageTags\":{\"Primary\":\"" + t64 + "\"}", kId, t64.c_str()},
        {"\"ImageTags\":{\"Primary\":\"" + t65 + "\"}", "", ""},
        // A malformed tag is no poster: the fallbacks are not tried.
        {"\"ImageTags\":{\"Primary\":\"a/b\"}," + series, "", ""},
        {"\"ImageTags\":{\"Primary\":\"a-b\"}", "", ""},
        {"\"ImageTags\":{\"Primary\":\"a%2Fb\"}", "", ""},
        {"\"ImageTags\":{\"Primary\":\"ab cd\"}", "", ""},
        {"\"ImageTags\":{\"Primary\":\"\\u00e9t\\u00e9\"}", "", ""},
        {"\"ImageTags\":{\"Primary\":\"ab\\u0000cd\"}", "", ""},
        {"\"SeriesId\":\"" + std::string(kSeries) + "\",\"SeriesPrimaryImageTag\":\"s?x\"," + album, "", ""},
        // Given means a string of at least one byte; anything else is absent.
        {"\"ImageTags\":{\"Primary\":\"\"}," + series, kSeries, "s1"},
        {"\"ImageTags\":{\"Primary\":42}," + series, kSeries, "s1"},
        {"\"ImageTags\":[\"x\"]," + series, kSeries, "s1"},
        // The owner must be an id.
        {"\"SeriesId\":\"not-an-id\",\"SeriesPrimaryImageTag\":\"s1\"", "", ""},
        {"\"SeriesPrimaryImageTag\":\"s1\"", "", ""},
        {"\"AlbumId\":12345,\"AlbumPrimaryImageTag\":\"a1\"", "12345", "a1"},
        {"\"AlbumId\":-12345,\"AlbumPrimaryImageTag\":\"a1\"", "", ""},
        {"", "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.members);
        std::string body = std::string("{\"Id\":\"") + kId + "\"" + (r.members.empty() ? "" : ",") + r.members + "}";
        lcjelly_item_details d = item_details(body);
        EXPECT_STREQ(d.image_id, r.id);
        EXPECT_STREQ(d.image_tag, r.id[0] ? r.tag : "");
    }
}

// An API key looks the item up as a page: its own object is found by id.
TEST(ItemDetails, FromAPage)
{
    const std::string other = "{\"Id\":\"" + std::string(kSeries) + "\",\"RunTimeTicks\":1,\"ImageTags\":{\"Primary\":\"o\"}}";
    const std::string mine =
        std::string("{\"Id\":\"") + kId + "\",\"RunTimeTicks\":20000000,\"ImageTags\":{\"Primary\":\"m\"}}";
    lcjelly_item_details d = item_details("{\"Items\":[5," + other + "," + mine + "],\"TotalRecordCount\":2}", true);
    EXPECT_EQ(d.ticks, 20000000);
    EXPECT_STREQ(d.image_id, kId);
    EXPECT_STREQ(d.image_tag, "m");
    // Numeric ids compare by their decimal text.
    d = item_details("{\"Items\":[{\"Id\":4711,\"RunTimeTicks\":7}]}", true, "4711");
    EXPECT_EQ(d.ticks, 7);
    d = item_details("{\"Items\":[" + other + "]}", true);
    EXPECT_EQ(d.ticks, -1);
    EXPECT_STREQ(d.image_id, "");
    d = item_details(mine, true); // a single item is no page
    EXPECT_EQ(d.ticks, -1);
}

struct sub_view {
    int index;
    std::string format;
    wiretest::opt language, title;
    int is_default, forced, hearing_impaired;
    bool operator==(const sub_view &o) const
    {
        return index == o.index && format == o.format && language == o.language && title == o.title &&
               is_default == o.is_default && forced == o.forced && hearing_impaired == o.hearing_impaired;
    }
};

void PrintTo(const sub_view &s, std::ostream *os)
{
    *os << "{" << s.index << " " << s.format << " " << s.language.value_or("null") << " "
        << s.title.value_or("null") << " " << s.is_default << s.forced << s.hearing_impaired << "}";
}

std::vector<sub_view> subtitles(const std::string &body, long long *ticks = nullptr)
{
    lcjelly_source_details src;
    memset(&src, 0x55, sizeof src);
    char msg[64] = "";
    EXPECT_EQ(lcjelly_parse_source_details(body.data(), body.size(), &src, msg, sizeof msg), 0) << msg;
    std::vector<sub_view> v;
    for (size_t i = 0; i < src.n; i++) {
        const lcjelly_subtitle &s = src.subs[i];
        v.push_back({s.index, s.format, wiretest::text(s.language), wiretest::text(s.title), s.is_default, s.forced,
                     s.hearing_impaired});
    }
    if (ticks)
        *ticks = src.ticks;
    lcjelly_source_details_free(&src);
    return v;
}

// The real movie answer: two external SubRip files (one for the hearing
// impaired) beside five embedded PGS tracks and the other streams.
TEST(SourceDetails, RealMovie)
{
    long long ticks = 0;
    std::vector<sub_view> v = subtitles(wiretest::fixture("real/movie-with-external-subtitles.json"), &ticks);
    EXPECT_EQ(ticks, 79475200000);
    const std::vector<sub_view> want = {
        {0, "srt", "eng", "English - Hearing Impaired - SUBRIP - External", 0, 0, 1},
        {1, "srt", "eng", "English - SUBRIP - External", 0, 0, 0},
    };
    EXPECT_EQ(v, want);
}

std::string stream(const std::string &members) { return "{\"Type\":\"Subtitle\"," + members + "}"; }

// Only external text subtitles are listed: embedded ones play from the
// stream, image-based ones cannot be served as text.
TEST(SourceDetails, Filter)
{
    const std::string ext = "\"IsExternal\":true,\"IsTextSubtitleStream\":true";
    const std::vector<std::string> streams = {
        stream("\"Index\":0,\"Codec\":\"subrip\",\"IsExternal\":false,\"IsTextSubtitleStream\":true"),
        stream("\"Index\":1,\"Codec\":\"PGSSUB\",\"IsExternal\":true,\"IsTextSubtitleStream\":false"),
        stream("\"Index\":2,\"Codec\":\"dvdsub\",\"IsExternal\":true"),
        "{\"Type\":\"Audio\",\"Index\":3," + ext + "}",
        "{\"Type\":\"subtitle\",\"Index\":4," + ext + "}",
        "{\"Index\":5," + ext + "}",
        stream(ext),                                            // no index
        stream("\"Index\":-1," + ext),                          // not an index
        stream("\"Index\":2147483648," + ext),                  // beyond the route's int
        stream("\"Index\":\"9\"," + ext),
        stream("\"Index\":1.0," + ext),
        "5",
        // 10.8 writes no IsHearingImpaired; absent flags are false, and the
        // flags read as every boolean of an answer is.
        stream("\"Index\":10,\"Codec\":\"subrip\",\"Language\":\"ger\",\"DisplayTitle\":\"Deutsch\"," + ext),
        stream("\"Index\":11,\"Codec\":\"ass\",\"IsDefault\":true,\"IsForced\":\"TRUE\",\"IsHearingImpaired\":1," + ext),
        stream("\"Index\":12,\"Codec\":\"SSA\",\"Language\":\"\",\"IsExternal\":\"true\",\"IsTextSubtitleStream\":true"),
        stream("\"Index\":13,\"Codec\":\"WebVTT\",\"Language\":5," + ext),
        stream("\"Index\":14,\"Codec\":\"vtt\"," + ext),
        stream("\"Index\":15,\"Codec\":\"mov_text\"," + ext),
        stream("\"Index\":16,\"Codec\":\"srt\"," + ext),
        stream("\"Index\":2147483647," + ext), // no codec: the server converts
    };
    std::string body = "{\"MediaSources\":[{\"MediaStreams\":[";
    for (size_t i = 0; i < streams.size(); i++)
        body += (i ? "," : "") + streams[i];
    body += "]},{\"MediaStreams\":[" + stream("\"Index\":99," + ext) + "]}]}";
    const wiretest::opt none;
    const std::vector<sub_view> want = {
        {10, "srt", "ger", "Deutsch", 0, 0, 0}, {11, "ass", none, none, 1, 1, 0}, {12, "ssa", none, none, 0, 0, 0},
        {13, "vtt", none, none, 0, 0, 0},       {14, "vtt", none, none, 0, 0, 0}, {15, "srt", none, none, 0, 0, 0},
        {16, "srt", none, none, 0, 0, 0},       {2147483647, "srt", none, none, 0, 0, 0},
    };
    EXPECT_EQ(subtitles(body), want);
}

TEST(SourceDetails, AtMost64)
{
    std::string body = "{\"MediaSources\":[{\"MediaStreams\":[";
    for (int i = 0; i < 70; i++)
        body += (i ? "," : "") +
                stream("\"Index\":" + std::to_string(i) + ",\"IsExternal\":true,\"IsTextSubtitleStream\":true");
    body += "]}]}";
    std::vector<sub_view> v = subtitles(body);
    ASSERT_EQ(v.size(), 64u);
    EXPECT_EQ(v.front().index, 0);
    EXPECT_EQ(v.back().index, 63);
}

TEST(SourceDetails, NothingToRead)
{
    for (const char *body : {"", "x", "{}", "{\"MediaSources\":null}", "{\"MediaSources\":[]}",
                             "{\"MediaSources\":[5]}", "{\"MediaSources\":[{\"MediaStreams\":{}}]}"}) {
        SCOPED_TRACE(body);
        long long ticks = 0;
        EXPECT_TRUE(subtitles(body, &ticks).empty());
        EXPECT_EQ(ticks, -1);
    }
}

} // namespace
