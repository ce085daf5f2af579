// Stream resolution: lookup, PlaybackInfo GET then POST, the answer JSON.
#include <string>

#include "client_fixture.h"

namespace {

using namespace test;

const std::string kItem = hex_id(0xbeef);
const std::string kSource = hex_id(0x5005);

class StreamTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
        serve_item({kItem, "Heat", false, 1995, 100, "Movie", "mkv"});
    }
    std::string playback_url() const { return url("/Items/" + kItem + "/PlaybackInfo"); }
    std::string entry() const { return "{\"id\":\"" + kItem + "\",\"name\":\"Heat\"}"; }
};

TEST_F(StreamTest, AnswerCarriesAddressHeaderAndFacts)
{
    srv.on("GET", playback_url(), 200,
           "{\"MediaSources\":[{\"Id\":\"" + kSource + "\",\"Size\":123456789012,\"Container\":\"mkv\"},{\"Id\":\"x\"}]}");
    Answer a = stream(user_settings(), entry().c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    std::string auth = srv.log().back().header("Authorization");
    std::string quoted;
    for (char c : auth)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_EQ(a.json, "{\"url\":\"" + url("/videos/" + kItem + "/stream?static=true&MediaSourceId=" + kSource +
                                          "&api_key=tokA") +
                          "\",\"headers\":{\"Authorization\":\"" + quoted +
                          "\"},\"size\":123456789012,\"container\":\"mkv\",\"id\":\"" + kItem +
                          "\",\"name\":\"Heat\",\"year\":1995}");
    EXPECT_NE(auth.find("Token=\"tokA\""), std::string::npos);
    EXPECT_EQ(srv.count("GET", playback_url()), 1);
    EXPECT_EQ(srv.count("POST", playback_url()), 0);
}

TEST_F(StreamTest, FallsBackToPostAndToTheItemAsSource)
{
    srv.on("GET", playback_url(), 405, "");
    srv.on("POST", playback_url(), 200, "{\"MediaSources\":[{\"Id\":\"not an id\"}]}");
    Answer a = stream(user_settings(), entry().c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_NE(a.json.find("MediaSourceId=" + kItem + "&api_key="), std::string::npos) << a.json;
    EXPECT_NE(a.json.find("\"size\":-1,\"container\":null"), std::string::npos) << a.json;
    auto log = srv.log();
    EXPECT_EQ(log.back().method, "POST");
    EXPECT_EQ(log.back().body, "{}");
    EXPECT_EQ(log.back().header("Content-Type"), "application/json");

    srv.on("POST", playback_url(), 404, "");
    Answer none = stream(user_settings(), entry().c_str());
    EXPECT_EQ(none.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(none.error, "playback info: no answer");
}

TEST_F(StreamTest, Refusals)
{
    const std::string folder = hex_id(0xf01), missing = hex_id(0xf02);
    serve_item({folder, "A folder", true});
    struct {
        std::string entry;
        int rc;
        std::string msg;
    } const cases[] = {
        {"{\"id\":\"" + folder + "\"}", LCRCH_E_NOTFOUND, "item " + folder + " is a folder, not a playable file"},
        {"\"" + missing + "\"", LCRCH_E_NOTFOUND, "item " + missing + " does not exist"},
        {"{\"Name\":\"x\"}", LCRCH_E_NOTFOUND, "entry has no Emby item id (\"id\", \"path\" or \"Key\")"},
        {"[1]", LCRCH_E_NOTFOUND, "entry has no Emby item id (\"id\", \"path\" or \"Key\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        srv.clear_log();
        Answer a = stream(user_settings(), c.entry.c_str());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.msg);
        EXPECT_EQ(srv.count_prefix("GET", url("/Items/")), 0);
    }
    srv.on("GET", playback_url(), 200, "{\"MediaSources\":[]}");
    Answer empty = stream(user_settings(), entry().c_str());
    EXPECT_EQ(empty.rc, LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(empty.error, "item " + kItem + " has no MediaSources to stream");
    srv.on("GET", playback_url(), 410, "");
    EXPECT_EQ(stream(user_settings(), entry().c_str()).rc, LCRCH_E_NOTFOUND);
    srv.on("GET", playback_url(), 200, "{\"MediaSources\":null}");
    EXPECT_EQ(stream(user_settings(), entry().c_str()).error, "PlaybackInfo MediaSources is not an array");
}

TEST_F(StreamTest, SettingsAreCheckedBeforeTheEntry)
{
    Answer bad = stream("{\"FullUrl\":\"ftp://x\"}", nullptr);
    EXPECT_EQ(bad.rc, LCRCH_E_CONFIG);
    EXPECT_EQ(bad.error, "FullUrl scheme is not http or https");
    Answer null_entry = stream(user_settings(), nullptr);
    EXPECT_EQ(null_entry.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(null_entry.error, "entry is NULL");
    EXPECT_EQ(srv.log().size(), 0u);
}

TEST_F(StreamTest, ApiKeyTravelsEncodedInTheAddressAndAsToken)
{
    // Keys are not limited to hexadecimal: what could break the query or
    // the JSON string is encoded.
    const std::string key = "k&y+1 2\xc3\xa9/=";
    srv.on("GET", url("/Items?Ids=" + kItem + "&Fields=ParentId%2CSize%2CContainer"), 200,
           page_json({{kItem, "Heat", false, 1995}}));
    srv.on("GET", playback_url(), 200, "{\"MediaSources\":[{\"Id\":\"" + kSource + "\"}]}");
    Answer a = stream(key_settings(key), entry().c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_TRUE(one_document(a.json));
    EXPECT_NE(a.json.find("&api_key=k%26y%2B1%202%C3%A9%2F%3D\""), std::string::npos) << a.json;
    EXPECT_EQ(srv.log().back().token(), key);

    const std::string plain = "0123456789abcdef0123456789abcdef";
    Answer p = stream(key_settings(plain), entry().c_str());
    ASSERT_EQ(p.rc, 0) << p.error;
    EXPECT_NE(p.json.find("&api_key=" + plain + "\""), std::string::npos);
}

} // namespace
