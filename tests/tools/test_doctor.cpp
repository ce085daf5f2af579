// SPDX-License-Identifier: MIT
// doctor without a server: its command line, a check's line (the next step
// only where a check is not ok), the JSON of the checks (valid, in order,
// every value's text escaped), and the next steps only its checks give, said
// where the address came from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_cmdline.h"
#include "tool_json.h"
#include "tool_output.h"

namespace {

using namespace lcjelly_cli;

// The mark is padded to 9 columns and the name to 14: "ok" gets 7 blanks and "address" 7 as well.
// An underscore in the name is printed as a blank. "; next: " appears when there is advice and the
// check is not ok.
TEST(DoctorLine, TheMarkTheCheckWhatItFoundAndTheNextStepWhereNotOk)
{
    struct row {
        check_line::status st;
        const char *name, *found, *advice, *want;
    } rows[] = {
        {check_line::ok, "address", "http://h:8096: http on port 8096", "ignored when ok",
         "ok       address       http://h:8096: http on port 8096\n"},
        {check_line::warning, "tls", "verified", "renew it",
         "warning  tls           verified; next: renew it\n"},
        {check_line::failed, "reachability", "refused", "check the port",
         "failed   reachability  refused; next: check the port\n"},
        {check_line::skipped, "round_trip", "no server to time", "",
         "skipped  round trip    no server to time\n"},
        {check_line::skipped, "account", "no credentials given", "give --user NAME",
         "skipped  account       no credentials given; next: give --user NAME\n"},
        {check_line::failed, "playback", "no playable entry", "",
         "failed   playback      no playable entry\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.want);
        check_line l;
        l.name = r.name;
        l.st = r.st;
        l.found = r.found;
        l.advice = r.advice;
        EXPECT_EQ(format_check(l), r.want);
    }
}

TEST(DoctorJson, EveryCheckInOrderWithItsValuesAndServerTextEscaped)
{
    // The first check has every member filled, the second leaves advice and values empty to show
    // what becomes of those.
    std::vector<check_line> lines(2);
    lines[0].name = "server";
    lines[0].st = check_line::warning;
    lines[0].found = "a \"quoted\" name";
    lines[0].advice = "give that address";
    // The second half of each pair is finished JSON, placed as it stands: json_text adds the
    // quotes, and the bare "null" becomes a JSON null. The name carries ESC [2J, which clears a
    // terminal, besides a quote and a backslash.
    lines[0].values = {{"name", json_text("Evil\x1b[2J\"\\")},
                       {"status", json_text(200)},
                       {"ms", json_ms(1.23456)},
                       {"supported", json_bool(false)},
                       {"id", "null"}};
    lines[1].name = "round_trip";
    lines[1].st = check_line::skipped;
    lines[1].found = "no server to time";
    std::string text = checks_json(lines, 15);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no raw control byte of a server";
    // The yyjson values below point into this document, so it has to live until the last of them
    // is read.
    json_doc doc(text);
    ASSERT_NE(doc.doc, nullptr) << text;
    yyjson_val *root = doc.root();
    EXPECT_EQ(int_member(root, "exit", -1), 15);
    yyjson_val *checks = yyjson_obj_get(root, "checks");
    ASSERT_EQ(yyjson_arr_size(checks), 2u);
    yyjson_val *first = yyjson_arr_get(checks, 0);
    // The members in their documented order.
    const char *order[] = {"name", "status", "found", "values", "advice"};
    size_t i, max, k = 0;
    yyjson_val *key, *val;
    yyjson_obj_foreach(first, i, max, key, val)
    {
        // Checked before order is indexed, so a sixth member fails the test instead of reading
        // past the array.
        ASSERT_LT(k, 5u);
        EXPECT_STREQ(yyjson_get_str(key), order[k++]);
    }
    EXPECT_EQ(str_member(first, "status"), "warning");
    EXPECT_EQ(str_member(first, "found"), "a \"quoted\" name");
    EXPECT_EQ(str_member(first, "advice"), "give that address");
    yyjson_val *v = yyjson_obj_get(first, "values");
    // The text after JSON parsing still shows \x1B as four characters and the backslash doubled:
    // json_text makes the text printable first, and the JSON escaping comes on top of that. The
    // quote needs the second layer alone.
    EXPECT_EQ(str_member(v, "name"), "Evil\\x1B[2J\"\\\\");
    EXPECT_EQ(int_member(v, "status", -1), 200);
    // Times are rounded to three decimals: 1.23456 becomes 1.235.
    EXPECT_DOUBLE_EQ(yyjson_get_real(yyjson_obj_get(v, "ms")), 1.235);
    EXPECT_TRUE(yyjson_is_false(yyjson_obj_get(v, "supported")));
    EXPECT_TRUE(yyjson_is_null(yyjson_obj_get(v, "id")));
    yyjson_val *second = yyjson_arr_get(checks, 1);
    EXPECT_EQ(str_member(second, "name"), "round_trip");
    // yyjson_is_null is false for a member that is absent, so empty advice has to be written as
    // null and not left out.
    EXPECT_TRUE(yyjson_is_null(yyjson_obj_get(second, "advice")));
    EXPECT_EQ(yyjson_obj_size(yyjson_obj_get(second, "values")), 0u);
    // A negative time stands for none and has no number.
    EXPECT_EQ(json_ms(-1), "null");
}

TEST(DoctorSteps, TheStepsOfItsOwnChecksNameWhereTheAddressCameFrom)
{
    // One origin for each way an address can be given. The flag is named alone, the file's key
    // behind the file's name, and a login by its name, with the way to change it added at the end.
    settings_origins flag;
    flag.address = {value_origin::flag, "--server"};
    settings_origins file;
    file.file = "media.json";
    file.address = {value_origin::file, "FullUrl"};
    settings_origins login;
    login.login = "default";
    login.address = {value_origin::login, ""};
    const std::string step = "no host of this name is known here: check the name's spelling, "
                             "or give the server's address (e.g. http://192.168.1.20:8096)";
    EXPECT_EQ(next_step_text(next_step::name_unresolved, flag), "--server: " + step);
    EXPECT_EQ(next_step_text(next_step::name_unresolved, file), "media.json: \"FullUrl\": " + step);
    EXPECT_EQ(next_step_text(next_step::name_unresolved, login),
              "the saved login default: " + step +
                  " (for another address, run lcjelly login again)");
    // The third argument is the detail a step needs, here the full address to give; in the next
    // check it is a path, whose control byte is made printable.
    EXPECT_EQ(next_step_text(next_step::base_path_is, flag, "http://h:8096/jf"),
              "--server: the server lives under a base path: give http://h:8096/jf");
    EXPECT_EQ(next_step_text(next_step::no_server_at_path, flag, "/j\x1b"),
              "--server: no Jellyfin or Emby server answers under the base path /j\\x1B: check it "
              "(the server's Base URL, in its Networking settings), or try the address without "
              "it");
    // Certificates are not about the address: no origin in front.
    EXPECT_EQ(next_step_text(next_step::cert_expired, flag),
              "the server's certificate has expired: renew it on the server (or, if it has not, "
              "set this machine's clock right)");
    // With a --cacert in use the advice changes: it names that file instead of telling the user to
    // give one.
    settings_origins cacert = flag;
    cacert.cacert = "mine.pem";
    EXPECT_EQ(next_step_text(next_step::cert_self_signed, cacert),
              "the server's certificate is self-signed, and not the one in --cacert mine.pem: "
              "give that certificate");
}

TEST(DoctorCommandLine, TakesItsOwnOptionAndNoArgument)
{
    // Reads a full line with the option, its value and a flag shared with other commands.
    parsed p = parse_args({"doctor", "--server", "http://h:8096", "--item", "Movies/Sintel",
                           "--json"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.cmd, command::doctor);
    EXPECT_EQ(p.opt.doctor.item, "Movies/Sintel");
    EXPECT_TRUE(p.opt.json);
    // In the third row "x" is taken as the value of --item and not as a command, so the complaint
    // is about the missing command.
    struct row {
        std::vector<std::string> args;
        const char *error;
    } rows[] = {
        {{"ls", "--item", "x"}, "--item belongs to doctor"},
        {{"doctor", "extra"}, "doctor takes no argument (see lcjelly doctor --help)"},
        {{"--item", "x"}, "no command given (see lcjelly --help)"},
        {{"doctor", "--item", ""}, "--item needs a non-empty value"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.error);
        parsed q = parse_args(r.args);
        EXPECT_FALSE(q.ok);
        EXPECT_EQ(q.error, r.error);
    }
    EXPECT_NE(help_text(command::doctor).find("--item ENTRY-OR-ID"), std::string::npos);
}

} // namespace
