// SPDX-License-Identifier: MIT
// Search and shelves through the plug-in over the libcurl transport against
// the stand-in's release profiles: the hits and their "in", the order the
// server ranks them in, a hit that streams, each shelf at the release's
// route (signed in, and with a user's token), and the API key's refusal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "korvane-http-curl.h"
#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "standin.h"
#include "yyjson.h"

namespace {

// Given to the server at its start and put into the settings by settings(true), so both sides hold
// the same key.
constexpr const char kKey[] = "Find-key-0123";

struct json {
    // Null when the text does not parse. The yyjson getters pass a null on, so a bad answer reads
    // as having no items instead of crashing the test.
    yyjson_doc *d;
    explicit json(const std::string &s) : d(yyjson_read(s.data(), s.size(), 0)) {}
    ~json() { yyjson_doc_free(d); }
    yyjson_val *root() const { return yyjson_doc_get_root(d); }
};

// A missing or non-string value comes back as "?" and a JSON null as "null", so either shows up in
// a failed comparison rather than as an empty name.
std::string text(yyjson_val *o, const char *k)
{
    yyjson_val *v = yyjson_obj_get(o, k);
    return yyjson_is_str(v) ? yyjson_get_str(v) : yyjson_is_null(v) ? "null" : "?";
}

class FindOnStandin : public ::testing::TestWithParam<const char *> {
protected:
    // Built with the fixture, before SetUp, so each test has its own server process running the
    // profile under test.
    test::standin srv{{"--profile", GetParam(), "--api-key", kKey, "--names"}};
    const korvane_http *h = nullptr;
    korvane_io io{};
    korvane_io_http_ctx ctx{};

