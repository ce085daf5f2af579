// SPDX-License-Identifier: MIT
// The operation frame through both doors: output-buffer contract, masked
// error objects, transport selection, the download refusal, and many threads
// running operations while the installed transport changes.
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace test;

// Runs operations through the lcrch_get table, which takes a korvane_io per call, and through the
// flat lcjelly_ functions, which use the transport installed by lcjelly_set_io. A scripted server
// answers the sign-in and the view list; the tests compare return code, caller's buffer, last
// error and lcjelly_result_json. The installed transport is shared by the whole process, so the
// fixture removes it before and after each test. The last test leans on that sharing: one thread
// swaps transports while eight others list.
const std::string kViews = page_json({{hex_id(1), "Movies", true}, {hex_id(2), "Music \\\"hi\\\"", true}});

class FrameTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
        srv.on("GET", url("/UserViews"), 200, kViews);
        // TransportSelection starts from an empty slot, so whatever an earlier test installed has
        // to go first.
        lcjelly_set_io(nullptr);
    }
    void TearDown() override
    {
        // The installed table points at srv's transport, so it is taken out before the base
        // fixture tears down.
        lcjelly_set_io(nullptr);
        ClientTest::TearDown();
    }
};

TEST_F(FrameTest, OutputBufferContractAtTheEdge)
{
    const std::string s = user_settings();
    Answer whole = list(s, nullptr);
    ASSERT_EQ(whole.rc, 0);
    // n leaves out the closing NUL: a capacity of n + 1 is the smallest that fits, and n fails by
    // exactly one byte.
    const int n = static_cast<int>(whole.json.size());

    Answer fits = list(s, nullptr, n + 1);
    EXPECT_EQ(fits.rc, 0);
    EXPECT_EQ(fits.json, whole.json);
    EXPECT_EQ(fits.error, "");

    Answer tight = list(s, nullptr, n);
    EXPECT_EQ(tight.rc, LCRCH_E_BUFFER);
    EXPECT_EQ(tight.json, "");
    EXPECT_EQ(tight.error, "output buffer too small");
    // The full JSON stays available after a buffer failure, so the caller can fetch it without
    // repeating the operation.
    EXPECT_EQ(std::string(lcjelly_result_json()), whole.json);

    for (int cap : {0, -1}) {
        // The q fill shows that a capacity of zero or less leaves the caller's memory untouched,
        // without even a closing NUL.
        std::vector<char> out(8, 'q');
        EXPECT_EQ(lcrch_get()->list(srv.io(), s.c_str(), nullptr, out.data(), cap), LCRCH_E_BUFFER);
        EXPECT_EQ(out[0], 'q');
        EXPECT_EQ(std::string(lcjelly_result_json()), whole.json);
    }
    EXPECT_EQ(lcrch_get()->list(srv.io(), s.c_str(), nullptr, nullptr, 100), LCRCH_E_BUFFER);

    // The flat door turns "no buffer" into success.
    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    EXPECT_EQ(lcjelly_list(s.c_str(), nullptr, nullptr, 0), 0);
    EXPECT_STREQ(lcjelly_last_error(), "");
    EXPECT_EQ(std::string(lcjelly_result_json()), whole.json);
    // Starts non-empty, so the empty string seen afterwards proves that the failed call wrote a
    // NUL.
    char small[4] = "xy";
    EXPECT_EQ(lcjelly_list(s.c_str(), nullptr, small, 4), LCRCH_E_BUFFER);
    EXPECT_STREQ(small, "");
}

