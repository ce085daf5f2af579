// SPDX-License-Identifier: MIT
// Per-thread result strings and the settings-only members of the family.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lcjelly.h"
#include "lcjelly_base.h"

namespace {

// Checks the result and error texts that each thread keeps for itself, then the settings functions
// that report through them. Publishing replaces both texts of the calling thread, and the readers
// return pointers to them without handing over ownership. Some calls instead take over a heap
// block or give one back, and the tests follow who must free it. The settings tests publish a
// known result first where they need to see whether a call clears it or leaves it alone.
TEST(ThreadStrings, FreshThreadReadsEmptyTexts)
{
    // The test runner's own thread may hold texts from earlier tests, so only a new thread shows
    // the initial state.
    std::thread([] {
        ASSERT_NE(lcjelly_result_json(), nullptr);
        ASSERT_NE(lcjelly_last_error(), nullptr);
        EXPECT_STREQ(lcjelly_result_json(), "");
        EXPECT_STREQ(lcjelly_last_error(), "");
    }).join();
}

TEST(ThreadStrings, PublishRules)
{
    lcjelly_publish(-5, "bad", "ignored?");
    EXPECT_STREQ(lcjelly_last_error(), "bad");
    EXPECT_STREQ(lcjelly_result_json(), "ignored?");
    // A zero code clears the error even when a message is passed; the result text is stored
    // whatever the code is.
    lcjelly_publish(0, "not shown on success", "{}");
    EXPECT_STREQ(lcjelly_last_error(), "");
    EXPECT_STREQ(lcjelly_result_json(), "{}");
    lcjelly_publish(-4, nullptr, nullptr);
    EXPECT_STREQ(lcjelly_last_error(), "");
    EXPECT_STREQ(lcjelly_result_json(), "");
    // The duplicated string is handed over to the slot, so the test must not free it.
    lcjelly_publish_take(-9, "output buffer too small", lcjelly_strdup("{\"a\":1}"));
    EXPECT_STREQ(lcjelly_last_error(), "output buffer too small");
    EXPECT_STREQ(lcjelly_result_json(), "{\"a\":1}");
}

// A result that holds a secret is handed on to a large answer only wiped.
TEST(ThreadStrings, SecretResultIsHandedOnWiped)
{
    const size_t n = 100 * 1024;
    char *big = static_cast<char *>(malloc(n + 1));
    ASSERT_NE(big, nullptr);
    memset(big, 't', n);
    big[n] = '\0';
    // The slot keeps this very block and not a copy, which the address comparison shows.
    lcjelly_publish_secret(0, nullptr, big);
    EXPECT_EQ(lcjelly_tls_result(), big);
    size_t usable = 0;
    // Taking the block back empties the slot and makes the caller its owner. The usable size may
    // exceed n + 1, so the wipe is checked over all of it.
    char *p = lcjelly_reuse_result(&usable);
    ASSERT_EQ(p, big);
    EXPECT_GE(usable, n + 1);
    EXPECT_STREQ(lcjelly_tls_result(), "");
    for (size_t i = 0; i < usable; i++)
        ASSERT_EQ(p[i], 0) << i;
    // An ordinary one keeps its bytes: the listing overwrites them anyway.
    memset(p, 'x', n);
    p[n] = '\0';
    // The same block goes back in without being marked secret, so the earlier mark must not stick
    // to it, or the bytes would come back wiped.
    lcjelly_publish_take(0, nullptr, p);
    char *q = lcjelly_reuse_result(&usable);
    ASSERT_EQ(q, p);
    EXPECT_EQ(q[0], 'x');
    free(q);
}

TEST(ThreadStrings, ThreadsKeepTheirOwnStrings)
{
    constexpr int kThreads = 8, kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it; wrong can be shared by reference
        // because every thread is joined before it goes out of scope.
        ts.emplace_back([t, &wrong] {
            for (int i = 0; i < kRounds; i++) {
                std::string json = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
                std::string err = "e" + std::to_string(t) + "." + std::to_string(i);
                lcjelly_publish(-1, err.c_str(), json.c_str());
                const char *r = lcjelly_result_json();
                const char *e = lcjelly_last_error();
                // Yielding between fetching the pointers and comparing them gives other threads
                // time to publish, so shared storage would show up as changed text.
                std::this_thread::yield();
                if (json != r || err != e || json != lcjelly_result_json())
                    wrong++;
            }
        });
    }
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Family, Constants)
{
    EXPECT_STREQ(lcjelly_version(), "1.0.0");
    EXPECT_STREQ(lcjelly_runtime_type(), "JELLYFIN");
    EXPECT_EQ(lcjelly_caps(), 51);
}

