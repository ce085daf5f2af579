// SPDX-License-Identifier: MIT
// The hints: every settings text the library gives, said in the words of
// the flag, the settings file's key or the saved login that set the value;
// the failures of a request (TLS, certificates, the wrong scheme, an address
// where no server answers) with a next step, and at the run's first answer
// only where later they would mean something else; the transport's refusal
// of a --cacert naming the file and the option; and report() printing them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "lcjelly.h"
#include "lcrch.h"
#include "tool_commands.h"
#include "tool_output.h"
#include "tool_settings.h"
#include "tool_transport.h"

namespace {

using namespace lcjelly_cli;

// Gives each test a directory of its own, so the files of two tests or two runs cannot meet.
class Hints : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X's, so this has to be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lcjelly-hints-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string file(const std::string &name, const std::string &text)
    {
        // The stream is a temporary and closes at the end of this statement, so the bytes are
        // written before the path is handed out. An earlier file of the same name is replaced; the
        // loops below use "s.json" again and again.
        std::ofstream(dir / name, std::ios::binary) << text;
        // Sets the mode to exactly 0600, whatever the umask left, so that the file is readable by
        // its owner alone.
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
        return (dir / name).string();
    }
};

// The library's own refusal of the settings the flags and the file make,
// and what the tool says in its place.
struct refused {
    // What lcjelly_validate returned, its own text, and what explain_failure made of the two.
    int rc = 0;
    std::string library;
    failure_words words;
};

// Runs the tool's path from flags to message: build_settings makes the JSON and remembers where
// each value came from, the library refuses it, and explain_failure joins the refusal with the
// origins.
refused refuse(const settings_flags &f)
{
    refused out;
    // The callback answers "pw" to any request for a password, so no test waits for a terminal.
    settings_result s = build_settings(f, [](const std::string &) { return std::string("pw"); });
    // The flags have to pass the tool's own step, or the refusal tested would not be the
    // library's.
    EXPECT_TRUE(s.ok) << s.error;
    out.rc = lcjelly_validate(s.json.c_str(), nullptr, 0);
    out.library = lcjelly_last_error();
    // ULONG_MAX means that the number of answers is unknown; a refusal of the settings does not
    // depend on it.
    out.words = explain_failure(out.rc, out.library, s.origins, ULONG_MAX);
    return out;
}

