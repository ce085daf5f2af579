// SPDX-License-Identifier: MIT
// URL redaction grammar and message scrubbing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "lcjelly_request.h"

namespace {

std::string redacted(const char *url, size_t n = 4096)
{
    std::string out(n, '\x55');
    lcjelly_redact_into(url, out.data(), n);
    return std::string(out.c_str());
}

TEST(Redact, Grammar)
{
    struct {
        const char *in, *out;
    } const cases[] = {
        {"", ""},
        {"http://host/x", "http://host/x"},
        {"http://user:pw@host:8096/p?q=1", "http://host:8096/p?q=1"},
        {"https://a@b@host/p", "https://host/p"},
        {"http://host/p@q?r=@", "http://host/p@q?r=@"},
        {"no-scheme user@host", "no-scheme user@host"},
        {"1http://u@h", "1http://u@h"},
        {"/path?x=http://u@h", "/path?x=http://u@h"},
        {"http://h/?api_key=SECRET&Limit=5#top", "http://h/?api_key=***&Limit=5#top"},
        {"http://h/?API_KEY=SECRET", "http://h/?API_KEY=***"},
        {"http://h/?a=1&pw=&b=2", "http://h/?a=1&pw=***&b=2"},
        {"http://h/?password", "http://h/?password"},
        {"http://h/?apikeys=v&token=t", "http://h/?apikeys=v&token=t"},
        {"http://h/?x-emby-token=T#frag&x=1", "http://h/?x-emby-token=***#frag&x=1"},
        {"http://h/?accesstoken=a?b&c=d", "http://h/?accesstoken=***&c=d"},
        {"/x?accesstoken=abc", "/x?accesstoken=***"},
        {"http://h/?q=my_api_key=v", "http://h/?q=my_api_key=v"},
        {"http://h/p&apikey=k/rest", "http://h/p&apikey=***"},
        {"http://h/#f&Password=pp&z", "http://h/#f&Password=***&z"},
        {"http://h/??pw=x", "http://h/??pw=***"},
        {"http://h/?pw=a&pw=b", "http://h/?pw=***&pw=***"},
        {"s+.-9://u@h?ApiKey=1", "s+.-9://h?ApiKey=***"},
        // The stream address as the library hands it out.
        {"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=t%2Bk&ApiKey=t%2Bk",
         "http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=***&ApiKey=***"},
        {"http://u@h?pw=1", "http://h?pw=***"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redacted(c.in), c.out);
    }
}

TEST(Redact, OutputAreaRules)
{
    char area[4] = {'x', 'y', 'z', 'w'};
    lcjelly_redact_into("http://h", area, 0);
    EXPECT_EQ(memcmp(area, "xyzw", 4), 0);
    lcjelly_redact_into(nullptr, area, sizeof area);
    EXPECT_STREQ(area, "");
    EXPECT_EQ(redacted("http://host/abcdef", 10), "http://ho");
    // Cutting never exposes a masked value.
    std::string long_url = "http://h/" + std::string(600, 'a') + "?api_key=SECRET";
    EXPECT_EQ(redacted(long_url.c_str(), 512).size(), 511u);
}

// Quoted URLs end up in JSON error objects: a cut never splits a UTF-8
// sequence, and one that ends right at the cut is kept.
TEST(Redact, CutKeepsUtf8Whole)
{
    struct {
        const char *in;
        size_t n;
        const char *out;
    } const cases[] = {
        {"http://h/\xC3\xBC", 11, "http://h/"},             // 2-byte, 1 of 2 kept
        {"http://h/\xC3\xBC", 12, "http://h/\xC3\xBC"},     // fits exactly
        {"http://h/\xE2\x88\x95x", 12, "http://h/"},         // 3-byte, 2 of 3 kept
        {"http://h/\xE2\x88\x95x", 13, "http://h/\xE2\x88\x95"},
        {"http://h/\xF0\x9F\x8E\xACx", 13, "http://h/"},    // 4-byte, 3 of 4 kept
        {"http://h/\xF0\x9F\x8E\xACx", 14, "http://h/\xF0\x9F\x8E\xAC"},
        {"http://h/ab", 10, "http://h/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(redacted(c.in, c.n), c.out);
    }
}

TEST(Redact, ExportedReturnsPerThreadScratch)
{
    EXPECT_STREQ(lcjelly_redact(nullptr), "");
    const char *a = lcjelly_redact("http://u:p@h/?pw=1");
    EXPECT_STREQ(a, "http://h/?pw=***");
    // The whole result always fits: many short secret parameters.
    std::string many = "http://h/?";
    for (int i = 0; i < 200; i++)
        many += "pw=&";
    std::string want = "http://h/?";
    for (int i = 0; i < 200; i++)
        want += "pw=***&";
    EXPECT_EQ(std::string(lcjelly_redact(many.c_str())), want);
}

struct Scrub {
    std::string text;
    Scrub(const char *s, const lcjelly_cfg *c, const char *token) : text(s)
    {
        lcjelly_scrub(text.data(), c, token);
        text.resize(strlen(text.c_str()));
    }
};

TEST(Scrub, MasksSecretsOfFourBytesOrMore)
{
    char pw[] = "hunter2", key[] = "k3y!", dev[] = "dev-1234", user[] = "alice", base[] = "http://h";
    lcjelly_cfg c{};
    c.password = pw;
    c.apikey = key;
    c.device = dev;
    c.user = user;
    c.base = base;
    EXPECT_EQ(Scrub("pw hunter2 and hunter2, token TOKENX", &c, "TOKENX").text,
              "pw *** and ***, token ***");
    EXPECT_EQ(Scrub("alice at http://h with k3y! on dev-1234", &c, nullptr).text,
              "alice at http://h with *** on ***");
    char shortpw[] = "abc";
    c.password = shortpw;
    EXPECT_EQ(Scrub("abc stays", &c, "xyz").text, "abc stays");
    // An API key equal to the password is already gone when its turn comes.
    char same[] = "samesame";
    c.password = same;
    c.apikey = same;
    EXPECT_EQ(Scrub("x samesame y", &c, nullptr).text, "x *** y");
    // A replacement that forms a new occurrence is masked too.
    EXPECT_EQ(Scrub("aa***b", nullptr, "a***").text, "***b");
    EXPECT_EQ(Scrub("nothing", nullptr, nullptr).text, "nothing");
    // Masking a later secret can form an earlier one; it is masked as well.
    char formed[] = "x***y", key4[] = "KEYS";
    c.password = formed;
    c.apikey = key4;
    EXPECT_EQ(Scrub("say xKEYSy", &c, nullptr).text, "say ***");
    char dev4[] = "efgh", key2[] = "e=**";
    c.password = shortpw;
    c.apikey = key2;
    c.device = dev4;
    EXPECT_EQ(Scrub("x-e=efgh#", &c, nullptr).text, "x-****#");
    lcjelly_scrub(nullptr, &c, "token");
}

} // namespace
