// SPDX-License-Identifier: MIT
// The details answer: the stream answer byte for byte, then the run time,
// resume point, poster and external subtitles, from the same two requests.
#include <string>
#include <vector>

#include "client_fixture.h"
#include "wire_test.h"

namespace {

using namespace test;

const std::string kMovie = "856ca382f09d9481464c88baca4862f0"; // the real answer's
const std::string kTag = "97605396008d64fbe73e44c5a6988b2c";

class DetailsTest : public ClientTest {
protected:
    const std::string movie = wiretest::fixture("real/movie-with-external-subtitles.json");

    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
    }
    std::string entry(const std::string &id = kMovie) const { return "{\"id\":\"" + id + "\"}"; }
    // The real answer as the look-up and as PlaybackInfo (it carries
    // MediaSources as an item answer does).
    void serve_movie(const std::string &item_body, const std::string &playback_body)
    {
        srv.on("GET", url("/Users/") + kUid + "/Items/" + kMovie, 200, item_body);
        srv.on("GET", playback_url(kMovie), 200, playback_body);
    }
    Answer details(const std::string &settings, const char *entry_json)
    {
        std::vector<char> out(1 << 20);
        Answer a;
        a.rc = h_stream_details(srv.io(), settings.c_str(), entry_json, out.data(), static_cast<int>(out.size()));
        a.json = out.data();
        a.error = lcjelly_last_error();
        return a;
    }
    // The details answer must begin with the stream answer, its closing
    // brace left for the members after it; those are returned.
    std::string added(const std::string &settings, const std::string &e)
    {
        lcjelly_forget_tokens(); // both sign in
        srv.clear_log();
        Answer s = stream(settings, e.c_str());
        std::vector<std::string> asked;
        for (const auto &r : srv.log())
            asked.push_back(r.method + " " + r.url);
        lcjelly_forget_tokens();
        srv.clear_log();
        Answer d = details(settings, e.c_str());
        std::vector<std::string> again;
        for (const auto &r : srv.log())
            again.push_back(r.method + " " + r.url);
        EXPECT_EQ(asked, again) << "the details need no request of their own";
        EXPECT_EQ(s.rc, 0) << s.error;
        EXPECT_EQ(d.rc, 0) << d.error;
        EXPECT_TRUE(one_document(d.json)) << d.json;
        if (s.json.empty() || d.json.compare(0, s.json.size() - 1, s.json, 0, s.json.size() - 1) != 0) {
            ADD_FAILURE() << "details " << d.json << "\ndo not begin with the stream answer " << s.json;
            return "";
        }
        return d.json.substr(s.json.size() - 1);
    }
    std::string quoted_auth() const
    {
        std::string q;
        for (char c : srv.log().back().header("Authorization"))
            q += c == '"' ? std::string("\\\"") : std::string(1, c);
        return q;
    }
};

std::string subtitle(const std::string &query, int index, const std::string &title, bool hi)
{
    return "{\"url\":\"" + url("/Videos/" + kMovie + "/" + kMovie + "/Subtitles/" + std::to_string(index) +
                               "/Stream.srt" + query) +
           "\",\"language\":\"eng\",\"title\":\"" + title +
           "\",\"format\":\"srt\",\"default\":false,\"forced\":false,\"hearing_impaired\":" + (hi ? "true" : "false") +
           "}";
}

// The issue's own case: the real movie answer lists its two external
// SubRip tracks, one for the hearing impaired, and its run time; the stream
// answer stays what it was.
TEST_F(DetailsTest, RealMovie)
{
    serve_movie(movie, movie);
    Answer s = stream(user_settings(), entry().c_str());
    ASSERT_EQ(s.rc, 0) << s.error;
    EXPECT_EQ(s.json, "{\"url\":\"" + url("/videos/" + kMovie + "/stream?static=true&MediaSourceId=" + kMovie +
                                          "&api_key=tokA&ApiKey=tokA") +
                          "\",\"headers\":{\"Authorization\":\"" + quoted_auth() +
                          "\"},\"size\":22210344622,\"container\":\"mkv\",\"id\":\"" + kMovie +
                          "\",\"name\":\"The 40 Year Old Virgin\",\"year\":2005}");
    const std::string q = "?api_key=tokA&ApiKey=tokA";
    EXPECT_EQ(added(user_settings(), entry()),
              ",\"duration\":7947.52,\"resume\":0,\"image\":\"" + url("/Items/" + kMovie + "/Images/Primary?tag=" + kTag) +
                  "\",\"subtitles\":[" + subtitle(q, 0, "English - Hearing Impaired - SUBRIP - External", true) + "," +
                  subtitle(q, 1, "English - SUBRIP - External", false) + "]}");
}

