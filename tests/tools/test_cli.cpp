// The command-line host's own logic: argument parsing, exit statuses, the
// settings it assembles from files and flags, and its human output.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "demo.h"
#include "format.h"
#include "json_text.h"
#include "lcrch.h"
#include "settings.h"

namespace {

using namespace lcjelly_cli;

TEST(CliArgs, ParsesCommandsOptionsAndArguments)
{
    struct row {
        std::vector<std::string> argv;
        command cmd;
        std::vector<std::string> args;
        const char *error_part; // nullptr: accepted
    } rows[] = {
        {{}, command::demo, {}, nullptr},
        {{"--help"}, command::help, {}, nullptr},
        {{"ls"}, command::ls, {}, nullptr},
        {{"ls", "abc", "--json"}, command::ls, {"abc"}, nullptr},
        {{"--server", "http://h", "ls", "f1"}, command::ls, {"f1"}, nullptr},
        {{"ls", "--server=http://h"}, command::ls, {}, nullptr},
        {{"stream", "--", "--odd-id"}, command::stream, {"--odd-id"}, nullptr},
        {{"stream", "-"}, command::stream, {"-"}, nullptr},
        {{"tree", "--help"}, command::tree, {}, nullptr},
        {{"help", "ls"}, command::help, {"ls"}, nullptr},
        {{"stream"}, command::stream, {}, "needs exactly one argument"},
        {{"ls", "a", "b"}, command::ls, {}, "at most one argument"},
        {{"validate", "x"}, command::validate, {}, "takes no argument"},
        {{"frobnicate"}, command::none, {}, "unknown command 'frobnicate'"},
        {{"ls", "--bogus"}, command::none, {}, "unknown option '--bogus'"},
        {{"ls", "--password", "x"}, command::none, {}, "never from the command line"},
        {{"ls", "--api-key=x"}, command::none, {}, "never from the command line"},
        {{"ls", "--server"}, command::none, {}, "--server needs a value"},
        {{"ls", "--server="}, command::none, {}, "non-empty value"},
        {{"ls", "--json=1"}, command::none, {}, "takes no value"},
        {{"--server", "http://h"}, command::none, {}, "no command given"},
        {{"help", "nope"}, command::none, {}, "unknown command 'nope'"},
    };
    for (const auto &r : rows) {
        std::string joined;
        for (const auto &a : r.argv)
            joined += a + " ";
        SCOPED_TRACE(joined);
        parsed p = parse_args(r.argv);
        if (r.error_part) {
            EXPECT_FALSE(p.ok);
            EXPECT_NE(p.error.find(r.error_part), std::string::npos) << p.error;
            continue;
        }
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.cmd, r.cmd);
        EXPECT_EQ(p.opt.args, r.args);
    }
}

TEST(CliArgs, ReadsTransportLimitsInSeconds)
{
    parsed p = parse_args({"ls", "--stall-timeout", "1.5", "--connect-timeout=2", "--timeout", "0.001",
                           "--max-redirects", "0", "--insecure", "--cacert", "ca.pem"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.net.stall_ms, 1500);
    EXPECT_EQ(p.opt.net.connect_timeout_ms, 2000);
    EXPECT_EQ(p.opt.net.timeout_ms, 1);
    EXPECT_EQ(p.opt.net.max_redirects, 0);
    EXPECT_TRUE(p.opt.net.insecure);
    EXPECT_EQ(p.opt.net.cacert, "ca.pem");

    for (const char *bad : {"0", "-1", "abc", "1s", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_args({"ls", "--stall-timeout", bad}).ok);
    }
    EXPECT_FALSE(parse_args({"ls", "--max-redirects", "101"}).ok);
}

TEST(CliArgs, ExitStatusForEveryResultCode)
{
    struct row {
        int rc, exit;
    } rows[] = {
        {LCRCH_OK, 0},
        {LCRCH_E_AUTH, 11},
        {LCRCH_E_NOTFOUND, 12},
        {LCRCH_E_RATE, 13},
        {LCRCH_E_NETWORK, 14},
        {LCRCH_E_PROTOCOL, 15},
        {LCRCH_E_NOTSUPPORTED, 16},
        {LCRCH_E_REFUSED_WRITE, 17},
        {LCRCH_E_CONFIG, 18},
        {LCRCH_E_BUFFER, 19},
        {-42, kExitLocal},
    };
    std::string help = help_text(command::none);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rc);
        EXPECT_EQ(exit_code(r.rc), r.exit);
        if (r.exit > 2) { // every status a command can end with is documented
            EXPECT_NE(help.find("\n  " + std::to_string(r.exit) + "  "), std::string::npos);
        }
    }
    for (command c : {command::validate, command::ls, command::tree, command::stream})
        EXPECT_NE(help_text(c).find("Exit status:"), std::string::npos) << command_name(c);
}

