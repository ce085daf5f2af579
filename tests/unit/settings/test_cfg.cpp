// SPDX-License-Identifier: MIT
// Settings parsing: every check in its order, address normalisation, the
// second address form, credentials and the default device id.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "lcjelly_settings.h"

namespace {

// Runs the parser once, in its constructor, and keeps the return code, the message and the filled
// record together for the checks. The destructor hands the record to lcjelly_cfg_free after
// rejections as well as successes. Keep each one as a plain local: an implicit copy would carry
// the same pointers and free them a second time.
struct Parsed {
    lcjelly_cfg c{};
    // Zeroed so that streaming msg into a failed assertion prints an empty string when the parser
    // wrote nothing.
    char msg[768] = {0};
    int rc;
    // With creds at 1 the parser demands an APIKey or a UserName. Tests about addresses pass 0, so
    // their rows need not carry credentials.
    Parsed(const char *json, int creds = 1) { rc = lcjelly_cfg_parse(json, creds, &c, msg, sizeof msg); }
    ~Parsed() { lcjelly_cfg_free(&c); }
};

// Checks what a rejection must leave behind: no string at all, even where an earlier value, such
// as a good address before a bad DeviceId, had already been accepted. A new string field in the
// record belongs in this list too, or a leftover in it would go unnoticed.
bool empty_record(const lcjelly_cfg &c)
{
    return !c.base && !c.user && !c.password && !c.apikey && !c.id && !c.device && !c.user_id;
}

// The settings are a std::string because some rows are joined at run time, such as the DeviceId of
// 65 characters.
struct Reject {
    std::string json;
    const char *msg;
};

TEST(Settings, EveryRejectionHasItsMessage)
{
    const std::string big_ok = R"({"FullUrl":"h","UserName":"u","pad":")";
    // Rows about one check carry valid values for the checks before it, since the first failure
    // decides the message. Ports show two separate rules: 123456 has six digits and is "invalid",
    // while 65536 and 99999 have five and are "out of range". An empty FullUrl is an error of its
    // own and does not fall through to the ServerUrl beside it.
    const Reject cases[] = {
        {R"([1,2])", "settings are not a JSON object"},
        {"42", "settings are not a JSON object"},
        {"{", "settings are not a JSON object"},
        {R"({"FullUrl":"h",})", "settings are not a JSON object"},
        {R"({/*c*/"FullUrl":"h"})", "settings are not a JSON object"},
        {"", "settings are not a JSON object"},
        {R"({"RuntimeType":"jellyfin","FullUrl":"h","UserName":"u"})", "RuntimeType is not JELLYFIN"},
        {R"({"RuntimeType":"EMBY","FullUrl":"h","UserName":"u"})", "RuntimeType is not JELLYFIN"},
        {R"({})", "FullUrl (or ServerUrl / HostName) is required"},
        {R"({"ServerPort":8096,"UserName":"u"})", "FullUrl (or ServerUrl / HostName) is required"},
        {R"({"FullUrl":"","ServerUrl":"http://ok"})", "FullUrl has no host"},
        {R"({"FullUrl":"   "})", "FullUrl has no host"},
        {R"({"FullUrl":"http://a b"})", "FullUrl contains a space or a control character"},
        {R"({"FullUrl":"http://a\u0001b"})", "FullUrl contains a space or a control character"},
        {R"({"FullUrl":"http://a<b"})", "FullUrl contains a space or a control character"},
        {R"({"FullUrl":"http://a\\b"})", "FullUrl contains a space or a control character"},
        {R"({"FullUrl":"http://a\"b"})", "FullUrl contains a space or a control character"},
        {R"({"FullUrl":"ftp://host"})", "FullUrl scheme is not http or https"},
        {R"({"FullUrl":"host/x://y"})", "FullUrl scheme is not http or https"},
        {R"({"FullUrl":"http://"})", "FullUrl has no host"},
        {R"({"FullUrl":"http://:80"})", "FullUrl has no host"},
        {R"({"FullUrl":"http://user@/x"})", "FullUrl has no host"},
        {R"({"FullUrl":"http://[::1"})", "FullUrl has an unterminated IPv6 literal"},
        {R"({"FullUrl":"http://[::1]x"})", "FullUrl host is malformed"},
        {R"({"FullUrl":"http://ho!st"})", "FullUrl host contains an invalid character"},
        {R"({"FullUrl":"http://host:"})", "FullUrl port is invalid"},
        {R"({"FullUrl":"http://host:123456"})", "FullUrl port is invalid"},
        {R"({"FullUrl":"http://host:8a"})", "FullUrl port is invalid"},
        {R"({"FullUrl":"http://host:1:2"})", "FullUrl port is invalid"},
        {R"({"FullUrl":"http://host:0"})", "FullUrl port is out of range"},
        {R"({"FullUrl":"http://host:65536"})", "FullUrl port is out of range"},
        {R"({"FullUrl":"http://host/a?b=1"})", "FullUrl must not carry a query or a fragment"},
        {R"({"FullUrl":"http://host?b"})", "FullUrl must not carry a query or a fragment"},
        {R"({"FullUrl":"http://host#top"})", "FullUrl must not carry a query or a fragment"},
        {R"({"FullUrl":"http://host/a@b"})", "FullUrl path must not contain '@'"},
        {R"({"HostName":"h","ServerPort":""})", "FullUrl port is invalid"},
        {R"({"HostName":"h","ServerPort":"99999"})", "FullUrl port is out of range"},
        {R"({"HostName":"h","ServerPort":"x1"})", "FullUrl port is invalid"},
        {R"({"FullUrl":"h","UserName":"u","DeviceId":")" + std::string(65, 'd') + "\"}",
         "DeviceId is longer than 64 bytes"},
        {R"({"FullUrl":"h","UserName":"u","DeviceId":"a,b"})", "DeviceId carries a forbidden byte"},
        {R"({"FullUrl":"h","UserName":"u","DeviceId":"a\"b"})", "DeviceId carries a forbidden byte"},
        {R"({"FullUrl":"h","UserName":"u","DeviceId":"a\\b"})", "DeviceId carries a forbidden byte"},
        {R"({"FullUrl":"h","UserName":"u","DeviceId":"a\tb"})", "DeviceId carries a forbidden byte"},
        {R"({"FullUrl":"h","UserName":"u","DeviceId":"a\u007fb"})", "DeviceId carries a forbidden byte"},
        {R"({"FullUrl":"h","APIKey":"ab\r\nX-Evil: 1"})", "APIKey carries a forbidden byte"},
        {R"({"FullUrl":"h","APIKey":"ab\"c"})", "APIKey carries a forbidden byte"},
        {R"({"FullUrl":"h","APIKey":"ab,Token=x"})", "APIKey carries a forbidden byte"},
        {R"({"FullUrl":"h","APIKey":"ab\\c"})", "APIKey carries a forbidden byte"},
        {R"({"FullUrl":"h"})", "APIKey or UserName is required"},
        {R"({"FullUrl":"h","Password":"p"})", "APIKey or UserName is required"},
    };
    // Each row checks the code, the exact text and the emptied record, so a reworded message fails
    // here as well as a changed rule.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        Parsed p(c.json.c_str());
        EXPECT_EQ(p.rc, LCRCH_E_CONFIG);
        EXPECT_STREQ(p.msg, c.msg);
        EXPECT_TRUE(empty_record(p.c));
    }
    // Kept out of the table because a std::string cannot be built from a null pointer.
    Parsed null_settings(nullptr);
    EXPECT_EQ(null_settings.rc, LCRCH_E_CONFIG);
    EXPECT_STREQ(null_settings.msg, "settings are NULL");
}

TEST(Settings, ChecksRunInOrder)
{
    // A bad DeviceId wins over missing credentials, a bad address over a bad DeviceId,
    // the runtime type over the address.
    Parsed a(R"({"FullUrl":"h","DeviceId":"a,b"})");
    // These settings also lack credentials, so this message proves that the DeviceId is looked at
    // before that requirement.
    EXPECT_STREQ(a.msg, "DeviceId carries a forbidden byte");
    Parsed b(R"({"FullUrl":"ftp://h","DeviceId":"a,b"})");
    EXPECT_STREQ(b.msg, "FullUrl scheme is not http or https");
    Parsed c(R"({"RuntimeType":"X","FullUrl":"ftp://h"})");
    EXPECT_STREQ(c.msg, "RuntimeType is not JELLYFIN");
    // Both values are bad here: the comma in the APIKey and the quote in the DeviceId are each
    // refused on their own, and the DeviceId is reported.
    Parsed d(R"({"FullUrl":"h","APIKey":"a,b","DeviceId":"x\"y"})");
    EXPECT_STREQ(d.msg, "DeviceId carries a forbidden byte");
}

// Pins both sides of the limit with otherwise valid settings, so that size alone decides the
// result.
TEST(Settings, SizeLimitIsExactlyOneMiB)
{
    const std::string head = R"({"FullUrl":"h","UserName":"u","pad":")";
    const std::string tail = "\"}";
    // The head is 37 bytes and the tail 2, so 1048537 filler characters bring the text to exactly
    // 1048576 bytes.
    std::string ok = head + std::string(1048576 - head.size() - tail.size(), 'p') + tail;
    ASSERT_EQ(ok.size(), 1048576u);
    Parsed p(ok.c_str());
    EXPECT_EQ(p.rc, 0) << p.msg;

    // One filler character more gives 1048577 bytes, the smallest size that is refused.
    std::string over = head + std::string(1048577 - head.size() - tail.size(), 'p') + tail;
    Parsed q(over.c_str());
    EXPECT_EQ(q.rc, LCRCH_E_CONFIG);
    EXPECT_STREQ(q.msg, "settings are larger than 1 MiB");
    // The size check comes before JSON reading.
    std::string junk(1048577, '[');
    // A run of opening brackets is no JSON object, so if reading came first the message would be
    // the one about the object.
    Parsed r(junk.c_str());
    EXPECT_STREQ(r.msg, "settings are larger than 1 MiB");
}

// Settings text and the normalised address expected from it.
struct Addr {
    const char *json;
    const char *base;
};

TEST(Settings, AddressForms)
{
    const Addr cases[] = {
        {R"({"FullUrl":" HTTPS://someone@Host:8920/jf/ "})", "https://Host:8920/jf"},
        {R"({"FullUrl":"10.0.0.5"})", "http://10.0.0.5"},
        {R"({"FullUrl":"http://host"})", "http://host"},
        {R"({"FullUrl":"http://user:pw@a@host/p"})", "http://host/p"},
        {R"({"FullUrl":"http://user@host/path//"})", "http://host/path"},
        {R"({"FullUrl":"http://host///"})", "http://host"},
        {R"({"FullUrl":"http://host:08096"})", "http://host:08096"},
        {R"({"FullUrl":"http://host:65535"})", "http://host:65535"},
        {R"({"FullUrl":"http://[::1]:80"})", "http://[::1]:80"},
        {R"({"FullUrl":"http://[fe80::1%25eth0]"})", "http://[fe80::1%25eth0]"},
        {R"({"FullUrl":"http://h\u00e9st.example/m\u00fc"})", "http://h\xc3\xa9st.example/m\xc3\xbc"},
        {R"({"FullUrl":"http://host","ServerPort":"1","UseHttps":true})", "http://host"},
        {R"({"FullUrl":"http://a","ServerUrl":"http://b"})", "http://a"},
        {R"({"HostName":"10.0.0.5"})", "http://10.0.0.5:8096"},
        {R"({"HostName":" host "})", "http://host:8096"},
        {R"({"HostName":"host"})", "http://host:8096"},
        {R"({"ServerUrl":"host:8920"})", "http://host:8920"},
        {R"({"ServerUrl":"host:8920","ServerPort":"8096"})", "http://host:8096"},
        {R"({"ServerUrl":"host:8920/base/","ServerPort":8097})", "http://host:8097/base"},
        {R"({"ServerUrl":"host/base","ServerPort":" 81 "})", "http://host:81/base"},
        {R"({"ServerUrl":"https://[::1]:8920/","ServerPort":"9000"})", "https://[::1]:9000"},
        {R"({"ServerUrl":"[::1]"})", "http://[::1]:8096"},
        {R"({"ServerUrl":"a","HostName":"b"})", "http://a:8096"},
        {R"({"ServerUrl":null,"HostName":"b"})", "http://b:8096"},
        {R"({"ServerUrl":"https://x","UseHttps":false})", "https://x:8096"},
        {R"({"ServerUrl":"http://x","UseHttps":true})", "http://x:8096"},
        {R"({"HostName":"x","ServerPort":8096.0})", "http://x:8096"},
        {R"({"HostName":"x","ServerPort":9000})", "http://x:9000"},
        {R"({"HostName":12})", "http://12:8096"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // These rows hold addresses without credentials, hence the 0.
        Parsed p(c.json, 0);
        // A failed ASSERT leaves the test function, so the rows after it are not tried in that
        // run.
        ASSERT_EQ(p.rc, 0) << p.msg;
        EXPECT_STREQ(p.c.base, c.base);
    }
}

// Pins the exact spellings that count as true. Strings are compared without trimming, so " true"
// is false, and just three letter cases of the word pass, so "tRue" is false. The number 1 passes
// but 1.0 does not.
TEST(Settings, UseHttpsTruthiness)
{
    struct {
        // Pasted into the JSON as it stands, so a row that means a string brings its own quotes.
        const char *value;
        bool https;
    } const cases[] = {{"true", true},      {"\"true\"", true},  {"\"True\"", true},
                       {"\"TRUE\"", true},  {"\"1\"", true},     {"1", true},
                       {"\"yes\"", false},  {"\" true\"", false}, {"false", false},
                       {"0", false},        {"1.0", false},      {"null", false},
                       {"\"tRue\"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        std::string json = std::string(R"({"HostName":"h","UseHttps":)") + c.value + "}";
        Parsed p(json.c_str(), 0);
        ASSERT_EQ(p.rc, 0) << p.msg;
        // The default port stays 8096 for https too; the flag changes nothing but the scheme.
        EXPECT_STREQ(p.c.base, c.https ? "https://h:8096" : "http://h:8096");
    }
}

TEST(Settings, CredentialsAndTrimming)
{
    // The \n and \t sit in a raw string, so they reach the parser as JSON escapes and become real
    // control characters, which trimming removes. The password alone keeps its blanks, since they
    // may be part of it.
    Parsed p(R"({"FullUrl":"h","UserName":"  bob \n","Password":"  s p  ","APIKey":" k1 ","ID":"\tsid "})");
    ASSERT_EQ(p.rc, 0) << p.msg;
    EXPECT_STREQ(p.c.user, "bob");
    EXPECT_STREQ(p.c.password, "  s p  ");
    EXPECT_STREQ(p.c.apikey, "k1");
    EXPECT_STREQ(p.c.id, "sid");

    // A missing Password is stored as an empty string, while a missing APIKey or ID stays null.
    // Callers can therefore tell "no key" from "empty key".
    Parsed none(R"({"FullUrl":"h","UserName":""})");
    ASSERT_EQ(none.rc, 0) << none.msg; // an empty UserName counts as present
    EXPECT_STREQ(none.c.user, "");
    EXPECT_STREQ(none.c.password, "");
    EXPECT_EQ(none.c.apikey, nullptr);
    EXPECT_EQ(none.c.id, nullptr);

    // Presence is what satisfies the credential check: a key of blanks is trimmed to an empty
    // string and still accepted.
    Parsed empty_key(R"({"FullUrl":"h","APIKey":"  "})");
    ASSERT_EQ(empty_key.rc, 0) << empty_key.msg;
    EXPECT_STREQ(empty_key.c.apikey, "");

    // Numbers and booleans are stored as their JSON text instead of being refused.
    Parsed numbers(R"({"FullUrl":"h","UserName":123,"Password":false,"ID":-5})");
    ASSERT_EQ(numbers.rc, 0) << numbers.msg;
    EXPECT_STREQ(numbers.c.user, "123");
    EXPECT_STREQ(numbers.c.password, "false");
    EXPECT_STREQ(numbers.c.id, "-5");

    // With a repeated key the first value is kept.
    Parsed first_wins(R"({"FullUrl":"h","UserName":"a","UserName":"b"})");
    EXPECT_STREQ(first_wins.c.user, "a");

    // The same settings are refused in the rejection table, where creds is 1.
    Parsed no_creds(R"({"FullUrl":"h"})", 0);
    EXPECT_EQ(no_creds.rc, 0) << no_creds.msg;

    // An array is treated as if the key were absent, so the failure is about missing credentials
    // and not about a type.
    Parsed wrong_type(R"({"FullUrl":"h","UserName":["u"]})");
    EXPECT_STREQ(wrong_type.msg, "APIKey or UserName is required");

    Parsed hex_key(R"({"FullUrl":"h","APIKey":"0123456789abcdef0123456789ABCDEF"})");
    EXPECT_EQ(hex_key.rc, 0) << hex_key.msg;
    // Inner spaces and bytes above ASCII are allowed in a key; the bytes refused in the rejection
    // table are quotes, commas, backslashes and line breaks.
    Parsed high_key(R"({"FullUrl":"h","APIKey":"k\u00e9y with space"})");
    EXPECT_EQ(high_key.rc, 0) << high_key.msg;
}

// "UserId" makes the APIKey a user's token; it is checked after "DeviceId"
// in both credential modes, and only with an APIKey.
TEST(Settings, UserIdNeedsAnApiKeyAndAnId)
{
    // 32 hex digits. The table stores pointers into this string, so it must outlive the rows.
    const std::string uid = "0123456789abcdef0123456789abcdef";
    struct {
        std::string json;
        const char *msg;     // nullptr: accepted
        const char *user_id; // as stored when accepted
    } const cases[] = {
        {R"({"FullUrl":"h","APIKey":"k"})", nullptr, nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":")" + uid + "\"}", nullptr, uid.c_str()},
        {R"({"FullUrl":"h","APIKey":"k","UserId":" )" + uid + " \"}", nullptr, uid.c_str()},
        {R"({"FullUrl":"h","APIKey":"k","UserId":"01234567-89AB-cdef-0123-456789abcdef"})", nullptr,
         "01234567-89AB-cdef-0123-456789abcdef"},
        {R"({"FullUrl":"h","APIKey":"k","UserId":42})", nullptr, "42"},
        {R"({"FullUrl":"h","APIKey":"k","UserId":null})", nullptr, nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":[")" + uid + "\"]}", nullptr, nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserName":"u","Password":"p","UserId":")" + uid + "\"}",
         nullptr, uid.c_str()},
        {R"({"FullUrl":"h","UserName":"u","UserId":")" + uid + "\"}", "UserId needs APIKey", nullptr},
        {R"({"FullUrl":"h","UserId":")" + uid + "\"}", "UserId needs APIKey", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":""})", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":"  "})", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":"alice"})", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":")" + uid + "0\"}", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":"../Users/x"})", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":"12\u0000"})", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":true})", "UserId is not a valid id", nullptr},
        // A bad value is reported before a missing key; a bad DeviceId first.
        {R"({"FullUrl":"h","UserId":"x"})", "UserId is not a valid id", nullptr},
        {R"({"FullUrl":"h","APIKey":"k","UserId":"x","DeviceId":"a,b"})", "DeviceId carries a forbidden byte",
         nullptr},
        {R"({"FullUrl":"h","UserId":")" + uid + R"(","DeviceId":"a,b"})", "DeviceId carries a forbidden byte",
         nullptr},
        {R"({"FullUrl":"h","APIKey":"k\"","UserId":"x"})", "APIKey carries a forbidden byte", nullptr},
        // Every other key is still ignored, whatever its case.
        {R"({"FullUrl":"h","APIKey":"k","userid":"x","UserID":"y"})", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // Both modes must give the same outcome, so accepted rows all carry an APIKey, and the
        // UserId and DeviceId errors must appear even where credentials are optional.
        for (int creds : {1, 0}) {
            SCOPED_TRACE(c.json + (creds ? " (credentials required)" : " (settings only)"));
            Parsed p(c.json.c_str(), creds);
            if (!c.msg) {
                ASSERT_EQ(p.rc, 0) << p.msg;
                // A null user_id means that nothing may be stored, which is checked as strictly as
                // a stored value.
                if (c.user_id)
                    EXPECT_STREQ(p.c.user_id, c.user_id);
                else
                    EXPECT_EQ(p.c.user_id, nullptr);
            } else {
                EXPECT_EQ(p.rc, LCRCH_E_CONFIG);
                EXPECT_STREQ(p.msg, c.msg);
                // The APIKey and the address may have been good in these rows, yet nothing of them
                // may remain.
                EXPECT_TRUE(empty_record(p.c));
            }
        }
    }
}

// An empty RuntimeType passes like a missing one. Any other text must match exactly, without
// trimming, so one leading blank is enough to be refused.
TEST(Settings, RuntimeTypeChecks)
{
    Parsed empty(R"({"RuntimeType":"","FullUrl":"h","UserName":"u"})");
    EXPECT_EQ(empty.rc, 0);
    Parsed exact(R"({"RuntimeType":"JELLYFIN","FullUrl":"h","UserName":"u"})");
    EXPECT_EQ(exact.rc, 0);
    Parsed padded(R"({"RuntimeType":" JELLYFIN","FullUrl":"h","UserName":"u"})");
    EXPECT_STREQ(padded.msg, "RuntimeType is not JELLYFIN");
}

TEST(Settings, DeviceIdRules)
{
    // 64 bytes is the longest accepted id; the rejection table holds the row with 65.
    std::string d64 = std::string(R"({"FullUrl":"h","UserName":"u","DeviceId":")") + std::string(64, 'd') + "\"}";
    Parsed ok64(d64.c_str());
    ASSERT_EQ(ok64.rc, 0) << ok64.msg;
    EXPECT_EQ(strlen(ok64.c.device), 64u);

    // The é takes two bytes in UTF-8. Bytes above 0x7f pass, while 0x7f itself is among the
    // forbidden ones.
    Parsed high(R"({"FullUrl":"h","UserName":"u","DeviceId":" d\u00e9v "})");
    ASSERT_EQ(high.rc, 0) << high.msg;
    EXPECT_STREQ(high.c.device, " d\xc3\xa9v "); // not trimmed

    // An empty DeviceId selects the default id, just as leaving the key out does.
    Parsed empty(R"({"FullUrl":"h","UserName":"u","DeviceId":""})");
    ASSERT_EQ(empty.rc, 0);
    EXPECT_STREQ(empty.c.device, lcjelly_self_device_id());
}

TEST(Settings, DefaultDeviceIdIsStableAndWellFormed)
{
    const char *id = lcjelly_self_device_id();
    // Eight characters of prefix and eight hex digits make 16. The length is asserted first
    // because the loop below reads up to index 15, and strchr would also match a terminating NUL.
    ASSERT_EQ(strlen(id), 16u);
    EXPECT_EQ(strncmp(id, "lcjelly-", 8), 0);
    for (int i = 8; i < 16; i++)
        EXPECT_TRUE(strchr("0123456789abcdef", id[i])) << id;
    // The two records differ in UserName, so equal ids show that the default does not depend on
    // the user.
    Parsed a(R"({"FullUrl":"h","UserName":"u"})");
    Parsed b(R"({"FullUrl":"h","UserName":"v"})");
    EXPECT_STREQ(a.c.device, id);
    EXPECT_STREQ(b.c.device, id);

    std::vector<std::thread> ts;
    // Sized before the threads start, so each one writes its own slot and the vector never moves
    // under them.
    std::vector<const char *> seen(8);
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = lcjelly_self_device_id(); });
    for (auto &t : ts)
        t.join();
    // Compares addresses, not text: every call has to return the very same string.
    for (const char *s : seen)
        EXPECT_EQ(s, id);
}

TEST(Normalise, DirectCalls)
{
    // Calls the normaliser without the JSON layer, which makes a null address and a very small
    // message buffer possible.
    char msg[128];
    EXPECT_EQ(lcjelly_norm_base(nullptr, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "FullUrl is empty");
    std::string at2048 = "http://h/" + std::string(2048 - 9, 'p');
    char *ok = lcjelly_norm_base(at2048.c_str(), msg, sizeof msg);
    ASSERT_NE(ok, nullptr) << msg;
    EXPECT_EQ(std::string(ok), at2048);
    // The returned address belongs to the caller and is released with free.
    free(ok);
    std::string at2049 = at2048 + "p";
    EXPECT_EQ(lcjelly_norm_base(at2049.c_str(), msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "FullUrl is longer than 2048 bytes");
    // Blanks around do not count toward the length.
    std::string padded = "  " + at2048 + "\r\n";
    ok = lcjelly_norm_base(padded.c_str(), msg, sizeof msg);
    ASSERT_NE(ok, nullptr);
    free(ok);
    // Messages are cut to the buffer.
    char tiny[6];
    EXPECT_EQ(lcjelly_norm_base("ftp://x", tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "FullU");
}

// The 2048-byte bound holds for the address handed out, scheme and added
// port included, so every address the library answers with is accepted back.
TEST(Normalise, BoundCountsTheWholeNormalisedAddress)
{
    struct {
        std::string settings;
        size_t base_len; // 0: refused
    } const cases[] = {
        {R"({"FullUrl":")" + std::string(2041, 'h') + "\"}", 2048},
        {R"({"FullUrl":")" + std::string(2042, 'h') + "\"}", 0},
        {R"({"FullUrl":")" + std::string(2048, 'h') + "\"}", 0},
        // Userinfo and trailing slashes dropped make room again.
        {R"({"FullUrl":"u@)" + std::string(2041, 'h') + "//\"}", 2048},
        {R"({"HostName":")" + std::string(2036, 'h') + "\"}", 2048},
        {R"({"HostName":")" + std::string(2037, 'h') + "\"}", 0},
        {R"({"HostName":")" + std::string(2035, 'h') + R"(","UseHttps":true})", 2048},
        {R"({"HostName":")" + std::string(2036, 'h') + R"(","UseHttps":true})", 0},
        {R"({"HostName":")" + std::string(2038, 'h') + R"(","ServerPort":"1"})", 2047},
        {R"({"HostName":")" + std::string(2040, 'h') + R"(","ServerPort":"1"})", 0},
    };
    for (const auto &c : cases) {
        // The size identifies the row; the text itself would put two kilobytes into the failure
        // message.
        SCOPED_TRACE(c.settings.size());
        const char *u = lcjelly_full_url(c.settings.c_str());
        if (c.base_len == 0) {
            EXPECT_EQ(u, nullptr);
            EXPECT_STREQ(lcjelly_last_error(), "FullUrl is longer than 2048 bytes");
            continue;
        }
        ASSERT_NE(u, nullptr) << lcjelly_last_error();
        // Copied before the second call, so the comparison does not rely on the first pointer
        // still holding its text.
        std::string base = u;
        EXPECT_EQ(base.size(), c.base_len);
        // Stored and passed back, the answer is accepted and unchanged.
        const char *again = lcjelly_full_url(("{\"FullUrl\":\"" + base + "\"}").c_str());
        ASSERT_NE(again, nullptr) << lcjelly_last_error();
        EXPECT_EQ(std::string(again), base);
    }
}

TEST(Normalise, AcceptedAddressesAreFixedPoints)
{
    const char *inputs[] = {"HTTPS://u@H:1/a/", "h", "http://[::1]", "https://x.y:443/p/q//",
                            "h~_-.%41", "http://\xc3\xa9"};
    for (const char *in : inputs) {
        SCOPED_TRACE(in);
        char msg[128];
        char *once = lcjelly_norm_base(in, msg, sizeof msg);
        ASSERT_NE(once, nullptr) << msg;
        // The first result goes in as the second input, so both must stay allocated until they
        // have been compared.
        char *twice = lcjelly_norm_base(once, msg, sizeof msg);
        ASSERT_NE(twice, nullptr) << msg;
        EXPECT_STREQ(once, twice);
        free(once);
        free(twice);
    }
}

} // namespace