// An API key has no user: no resume point, and the item is looked up as a
// page. The subtitle addresses carry the key as the stream address does,
// encoded.
TEST_F(DetailsTest, ApiKeySession)
{
    const std::string key = "k&y+1 2/=";
    srv.on("GET", url("/Items?Ids=" + kMovie + "&Fields=ParentId%2CSize%2CContainer"), 200,
           "{\"Items\":[" + movie + "],\"TotalRecordCount\":1}");
    srv.on("GET", playback_url(kMovie, ""), 200, movie);
    const std::string q = "?api_key=k%26y%2B1%202%2F%3D&ApiKey=k%26y%2B1%202%2F%3D";
    EXPECT_EQ(added(key_settings(key), entry()),
              ",\"duration\":7947.52,\"resume\":null,\"image\":\"" +
                  url("/Items/" + kMovie + "/Images/Primary?tag=" + kTag) + "\",\"subtitles\":[" +
                  subtitle(q, 0, "English - Hearing Impaired - SUBRIP - External", true) + "," +
                  subtitle(q, 1, "English - SUBRIP - External", false) + "]}");
    // Masked as the stream address is.
    Answer d = details(key_settings(key), entry().c_str());
    std::string first = d.json.substr(d.json.find(url("/Videos/")));
    std::string shown = lcjelly_redact(first.substr(0, first.find('"')).c_str());
    EXPECT_EQ(shown.find("k%26y"), std::string::npos) << shown;
    EXPECT_NE(shown.find("?api_key=***&ApiKey=***"), std::string::npos) << shown;
}

// Small answers for the number and poster rules at the client.
std::string item(const std::string &members)
{
    return "{\"Id\":\"" + kMovie + "\",\"Name\":\"M\",\"IsFolder\":false,\"Type\":\"Episode\"" +
           (members.empty() ? "" : ",") + members + "}";
}

std::string playback(const std::string &members)
{
    return "{\"MediaSources\":[{\"Id\":\"" + kMovie + "\"" + (members.empty() ? "" : ",") + members + "}]}";
}

TEST_F(DetailsTest, RunTimeResumeAndPoster)
{
    const std::string series = std::string(kUid);
    const std::string poster = url("/Items/" + series + "/Images/Primary?tag=s1");
    struct {
        std::string item, source, want;
    } const rows[] = {
        // The media source's run time first, else the item's; zero or under a
        // millisecond is unknown.
        {"\"RunTimeTicks\":15000000", "\"RunTimeTicks\":12345678901", "1234.567,\"resume\":0,\"image\":null"},
        {"\"RunTimeTicks\":15000000", "", "1.5,\"resume\":0,\"image\":null"},
        {"\"RunTimeTicks\":15000000", "\"RunTimeTicks\":0", "1.5,\"resume\":0,\"image\":null"},
        {"\"RunTimeTicks\":15000000", "\"RunTimeTicks\":-8", "1.5,\"resume\":0,\"image\":null"},
        {"\"RunTimeTicks\":9999", "\"RunTimeTicks\":\"7\"", "null,\"resume\":0,\"image\":null"},
        {"", "", "null,\"resume\":0,\"image\":null"},
        // A source without an end has no run time, whatever it says.
        {"\"RunTimeTicks\":15000000", "\"RunTimeTicks\":15000000,\"IsInfiniteStream\":true",
         "null,\"resume\":0,\"image\":null"},
        // The resume point of the signed-in user.
        {"\"UserData\":{\"PlaybackPositionTicks\":36000000001}", "", "null,\"resume\":3600,\"image\":null"},
        {"\"UserData\":{\"PlaybackPositionTicks\":-36000000001}", "", "null,\"resume\":0,\"image\":null"},
        {"\"UserData\":{\"Played\":true}", "", "null,\"resume\":0,\"image\":null"},
        // An episode without a poster of its own shows its series'.
        {"\"SeriesId\":\"" + series + "\",\"SeriesPrimaryImageTag\":\"s1\"", "",
         "null,\"resume\":0,\"image\":\"" + poster + "\""},
        {"\"ImageTags\":{\"Primary\":\"bad tag\"},\"SeriesId\":\"" + series + "\",\"SeriesPrimaryImageTag\":\"s1\"", "",
         "null,\"resume\":0,\"image\":null"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.item + " / " + r.source);
        serve_movie(item(r.item), playback(r.source));
        EXPECT_EQ(added(user_settings(), entry()), ",\"duration\":" + r.want + ",\"subtitles\":[]}");
    }
}