TEST_F(FrameTest, ErrorObjectsNeverTurnIntoBufferErrors)
{
    srv.on("GET", url("/UserViews"), 503, std::string(300, 'x'));
    const std::string s = user_settings();
    Answer big = list(s, nullptr);
    ASSERT_EQ(big.rc, LCRCH_E_NETWORK);
    ASSERT_TRUE(one_document(big.json));
    // The capacity is the length of the error JSON without its NUL, one byte short. The buffer
    // comes back empty, but the network code and the message survive, so the caller still learns
    // the real cause.
    Answer tight = list(s, nullptr, static_cast<int>(big.json.size()));
    EXPECT_EQ(tight.rc, LCRCH_E_NETWORK);
    EXPECT_EQ(tight.json, "");
    EXPECT_EQ(tight.error, big.error);
    EXPECT_STREQ(lcjelly_result_json(), "");
    // Without a buffer the flat door passes the failure through unchanged.
    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    EXPECT_EQ(lcjelly_list(s.c_str(), nullptr, nullptr, 0), LCRCH_E_NETWORK);
    EXPECT_EQ(lcjelly_list("{", nullptr, nullptr, 0), LCRCH_E_CONFIG);
    EXPECT_STREQ(lcjelly_last_error(), "settings are not a JSON object");
    EXPECT_STREQ(lcjelly_result_json(), "");
}

