// SPDX-License-Identifier: MIT
// Stream resolution: lookup, PlaybackInfo GET then POST, the answer JSON.
#include <string>

#include "client_fixture.h"
#include "wire_test.h"

namespace {

using namespace test;

// Scripts server replies, calls stream() and checks the result code, the error text, the answer
// JSON and the requests the server logged. A successful run looks the item up, asks PlaybackInfo
// about it and builds a playable address from the first media source. Scripting the same method
// and address again replaces the earlier reply, so a test can change one answer and call stream()
// again. The fixture provides a sign-in and one item, which leaves the PlaybackInfo reply to each
// test.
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
    // A signed-in session names its user; an API key ("") does not.
    std::string playback(const std::string &user = kUid) const { return playback_url(kItem, user); }
    // Gives no year on purpose of the checks below: the 1995 in the answer can then come from the
    // item lookup alone.
    std::string entry() const { return "{\"id\":\"" + kItem + "\",\"name\":\"Heat\"}"; }
};

TEST_F(StreamTest, AnswerCarriesAddressHeaderAndFacts)
{
    // The size is beyond 32 bits (4294967295 at most), so it must pass through without narrowing.
    // With two sources listed, the answer has to use the first.
    srv.on("GET", playback(), 200,
           "{\"MediaSources\":[{\"Id\":\"" + kSource + "\",\"Size\":123456789012,\"Container\":\"mkv\"},{\"Id\":\"x\"}]}");
    Answer a = stream(user_settings(), entry().c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    // The expected header is taken from the last logged request, so the answer must hand out the
    // same Authorization value that stream() itself sent.
    std::string auth = srv.log().back().header("Authorization");
    std::string quoted;
    // The header sits inside a JSON string, so its quotes need escaping before the comparison:
    // Token="tokA" becomes Token=\"tokA\".
    for (char c : auth)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    // Comparing the whole text fixes the order of the members as well as their values. The token
    // is expected twice in the address, as api_key and as ApiKey.
    EXPECT_EQ(a.json, "{\"url\":\"" + url("/videos/" + kItem + "/stream?static=true&MediaSourceId=" + kSource +
                                          "&api_key=tokA&ApiKey=tokA") +
                          "\",\"headers\":{\"Authorization\":\"" + quoted +
                          "\"},\"size\":123456789012,\"container\":\"mkv\",\"id\":\"" + kItem +
                          "\",\"name\":\"Heat\",\"year\":1995}");
    // The comparison above takes its header from the log and would also pass if the token were
    // absent from both, so it is checked separately.
    EXPECT_NE(auth.find("Token=\"tokA\""), std::string::npos);
    EXPECT_EQ(srv.count("GET", playback()), 1);
    EXPECT_EQ(srv.count("POST", playback()), 0);
}

TEST_F(StreamTest, FallsBackToPostAndToTheItemAsSource)
{
    srv.on("GET", playback(), 405, "");
    // The source has an Id that is not usable as one, and neither Size nor Container. The item's
    // own id must then serve as MediaSourceId.
    srv.on("POST", playback(), 200, "{\"MediaSources\":[{\"Id\":\"not an id\"}]}");
    Answer a = stream(user_settings(), entry().c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_NE(a.json.find("MediaSourceId=" + kItem + "&api_key=tokA&ApiKey=tokA\""), std::string::npos) << a.json;
    // The fixture's item was given 100 and "mkv", yet the answer says -1 and null: facts the
    // source lacks are reported as unknown, not filled in from the item.
    EXPECT_NE(a.json.find("\"size\":-1,\"container\":null"), std::string::npos) << a.json;
    auto log = srv.log();
    EXPECT_EQ(log.back().method, "POST");
    EXPECT_EQ(log.back().body, "{}");
    EXPECT_EQ(log.back().header("Content-Type"), "application/json");

    // The GET is still scripted to answer 405. With the POST refused by 404 too, the outcome is a
    // protocol error, not "not found".
    srv.on("POST", playback(), 404, "");
    Answer none = stream(user_settings(), entry().c_str());
    EXPECT_EQ(none.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(none.error, "playback info: no answer");
}

TEST_F(StreamTest, Refusals)
{
    const std::string folder = hex_id(0xf01), missing = hex_id(0xf02);
    serve_item({folder, "A folder", true});
    // An entry may be an object with an id or a bare JSON string holding it. A name alone is not
    // enough to find an item, and an array is refused with the same message.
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
        // Clearing the log makes the count below belong to this case alone.
        srv.clear_log();
        Answer a = stream(user_settings(), c.entry.c_str());
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.error, c.msg);
        // The lookup goes to /Items?Ids=..., which this prefix does not match. What must stay at
        // zero is requests below an item's own path.
        EXPECT_EQ(srv.count_prefix("GET", url("/Items/")), 0);
    }
    // An empty list is a valid reply with nothing to stream, so it is "not supported"; the null
    // further down is reported as a malformed reply instead.
    srv.on("GET", playback(), 200, "{\"MediaSources\":[]}");
    Answer empty = stream(user_settings(), entry().c_str());
    EXPECT_EQ(empty.rc, LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(empty.error, "item " + kItem + " has no MediaSources to stream");
    srv.on("GET", playback(), 410, "");
    EXPECT_EQ(stream(user_settings(), entry().c_str()).rc, LCRCH_E_NOTFOUND);
    srv.on("GET", playback(), 200, "{\"MediaSources\":null}");
    EXPECT_EQ(stream(user_settings(), entry().c_str()).error, "PlaybackInfo MediaSources is not an array");
}

TEST_F(StreamTest, SettingsAreCheckedBeforeTheEntry)
{
    // Both arguments are bad here, and the settings error must win over the NULL entry.
    Answer bad = stream("{\"FullUrl\":\"ftp://x\"}", nullptr);
    EXPECT_EQ(bad.rc, LCRCH_E_CONFIG);
    EXPECT_EQ(bad.error, "FullUrl scheme is not http or https");
    Answer null_entry = stream(user_settings(), nullptr);
    EXPECT_EQ(null_entry.rc, LCRCH_E_NOTFOUND);
    EXPECT_EQ(null_entry.error, "entry is NULL");
    // Neither call may reach the server, not even to sign in.
    EXPECT_EQ(srv.log().size(), 0u);
}

TEST_F(StreamTest, ApiKeyTravelsEncodedInTheAddressAndAsToken)
{
    // Keys are not limited to hexadecimal: what could break the query or
    // the JSON string is encoded.
    const std::string key = "k&y+1 2\xc3\xa9/=";
    // The lookup under an API key names no user, so its address is scripted here in addition to
    // the fixture's item.
    srv.on("GET", url("/Items?Ids=" + kItem + "&Fields=ParentId%2CSize%2CContainer"), 200,
           page_json({{kItem, "Heat", false, 1995}}));
    srv.on("GET", playback(""), 200, "{\"MediaSources\":[{\"Id\":\"" + kSource + "\"}]}");
    Answer a = stream(key_settings(key), entry().c_str());
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_TRUE(one_document(a.json));
    // Encoding works byte by byte: the space becomes %20, not a plus sign, and the two bytes c3 a9
    // become %C3%A9.
    EXPECT_NE(a.json.find("&api_key=k%26y%2B1%202%C3%A9%2F%3D&ApiKey=k%26y%2B1%202%C3%A9%2F%3D\""),
              std::string::npos)
        << a.json;
    EXPECT_EQ(srv.log().back().token(), key);

    const std::string plain = "0123456789abcdef0123456789abcdef";
    Answer p = stream(key_settings(plain), entry().c_str());
    ASSERT_EQ(p.rc, 0) << p.error;
    // A key of hexadecimal digits needs no encoding and appears unchanged.
    EXPECT_NE(p.json.find("&api_key=" + plain + "&ApiKey=" + plain + "\""), std::string::npos);
    // Redaction masks both forms of the token in the address.
    std::string shown = lcjelly_redact(a.json.substr(8, a.json.find("\",") - 8).c_str());
    // The text redacted is the address alone: the 8 characters skipped are {"url":" and the cut
    // falls at the first quote followed by a comma.
    EXPECT_EQ(shown.find("k%26y"), std::string::npos) << shown;
    EXPECT_NE(shown.find("&api_key=***&ApiKey=***"), std::string::npos) << shown;
}

// The GET form refused with 400 (10.8 wants a userId an API key cannot
// give), 404 or 405 is asked again as a POST of "{}" to the same address;
// the POST's own failure decides the outcome.
TEST_F(StreamTest, PostFallbackAfter400404And405)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    srv.on("GET", url("/Items?Ids=" + kItem + "&Fields=ParentId%2CSize%2CContainer"), 200,
           page_json({{kItem, "Heat", false, 1995}}));
    const std::string ok = "{\"MediaSources\":[{\"Id\":\"" + kSource + "\",\"Size\":5}]}";
    // A POST answered 404 or 405 gives the generic "no answer", while other failures quote the
    // address and the body. So GET 400 then POST 400 is "not found" with "bad" in the message,
    // though GET 400 then POST 404 is a protocol error.
    struct {
        long get, post;
        int rc;
        std::string msg; // "" for success; {url} stands for the address asked
    } const cases[] = {
        {400, 200, 0, ""},
        {404, 200, 0, ""},
        {405, 200, 0, ""},
        {400, 404, LCRCH_E_PROTOCOL, "playback info: no answer"},
        {400, 405, LCRCH_E_PROTOCOL, "playback info: no answer"},
        {400, 400, LCRCH_E_NOTFOUND, "playback info: {url} answered HTTP 400: bad"},
        {404, 500, LCRCH_E_NETWORK, "playback info: {url} answered HTTP 500: bad"},
        {405, 429, LCRCH_E_RATE, "playback info: {url} answered HTTP 429: bad"},
    };
    // Each row runs under both kinds of session, because the PlaybackInfo address differs: a
    // signed-in one names its user.
    for (bool api_key : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE((api_key ? "API key, GET " : "sign-in, GET ") + std::to_string(c.get) + ", POST " +
                         std::to_string(c.post));
            const std::string at = playback(api_key ? "" : kUid);
            srv.on("GET", at, c.get, "bad");
            srv.on("POST", at, c.post, c.post == 200 ? ok : "bad");
            srv.clear_log();
            Answer a = stream(api_key ? key_settings(key) : user_settings(), entry().c_str());
            EXPECT_EQ(a.rc, c.rc) << a.error;
            // Success rows leave this empty, so they also require an empty error text. In the
            // others the placeholder, 5 characters long, gives way to the address of this session.
            std::string want = c.msg;
            if (size_t p = want.find("{url}"); p != std::string::npos)
                want.replace(p, 5, at);
            EXPECT_EQ(a.error, want);
            EXPECT_EQ(srv.count("GET", at), 1);
            EXPECT_EQ(srv.count("POST", at), 1);
            EXPECT_EQ(srv.log().back().body, "{}");
        }
    // Any other refusal of the GET is final.
    srv.on("GET", playback(), 403, "no");
    srv.clear_log();
    EXPECT_EQ(stream(user_settings(), entry().c_str()).rc, LCRCH_E_AUTH);
    // This counts POSTs to the PlaybackInfo address; a sign-in is a POST to another one and does
    // not disturb it.
    EXPECT_EQ(srv.count("POST", playback()), 0);
}

// A live TV channel plays only once the server opens it (taking a tuner):
// refused before any address is made. An endless source without that need
// streams with an unknown size.
TEST_F(StreamTest, LiveChannels)
{
    srv.on("GET", playback(), 200, wiretest::fixture("live/playbackinfo-live-channel.json"));
    Answer live = stream(user_settings(), entry().c_str());
    EXPECT_EQ(live.rc, LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(live.error, "entry is a live stream the server must open first (that takes a tuner; "
                          "this handler only reads)");
    EXPECT_EQ(error_of(live.json), live.error);

    // The source states a size of 238, but IsInfiniteStream overrides it and the answer says -1.
    // The container is still passed on.
    srv.on("GET", playback(), 200,
           "{\"MediaSources\":[{\"Id\":\"" + kSource + "\",\"Size\":238,\"IsInfiniteStream\":true,"
           "\"Container\":\"ts\"}]}");
    Answer endless = stream(user_settings(), entry().c_str());
    ASSERT_EQ(endless.rc, 0) << endless.error;
    EXPECT_NE(endless.json.find("\"size\":-1,\"container\":\"ts\""), std::string::npos) << endless.json;
}

} // namespace