// ---- settings ----------------------------------------------------------------

class CliSettings : public ::testing::Test {
protected:
    std::filesystem::path dir;
    int asked = 0;

    void SetUp() override
    {
        char tmpl[] = "/tmp/lcjelly-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string file(const std::string &name, const std::string &text)
    {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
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
    EXPECT_TRUE(yyjson_is_obj(d.root())) << json;
    size_t i, max;
    yyjson_val *k, *v;
    yyjson_obj_foreach(d.root(), i, max, k, v)
    {
        std::string raw;
        json_value(raw, v);
        m[yyjson_get_str(k)] = raw;
    }
    return m;
}

TEST_F(CliSettings, FlagsOverrideTheFileAndSecretsComeFromFiles)
{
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
    EXPECT_EQ(m["DeviceId"], "\"" + stable_device_id() + "\"");
    EXPECT_EQ(asked, 0);
}

TEST_F(CliSettings, AsksForThePasswordOnlyWhenNothingElseAuthenticates)
{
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
        if (r.want_password)
            EXPECT_EQ(m["Password"], r.want_password);
        else
            EXPECT_EQ(m.count("Password"), 0u);
    }
    asked = 0;
    settings_result none = build({.server = "http://h", .user = "alice"}, std::nullopt);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.exit, kExitLocal);
}