    void SetUp() override
    {
        ASSERT_TRUE(srv.up());
        char *err = nullptr;
        h = korvane_http_curl_new(nullptr, &err);
        ASSERT_NE(h, nullptr) << (err ? err : "");
        ASSERT_EQ(korvane_io_over_http_init(&io, &ctx, h, nullptr), 0);
        // Tokens are dropped before and after each test, since one issued by an earlier server
        // process would mean nothing to this one.
        lcjelly_forget_tokens();
    }
    void TearDown() override
    {
        lcjelly_forget_tokens();
        korvane_http_curl_free(h);
    }
    // With key the settings hold an API key and no user; without it they hold a user name and
    // password to sign in with. The shelves test depends on that difference.
    std::string settings(bool key = false) const
    {
        return "{\"FullUrl\":\"" + srv.base() + "\"," +
               (key ? std::string("\"APIKey\":\"") + kKey + "\""
                    : std::string("\"UserName\":\"alice\",\"Password\":\"wonderland\"")) +
               ",\"DeviceId\":\"find-test\"}";
    }
    // The entries' names (and what each is in) of a successful answer.
    std::vector<std::string> run(int (*op)(const korvane_io *, const char *, const char *, char *, int),
                                 const std::string &s, const char *arg, std::string *in = nullptr,
                                 std::string *first = nullptr)
    {
        // Zero-filled, so an operation that writes nothing leaves an empty string: it does not
        // parse, the loop below runs no rounds and the caller compares against an empty list.
        std::vector<char> out(1 << 20);
        int rc = op(&io, s.c_str(), arg, out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(rc, 0) << lcjelly_last_error();
        json doc(out.data());
        std::vector<std::string> names;
        size_t i, max;
        yyjson_val *e;
        yyjson_arr_foreach(yyjson_obj_get(doc.root(), "items"), i, max, e)
        {
            names.push_back(text(e, "name"));
            // Appends, joining by position: two hits give "Series A,Series B". A caller that uses
            // one string for several searches has to clear it in between.
            if (in)
                *in += (i ? "," : "") + text(e, "in");
            // Wraps the first entry's id as a small JSON object, the form in which stream_url is
            // given a hit.
            if (first && i == 0)
                *first = "{\"id\":\"" + text(e, "id") + "\"}";
        }
        return names;
    }
};

TEST_P(FindOnStandin, SearchFindsWhatTheServerRanksWithWhatItBelongsTo)
{
    for (bool key : {false, true}) {
        SCOPED_TRACE(key ? "API key" : "sign-in");
        std::string in, hit;
        EXPECT_EQ(run(lcjelly_search, settings(key), R"({"text":"heat"})", &in, &hit),
                  (std::vector<std::string>{"Heat", "Heat"}));
        in.clear();
        // Two series each have an S02E01, so the names alone cannot tell the hits apart; the "in"
        // values checked next do. The limit of 2 cuts off later episodes.
        EXPECT_EQ(run(lcjelly_search, settings(key), R"({"text":"S02E0","kinds":["Episode"],"limit":2})", &in),
                  (std::vector<std::string>{"S02E01", "S02E01"}));
        EXPECT_EQ(in, "Series A,Series B");
        in.clear();
        EXPECT_EQ(run(lcjelly_search, settings(key), R"({"text":"01 TRACK","kinds":["Audio"]})", &in),
                  (std::vector<std::string>{"01 Track", "01 Track"}));
        EXPECT_EQ(in, "Album 1,Album 2");
        // Names beginning with the term before those holding it: not name
        // order, which would start at "Feature 00".
        EXPECT_EQ(run(lcjelly_search, settings(key), R"({"text":"u","kinds":["Movie"],"limit":3})"),
                  (std::vector<std::string>{"Up", "UP", "Feature 00"}));
        // A plain slash in the search text finds a name spelt with the division slash U+2215. The
        // literal is split because D and C are hex digits and would be read as part of the \x95
        // escape.
        EXPECT_EQ(run(lcjelly_search, settings(key), R"({"text":"ac/dc"})"),
                  std::vector<std::string>{"AC\xe2\x88\x95" "DC: Live"});
        // A hit is an entry like a listed one.
        std::vector<char> out(1 << 16);
        // hit was filled by the first search of this round, for "heat", so its id comes from this
        // server and these settings.
        EXPECT_EQ(lcrch_get()->stream_url(&io, settings(key).c_str(), hit.c_str(), out.data(),
                                          static_cast<int>(out.size())),
                  0)
            << lcjelly_last_error();
    }
}

TEST_P(FindOnStandin, EachShelfAtTheReleasesRoute)
{
    // The vectors compare in order, so each check covers the sequence of a shelf as well as what
    // is on it.
    EXPECT_EQ(run(lcjelly_shelf, settings(), "resume"),
              (std::vector<std::string>{"Feature 07", "S01E03", "Feature 21"}));
    EXPECT_EQ(run(lcjelly_shelf, settings(), "next_up"), (std::vector<std::string>{"S01E03", "S02E01"}));
    EXPECT_EQ(run(lcjelly_shelf, settings(), "latest"),
              (std::vector<std::string>{"Feature 29", "Feature 28", "Album 2", "S02E05", "Feature 27"}));
    // A user's token kept by the host, as lcjelly_sign_in gives it.
    std::vector<char> signed_in(1 << 12);
    ASSERT_EQ(lcjelly_sign_in(&io, settings().c_str(), signed_in.data(), static_cast<int>(signed_in.size())), 0)
        << lcjelly_last_error();
    json who(signed_in.data());
    // The user's token travels in the same APIKey field as a server key. The UserId beside it is
    // what names the user, and next_up must then match the signed-in answer above.
    const std::string token = "{\"FullUrl\":\"" + srv.base() + "\",\"APIKey\":\"" + text(who.root(), "token") +
                              "\",\"UserId\":\"" + text(who.root(), "user_id") + "\",\"DeviceId\":\"find-test\"}";
    EXPECT_EQ(run(lcjelly_shelf, token, "next_up"), (std::vector<std::string>{"S01E03", "S02E01"}));
    char out[512];
    // With a bare API key there is no user whose shelf could be read, so the call gives its own
    // error code and a message naming the remedy.
    EXPECT_EQ(lcjelly_shelf(&io, settings(true).c_str(), "resume", out, sizeof out), LCRCH_E_NOTSUPPORTED);
    EXPECT_STREQ(lcjelly_last_error(), "shelves belong to a user: sign in (lcjelly login)");
}

INSTANTIATE_TEST_SUITE_P(Profiles, FindOnStandin,
                         ::testing::Values("default", "10.8", "10.10", "10.11", "12.0", "emby"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "10.8" becomes "p10_8".
                             std::string n = std::string("p") + p.param;
                             for (auto &c : n)
                                 if (c == '.')
                                     c = '_';
                             return n;
                         });

} // namespace
