// SPDX-License-Identifier: MIT
// The settings the command-line host assembles from a settings file, flags
// and secret files, and what it refuses of them before any request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tool_json.h"
#include "tool_settings.h"

namespace {

using namespace lcjelly_cli;

class CliSettings : public ::testing::Test {
protected:
    std::filesystem::path dir;
    // Starts at zero for each test, because googletest creates a new fixture object every time; a
    // loop that expects different counts per row must reset it.
    int asked = 0;

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/lcjelly-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Assigned only after success: if mkdtemp fails the test body is skipped but TearDown
        // still runs, and removing an empty path does nothing.
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file only its owner can read, unless told otherwise.
    std::string file(const std::string &name, const std::string &text,
                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write)
    {
        // Binary mode keeps line ends such as "\r\n" exactly as given. The temporary stream closes
        // at the end of this statement, so the text is on disk before the mode changes and the
        // tool reads it.
        std::ofstream(dir / name, std::ios::binary) << text;
        // Replaces the mode outright, so the result does not depend on the umask of whoever runs
        // the tests.
        std::filesystem::permissions(dir / name, mode);
        return (dir / name).string();
    }
    // The answer is what the prompt returns; nullopt plays a prompt that yields no password. The
    // default lets tests about other matters get past a missing one.
    settings_result build(const settings_flags &f, std::optional<std::string> answer = "typed pw")
    {
        return build_settings(f, [this, answer](const std::string &) {
            asked++;
            return answer;
        });
    }
};

// The members of a settings JSON as key -> compact value text.
std::map<std::string, std::string> members(const std::string &json)
{
    std::map<std::string, std::string> m;
    json_doc d(json);
    // Not an ASSERT, which cannot be used in a function that returns a value. For anything but an
    // object the loop below runs zero times and the map comes back empty.
    EXPECT_TRUE(yyjson_is_obj(d.root())) << json;
    size_t i, max;
    yyjson_val *k, *v;
    yyjson_obj_foreach(d.root(), i, max, k, v)
    {
        std::string raw;
        // The value is kept as JSON text, so a string keeps its quotes and escapes: alice is
        // compared as "\"alice\"". Copies are stored because yyjson's own pointers die with the
        // document.
        json_value(raw, v);
        // If the JSON held a key twice, the later value would win here. Tests that expect a first
        // value therefore also notice a repeated member that was carried over.
        m[yyjson_get_str(k)] = raw;
    }
    return m;
}

TEST_F(CliSettings, FlagsOverrideTheFileAndSecretsComeFromFiles)
{
    // UserName stands twice on purpose: the flag has to displace both "bob" and "dup".
    std::string sf = file("s.json", R"({"FullUrl":"http://old:8096","UserName":"bob","UseHttps":true,)"
                                    R"("ServerPort":8920,"Extra":[1,{"a":null}],"UserName":"dup"})");
    std::string pw = file("pw", "p\"a ss\\\r\n");
    settings_flags f{.file = sf, .server = "https://new:8920", .user = "alice", .password_file = pw};
    settings_result r = build(f);
    ASSERT_TRUE(r.ok) << r.error;
    auto m = members(r.json);
    EXPECT_EQ(m["FullUrl"], "\"https://new:8920\"");
    EXPECT_EQ(m["UserName"], "\"alice\"");
    EXPECT_EQ(m["Password"], "\"p\\\"a ss\\\\\"") << "one line end stripped, the rest kept";
    EXPECT_EQ(m["UseHttps"], "true");
    EXPECT_EQ(m["ServerPort"], "8920");
    EXPECT_EQ(m["Extra"], "[1,{\"a\":null}]");
    // The file gives no DeviceId, so the default one is filled in.
    EXPECT_EQ(m["DeviceId"], "\"" + stable_device_id() + "\"");
    EXPECT_EQ(asked, 0);
}

// Every key of a large file is kept once, with its first value.
TEST_F(CliSettings, RepeatedKeysKeepTheirFirstValue)
{
    std::string text = R"({"FullUrl":"http://h","APIKey":"k0k0")";
    for (int i = 0; i < 20000; i++)
        text += ",\"k" + std::to_string(i % 10000) + "\":" + std::to_string(i);
    text += R"(,"APIKey":"later"})";
    settings_flags f{.file = file("many.json", text)};
    settings_result r = build(f);
    ASSERT_TRUE(r.ok) << r.error;
    auto m = members(r.json);
    EXPECT_EQ(m["APIKey"], "\"k0k0\"");
    EXPECT_EQ(m["k0"], "0");
    EXPECT_EQ(m["k9999"], "9999");
    EXPECT_EQ(m.size(), 10000u + 3); // FullUrl, APIKey, DeviceId
}

TEST_F(CliSettings, AsksForThePasswordOnlyWhenNothingElseAuthenticates)
{
    // An empty password file still counts as a password, so it gives the member "" and no prompt,
    // whereas a user name with nothing beside it leads to one question.
    struct row {
        const char *what;
        settings_flags f;
        int want_asked;
        const char *want_password; // nullptr: no Password member
    } rows[] = {
        {"user without password", {.server = "http://h", .user = "alice"}, 1, "\"typed pw\""},
        {"api key instead", {.server = "http://h", .user = "alice", .api_key_file = file("k", "KEY\n")}, 0,
         nullptr},
        {"password file", {.server = "http://h", .user = "alice", .password_file = file("p", "")}, 0, "\"\""},
        {"password in the settings file",
         {.file = file("s", R"({"FullUrl":"http://h","UserName":"u","Password":"x"})")}, 0, "\"x\""},
        {"no user at all", {.server = "http://h"}, 0, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        asked = 0;
        settings_result res = build(r.f);
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(asked, r.want_asked);
        auto m = members(res.json);
        // The absent case uses count, because operator[] would insert the missing key and hide the
        // difference between no member and an empty one.
        if (r.want_password)
            EXPECT_EQ(m["Password"], r.want_password);
        else
            EXPECT_EQ(m.count("Password"), 0u);
    }
    asked = 0;
    // A user with no password from any source, and a prompt that returns nothing, ends in a local
    // failure and not in a request without a password.
    settings_result none = build({.server = "http://h", .user = "alice"}, std::nullopt);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.exit, kExitLocal);
    EXPECT_EQ(none.error, "no password: give --password-file FILE");
}

// An empty password is used, since an account may have none, but said: it
// is more often a file or a line left empty by mistake.
TEST_F(CliSettings, AnEmptyPasswordIsUsedWithAWarning)
{
    // The rows keep pointers into this string, so it has to outlive them.
    const std::string kWarning = "the password is empty; signing in without one";
    struct row {
        const char *what;
        settings_flags f;
        // nullopt marks the rows where no prompt is expected: if one were shown, the build would
        // fail for want of a password and the row with it.
        std::optional<std::string> typed;
        const char *warning;
    } rows[] = {
        {"empty line typed", {.server = "http://h", .user = "alice"}, "", kWarning.c_str()},
        {"empty password file", {.server = "http://h", .user = "alice", .password_file = file("e", "")},
         std::nullopt, kWarning.c_str()},
        {"a line end alone", {.server = "http://h", .user = "alice", .password_file = file("n", "\n")},
         std::nullopt, kWarning.c_str()},
        {"empty in the settings file",
         {.file = file("s", R"({"FullUrl":"http://h","UserName":"u","Password":""})")}, std::nullopt,
         kWarning.c_str()},
        {"a password", {.server = "http://h", .user = "alice"}, "pw", ""},
        {"an API key beside an empty password",
         {.file = file("k", R"({"FullUrl":"http://h","APIKey":"k0k0","Password":""})")}, std::nullopt, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        settings_result res = build(r.f, r.typed);
        ASSERT_TRUE(res.ok) << res.error;
        // The API key row expects no warning, since its empty password is not what signs in.
        EXPECT_EQ(res.warning, r.warning);
    }
}

// A settings file holding a secret is held to the rule of a secret file.
TEST_F(CliSettings, ASettingsFileWithASecretMustBePrivate)
{
    using std::filesystem::perms;
    // Mode 0644, which is what makes a file holding a secret unacceptable here.
    const perms open = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    struct row {
        // An empty password is no secret, so that file may stay readable by others. The row
        // without any secret has a user but no password, and gets through on the typed answer
        // passed to build.
        const char *what, *text;
        bool allow_open, ok;
    } rows[] = {
        {"password", R"({"FullUrl":"http://h","UserName":"u","Password":"pw"})", false, false},
        {"API key", R"({"FullUrl":"http://h","APIKey":"k0k0"})", false, false},
        {"allowed", R"({"FullUrl":"http://h","APIKey":"k0k0"})", true, true},
        {"no secret in it", R"({"FullUrl":"http://h","UserName":"u"})", false, true},
        {"an empty password", R"({"FullUrl":"http://h","UserName":"u","Password":""})", false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = file(std::string("open-") + r.what, r.text, open);
        settings_result res = build({.file = path, .allow_open_secret_files = r.allow_open}, "typed");
        EXPECT_EQ(res.ok, r.ok) << res.error;
        if (!r.ok) {
            EXPECT_EQ(res.exit, kExitLocal);
            // The path appears twice, the second time inside a chmod command ready to be copied.
            EXPECT_EQ(res.error, path + " holds a password or API key and can be read by group or "
                                        "others: make it private (chmod 600 " + path +
                                        ") or pass --allow-open-secret-files");
            EXPECT_EQ(res.error.find("pw\""), std::string::npos);
        }
    }
}

TEST_F(CliSettings, RefusesWhatCannotBeUsed)
{
    struct row {
        const char *what;
        settings_flags f;
        // A missing address is a usage error, because a flag would supply it; a file that cannot
        // be read or understood is a local failure. "[1,2]" is valid JSON but gets the same
        // message as the truncated text.
        int exit;
        const char *error_part;
    } rows[] = {
        {"no address anywhere", {.user = "alice"}, kExitUsage, "--server"},
        {"settings file missing", {.file = (dir / "absent.json").string()}, kExitLocal, "cannot read"},
        {"settings not an object", {.file = file("arr.json", "[1,2]")}, kExitLocal, "JSON object"},
        {"settings not JSON", {.file = file("bad.json", "{\"FullUrl\":")}, kExitLocal, "JSON object"},
        {"password file missing", {.server = "http://h", .user = "a", .password_file = (dir / "nope").string()},
         kExitLocal, "cannot read"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        settings_result res = build(r.f);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.exit, r.exit);
        EXPECT_NE(res.error.find(r.error_part), std::string::npos) << res.error;
    }
}

// Secret files: private and one line, or refused with a message that names
// the file and never shows what it holds.
TEST_F(CliSettings, SecretFilesArePrivateAndHoldOneLine)
{
    using std::filesystem::perms;
    const perms rw = perms::owner_read | perms::owner_write;
    // The size limit is 64 * 1024 = 65536 bytes: a file of exactly that size is accepted and one
    // byte more is refused. For the accepted one password is nullptr, so just its acceptance is
    // checked. Allowing open files lifts the rule on the mode, not the one on a single line.
    struct row {
        const char *what;
        std::string text;
        perms mode;
        bool allow_open;
        const char *error_part; // nullptr: accepted
        const char *password;   // the Password member when accepted
    } rows[] = {
        {"private, one line end", "Secr3t-pw\n", rw, false, nullptr, "\"Secr3t-pw\""},
        {"private, CRLF", "Secr3t-pw\r\n", rw, false, nullptr, "\"Secr3t-pw\""},
        {"no line end", "Secr3t-pw", rw, false, nullptr, "\"Secr3t-pw\""},
        {"read-only for the owner", "Secr3t-pw", perms::owner_read, false, nullptr, "\"Secr3t-pw\""},
        {"readable by others", "Secr3t-pw\n", rw | perms::others_read, false,
         "can be read by group or others", nullptr},
        {"readable by the group", "Secr3t-pw\n", rw | perms::group_read, false,
         "can be read by group or others", nullptr},
        {"readable by all, allowed", "Secr3t-pw\n", rw | perms::group_read | perms::others_read, true,
         nullptr, "\"Secr3t-pw\""},
        {"two lines", "Secr3t-pw\nsecond\n", rw, false, "holds more than one line", nullptr},
        {"an empty second line", "Secr3t-pw\n\n", rw, false, "holds more than one line", nullptr},
        {"a carriage return inside", "Secr3t\rpw", rw, false, "holds more than one line", nullptr},
        {"two lines, allowed open", "Secr3t-pw\nx", rw | perms::others_read, true,
         "holds more than one line", nullptr},
        {"too large", std::string(64 * 1024 + 1, 'S'), rw, false, "larger than a password", nullptr},
        {"as large as can be", std::string(64 * 1024, 'S'), rw, false, nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Both kinds of secret file must obey the same rules, so each row runs once as a password
        // file and once as an API key file.
        for (bool api_key : {false, true}) {
            std::string path = file(api_key ? "key" : "pw", r.text, r.mode);
            settings_flags f{.server = "http://h", .user = "alice"};
            (api_key ? f.api_key_file : f.password_file) = path;
            f.allow_open_secret_files = r.allow_open;
            settings_result res = build(f);
            // The counter is not reset in this test, so a prompt in any earlier row would show
            // here too.
            EXPECT_EQ(asked, 0) << "a refused file is no reason to ask";
            if (r.error_part) {
                EXPECT_FALSE(res.ok);
                EXPECT_EQ(res.exit, kExitLocal);
                EXPECT_NE(res.error.find(r.error_part), std::string::npos) << res.error;
                EXPECT_NE(res.error.find(path), std::string::npos) << res.error;
                EXPECT_EQ(res.error.find("Secr3t"), std::string::npos) << res.error;
                // The oversized row holds nothing but the letter S, so it needs its own search for
                // leaked content.
                EXPECT_EQ(res.error.find("SSSS"), std::string::npos);
                // A refusal must not hand back partly built settings.
                EXPECT_EQ(res.json, "");
            } else {
                ASSERT_TRUE(res.ok) << res.error;
                if (r.password) {
                    EXPECT_EQ(members(res.json)[api_key ? "APIKey" : "Password"], r.password);
                }
            }
            std::filesystem::permissions(path, rw);
            // The next row reuses the same name, and a file left readable only by its owner could
            // not be opened for writing by an ordinary user.
            std::filesystem::remove(path);
        }
    }
}

// Members the tool does not know are carried over as they stand, however
// deeply they nest: a recursive writer overflowed the stack at this depth.
TEST_F(CliSettings, CarriesDeeplyNestedMembersOver)
{
    constexpr size_t kDepth = 100000;
    std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    std::string mixed;
    // Even levels open an object and odd ones an array. Four levels would read
    // {"k":[1,{"k":[1,null]}]}.
    for (size_t i = 0; i < kDepth / 2; i++)
        mixed += i % 2 ? "[1," : "{\"k\":";
    mixed += "null";
    // Closes from the innermost level outwards. The test comes before the decrement, so the
    // unsigned counter runs from 49999 down to 0 inside the body and the loop then stops.
    for (size_t i = kDepth / 2; i-- > 0;)
        mixed += i % 2 ? "]" : "}";
    std::string sf = file("deep.json", "{\"FullUrl\":\"http://h\",\"Deep\":" + deep + ",\"Mixed\":" +
                                           mixed + ",\"After\":[true,\"x\",-2,0.5,{}]}");
    settings_result r = build({.file = sf});
    ASSERT_TRUE(r.ok) << r.error;
    // json_value inside members has to cope with the same depth for this comparison to be
    // possible.
    auto m = members(r.json);
    // The input has no spare white space, so an unchanged copy matches it character for character.
    // After shows that writing goes on correctly once the deep values are closed.
    EXPECT_EQ(m["Deep"], deep);
    EXPECT_EQ(m["Mixed"], mixed);
    EXPECT_EQ(m["After"], "[true,\"x\",-2,0.5,{}]");
}

TEST(CliSettingsDevice, DefaultDeviceIdIsStableAndAcceptable)
{
    std::string id = stable_device_id();
    EXPECT_EQ(id, stable_device_id());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(id.rfind("lcjelly-cli-", 0), 0u);
    EXPECT_LE(id.size(), 64u);
    // None of these characters may occur, which lets the id stand between quotes in JSON without
    // escaping, as the first settings test assumes.
    EXPECT_EQ(id.find_first_of("\",\\ "), std::string::npos);
}

} // namespace
