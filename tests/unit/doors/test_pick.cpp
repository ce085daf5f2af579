// SPDX-License-Identifier: MIT
// The table an exported operation runs on: the host's io for that call, or
// a copy of the installed one taken as the call starts, so that neither an
// explicit table nor an installation while the call runs is mixed up with
// another call's.
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "flat.h"

namespace {

using namespace test;

bool same(const korvane_io *a, const korvane_io *b)
{
    return a->ctx == b->ctx && a->http_get == b->http_get && a->http_post == b->http_post &&
           a->free_buf == b->free_buf;
}

class PickTest : public ClientTest {
protected:
    ScriptServer other;

    void SetUp() override
    {
        ClientTest::SetUp();
        serve_login("tokA");
        srv.on("GET", url("/UserViews"), 200, page_json({{hex_id(1), "Mine", true}}));
        other.on("POST", url("/Users/AuthenticateByName"), 200, auth_answer("tokB"));
        other.on("GET", url("/UserViews"), 200, page_json({{hex_id(9), "Other", true}}));
        lcjelly_set_io(nullptr);
    }
    void TearDown() override
    {
        lcjelly_set_io(nullptr);
        ClientTest::TearDown();
    }
    // The listing of the top level on the table the run was given.
    static auto list_on(const std::string &s)
    {
        return [&s](const korvane_io *t, char *o, int c) { return h_list(t, s.c_str(), nullptr, o, c); };
    }
};

TEST_F(PickTest, TheTableOfEachCase)
{
    korvane_io mine = *srv.io();
    struct Case {
        const char *what;
        const korvane_io *installed; // NULL: none
        bool fake;                   // lcjelly_use_fake instead
        const korvane_io *io;        // the operation's argument
        const korvane_io *want;      // NULL: no table
        bool copied;
    } cases[] = {
        {"NULL, nothing installed", nullptr, false, nullptr, nullptr, false},
        {"NULL, a table installed", other.io(), false, nullptr, other.io(), true},
        {"NULL, the scripted table", nullptr, true, nullptr, lcjelly_io_fake(), true},
        {"explicit, nothing installed", nullptr, false, &mine, &mine, false},
        {"explicit over an installed one", other.io(), false, &mine, &mine, false},
        {"explicit over the scripted table", nullptr, true, &mine, &mine, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.fake ? lcjelly_use_fake() : lcjelly_set_io(c.installed), 0);
        korvane_io copy{};
        const korvane_io *got = lcjelly_io_pick(c.io, &copy);
        if (!c.want) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(same(got, c.want));
        // An explicit table is used as it is; the installed one through the call's copy.
        EXPECT_EQ(got, c.copied ? &copy : c.io);
        if (!c.copied) {
            EXPECT_EQ(copy.ctx, nullptr);
        }
    }
}

TEST_F(PickTest, AnInstallationWhileACallRunsDoesNotReachIt)
{
    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    const korvane_io *seen = nullptr;
    char out[256];
    int rc = lcjelly_flat(nullptr, out, sizeof out, [&](const korvane_io *t, char *, int) {
        seen = t;
        EXPECT_EQ(lcjelly_set_io(other.io()), 0);
        EXPECT_TRUE(same(t, srv.io()));
        korvane_io next{};
        EXPECT_TRUE(same(lcjelly_io_pick(nullptr, &next), other.io()));
        EXPECT_EQ(lcjelly_set_io(nullptr), 0);
        EXPECT_TRUE(same(t, srv.io()));
        return LCRCH_OK;
    });
    EXPECT_EQ(rc, LCRCH_OK);
    EXPECT_NE(seen, srv.io()); // the call's copy, not the installation's record

    // A whole operation: installed midway, the rest of it still runs on its table.
    const std::string s = user_settings();
    ASSERT_EQ(lcjelly_set_io(srv.io()), 0);
    std::vector<char> buf(1 << 16);
    rc = lcjelly_flat(nullptr, buf.data(), static_cast<int>(buf.size()),
                      [&](const korvane_io *t, char *o, int c) {
                          lcjelly_set_io(other.io());
                          return list_on(s)(t, o, c);
                      });
    ASSERT_EQ(rc, LCRCH_OK);
    EXPECT_NE(strstr(buf.data(), "\"Mine\""), nullptr);
    EXPECT_EQ(other.count("GET", url("/UserViews")), 0);
    // The next call picks the new installation up.
    ASSERT_EQ(lcjelly_list(s.c_str(), nullptr, buf.data(), static_cast<int>(buf.size())), 0);
    EXPECT_NE(strstr(buf.data(), "\"Other\""), nullptr);
}

TEST_F(PickTest, AnExplicitTableRunsTheOperationWithTheFlatBufferRule)
{
    const std::string s = user_settings();
    std::vector<char> buf(1 << 16);
    const int cap = static_cast<int>(buf.size());

    // No table anywhere: the frame's "no transport", settings checked first.
    EXPECT_EQ(lcjelly_flat(nullptr, buf.data(), cap, list_on(s)), LCRCH_E_NETWORK);
    EXPECT_STREQ(buf.data(), "{\"error\":\"no transport\"}");
    const std::string bad = "{}";
    EXPECT_EQ(lcjelly_flat(srv.io(), buf.data(), cap, list_on(bad)), LCRCH_E_CONFIG);

    // The host's table wins over the installed one, for that call alone.
    ASSERT_EQ(lcjelly_set_io(other.io()), 0);
    ASSERT_EQ(lcjelly_flat(srv.io(), buf.data(), cap, list_on(s)), LCRCH_OK);
    EXPECT_NE(strstr(buf.data(), "\"Mine\""), nullptr);
    ASSERT_EQ(lcjelly_flat(nullptr, buf.data(), cap, list_on(s)), LCRCH_OK);
    EXPECT_NE(strstr(buf.data(), "\"Other\""), nullptr);

    // Without a buffer, the success waits in the thread's result.
    EXPECT_EQ(lcjelly_flat(srv.io(), nullptr, 0, list_on(s)), LCRCH_OK);
    EXPECT_STREQ(lcjelly_last_error(), "");
    EXPECT_NE(strstr(lcjelly_result_json(), "\"Mine\""), nullptr);
    char small[4] = "xy";
    EXPECT_EQ(lcjelly_flat(srv.io(), small, sizeof small, list_on(s)), LCRCH_E_BUFFER);
    EXPECT_STREQ(small, "");
}

} // namespace