TEST_F(FrameTest, TransportSelection)
{
    const std::string s = user_settings();
    char out[8192];
    // Nothing installed: settings first, then "no transport".
    EXPECT_EQ(lcjelly_list("{}", nullptr, out, sizeof out), LCRCH_E_CONFIG);
    EXPECT_EQ(lcjelly_list(s.c_str(), nullptr, out, sizeof out), LCRCH_E_NETWORK);
    EXPECT_STREQ(out, "{\"error\":\"no transport\"}");
    EXPECT_EQ(lcjelly_use_curl(), LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(lcjelly_validate(s.c_str(), out, sizeof out), LCRCH_E_NETWORK);

    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    // Has a GET callback but a null ctx, so no HTTP interface can be found behind it and the
    // installation is refused.
    korvane_io bare{nullptr, [](void *, const char *, char **, long *, char **) { return 0; }, nullptr, nullptr};
    EXPECT_EQ(lcjelly_set_io(&bare), LCRCH_E_NOTSUPPORTED);
    // The earlier installation stays; a copy of the table was kept.
    korvane_io copy = *srv.io();
    ASSERT_EQ(lcjelly_set_io(&copy), 0);
    memset(&copy, 0, sizeof copy);
    // The caller's table is all zero by now, so this call would fail if it still read from there.
    EXPECT_EQ(lcjelly_list(s.c_str(), nullptr, out, sizeof out), 0);

    // A table with no callbacks at all cannot carry the header.
    korvane_io nothing{};
    EXPECT_EQ(lcrch_get()->list(&nothing, s.c_str(), nullptr, out, sizeof out), LCRCH_E_NOTSUPPORTED);
    EXPECT_NE(strstr(lcjelly_last_error(), "the transport must carry request headers"), nullptr);

    ASSERT_EQ(lcjelly_set_io(nullptr), 0);
    EXPECT_EQ(lcjelly_list(s.c_str(), nullptr, out, sizeof out), LCRCH_E_NETWORK);
}

TEST_F(FrameTest, ScriptedTransportThroughTheFlatDoor)
{
    lcjelly_fake_reset();
    ASSERT_EQ(lcjelly_use_fake(), 0);
    ASSERT_EQ(lcjelly_fake_set("POST", url("/Users/AuthenticateByName").c_str(), 200, auth_answer("tokF").c_str()), 0);
    ASSERT_EQ(lcjelly_fake_set("GET", url("/UserViews").c_str(), 200, kViews.c_str()), 0);
    EXPECT_EQ(lcjelly_list(user_settings().c_str(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(entries(lcjelly_result_json()), 2);
    EXPECT_STREQ(lcjelly_fake_last_url(), url("/UserViews").c_str());
    EXPECT_NE(strstr(lcjelly_fake_last_headers(), "Token=\"tokF\""), nullptr);
    EXPECT_EQ(lcjelly_fake_calls("POST", url("/Users/AuthenticateByName").c_str()), 1);
    lcjelly_fake_reset();
}

TEST_F(FrameTest, DownloadIsRefusedThroughBothDoors)
{
    const char refusal[] = "{\"error\":\"JELLYFIN does not download\"}";
    ASSERT_EQ(strlen(refusal), 38u);
    char out[64];
    memset(out, 'q', sizeof out);
    // The refusal has 38 characters and needs 39 bytes with its NUL: 38 gives an empty string, 39
    // the full text. The code stays LCRCH_E_NOTSUPPORTED either way.
    EXPECT_EQ(lcrch_get()->download(nullptr, nullptr, nullptr, out, 38), LCRCH_E_NOTSUPPORTED);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(lcrch_get()->download(nullptr, nullptr, nullptr, out, 39), LCRCH_E_NOTSUPPORTED);
    EXPECT_STREQ(out, refusal);
    EXPECT_EQ(lcrch_get()->download(srv.io(), "junk", "{}", nullptr, 0), LCRCH_E_NOTSUPPORTED);
    EXPECT_STREQ(lcjelly_last_error(), "JELLYFIN does not download");
    EXPECT_STREQ(lcjelly_result_json(), "");
    EXPECT_EQ(lcjelly_download(nullptr, nullptr, nullptr, 0), LCRCH_E_NOTSUPPORTED);
    EXPECT_EQ(lcjelly_download("{}", "{}", out, sizeof out), LCRCH_E_NOTSUPPORTED);
    EXPECT_STREQ(out, refusal);
    EXPECT_EQ(srv.log().size(), 0u);
}

TEST(HandlerTable, Constant)
{
    const lcrch_handler *h = lcrch_get();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, lcrch_get());
    EXPECT_STREQ(h->runtime_type, "JELLYFIN");
    EXPECT_EQ(h->caps, 51u);
    EXPECT_TRUE(h->validate && h->list && h->stream_url && h->download);
}

TEST_F(FrameTest, ThreadsRunOperationsWhileTransportsChange)
{
    ScriptServer other;
    other.on("POST", url("/Users/AuthenticateByName"), 200, auth_answer("tokB"));
    other.on("GET", url("/UserViews"), 200, page_json({{hex_id(9), "Other", true}}));
    const std::string s = user_settings();
    const std::string a_json = list(s, nullptr).json;
    ASSERT_EQ(lcjelly_set_io(other.io()), 0);
    char buf[4096];
    ASSERT_EQ(lcjelly_list(s.c_str(), nullptr, buf, sizeof buf), 0);
    const std::string b_json = buf;
    // Both reference answers are taken before any thread starts. They have to differ, so that a
    // text mixed from the two would match neither.
    ASSERT_NE(a_json, b_json);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, ok{0};
    std::thread swapper([&] {
        for (int i = 0; !stop; i++) {
            // Even rounds install other, odd rounds srv; every seventh round also drops the cached
            // tokens, so that workers have to sign in again in the middle of the run.
            lcjelly_set_io(i % 2 ? srv.io() : other.io());
            if (i % 7 == 0)
                lcjelly_forget_tokens();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 150; i++) {
                char out[4096];
                // Odd workers read their own buffer, even ones the result kept for their thread,
                // so both ways out are exercised under contention.
                int rc = (t % 2) ? lcjelly_list(s.c_str(), nullptr, out, sizeof out)
                                 : lcjelly_list(s.c_str(), nullptr, nullptr, 0);
                std::string got = (t % 2) ? std::string(out) : std::string(lcjelly_result_json());
                // The two servers hand out different tokens; a token of one
                // refused by the other is not possible here since both accept any.
                if (rc != 0 || (got != a_json && got != b_json))
                    bad++;
                else
                    ok++;
            }
        });
    for (auto &w : workers)
        w.join();
    // Set only after the workers are joined, so swapping goes on for all 8 * 150 = 1200
    // operations.
    stop = true;
    swapper.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ok.load(), 8 * 150);
}

} // namespace