// Each row has one bad value among good ones, so the library's text and the flag named in its
// place can belong to nothing else. The lengths lie just past a limit where there is one: 65 bytes
// for an id of at most 64, and port 65536 after 65535.
TEST_F(Hints, EverySettingsTextNamesTheFlagThatSetTheValue)
{
    // A quote inside the key is what the library refuses; the row for --api-key-file shows that
    // the file is then named along with the flag.
    const std::string key = file("key", "ab\"cd\n");
    const std::string root = "give the server's root address, e.g. http://host:8096";
    const std::string port = "the port must be a number from 1 to 65535 (Jellyfin's are 8096 for "
                             "http, 8920 for https)";
    // f is what the user typed, library the exact refusal, and said the line the user sees
    // instead. The first two rows share both texts: a fragment and a query are each taken for a
    // copied web page's address.
    struct row {
        settings_flags f;
        const char *library; // the library's text, which the table must match
        std::string said;
    } rows[] = {
        {{.server = "http://host:8096/web/#/home.html", .user = "a"},
         "FullUrl must not carry a query or a fragment",
         "--server: give the server's root address, e.g. http://host:8096, not a web page's address"},
        {{.server = "http://host:8096/web/index.html?x=1", .user = "a"},
         "FullUrl must not carry a query or a fragment",
         "--server: give the server's root address, e.g. http://host:8096, not a web page's address"},
        {{.server = "http://h/" + std::string(2100, 'a'), .user = "a"},
         "FullUrl is longer than 2048 bytes", "--server: longer than 2048 bytes: " + root},
        {{.server = "http://h st", .user = "a"}, "FullUrl contains a space or a control character",
         "--server: holds a space, a quote, <, >, a backslash or a control character: " + root},
        {{.server = "ftp://host", .user = "a"}, "FullUrl scheme is not http or https",
         "--server: give an http:// or https:// address, e.g. http://host:8096"},
        {{.server = "http://:8096", .user = "a"}, "FullUrl has no host",
         "--server: names no host: give e.g. http://host:8096"},
        {{.server = "http://[::1", .user = "a"}, "FullUrl has an unterminated IPv6 literal",
         "--server: an IPv6 address needs its closing bracket, e.g. http://[::1]:8096"},
        {{.server = "http://[::1]8096", .user = "a"}, "FullUrl host is malformed",
         "--server: only a :PORT may follow an IPv6 address's closing bracket, e.g. "
         "http://[::1]:8096"},
        {{.server = "http://ho^st:8096", .user = "a"}, "FullUrl host contains an invalid character",
         "--server: the host name holds a character no host name has: give e.g. http://host:8096"},
        {{.server = "http://host:80a", .user = "a"}, "FullUrl port is invalid", "--server: " + port},
        {{.server = "http://host:65536", .user = "a"}, "FullUrl port is out of range",
         "--server: " + port},
        {{.server = "http://host/a@b", .user = "a"}, "FullUrl path must not contain '@'",
         "--server: the path holds an @: " + root},
        {{.server = "http://host:8096"}, "APIKey or UserName is required",
         "no user to sign in as: give --user NAME, or --api-key-file FILE, or save a login once "
         "with lcjelly login --server URL --user NAME"},
        {{.server = "http://host:8096", .user = "a", .device_id = std::string(65, 'd')},
         "DeviceId is longer than 64 bytes", "--device-id: a device id has at most 64 bytes"},
        {{.server = "http://host:8096", .user = "a", .device_id = "d,1"},
         "DeviceId carries a forbidden byte",
         "--device-id: a device id holds no quote, comma, backslash or control character"},
        {{.server = "http://host:8096", .api_key_file = key}, "APIKey carries a forbidden byte",
         "--api-key-file " + key + ": an API key holds no quote, comma, backslash or control "
         "character: give the key alone, as the server's dashboard shows it"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.f.server);
        refused got = refuse(r.f);
        EXPECT_EQ(got.rc, LCRCH_E_CONFIG);
        // Compared in full because the tool recognises the refusal by its text. A rewording in the
        // library fails here instead of quietly costing the user the explanation.
        EXPECT_EQ(got.library, r.library);
        EXPECT_EQ(got.words.message, r.said);
        // The message takes the place of the library's text, so there is nothing left for a hint
        // to add.
        EXPECT_EQ(got.words.hint, "");
        EXPECT_EQ(got.words.exit, 18);
    }
}