TEST_F(CliSettings, RefusesWhatCannotBeUsed)
{
    struct row {
        const char *what;
        settings_flags f;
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

TEST(CliSettingsDevice, DefaultDeviceIdIsStableAndAcceptable)
{
    std::string id = stable_device_id();
    EXPECT_EQ(id, stable_device_id());
    EXPECT_EQ(id.rfind("lcjelly-cli-", 0), 0u);
    EXPECT_LE(id.size(), 64u);
    EXPECT_EQ(id.find_first_of("\",\\ "), std::string::npos);
}

// ---- output ------------------------------------------------------------------

TEST(CliFormat, HumanSizes)
{
    struct row {
        long long bytes;
        const char *text;
    } rows[] = {
        {-1, "-"},         {0, "0 B"},           {1023, "1023 B"},      {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {734003200, "700.0 MiB"}, {4013948928LL, "3.7 GiB"},
        {1LL << 40, "1.0 TiB"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(human_size(r.bytes), r.text) << r.bytes;
}

// The integer formatting gives what "%.1f" gives, ties (rounded to even),
// carries to 1024.0 and the unit boundaries among them.
TEST(CliFormat, HumanSizesAsPrintfWouldWriteThem)
{
    auto printf_size = [](long long bytes) {
        static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        double v = static_cast<double>(bytes) / 1024;
        size_t u = 0;
        while (v >= 1024 && u + 1 < 6) {
            v /= 1024;
            u++;
        }
        char buf[32];
        snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
        return std::string(buf);
    };
    std::vector<long long> sizes;
    for (long long b = 1024; b < 300000; b++)
        sizes.push_back(b);
    for (int k = 1; k < 6; k++) {
        long long d = 1LL << (10 * k);
        for (long long m : {1LL, 2LL, 3LL, 1023LL, 1024LL, 1025LL})
            for (long long off = -70; off <= 70; off++) {
                sizes.push_back(m * d + off);
                sizes.push_back(m * d + d / 20 + off); // ties of the tenths sit here
                sizes.push_back(m * d + 3 * d / 20 + off);
            }
    }
    unsigned long long x = 88172645463325252ull;
    for (int i = 0; i < 200000; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        sizes.push_back(static_cast<long long>(x >> (1 + x % 50)));
    }
    sizes.push_back((1LL << 53) - 1);
    sizes.push_back(1LL << 53);
    sizes.push_back(INT64_MAX);
    for (long long b : sizes) {
        if (b >= 1024) {
            ASSERT_EQ(human_size(b), printf_size(b)) << b;
        }
    }
}

constexpr char kListing[] =
    R"({"items":[)"
    R"({"name":"Movies","path":"aaaa","folder":true,"kind":"dir","size":-1,"mtime_ms":-1,"id":"aaaa",)"
    R"("parent_id":null,"title":"Movies","year":null,"type":"CollectionFolder","media_type":null,)"
    R"("container":null,"imdb":null,"tmdb":null,"available":false},)"
    R"({"name":"Amélie ∕ Cut","path":"bbbb","folder":false,"kind":"file","size":1610612736,"mtime_ms":-1,)"
    R"("id":"bbbb","parent_id":"aaaa","title":"Amélie / Cut","year":2001,"type":"Movie",)"
    R"("media_type":"Video","container":"mkv","imdb":"tt0211915","tmdb":null,"available":true},)"
    R"({"name":"x","path":"cccc","folder":false,"kind":"file","size":-1,"mtime_ms":-1,"id":"cccc",)"
    R"("parent_id":null,"title":null,"year":null,"type":null,"media_type":null,"container":null,)"
    R"("imdb":null,"tmdb":null,"available":false}]})";

TEST(CliFormat, ListingAsAlignedColumns)
{
    std::vector<entry> items;
    ASSERT_TRUE(parse_listing(kListing, &items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].folder);
    EXPECT_EQ(items[1].size, 1610612736);
    EXPECT_EQ(items[1].year, 2001);

    std::string table = format_listing(items);
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << table;
    EXPECT_EQ(lines[0].rfind("NAME", 0), 0u);
    EXPECT_NE(lines[1].find("Movies/"), std::string::npos);
    EXPECT_NE(lines[1].find("CollectionFolder"), std::string::npos);
    EXPECT_NE(lines[2].find("2001"), std::string::npos);
    EXPECT_NE(lines[2].find("1.5 GiB"), std::string::npos);
    EXPECT_NE(lines[3].find("file"), std::string::npos) << "no type: the kind";
    EXPECT_EQ(lines[4], "3 entries: 1 folder, 2 files (1.5 GiB)");
    // Every column starts at the same display column on every row.
    auto col_at = [](const std::string &line, const std::string &text) {
        return display_width(line.substr(0, line.find(text)));
    };
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(col_at(lines[i], items[i - 1].id), col_at(lines[0], "ID")) << lines[i];
    EXPECT_EQ(col_at(lines[1], "CollectionFolder"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[2], "Movie"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[3], "file"), col_at(lines[0], "KIND"));
    EXPECT_EQ(col_at(lines[2], "2001"), col_at(lines[0], "YEAR"));
    size_t size_end = lines[0].find("SIZE") + 4;
    EXPECT_EQ(display_width(lines[2].substr(0, lines[2].find("1.5 GiB") + 7)),
              display_width(lines[0].substr(0, size_end)))
        << "sizes align right under their heading";
    EXPECT_FALSE(parse_listing("{\"error\":\"x\"}", &items));
}

TEST(CliFormat, LongNamesAreCutToTheColumn)
{
    entry e;
    e.name = std::string(100, 'n');
    e.id = "id";
    std::string table = format_listing({e});
    std::string row = table.substr(table.find('\n') + 1);
    EXPECT_NE(row.find(std::string(59, 'n') + "\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(row.find(std::string(60, 'n')), std::string::npos);
}

TEST(CliFormat, ValidateAndStreamAnswers)
{
    std::string v = format_validate(
        R"({"FullUrl":"https://h:8920","ID":"5ca1","ServerName":"Home","ServerVersion":"10.9.11"})");
    EXPECT_NE(v.find("Home, version 10.9.11"), std::string::npos) << v;
    EXPECT_NE(v.find("https://h:8920"), std::string::npos);
    EXPECT_NE(v.find("5ca1"), std::string::npos);
    std::string no_id = format_validate(R"({"FullUrl":"http://h","ServerVersion":"4.8"})");
    EXPECT_EQ(no_id.find("Server id"), std::string::npos);

    std::string s = format_stream(
        R"({"url":"http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T","headers":)"
        R"({"Authorization":"MediaBrowser Token=\"T\""},"size":2048,"container":"mkv","id":"1",)"
        R"("name":"Sintel","year":2010})");
    EXPECT_NE(s.find("Sintel (2010)"), std::string::npos) << s;
    EXPECT_NE(s.find("URL:        http://h/videos/1/stream?static=true&MediaSourceId=1&api_key=T&ApiKey=T"),
              std::string::npos);
    EXPECT_NE(s.find("Header:     Authorization: MediaBrowser Token=\"T\""), std::string::npos);
    EXPECT_NE(s.find("2.0 KiB (2048 bytes)"), std::string::npos);
    std::string bare = format_stream(
        R"({"url":"u","headers":{"Authorization":"a"},"size":-1,"container":null,"id":"1","name":null,"year":null})");
    EXPECT_NE(bare.find("Size:       -"), std::string::npos) << bare;
    EXPECT_NE(bare.find("Container:  -"), std::string::npos);
}

TEST(CliFormat, StreamArgumentBecomesEntryJson)
{
    struct row {
        const char *arg, *json;
    } rows[] = {
        {"0123456789abcdef0123456789abcdef", "\"0123456789abcdef0123456789abcdef\""},
        {"{\"id\":\"1\"}", "{\"id\":\"1\"}"},
        {"  {\"id\":\"1\"}", "  {\"id\":\"1\"}"},
        {"\"42\"", "\"42\""},
        {"a\"b", "\"a\\\"b\""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(entry_json_of(r.arg), r.json) << r.arg;
}

} // namespace

// ---- the demo ------------------------------------------------------------------

namespace {

struct captured {
    int status;
    std::string out, err;
};

captured demo(bool json)
{
    char *obuf = nullptr, *ebuf = nullptr;
    size_t on = 0, en = 0;
    console c;
    c.out = open_memstream(&obuf, &on);
    c.err = open_memstream(&ebuf, &en);
    options o;
    o.cmd = command::demo;
    o.json = json;
    captured r;
    r.status = run_demo(o, c);
    fclose(c.out);
    fclose(c.err);
    r.out.assign(obuf, on);
    r.err.assign(ebuf, en);
    free(obuf);
    free(ebuf);
    return r;
}

} // namespace

TEST(CliDemo, RunsTheWholeJobAgainstTheScriptedLibrary)
{
    captured r = demo(false);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    for (const char *step : {"== 1. validate", "== 2. ls", "== 3. ls FOLDER", "== 4. tree FOLDER",
                             "== 5. stream ENTRY-OR-ID"})
        EXPECT_NE(r.out.find(step), std::string::npos) << step;
    EXPECT_NE(r.out.find("Demo Library, version 10.9.11"), std::string::npos);
    EXPECT_NE(r.out.find("3 entries: 3 folders, 0 files"), std::string::npos) << "the three views";
    EXPECT_NE(r.out.find("13 entries: 0 folders, 13 files"), std::string::npos) << "the movies";
    EXPECT_NE(r.out.find("Harbor Lights/"), std::string::npos);
    EXPECT_NE(r.out.find("3 folders, 8 files,"), std::string::npos) << "the show's tree summary";
    EXPECT_NE(r.out.find("Name:       Sintel (2010)"), std::string::npos);
    EXPECT_NE(r.out.find("/stream?static=true&MediaSourceId="), std::string::npos);
    EXPECT_EQ(r.out.find("demo-password"), std::string::npos) << "the password is never shown";
}

TEST(CliDemo, JsonModePrintsTheLibrarysAnswers)
{
    captured r = demo(true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    int documents = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '{')
            continue;
        json_doc d(line);
        EXPECT_TRUE(yyjson_is_obj(d.root())) << line;
        EXPECT_EQ(yyjson_obj_get(d.root(), "error"), nullptr) << line;
        documents++;
    }
    // validate, two listings, the tree (4 folders and a summary), stream.
    EXPECT_EQ(documents, 9);
}
