// SPDX-License-Identifier: MIT
// Released memory keeps no secret: every block the library frees is looked
// at first (the suite is linked with --wrap=free), and none may hold the
// password, the API key, the device id or a token the operations used.
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "client_fixture.h"

extern "C" void __real_free(void *p);

namespace {

constexpr size_t kWatched = 6;
std::atomic<bool> g_watch{false};
const char *g_secrets[kWatched];
std::atomic<int> g_found[kWatched];

} // namespace

extern "C" void __wrap_free(void *p)
{
    if (p && g_watch.load()) {
        size_t n = malloc_usable_size(p);
        for (size_t i = 0; i < kWatched; i++)
            if (g_secrets[i] && memmem(p, n, g_secrets[i], strlen(g_secrets[i])))
                g_found[i]++;
    }
    __real_free(p);
}

namespace {

using namespace test;

constexpr const char kPw[] = "Pw-marker-7731";
constexpr const char kKey[] = "Key-marker-5520";
constexpr const char kTokOld[] = "tokMarkerOld4412";
constexpr const char kTokNew[] = "tokMarkerNew9087";
constexpr const char kQcSecret[] = "QcSecretMarker0a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr const char kQcToken[] = "tokMarkerQuick5566";

class WipeTest : public ClientTest {
protected:
    const std::string settings = std::string("{\"FullUrl\":\"") + kBase +
                                 "\",\"UserName\":\"alice\",\"Password\":\"" + kPw +
                                 "\",\"DeviceId\":\"dev-marker-3301\"}";
    int logins = 0;

    void SetUp() override
    {
        ClientTest::SetUp();
        static const char *const kAll[kWatched] = {kPw, kKey, kTokOld, kTokNew, kQcSecret, kQcToken};
        for (size_t i = 0; i < kWatched; i++) {
            g_secrets[i] = kAll[i];
            g_found[i] = 0;
        }
        srv.on("POST", url("/Users/AuthenticateByName"), [this](const Request &) {
            return Reply{200, auth_answer(logins++ == 0 ? kTokOld : kTokNew)};
        });
    }
    void TearDown() override
    {
        g_watch = false;
        ClientTest::TearDown();
    }
    void expect_none_found()
    {
        for (size_t i = 0; i < kWatched; i++)
            EXPECT_EQ(g_found[i].load(), 0) << g_secrets[i];
    }
};

TEST_F(WipeTest, SignInCacheRenewalAndValidation)
{
    const std::string views = page_json({{hex_id(1), "A", true}});
    srv.on("GET", url("/UserViews"), 200, views);
    srv.on("GET", url("/System/Info/Public"), 200,
           R"({"Id":"5ec000e","Version":"10.9.11","ServerName":"s"})");
    g_watch = true;
    ASSERT_EQ(list(settings, nullptr).rc, 0); // signs in, caches tokOld
    // The cached token is refused once: a second sign-in brings tokNew.
    srv.on("GET", url("/UserViews"), [views](const Request &r) {
        return r.token() == kTokOld ? Reply{401, ""} : Reply{200, views};
    });
    ASSERT_EQ(list(settings, nullptr).rc, 0);
    EXPECT_EQ(logins, 2);
    ASSERT_EQ(validate(settings).rc, 0) << lcjelly_last_error();
    lcjelly_forget_tokens(); // the cache's slots go too
    g_watch = false;
    expect_none_found();
}

TEST_F(WipeTest, ApiKeySession)
{
    srv.on("GET", url("/Library/MediaFolders"), 200, page_json({{hex_id(1), "A", true}}));
    const std::string s = std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"" + kKey + "\"}";
    g_watch = true;
    ASSERT_EQ(list(s, nullptr).rc, 0) << lcjelly_last_error();
    g_watch = false;
    expect_none_found();
}

TEST_F(WipeTest, StreamAddressAndHeader)
{
    // The answer itself carries the token to the caller; what the library
    // built it from goes back to the heap wiped.
    const std::string item = hex_id(0xbeef);
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + item), 200,
           item_json({item, "Heat", false, 1995, 100, "Movie", "mkv"}));
    srv.on("GET", playback_url(item), 200, "{\"MediaSources\":[{\"Id\":\"" + item + "\"}]}");
    srv.on("GET", url("/UserViews"), 200, page_json({{hex_id(1), "A", true}}));
    const std::string entry = "{\"id\":\"" + item + "\"}";
    ASSERT_EQ(list(settings, nullptr).rc, 0); // the sign-in, outside the watch
    g_watch = true;
    Answer a = stream(settings, entry.c_str());
    g_watch = false;
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_NE(a.json.find(kTokOld), std::string::npos);
    // So does the thread's result, once a later call replaces it.
    EXPECT_NE(strstr(lcjelly_result_json(), kTokOld), nullptr);
    g_watch = true;
    lcjelly_allow_writes(0);
    g_watch = false;
    expect_none_found();
}