// A value from the settings file is named by its key and the file; a flag
// over it takes its place.
TEST_F(Hints, AFileKeyIsNamedWithItsFile)
{
    // The library speaks of FullUrl whichever key held the address; said has to name the key that
    // is really in the file. "ServerPort":"0" is refused as "FullUrl port is out of range" and
    // reported under "ServerPort", and with FullUrl null the blame goes to "ServerUrl". An empty
    // said marks the row in which a flag wins over the file.
    struct row {
        const char *json;
        settings_flags flags; // besides the file
        const char *library;
        std::string said;     // after "FILE: "
    } rows[] = {
        {R"({"FullUrl":"http://h:8096/#/home","UserName":"a"})", {}, "FullUrl must not carry a query or a fragment",
         "\"FullUrl\": give the server's root address, e.g. http://host:8096, not a web page's "
         "address"},
        {R"({"ServerUrl":"h st","UserName":"a"})", {}, "FullUrl contains a space or a control character",
         "\"ServerUrl\": holds a space, a quote, <, >, a backslash or a control character: give "
         "the server's root address, e.g. http://host:8096"},
        {R"({"HostName":"h","ServerPort":"0","UserName":"a"})", {}, "FullUrl port is out of range",
         "\"ServerPort\": the port must be a number from 1 to 65535 (Jellyfin's are 8096 for "
         "http, 8920 for https)"},
        {R"({"FullUrl":null,"ServerUrl":"ftp://h","UserName":"a"})", {}, "FullUrl scheme is not http or https",
         "\"ServerUrl\": give an http:// or https:// address, e.g. http://host:8096"},
        {R"({"FullUrl":"http://h","UserName":"a","DeviceId":"a\"b"})", {}, "DeviceId carries a forbidden byte",
         "\"DeviceId\": a device id holds no quote, comma, backslash or control character"},
        {R"({"FullUrl":"http://h","APIKey":"k\u0001y"})", {}, "APIKey carries a forbidden byte",
         "\"APIKey\": an API key holds no quote, comma, backslash or control character: give the "
         "key alone, as the server's dashboard shows it"},
        {R"({"FullUrl":"http://h","APIKey":"key1","UserId":"x/y"})", {}, "UserId is not a valid id",
         "\"UserId\": not a user id: give the id as the server writes it (32 hex digits)"},
        {R"({"FullUrl":"http://h","UserName":"a","UserId":"5ca1ab1e0ddba11f00dfacedcafe0001"})", {},
         "UserId needs APIKey", "\"UserId\": a user id goes with the user's token as \"APIKey\""},
        {R"({"FullUrl":"http://h","UserName":"a","RuntimeType":"EMBY"})", {}, "RuntimeType is not JELLYFIN",
         "\"RuntimeType\": must be \"JELLYFIN\", or be left out"},
        // A flag over the file's key is the flag.
        {R"({"FullUrl":"http://fine:8096","UserName":"a"})", {.server = "http://h/#x"},
         "FullUrl must not carry a query or a fragment", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.json);
        // Copied because the row is const and the path is known just now, once the file has been
        // written.
        settings_flags f = r.flags;
        f.file = file("s.json", r.json);
        refused got = refuse(f);
        EXPECT_EQ(got.rc, LCRCH_E_CONFIG);
        EXPECT_EQ(got.library, r.library);
        // With said empty, the first ten characters are compared, which is the length of
        // "--server: ": the origin matters in that row, and the wording is held by the test above.
        if (*r.said.c_str())
            EXPECT_EQ(got.words.message, f.file + ": " + r.said);
        else
            EXPECT_EQ(got.words.message.substr(0, 10), "--server: ");
    }
    // What is missing from the file is said of the file.
    settings_flags f{.file = file("s.json", R"({"FullUrl":"http://h:8096"})")};
    refused got = refuse(f);
    EXPECT_EQ(got.library, "APIKey or UserName is required");
    // The file gave the address but no user, so the advice offers both ways out: a flag for this
    // run or a key added to the file.
    EXPECT_EQ(got.words.message, f.file + " holds neither \"UserName\" nor \"APIKey\": give --user "
                                          "NAME or --api-key-file FILE, or add one to the file");
    // Assigning a fresh value clears every flag, so nothing of the case before is carried over.
    f = {.file = file("s.json", R"({"UserName":"a"})")};
    got = refuse(f);
    EXPECT_EQ(got.library, "FullUrl (or ServerUrl / HostName) is required");
    EXPECT_EQ(got.words.message,
              f.file + " has no \"FullUrl\": give --server URL, or add \"FullUrl\" to the file");
    // The raw literal ends with the quote that opens the name, and the last piece closes it.
    // 1,100,000 letters exceed the limit of 1 MiB, which is 1,048,576 bytes.
    f = {.file = file("s.json", R"({"FullUrl":"http://h","UserName":")" + std::string(1100000, 'u') +
                                    "\"}")};
    got = refuse(f);
    EXPECT_EQ(got.library, "settings are larger than 1 MiB");
    EXPECT_EQ(got.words.message, f.file + ": the settings are larger than 1 MiB");
}

// A login's values were not typed for this run, so naming a flag or a key would not help. The
// message quotes the library's reason and tells the user to make the login again.
TEST(HintsOfLogins, ASavedLoginThatTheLibraryRefusesIsMadeAgain)
{
    settings_origins o;
    o.login = "home";
    // All five origins point at the login, with no key name, so whichever value a text is about
    // leads to the same advice.
    o.address = o.user = o.api_key = o.device_id = o.user_id = {value_origin::login, ""};
    failure_words w = explain_failure(LCRCH_E_CONFIG, "UserId is not a valid id", o, ULONG_MAX);
    EXPECT_EQ(w.message,
              "the saved login home is unusable (UserId is not a valid id): run lcjelly login "
              "--name home again");
    // The name default is left out of the command to run, as the expected text shows; any other
    // login needs --name.
    o.login = "default";
    w = explain_failure(LCRCH_E_CONFIG, "FullUrl has no host", o, ULONG_MAX);
    EXPECT_EQ(w.message, "the saved login default is unusable (FullUrl has no host): run lcjelly "
                         "login again");
    // A request's failure leaves message empty, so the library's text stands and the hint follows
    // it. This certificate hint does not mention the login, because the address is not at fault.
    w = explain_failure(LCRCH_E_NETWORK,
                        "GET https://h:8920/UserViews: SSL certificate problem: self-signed "
                        "certificate",
                        o, 0);
    EXPECT_EQ(w.message, "");
    EXPECT_EQ(w.hint, "the server's certificate is self-signed: trust it with --cacert FILE (that "
                      "certificate, in PEM form)");
    // Here the address may be wrong, so the hint opens with the login and ends with how to change
    // it.
    w = explain_failure(LCRCH_E_NETWORK, "GET http://h:8096/UserViews: Empty reply from server", o, 0);
    EXPECT_EQ(w.hint, "the saved login default: nothing came back over plain http: if this port "
                      "speaks https (Jellyfin's is 8920), try https:// (for another address, run "
                      "lcjelly login again)");
    // Texts that are not about a value the tool set are left alone.
    for (const char *text : {"shelf is not resume, next_up or latest", "out of memory",
                             "FullUrl must not", "settings are NULL"}) {
        // The third text is merely the beginning of a known one, so a partial match must not
        // count. The exit stays 18 even when there is nothing to explain, as it comes from the
        // code and not from the text.
        w = explain_failure(LCRCH_E_CONFIG, text, o, ULONG_MAX);
        EXPECT_EQ(w.message, "") << text;
        EXPECT_EQ(w.exit, 18);
    }
}

// libcurl's texts as they read on loopback (OpenSSL 3) and in the forms of
// other releases and TLS libraries, at the run's first answer (answered 0)
// and after one.
TEST(HintsOfRequests, NetworkAndTlsFailuresGetANextStep)
{
    // Three origins that differ in one point each: the address from a flag, the address from a
    // file, and a flag together with a --cacert. The last one changes the certificate hints, which
    // then name the file given.
    settings_origins flag;
    flag.address = {value_origin::flag, "--server"};
    settings_origins file = flag;
    file.file = "jf.json";
    file.address = {value_origin::file, "FullUrl"};
    settings_origins trusted = flag;
    trusted.cacert = "/etc/ca.pem";

    const std::string self_signed = "the server's certificate is self-signed: trust it with "
                                    "--cacert FILE (that certificate, in PEM form)";
    const std::string unknown_ca = "the server's certificate is signed by a CA this system does "
                                   "not trust: give that CA's certificate with --cacert FILE";
    const std::string ports = "check the port (8096 for http, 8920 for https) and any base path";
    // answered is how many answers the run had when the failure was reported. The reference o
    // points at the origins above, which outlive the table. The message stays the library's in
    // each row, so the table has just the hint and the exit.
    struct row {
        int rc;
        const char *message;
        const settings_origins &o;
        unsigned long answered;
        std::string hint;
        int exit;
    } rows[] = {
        {LCRCH_E_NETWORK, "GET https://h:8920/System/Info/Public: SSL certificate problem: self-signed certificate",
         flag, 0, self_signed, 14},
        {LCRCH_E_NETWORK, "POST https://h:8920/Users/AuthenticateByName: SSL certificate problem: self signed certificate",
         flag, 0, self_signed, 14},
        {LCRCH_E_NETWORK, "GET https://h:8920/Items?ParentId=1: SSL certificate problem: self-signed certificate",
         flag, 3, self_signed, 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL certificate problem: self-signed certificate",
         trusted, 0,
         "the server's certificate is self-signed, and not the one in --cacert /etc/ca.pem: give that certificate", 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL certificate problem: unable to get local issuer certificate",
         flag, 0, unknown_ca, 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL certificate problem: self-signed certificate in certificate chain",
         flag, 0, unknown_ca, 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL certificate problem: unable to verify the first certificate",
         flag, 0, unknown_ca, 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL certificate problem: unable to get local issuer certificate",
         trusted, 0,
         "the server's certificate is not signed by a certificate in --cacert /etc/ca.pem: give the CA that signed it", 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL certificate problem: certificate has expired",
         flag, 0, "", 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: SSL: no alternative certificate subject name matches target host name '...'",
         flag, 0,
         "--server: the server's certificate is made out to another host name: give the address by the name the certificate names", 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: error setting certificate file: /etc/ssl/certs/ca-certificates.crt",
         flag, 0,
         "this system has no CA certificates to check the server's certificate with: install ca-certificates, or give --cacert FILE", 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: error setting certificate verify locations:  CAfile: /etc/ssl/certs/ca-certificates.crt CApath: /etc/ssl/certs",
         flag, 0,
         "this system has no CA certificates to check the server's certificate with: install ca-certificates, or give --cacert FILE", 14},
        {LCRCH_E_NETWORK, "GET https://h/System/Info/Public: problem with the SSL CA cert (path? access rights?)",
         flag, 0,
         "this system has no CA certificates to check the server's certificate with: install ca-certificates, or give --cacert FILE", 14},
        {LCRCH_E_NETWORK, "GET https://h:8096/System/Info/Public: OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number",
         flag, 0, "--server: this port speaks plain http, not https: try http://", 14},
        {LCRCH_E_NETWORK, "GET https://h:8096/System/Info/Public: error:1408F10B:SSL routines:ssl3_get_record:wrong version number",
         file, 0, "jf.json: \"FullUrl\": this port speaks plain http, not https: try http://", 14},
        {LCRCH_E_NETWORK, "GET http://h:8920/System/Info/Public: Empty reply from server", flag, 0,
         "--server: nothing came back over plain http: if this port speaks https (Jellyfin's is 8920), try https://", 14},
        {LCRCH_E_NETWORK, "GET http://h:1/System/Info/Public: Failed to connect to h port 1 after 0 ms: Couldn't connect to server",
         flag, 0,
         "--server: nothing answers at this address: check the host, the port (8096 for http, 8920 for https) and that the server runs", 14},
        {LCRCH_E_NETWORK, "GET http://host.invalid:8096/System/Info/Public: Could not resolve host: host.invalid",
         flag, 0,
         "--server: no host of this name is known here: check the name's spelling, or give the server's address (e.g. http://192.168.1.20:8096)", 14},
        {LCRCH_E_NETWORK, "GET http://media:8096/Items: Could not resolve host: media", flag, 1, "", 14},
        // After an answer the same texts mean a server that went away.
        {LCRCH_E_NETWORK, "GET http://h:8096/Items?ParentId=1: Empty reply from server", flag, 2, "", 14},
        {LCRCH_E_NETWORK, "GET https://h:8096/Items: OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number",
         flag, 1, "", 14},
        {LCRCH_E_NETWORK, "GET http://h:1/Items: Failed to connect to h port 1 after 0 ms: Couldn't connect to server",
         flag, 1, "", 14},
        {LCRCH_E_NETWORK, "GET https://h:8920/x: Empty reply from server", flag, 0, "", 14},
        {LCRCH_E_NETWORK, "GET http://h:8096/x: no data moved for 30000 ms (stalled)", flag, 0, "", 14},
        // No server at the address: exit 15 as for any answer that is not a server's.
        {LCRCH_E_NETWORK, "server info: http://h:8096/System/Info/Public answered HTTP 404: <!DOCTYPE HTML>",
         flag, 0, "--server: no Jellyfin or Emby server answers at this address: " + ports, 15},
        {LCRCH_E_NETWORK, "server info: http://h:8096/jf/System/Info/Public answered HTTP 404",
         file, 0, "jf.json: \"FullUrl\": no Jellyfin or Emby server answers at this address: " + ports, 15},
        {LCRCH_E_PROTOCOL, "login: http://h/Users/AuthenticateByName answered HTTP 404: Not Found",
         flag, 0, "--server: no Jellyfin or Emby server answers at this address: " + ports, 15},
        {LCRCH_E_PROTOCOL, "views: http://h/Library/MediaFolders was redirected to another host, http://other, which answered HTTP 404",
         flag, 0, "--server: no Jellyfin or Emby server answers at this address: " + ports, 15},
        {LCRCH_E_NETWORK, "login: http://h/Users/AuthenticateByName answered HTTP 501: <!DOCTYPE HTML>",
         flag, 0, "--server: this is a web server, not Jellyfin or Emby: " + ports, 15},
        {LCRCH_E_PROTOCOL, "login: http://h/Users/AuthenticateByName answered HTTP 405: <html>",
         flag, 0, "--server: this is a web server, not Jellyfin or Emby: " + ports, 15},
        {LCRCH_E_PROTOCOL, "System/Info/Public answered something that is not a JSON object",
         flag, 1, "--server: this is a web server, not Jellyfin or Emby: " + ports, 15},
        {LCRCH_E_PROTOCOL, "/Items answered something that is not a JSON object", flag, 1,
         "--server: this is a web server, not Jellyfin or Emby: " + ports, 15},
        // Later, or a status a server gives: as the library says it.
        {LCRCH_E_PROTOCOL, "/Items answered something that is not a JSON object", flag, 2, "", 15},
        {LCRCH_E_PROTOCOL, "views: http://h/UserViews answered HTTP 404", flag, 1, "", 15},
        {LCRCH_E_NOTFOUND, "playback info: http://h/Items/1/PlaybackInfo answered HTTP 404: <html>", flag, 0, "", 12},
        {LCRCH_E_NETWORK, "login: http://h/Users/AuthenticateByName answered HTTP 502: <html>", flag, 0, "", 14},
        {LCRCH_E_AUTH, "login: http://h/Users/AuthenticateByName answered HTTP 401: <html>", flag, 0, "", 11},
        {LCRCH_E_PROTOCOL, "login: http://h/Users/AuthenticateByName answered HTTP 405: Method Not Allowed", flag, 0, "", 15},
        {LCRCH_E_RATE, "login: http://h/Users/AuthenticateByName answered HTTP 429: <html>", flag, 0, "", 13},
        // Unknown answers (no counting transport): no hint that needs them.
        {LCRCH_E_NETWORK, "server info: http://h:8096/System/Info/Public answered HTTP 404", flag, ULONG_MAX, "", 14},
        {LCRCH_E_NETWORK, "GET http://h:8920/System/Info/Public: Empty reply from server", flag, ULONG_MAX, "", 14},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.message);
        // Certificate hints do not depend on answered: the self-signed row with 3 answers gets the
        // same one. Those about the address do. An "Empty reply" over http has a hint at 0 and
        // none at 2, and a 404 one at 0 and none at 1, while an answer that is no JSON object
        // still has one at 1 and loses it at 2.
        failure_words w = explain_failure(r.rc, r.message, r.o, r.answered);
        // Empty means that the library's own text is printed, with the hint behind it and not in
        // its place.
        EXPECT_EQ(w.message, "");
        EXPECT_EQ(w.hint, r.hint);
        // A hint can change the exit: a 404 for the public information comes as LCRCH_E_NETWORK,
        // which exits with 14, but with the hint that no server answers there it is 15. Without
        // the hint, as in the row with an unknown count, it stays 14.
        EXPECT_EQ(w.exit, r.exit);
    }
}

// The transport's own refusal of --cacert, made by the transport itself.
TEST_F(Hints, ACaFileTheTransportRefusesIsNamedWithTheOption)
{
    // A missing file, a directory and a file without a certificate in it: three refusals with
    // three explanations. said is what follows "--cacert PATH: ".
    struct row {
        std::string path;
        std::string said;
    } rows[] = {
        {(dir / "absent.pem").string(), "the file cannot be read"},
        {dir.string(), "not a regular file: give a file of PEM certificates"},
        {file("text.pem", "not a certificate\n"),
         "holds no PEM certificate (no -----BEGIN CERTIFICATE----- line): give the CA's "
         "certificate, or a self-signed server's own, in PEM form"},
    };
    for (const auto &r : rows) {
        curl_options net;
        net.cacert = r.path;
        transport t(net);
        // Asserted first, since error has something to say just when no transport was made.
        ASSERT_EQ(t.http, nullptr);
        EXPECT_EQ(transport_error_text(t.error, r.path), "--cacert " + r.path + ": " + r.said);
    }
    // A text that is not about the file passes through unchanged, without the option in front.
    EXPECT_EQ(transport_error_text("korvane_http_curl: out of memory", ""),
              "korvane_http_curl: out of memory");
    // A file name is shown as any text that reaches a terminal.
    EXPECT_EQ(transport_error_text(KORVANE_HTTP_CURL_ERR_CA_FILE_UNREADABLE, "a\x1b[2Jb"),
              "--cacert a\\x1B[2Jb: the file cannot be read");
}

// report(): the tool's message in place of a settings text, a hint after a
// request's failure, the exit the hint gives, and a refused saved login as
// before.
TEST(HintsReport, ReportPrintsTheHintsAndKeepsTheSavedLoginsWord)
{
    // Runs report() with c.err going to memory and gives back the exit and the text printed. c is
    // passed in by reference, so each case builds on the origins and the counter set before it.
    auto run = [](console &c, int rc, const std::string &what) {
        char *buf = nullptr;
        size_t n = 0;
        c.err = open_memstream(&buf, &n);
        int st = report(c, rc, what);
        // The buffer and its length are valid after a flush or a close, so the stream is closed
        // before they are read. It leaves c.err pointing at a closed stream until the next run
        // sets it again.
        fclose(c.err);
        std::string out(buf, n);
        // open_memstream allocates the buffer and leaves freeing it to the caller; the text has
        // been copied by then.
        free(buf);
        return std::make_pair(st, out);
    };
    console c;
    c.origins.address = {value_origin::flag, "--server"};
    int rc = lcjelly_validate(R"({"FullUrl":"http://h:8096/web/#/home.html","UserName":"a"})",
                              nullptr, 0);
    ASSERT_EQ(rc, LCRCH_E_CONFIG);
    // What the tool was doing, "listing the top level", does not appear in the output: a settings
    // text is replaced as a whole. The network failure further down keeps "checking: " in front.
    auto [st, out] = run(c, rc, "listing the top level");
    EXPECT_EQ(st, 18);
    EXPECT_EQ(out, "lcjelly: --server: give the server's root address, e.g. http://host:8096, not "
                   "a web page's address\n");

    // Without a counting transport, no hint that needs one.
    rc = lcjelly_validate(R"({"FullUrl":"http://127.0.0.1:9","UserName":"a"})", nullptr, 0);
    // The settings are valid here, so validation gets as far as the request and fails for want of
    // a transport. c.answered is not set yet, which is the case of an unknown count.
    ASSERT_EQ(rc, LCRCH_E_NETWORK);
    std::tie(st, out) = run(c, rc, "");
    EXPECT_EQ(out, "lcjelly: no transport\n");
    EXPECT_EQ(st, 14);

    // At the run's first answer, a 404 where the server's public information
    // belongs: the library's message, the hint after it, exit 15.
    ASSERT_EQ(lcjelly_use_fake(), 0);
    lcjelly_fake_reset();
    // The body has two lines on purpose: the message quotes the first one, "<html>", and nothing
    // after it.
    ASSERT_EQ(lcjelly_fake_set("GET", "http://h:8096/System/Info/Public", 404,
                               "<html>\n<body>Not here</body>"),
              0);
    unsigned long answered = 0;
    // Captured by reference, so setting answered further down changes what report() sees without a
    // new callback.
    c.answered = [&answered] { return answered; };
    rc = lcjelly_validate(R"({"FullUrl":"http://h:8096","UserName":"a"})", nullptr, 0);
    ASSERT_EQ(rc, LCRCH_E_NETWORK);
    std::tie(st, out) = run(c, rc, "");
    // 15 and not the 14 of a network failure, although rc is LCRCH_E_NETWORK: the hint has shown
    // that the address is wrong.
    EXPECT_EQ(st, 15);
    EXPECT_EQ(out, "lcjelly: server info: http://h:8096/System/Info/Public answered HTTP 404: "
                   "<html>\nlcjelly: --server: no Jellyfin or Emby server answers at this "
                   "address: check the port (8096 for http, 8920 for https) and any base path\n");
    answered = 1; // a later request: the library's word alone
    // The same rc is reported a second time without another request, as report() finds the
    // library's text still in place. The count alone makes the difference: at 1 the hint goes away
    // and the exit falls back to 14.
    std::tie(st, out) = run(c, rc, "checking");
    EXPECT_EQ(st, 14);
    EXPECT_EQ(out, "lcjelly: checking: server info: http://h:8096/System/Info/Public answered "
                   "HTTP 404: <html>\n");
    // The fake is cleared and then taken out as the library's transport, since both are state of
    // the process and would reach the tests that follow.
    lcjelly_fake_reset();
    lcjelly_set_io(nullptr);

    c.saved_login = "home";
    c.origins.login = "home";
    // The code is passed in directly, with no failing call behind it. For a saved login that the
    // server refused, the tool's sentence stands alone, so no older text of the library may show
    // up in the output.
    std::tie(st, out) = run(c, LCRCH_E_AUTH, "");
    EXPECT_EQ(st, 11);
    EXPECT_EQ(out, "lcjelly: the saved login home was refused by the server; run lcjelly login "
                   "again\n");
}

} // namespace