TEST(Family, AllowWrites)
{
    // The seeded result makes the later empty text prove that the call cleared it. Any nonzero
    // argument tried, -3 included, is refused; 0 succeeds and clears both texts too.
    lcjelly_publish(0, nullptr, "{\"x\":1}");
    EXPECT_EQ(lcjelly_allow_writes(1), LCRCH_E_NOTSUPPORTED);
    EXPECT_STREQ(lcjelly_last_error(), "JELLYFIN has no write ops");
    EXPECT_STREQ(lcjelly_result_json(), "");
    EXPECT_EQ(lcjelly_allow_writes(-3), LCRCH_E_NOTSUPPORTED);
    lcjelly_publish(0, nullptr, "{\"x\":1}");
    EXPECT_EQ(lcjelly_allow_writes(0), 0);
    EXPECT_STREQ(lcjelly_last_error(), "");
    EXPECT_STREQ(lcjelly_result_json(), "");
}

TEST(Family, FullUrl)
{
    // A host name alone gets the http scheme and port 8096. The returned text lives in a slot
    // apart from the result, so u stays readable after the failure below empties the result.
    const char *u = lcjelly_full_url(R"({"HostName":"192.168.1.20"})");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "http://192.168.1.20:8096");
    EXPECT_STREQ(lcjelly_result_json(), "http://192.168.1.20:8096");
    EXPECT_STREQ(lcjelly_last_error(), "");

    EXPECT_EQ(lcjelly_full_url(nullptr), nullptr);
    EXPECT_STREQ(lcjelly_last_error(), "settings are NULL");
    EXPECT_STREQ(lcjelly_result_json(), "");
    // The scratch text survives a failed call.
    EXPECT_STREQ(u, "http://192.168.1.20:8096");

    EXPECT_EQ(lcjelly_full_url(R"({"FullUrl":"ftp://x"})"), nullptr);
    EXPECT_STREQ(lcjelly_last_error(), "FullUrl scheme is not http or https");

    // lcjelly_redact replaces the same slot.
    const char *r = lcjelly_redact("http://a@b");
    // The user part before "@" is dropped. As the slot has been replaced, u must not be read from
    // here on.
    EXPECT_STREQ(r, "http://b");
}

TEST(Family, DeviceId)
{
    lcjelly_publish(0, nullptr, "{\"keep\":1}");
    // Each call returns its own heap block, yet the text is the same for different hosts: the
    // prefix of 8 characters and 8 more.
    char *a = lcjelly_device_id(R"({"FullUrl":"h"})");
    char *b = lcjelly_device_id(R"({"HostName":"other"})");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(strncmp(a, "lcjelly-", 8), 0);
    EXPECT_EQ(strlen(a), 16u);
    // Success leaves the published result untouched, whereas the rejected DeviceId at the end
    // clears it.
    EXPECT_STREQ(lcjelly_result_json(), "{\"keep\":1}");
    free(a);
    free(b);

    // A DeviceId in the settings is used as it stands, without the prefix.
    char *mine = lcjelly_device_id(R"({"FullUrl":"h","DeviceId":"my-device"})");
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine, "my-device");
    free(mine);

    EXPECT_EQ(lcjelly_device_id(R"({"FullUrl":"h","DeviceId":"a,b"})"), nullptr);
    EXPECT_STREQ(lcjelly_last_error(), "DeviceId carries a forbidden byte");
    EXPECT_STREQ(lcjelly_result_json(), "");
}

TEST(ThreadStrings, ManyShortLivedThreads)
{
    // Run under LeakSanitizer: each thread's texts are released when it ends.
    for (int i = 0; i < 64; i++) {
        // Each round fills the error, result and scratch texts, and the join makes the thread end
        // before the next one starts.
        std::thread([] {
            lcjelly_publish(-1, "err", "{\"a\":1}");
            lcjelly_redact("http://u@h");
            EXPECT_NE(lcjelly_full_url(R"({"FullUrl":"h"})"), nullptr);
        }).join();
    }
}

} // namespace
