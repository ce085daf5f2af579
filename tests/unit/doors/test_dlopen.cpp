// SPDX-License-Identifier: MIT
// The plug-in as a player loads it: dlopen, run, dlclose, again. A thread
// that used the library and outlives its unloading must exit cleanly (its
// per-thread strings must not leave a destructor pointing into unmapped code),
// and repeated cycles must not leak (run under LeakSanitizer).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lcjelly.h"

namespace {

struct Plugin {
    void *h = nullptr;
    template <typename F> F sym(const char *name)
    {
        void *p = dlsym(h, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
};

const char kSettings[] = "{\"FullUrl\":\"http://dl.test\",\"UserName\":\"u\",\"Password\":\"pw-1234\"}";
const char kLogin[] = "{\"AccessToken\":\"tokD\",\"User\":{\"Id\":\"0123456789abcdef0123456789abcdef\"}}";
const char kViews[] = "{\"Items\":[{\"Id\":\"00000000000000000000000000000001\",\"Name\":\"V\",\"IsFolder\":true}]}";

/* Loads the plug-in, scripts its fake transport and lists the views. */
std::string use(Plugin &p)
{
    p.sym<void (*)(void)>("lcjelly_fake_reset")();
    auto set = p.sym<int (*)(const char *, const char *, int, const char *)>("lcjelly_fake_set");
    EXPECT_EQ(set("POST", "http://dl.test/Users/AuthenticateByName", 200, kLogin), 0);
    EXPECT_EQ(set("GET", "http://dl.test/UserViews", 200, kViews), 0);
    EXPECT_EQ(p.sym<int (*)(void)>("lcjelly_use_fake")(), 0);
    auto list = p.sym<int (*)(const char *, const char *, char *, int)>("lcjelly_list");
    EXPECT_EQ(list(kSettings, nullptr, nullptr, 0), 0);
    p.sym<const char *(*)(const char *)>("lcjelly_redact")("http://u:p@h/");
    return p.sym<const char *(*)(void)>("lcjelly_result_json")();
}

TEST(Dlopen, LoadRunUnloadRepeatedly)
{
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        Plugin p;
        p.h = dlopen(LCJELLY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(p.h, nullptr) << dlerror();
        const lcrch_handler *h = p.sym<const lcrch_handler *(*)(void)>("lcrch_get")();
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->runtime_type, "JELLYFIN");
        EXPECT_NE(use(p).find("\"name\":\"V\""), std::string::npos);
        p.sym<const char *(*)(void)>("lcjelly_fake_last_url")();
        EXPECT_EQ(dlclose(p.h), 0);
    }
}

// The 1.1 operations as a host built against 1.1 binds them, by version: a
// token obtained and revoked on the installed transport (io NULL), load
// after load.
TEST(Dlopen, SignInAndOutByTheirVersionNode)
{
    const char token[] = "{\"FullUrl\":\"http://dl.test\",\"APIKey\":\"tokD\",\"UserId\":"
                         "\"0123456789abcdef0123456789abcdef\"}";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Plugin p;
        p.h = dlopen(LCJELLY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(p.h, nullptr) << dlerror();
        typedef int (*op)(const korvane_io *, const char *, char *, int);
        op in = reinterpret_cast<op>(dlvsym(p.h, "lcjelly_sign_in", "LCJELLY_1.1"));
        op out = reinterpret_cast<op>(dlvsym(p.h, "lcjelly_sign_out", "LCJELLY_1.1"));
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(dlvsym(p.h, "lcjelly_sign_in", "LCJELLY_1.0"), nullptr);
        EXPECT_NE(dlvsym(p.h, "lcjelly_list", "LCJELLY_1.0"), nullptr);
        use(p);
        auto set = p.sym<int (*)(const char *, const char *, int, const char *)>("lcjelly_fake_set");
        EXPECT_EQ(set("GET", "http://dl.test/System/Info/Public", 200, "{\"Id\":\"s\",\"Version\":\"10.9.11\"}"), 0);
        EXPECT_EQ(set("GET", "http://dl.test/Users/Me", 200, "{\"Id\":\"0123456789abcdef0123456789abcdef\"}"), 0);
        EXPECT_EQ(set("POST", "http://dl.test/Sessions/Logout", 204, ""), 0);
        char buf[1024];
        ASSERT_EQ(in(nullptr, kSettings, buf, sizeof buf), 0) << buf;
        EXPECT_EQ(std::string(buf).rfind("{\"token\":\"tokD\",", 0), 0u) << buf;
        EXPECT_EQ(out(nullptr, token, nullptr, 0), 0) << p.sym<const char *(*)(void)>("lcjelly_last_error")();
        EXPECT_STREQ(p.sym<const char *(*)(void)>("lcjelly_result_json")(), "{}");
        EXPECT_EQ(p.sym<int (*)(const char *, const char *)>("lcjelly_fake_calls")("POST", "http://dl.test/Sessions/Logout"), 1);
        EXPECT_EQ(dlclose(p.h), 0);
    }
}

// Quick Connect's three, bound by their node: a request started, approved
// and traded on the installed transport, load after load.
TEST(Dlopen, QuickConnectByItsVersionNode)
{
    const char bare[] = "{\"FullUrl\":\"http://dl.test\",\"DeviceId\":\"dl-dev\"}";
    const char result[] = "{\"Secret\":\"5ecre75ecre75ecre7\",\"Code\":\"417302\",\"Authenticated\":true}";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Plugin p;
        p.h = dlopen(LCJELLY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(p.h, nullptr) << dlerror();
        typedef int (*op)(const korvane_io *, const char *, char *, int);
        typedef int (*op_arg)(const korvane_io *, const char *, const char *, char *, int);
        op start = reinterpret_cast<op>(dlvsym(p.h, "lcjelly_quick_connect_start", "LCJELLY_1.1"));
        op_arg poll = reinterpret_cast<op_arg>(dlvsym(p.h, "lcjelly_quick_connect_poll", "LCJELLY_1.1"));
        op_arg approve = reinterpret_cast<op_arg>(dlvsym(p.h, "lcjelly_quick_connect_approve", "LCJELLY_1.1"));
        ASSERT_NE(start, nullptr);
        ASSERT_NE(poll, nullptr);
        ASSERT_NE(approve, nullptr);
        EXPECT_EQ(dlvsym(p.h, "lcjelly_quick_connect_poll", "LCJELLY_1.0"), nullptr);
        use(p);
        auto set = p.sym<int (*)(const char *, const char *, int, const char *)>("lcjelly_fake_set");
        EXPECT_EQ(set("GET", "http://dl.test/System/Info/Public", 200,
                      "{\"Id\":\"s\",\"Version\":\"10.8.13\",\"ProductName\":\"Jellyfin Server\"}"), 0);
        EXPECT_EQ(set("GET", "http://dl.test/QuickConnect/Enabled", 200, "true"), 0);
        EXPECT_EQ(set("GET", "http://dl.test/QuickConnect/Initiate", 200, result), 0);
        EXPECT_EQ(set("GET", "http://dl.test/QuickConnect/Connect?secret=5ecre75ecre75ecre7", 200, result), 0);
        EXPECT_EQ(set("POST", "http://dl.test/QuickConnect/Authorize?code=417302", 200, "true"), 0);
        EXPECT_EQ(set("POST", "http://dl.test/Users/AuthenticateWithQuickConnect", 200, kLogin), 0);
        char buf[1024];
        ASSERT_EQ(start(nullptr, bare, buf, sizeof buf), 0) << buf;
        EXPECT_STREQ(buf, "{\"code\":\"417302\",\"secret\":\"5ecre75ecre75ecre7\",\"poll_seconds\":5}");
        EXPECT_EQ(approve(nullptr, kSettings, "417302", buf, sizeof buf), 0) << buf;
        EXPECT_EQ(poll(nullptr, bare, "5ecre75ecre75ecre7", nullptr, 0), 0);
        EXPECT_EQ(std::string(p.sym<const char *(*)(void)>("lcjelly_result_json")()).rfind(
                      "{\"authenticated\":true,\"token\":\"tokD\",", 0),
                  0u);
        EXPECT_EQ(dlclose(p.h), 0);
    }
}

// The strings of a thread that outlives the unloading stay with that thread
// (nobody may free another thread's texts while it might read them), so this
// case checks only that the thread exits cleanly; the leak check is off for it.
TEST(Dlopen, ThreadOutlivingTheUnloadExitsCleanly)
{
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Plugin p;
        p.h = dlopen(LCJELLY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(p.h, nullptr) << dlerror();
        std::mutex m;
        std::condition_variable cv;
        bool used = false, unloaded = false;
        std::thread t([&] {
            use(p);
            p.sym<const char *(*)(void)>("lcjelly_fake_last_url")();
            std::unique_lock<std::mutex> l(m);
            used = true;
            cv.notify_all();
            cv.wait(l, [&] { return unloaded; });
        });
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return used; });
        }
        EXPECT_EQ(dlclose(p.h), 0);
        {
            std::lock_guard<std::mutex> l(m);
            unloaded = true;
        }
        cv.notify_all();
        t.join();
    }
}

} // namespace
