// SPDX-License-Identifier: MIT
// Thread stress: many threads run validate, list, stream, the stream
// details, search and a shelf through both doors against the scripted
// transport while others forget tokens, reinstall transports and re-script
// the server between two versions of its answers.
// Every answer must be one of those valid at that moment: the answer of one
// of the two versions (or of a failing PlaybackInfo route), never a mixture,
// a crash, or another thread's strings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "korvane-http-exports.h"
#include "lcjelly.h"

namespace {

using namespace test;

// Samples the acceptable outcomes on one thread first, then checks what concurrent calls return
// against that sample. The script functions set the fake server's answers, call() runs one
// operation and reduces it to a Seen, and the test stores those in valid before it starts a
// thread, so the workers can search the sets without a lock. The fixed routes and the fake
// transport must be in place before the first sample is taken. One stop flag ends all the loops,
// and the results are read after the joins.
const std::string kFolder = hex_id(0xf0);
const std::string kItem = hex_id(0xa1);

void script_version(int v)
{
    std::string name = v ? "beta" : "alpha";
    lcjelly_fake_set("GET", url("/System/Info/Public").c_str(), 200,
                     ("{\"Id\":\"" + hex_id(0x5e) + "\",\"ServerName\":\"" + name + "\",\"Version\":\"10.9\"}").c_str());
    lcjelly_fake_set("GET", page_url(kFolder, 0).c_str(), 200,
                     page_json({{hex_id(0x100 + v), "Item " + name, false, 2000 + v, 10}, {kItem, "Film"}}).c_str());
    lcjelly_fake_set("GET", url("/UserViews").c_str(), 200, page_json({{hex_id(1 + v), name, true}}).c_str());
    lcjelly_fake_set("GET", playback_url(kItem).c_str(), 200,
                     ("{\"MediaSources\":[{\"Size\":" + std::to_string(100 + v) + ",\"Container\":\"" + name +
                      "\",\"RunTimeTicks\":" + std::to_string(10000000 * (1 + v)) +
                      ",\"MediaStreams\":[{\"Type\":\"Subtitle\",\"Index\":" + std::to_string(v) +
                      ",\"IsExternal\":true,\"IsTextSubtitleStream\":true,\"DisplayTitle\":\"" + name + "\"}]}]}")
                         .c_str());
    const std::string tail = std::string("&Fields=") + kPageFields;
    lcjelly_fake_set("GET", url("/Items?SearchTerm=it&Recursive=true&userId=" + std::string(kUid) + tail + "&Limit=100").c_str(),
                     200, page_json({{hex_id(0x200 + v), "Hit " + name}}).c_str());
    lcjelly_fake_set("GET", url("/UserItems/Resume?userId=" + std::string(kUid) + tail + "&Limit=100").c_str(), 200,
                     page_json({{hex_id(0x300 + v), "Resume " + name}}).c_str());
}

// Sets the routes that both versions share: the login, the shelf folder and the film. The test
// runs this once before its threads start, so the reset cannot take routes away from a running
// call.
void script_fixed()
{
    lcjelly_fake_reset();
    lcjelly_fake_set("POST", url("/Users/AuthenticateByName").c_str(), 200, auth_answer("tokS").c_str());
    lcjelly_fake_set("GET", url(std::string("/Users/") + kUid + "/Items/" + kFolder).c_str(), 200,
                     item_json({kFolder, "Shelf", true}).c_str());
    lcjelly_fake_set("GET", url(std::string("/Users/") + kUid + "/Items/" + kItem).c_str(), 200,
                     item_json({kItem, "Film", false, 2001}).c_str());
}

// Uses the same method and URL as the last route of script_version, so the next script_version
// call puts a normal answer back.
void fail_playback()
{
    lcjelly_fake_fail("GET", playback_url(kItem).c_str(), "boom");
}

enum Kind { kValidate, kListTop, kListFolder, kStream, kDetails, kSearch, kShelf, kKinds };

// One call's outcome: code and the text the caller gets (the buffer, the
// result JSON without a buffer, or the error text).
struct Seen {
    int rc;
    std::string text;
    // The set needs this order. Two outcomes count as the same only when both code and text match,
    // which makes count() an exact comparison.
    bool operator<(const Seen &o) const { return rc != o.rc ? rc < o.rc : text < o.text; }
};

// Built before the threads exist and not changed later, so every thread may hold its c_str().
std::string g_settings = user_settings();

Seen call(Kind k, bool flat, bool buffer)
{
    static const std::string entry = "{\"id\":\"" + kItem + "\"}";
    thread_local std::vector<char> out(1 << 16);
    char *o = buffer ? out.data() : nullptr;
    int cap = buffer ? static_cast<int>(out.size()) : 0;
    if (o)
        o[0] = '\0';
    const korvane_io *io = lcjelly_io_fake();
    const lcrch_handler *h = lcrch_get();
    const char *s = g_settings.c_str();
    int rc = 0;
    switch (k) {
    case kValidate: rc = flat ? lcjelly_validate(s, o, cap) : h->validate(io, s, o, cap); break;
    case kListTop: rc = flat ? lcjelly_list(s, nullptr, o, cap) : h->list(io, s, nullptr, o, cap); break;
    case kListFolder:
        rc = flat ? lcjelly_list(s, kFolder.c_str(), o, cap) : h->list(io, s, kFolder.c_str(), o, cap);
        break;
    case kStream:
        rc = flat ? lcjelly_stream_url(s, entry.c_str(), o, cap) : h->stream_url(io, s, entry.c_str(), o, cap);
        break;
    // The 1.1 operations take the table first: NULL for the installed one,
    // else the host's for this call.
    case kDetails: rc = lcjelly_stream_details(flat ? nullptr : io, s, entry.c_str(), o, cap); break;
    case kSearch: rc = lcjelly_search(flat ? nullptr : io, s, "{\"text\":\"it\"}", o, cap); break;
    default: rc = lcjelly_shelf(flat ? nullptr : io, s, "resume", o, cap);
    }
    // The handler door without a buffer reports -9 with the answer kept
    // (the 1.1 operations are flat functions either way).
    if (!buffer && !flat && k < kDetails && rc == LCRCH_E_BUFFER)
        rc = 0;
    if (rc != 0)
        return {rc, lcjelly_last_error()};
    return {rc, buffer ? std::string(out.data()) : std::string(lcjelly_result_json())};
}

TEST(Stress, OperationsWhileTheWorldChanges)
{
    lcjelly_forget_tokens();
    script_fixed();
    lcjelly_use_fake();

    // What each operation may answer: under either version, and for the
    // stream and its details also while its PlaybackInfo route fails.
    std::set<Seen> valid[kKinds];
    for (int v = 0; v < 2; v++) {
        script_version(v);
        for (int k = 0; k < kKinds; k++) {
            Seen s = call(static_cast<Kind>(k), true, true);
            ASSERT_EQ(s.rc, 0) << s.text;
            valid[k].insert(s);
        }
    }
    fail_playback();
    for (Kind k : {kStream, kDetails}) {
        Seen failed = call(k, true, true);
        ASSERT_EQ(failed.rc, LCRCH_E_NETWORK) << failed.text;
        valid[k].insert(failed);
    }
    script_version(0);

    const char *env = getenv("LCJELLY_STRESS_SECONDS");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(env ? atoi(env) * 1000 : 3000);
    std::atomic<bool> stop{false};
    std::atomic<long> done[kKinds] = {};
    std::atomic<long> bad{0};
    std::mutex bad_m;
    std::vector<std::string> bad_texts;

    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
            while (!stop.load(std::memory_order_relaxed)) {
                Kind k = static_cast<Kind>(rng() % kKinds);
                bool flat = rng() & 1, buffer = (rng() & 3) != 0;
                Seen s = call(k, flat, buffer);
                if (!valid[k].count(s)) {
                    bad++;
                    std::lock_guard<std::mutex> g(bad_m);
                    if (bad_texts.size() < 5)
                        bad_texts.push_back(std::to_string(k) + ": " + std::to_string(s.rc) + " " + s.text);
                }
                done[k]++;
            }
        });
    // The world changing under them.
    threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            lcjelly_forget_tokens();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The adaptor is pointed once, before requests run through it.
    const korvane_io *adapted = korvane_io_over_http(lcjelly_http_fake(), nullptr);
    threads.emplace_back([&] {
        const korvane_io bare = {nullptr, lcjelly_io_fake()->http_get, lcjelly_io_fake()->http_post, nullptr};
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); i++) {
            switch (i % 5) {
            case 0: EXPECT_EQ(lcjelly_use_fake(), 0); break;
            case 1: EXPECT_EQ(lcjelly_set_io(lcjelly_io_fake()), 0); break;
            case 2: EXPECT_EQ(lcjelly_set_io(&bare), LCRCH_E_NOTSUPPORTED); break;
            case 3: EXPECT_EQ(lcjelly_set_io(adapted), 0); break;
            default: EXPECT_EQ(lcjelly_use_curl(), LCRCH_E_NOTSUPPORTED);
            }
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); i++) {
            script_version(static_cast<int>(i & 1));
            if (i % 5 == 0)
                fail_playback();
            (void)lcjelly_fake_calls(nullptr, nullptr);
            (void)lcjelly_fake_last_url();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto &th : threads)
        th.join();

    EXPECT_EQ(bad.load(), 0) << (bad_texts.empty() ? "" : bad_texts[0]);
    for (const auto &b : bad_texts)
        ADD_FAILURE() << b;
    for (int k = 0; k < kKinds; k++)
        EXPECT_GT(done[k].load(), 0) << "operation " << k << " never ran";
    printf("stress: %ld validate, %ld top-level lists, %ld folder lists, %ld streams, %ld details, "
           "%ld searches, %ld shelves\n",
           done[0].load(), done[1].load(), done[2].load(), done[3].load(), done[4].load(), done[5].load(),
           done[6].load());
    lcjelly_set_io(nullptr);
    lcjelly_fake_reset();
    lcjelly_forget_tokens();
}

} // namespace