// A hostile source: more subtitles than the answer lists, texts that must
// be encoded, an id no address can carry.
TEST_F(DetailsTest, HostileSubtitles)
{
    std::string streams;
    for (int i = 0; i < 100; i++)
        streams += std::string(i ? "," : "") + "{\"Type\":\"Subtitle\",\"Index\":" + std::to_string(i) +
                   ",\"IsExternal\":true,\"IsTextSubtitleStream\":true,\"Language\":\"e\\\"\\\\\\n\\u0001\"," +
                   "\"DisplayTitle\":\"</\\u2028\"}";
    serve_movie(item(""), "{\"MediaSources\":[{\"Id\":\"not/an id\",\"MediaStreams\":[" + streams + "]}]}");
    std::string more = added(user_settings(), entry());
    ASSERT_FALSE(more.empty());
    yyjson_doc *d = yyjson_read(("{" + more.substr(1)).c_str(), more.size(), 0);
    ASSERT_TRUE(d);
    yyjson_val *subs = yyjson_obj_get(yyjson_doc_get_root(d), "subtitles");
    ASSERT_EQ(yyjson_arr_size(subs), 64u);
    yyjson_val *last = yyjson_arr_get_last(subs);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(last, "language")), "e\"\\\n\x01");
    // The source id is the item's where the answer's is no id, as in the
    // stream address.
    EXPECT_EQ(std::string(yyjson_get_str(yyjson_obj_get(last, "url"))),
              url("/Videos/" + kMovie + "/" + kMovie + "/Subtitles/63/Stream.srt?api_key=tokA&ApiKey=tokA"));
    yyjson_doc_free(d);
}

// Everything the stream refuses, the details refuse the same way.
TEST_F(DetailsTest, FailuresAreTheStreams)
{
    const std::string folder = hex_id(0xf01), missing = hex_id(0xf02), empty = hex_id(0xf03);
    serve_item({folder, "A folder", true});
    serve_item({empty, "Nothing", false});
    srv.on("GET", playback_url(empty), 200, "{\"MediaSources\":[]}");
    serve_movie(movie, "{\"MediaSources\":{}}");
    const std::string cases[] = {entry(folder), entry(missing), entry(empty), entry(), "{\"Name\":\"x\"}", "[1]"};
    for (const std::string &e : cases) {
        SCOPED_TRACE(e);
        Answer s = stream(user_settings(), e.c_str());
        Answer d = details(user_settings(), e.c_str());
        EXPECT_NE(s.rc, 0);
        EXPECT_EQ(d.rc, s.rc);
        EXPECT_EQ(d.error, s.error);
        EXPECT_EQ(d.json, s.json);
    }
    Answer bad = details("{\"FullUrl\":\"ftp://x\"}", nullptr);
    EXPECT_EQ(bad.rc, LCRCH_E_CONFIG);
    Answer null_entry = details(user_settings(), nullptr);
    EXPECT_EQ(null_entry.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(null_entry.error, "entry is NULL");
}

// The output-buffer contract is the stream's: a details answer that does
// not fit is no answer.
TEST_F(DetailsTest, BufferTooSmall)
{
    serve_movie(movie, movie);
    Answer s = stream(user_settings(), entry().c_str());
    ASSERT_EQ(s.rc, 0);
    std::vector<char> out(s.json.size() + 1, '\x7f');
    int rc = h_stream_details(srv.io(), user_settings().c_str(), entry().c_str(), out.data(),
                              static_cast<int>(out.size()));
    EXPECT_EQ(rc, LCRCH_E_BUFFER);
    EXPECT_EQ(out[0], '\0');
    EXPECT_STREQ(lcjelly_last_error(), "output buffer too small");
    EXPECT_GT(strlen(lcjelly_result_json()), s.json.size());
}

// The export runs on the table it is given, for that call alone, or with
// NULL on the installed one; without a buffer the answer is the thread's
// result, as for every flat function.
TEST_F(DetailsTest, ExportTakesTheTableFirst)
{
    serve_movie(movie, movie);
    Answer want = details(user_settings(), entry().c_str());
    ASSERT_EQ(want.rc, 0) << want.error;
    std::vector<char> out(1 << 16);
    ASSERT_EQ(lcjelly_set_io(nullptr), 0);
    EXPECT_EQ(lcjelly_stream_details(srv.io(), user_settings().c_str(), entry().c_str(), out.data(),
                                     static_cast<int>(out.size())),
              0);
    EXPECT_EQ(std::string(out.data()), want.json);
    EXPECT_EQ(lcjelly_stream_details(nullptr, user_settings().c_str(), entry().c_str(), out.data(),
                                     static_cast<int>(out.size())),
              LCRCH_E_NETWORK);
    EXPECT_STREQ(lcjelly_last_error(), "no transport");
    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    EXPECT_EQ(lcjelly_stream_details(nullptr, user_settings().c_str(), entry().c_str(), nullptr, 0), 0);
    EXPECT_EQ(std::string(lcjelly_result_json()), want.json);
    EXPECT_STREQ(lcjelly_last_error(), "");
    lcjelly_set_io(nullptr);
}

} // namespace