// The sign-in's answer hands the token to the host: the library's copies of
// it (the answer, the thread's result) are wiped when they are let go, by a
// later call that replaces the result or by the thread's end.
TEST_F(WipeTest, SignInAnswerAndSignOut)
{
    srv.on("GET", url("/System/Info/Public"), 200, R"({"Id":"5ec000e","Version":"10.9.11","ServerName":"s"})");
    static char out[4096]; // the caller's buffer, never released
    g_watch = true;
    ASSERT_EQ(h_sign_in(srv.io(), settings.c_str(), out, sizeof out), 0) << out;
    EXPECT_NE(strstr(out, kTokOld), nullptr);
    EXPECT_NE(strstr(lcjelly_result_json(), kTokOld), nullptr);
    lcjelly_allow_writes(0); // replaces the result
    EXPECT_STREQ(lcjelly_result_json(), "");
    // A thread that ends with the answer as its result.
    std::thread t([&] {
        static char out2[4096];
        logins = 0;
        EXPECT_EQ(h_sign_in(srv.io(), settings.c_str(), out2, sizeof out2), 0) << out2;
        EXPECT_NE(strstr(lcjelly_result_json(), kTokOld), nullptr);
    });
    t.join();
    // A result too large for the buffer, replaced by a failure's.
    logins = 0;
    EXPECT_EQ(h_sign_in(srv.io(), settings.c_str(), out, 16), LCRCH_E_BUFFER);
    EXPECT_NE(strstr(lcjelly_result_json(), kTokOld), nullptr);
    EXPECT_EQ(h_sign_in(srv.io(), "{}", out, sizeof out), LCRCH_E_CONFIG);
    EXPECT_STREQ(lcjelly_result_json(), "");

    // Sign-out of a user's token, the key here.
    srv.on("GET", url("/Users/Me"), 200, std::string("{\"Id\":\"") + kUid + "\"}");
    srv.on("POST", url("/Sessions/Logout"), 204, "");
    const std::string token = std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"" + kKey +
                              "\",\"UserId\":\"" + kUid + "\",\"DeviceId\":\"dev-marker-3301\"}";
    ASSERT_EQ(h_sign_out(srv.io(), token.c_str(), out, sizeof out), 0) << out;
    lcjelly_forget_tokens();
    g_watch = false;
    memset(out, 0, sizeof out);
    expect_none_found();
}

// The subtitle addresses carry the token as the stream address does: the
// block they are built in is wiped too.
TEST_F(WipeTest, StreamDetails)
{
    const std::string item = hex_id(0xbeef);
    std::string streams;
    for (int i = 0; i < 40; i++) // enough to need more than one growth of the answer
        streams += std::string(i ? "," : "") + "{\"Type\":\"Subtitle\",\"Index\":" + std::to_string(i) +
                   ",\"Codec\":\"subrip\",\"IsExternal\":true,\"IsTextSubtitleStream\":true}";
    srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + item), 200,
           item_json({item, "Heat", false, 1995, 100, "Movie", "mkv"}));
    srv.on("GET", playback_url(item), 200,
           "{\"MediaSources\":[{\"Id\":\"" + item + "\",\"MediaStreams\":[" + streams + "]}]}");
    srv.on("GET", url("/UserViews"), 200, page_json({{hex_id(1), "A", true}}));
    const std::string entry = "{\"id\":\"" + item + "\"}";
    ASSERT_EQ(list(settings, nullptr).rc, 0);
    std::vector<char> out(1 << 16);
    g_watch = true;
    int rc = h_stream_details(srv.io(), settings.c_str(), entry.c_str(), out.data(), static_cast<int>(out.size()));
    g_watch = false;
    ASSERT_EQ(rc, 0) << lcjelly_last_error();
    EXPECT_NE(std::string(out.data()).find("/Subtitles/39/Stream.srt?api_key=tokMarkerOld4412"), std::string::npos);
    expect_none_found();
}

// Quick Connect: the secret a start answers and a poll is given, and the
// token the poll answers, are wiped wherever the library lets them go (the
// answers repeat the secret, the poll's address and body carry it).
TEST_F(WipeTest, QuickConnectSecretAndToken)
{
    const std::string result = std::string("{\"Secret\":\"") + kQcSecret + "\",\"Code\":\"417302\",\"Authenticated\":";
    srv.on("GET", url("/System/Info/Public"), 200,
           R"({"Id":"5ec000e","Version":"10.9.11","ServerName":"s","ProductName":"Jellyfin Server"})");
    srv.on("GET", url("/QuickConnect/Enabled"), 200, "true");
    srv.on("POST", url("/QuickConnect/Initiate"), 200, result + "false}");
    srv.on("GET", url("/QuickConnect/Connect?secret=") + kQcSecret, 200, result + "true}");
    srv.on("POST", url("/Users/AuthenticateWithQuickConnect"), 200, auth_answer(kQcToken));
    const std::string bare = std::string("{\"FullUrl\":\"") + kBase + "\",\"DeviceId\":\"dev-marker-3301\"}";
    static char out[4096]; // the caller's buffer, never released
    // The host's copy of the secret, never released either.
    static char secret[sizeof kQcSecret];
    memcpy(secret, kQcSecret, sizeof secret);
    g_watch = true;
    ASSERT_EQ(h_qc_start(srv.io(), bare.c_str(), out, sizeof out), 0) << out;
    EXPECT_NE(strstr(lcjelly_result_json(), kQcSecret), nullptr);
    ASSERT_EQ(h_qc_poll(srv.io(), bare.c_str(), secret, out, sizeof out), 0) << out;
    EXPECT_NE(strstr(out, kQcToken), nullptr);
    lcjelly_allow_writes(0); // replaces the result
    // A failed poll: its messages and the request it quotes.
    srv.on("GET", url("/QuickConnect/Connect?secret=") + kQcSecret, 500, std::string("gone ") + kQcSecret);
    EXPECT_EQ(h_qc_poll(srv.io(), bare.c_str(), secret, out, sizeof out), LCRCH_E_NETWORK);
    EXPECT_EQ(strstr(out, kQcSecret), nullptr);
    lcjelly_allow_writes(0);
    g_watch = false;
    memset(out, 0, sizeof out);
    expect_none_found();
}

} // namespace
