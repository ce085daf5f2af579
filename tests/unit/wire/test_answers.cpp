// SPDX-License-Identifier: MIT
// Sign-in, public server information and playback answers; the item id in
// a host's entry JSON.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "item_reader.h"
#include "lcjelly_wire.h"
#include "wire_test.h"

namespace {

using wiretest::opt;
using wiretest::text;

// The user id of the recorded sign-in answer, so the handwritten cases and the fixture expect the
// same value.
constexpr const char *kUid = "2ec276a2642e54a19b612b9418a8bd3b";
// The message texts are compared word for word, so rewording one in the parser means changing it
// here too.
const char *kNoCreds = "AuthenticateByName answer has no AccessToken / User.Id";
const char *kBadToken = "AuthenticateByName returned a malformed AccessToken";
const char *kAuthNotObj = "AuthenticateByName answered something that is not a JSON object";

struct auth_result {
    int rc;
    std::string msg;
    // An empty `opt` stands for a null pointer from the parser, which keeps an absent value apart
    // from an empty string.
    opt token, uid;
};

// Runs the parser on one body and turns its C strings into values the test can compare after they
// are freed.
auth_result auth(const char *body, size_t len)
{
    // Both outputs start at an address that cannot be read. The parser has to overwrite them on
    // failure as well, or text() and free() below would work on address 1.
    char *token = reinterpret_cast<char *>(1), *uid = reinterpret_cast<char *>(1);
    char msg[128] = "";
    auth_result r;
    r.rc = lcjelly_parse_auth(body, len, &token, &uid, msg, sizeof msg);
    // The message is kept only on failure, which is why the successful cases expect an empty one.
    r.msg = r.rc ? msg : "";
    r.token = text(token);
    r.uid = text(uid);
    free(token);
    free(uid);
    return r;
}

auth_result auth(const std::string &body) { return auth(body.data(), body.size()); }

TEST(ParseAuth, Answers)
{
    // A ready "User" member that the cases place before or after the token, so both member orders
    // are covered.
    const std::string user = std::string(R"("User":{"Id":")") + kUid + "\"}";
    // Both values are required and names match by case. An empty or non-string token counts as
    // absent, while one holding '+', '/', '=', a space, a line break, a NUL or a non-ASCII
    // character is malformed. A numeric user id becomes its digits, but a negative one or
    // 12345678901234567890, which is beyond a signed 64-bit integer, is refused. Of two "User"
    // members the first decides, even when it is null. Any failure leaves both outputs null.
    struct {
        std::string body;
        int rc;
        const char *msg;
        opt token, uid;
    } const cases[] = {
        {R"({"AccessToken":"abc-DEF_1.2",)" + user + "}", 0, "", "abc-DEF_1.2", kUid},
        {"{" + user + R"(,"AccessToken":"t"})", 0, "", "t", kUid},
        // Emby-style numeric user ids.
        {R"({"AccessToken":"t","User":{"Id":123456}})", 0, "", "t", "123456"},
        {R"({"AccessToken":"t","User":{"Id":12345678901234567890}})", LCRCH_E_PROTOCOL,
         kNoCreds, {}, {}},
        {R"({"AccessToken":"t","User":{"Id":-4}})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":"",)" + user + "}", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":5,)" + user + "}", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {"{" + user + "}", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":"t"})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":"t","user":{"Id":"123"}})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":"t","User":"123"})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":"t","User":{"Id":"MOVIE-UUID"}})", LCRCH_E_PROTOCOL, kNoCreds, {},
         {}},
        {R"({"AccessToken":"t","User":{"id":"123"}})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {R"({"AccessToken":"t","User":null,"User":{"Id":"123"}})", LCRCH_E_PROTOCOL, kNoCreds,
         {}, {}},
        {R"({"AccessToken":"a+b",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"a/b",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"ab==",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"a b",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"a\r\nX: y",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"\u00e9",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"tok\u0000X: y",)" + user + "}", LCRCH_E_PROTOCOL, kBadToken, {}, {}},
        {R"({"AccessToken":"t","User":{"Id":"123\u0000"}})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        // Missing credentials are reported before a malformed token.
        {R"({"AccessToken":"a+b"})", LCRCH_E_PROTOCOL, kNoCreds, {}, {}},
        {"", LCRCH_E_PROTOCOL, kAuthNotObj, {}, {}},
        {"[]", LCRCH_E_PROTOCOL, kAuthNotObj, {}, {}},
        {R"({"AccessToken":"t",})", LCRCH_E_PROTOCOL, kAuthNotObj, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        auth_result r = auth(c.body);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(r.token, c.token);
        EXPECT_EQ(r.uid, c.uid);
    }
    // A null body of length zero is reported like an empty one, as not being a JSON object.
    auth_result r = auth(nullptr, 0);
    EXPECT_EQ(r.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(r.msg, kAuthNotObj);
    EXPECT_EQ(r.token, std::nullopt);
}

TEST(ParseAuth, RealAnswer)
{
    auth_result r = auth(wiretest::fixture("real/get_token0.json"));
    ASSERT_EQ(r.rc, 0) << r.msg;
    EXPECT_EQ(r.token, "f0d6b372b40b47299ed01b9b2d40489b");
    EXPECT_EQ(r.uid, kUid);
}

TEST(ParseInfo, Answers)
{
    const char *no_id = "System/Info/Public has no Id / Version: not a Jellyfin/Emby server";
    const char *not_obj = "System/Info/Public answered something that is not a JSON object";
    // "Id" and "Version" must both be strings: a version given as the number 10.9 fails. The
    // server and product names are optional, and an empty or non-string one comes back as absent
    // without failing the call.
    struct {
        std::string body;
        int rc;
        const char *msg;
        opt id, name, version, product;
    } const cases[] = {
        {R"({"LocalAddress":"http://10.0.0.2:8096","ServerName":"den","Version":"10.10.3",)"
         R"("ProductName":"Jellyfin Server","OperatingSystem":"","Id":"f2c1",)"
         R"("StartupWizardCompleted":true})",
         0, "", "f2c1", "den", "10.10.3", "Jellyfin Server"},
        {R"({"Id":"x","Version":"4.7"})", 0, "", "x", {}, "4.7", {}},
        {R"({"Id":"x","Version":"4.7","ServerName":"","ProductName":7})", 0, "", "x", {}, "4.7",
         {}},
        {R"({"Id":"x"})", LCRCH_E_PROTOCOL, no_id, {}, {}, {}, {}},
        {R"({"Version":"1","ServerName":"den"})", LCRCH_E_PROTOCOL, no_id, {}, {}, {}, {}},
        {R"({"Id":12,"Version":"1"})", LCRCH_E_PROTOCOL, no_id, {}, {}, {}, {}},
        {R"({"Id":"x","Version":10.9})", LCRCH_E_PROTOCOL, no_id, {}, {}, {}, {}},
        {R"({"id":"x","version":"1"})", LCRCH_E_PROTOCOL, no_id, {}, {}, {}, {}},
        {"<html>login</html>", LCRCH_E_PROTOCOL, not_obj, {}, {}, {}, {}},
        {R"(["Id","Version"])", LCRCH_E_PROTOCOL, not_obj, {}, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        lcjelly_info info;
        // The record is filled with junk bytes first, so a field the parser leaves unset would be
        // a wild pointer in the text() checks below. On failure all four must therefore be null.
        memset(&info, 0x5a, sizeof info);
        char msg[128] = "";
        int rc = lcjelly_parse_info(c.body.data(), c.body.size(), &info, msg, sizeof msg);
        EXPECT_EQ(rc, c.rc);
        if (rc) {
            EXPECT_STREQ(msg, c.msg);
        }
        EXPECT_EQ(text(info.id), c.id);
        EXPECT_EQ(text(info.name), c.name);
        EXPECT_EQ(text(info.version), c.version);
        EXPECT_EQ(text(info.product), c.product);
        lcjelly_info_free(&info);
        EXPECT_EQ(info.id, nullptr);
        EXPECT_EQ(info.product, nullptr);
        // The first call nulled the pointers, so freeing the same record again must do no harm.
        lcjelly_info_free(&info);
    }
    lcjelly_info info;
    char msg[128];
    // Here `info` and `msg` start uninitialised: the parser must not rely on their earlier
    // contents.
    EXPECT_EQ(lcjelly_parse_info(nullptr, 0, &info, msg, sizeof msg), LCRCH_E_PROTOCOL);
    EXPECT_STREQ(msg, not_obj);
}

TEST(ParsePlayback, Answers)
{
    const char *not_obj = "PlaybackInfo answered something that is not a JSON object";
    const char *not_arr = "PlaybackInfo MediaSources is not an array";
    // `sources` counts all elements of the array, but size, container and id come from the first
    // alone. With ["x", {...}] the count is 2 and the size stays -1, although the second source
    // says 20. A size of -1 means unknown: absent, negative or not a number. 1.5e9 is accepted as
    // 1500000000. Leaving out "MediaSources" is fine and gives no sources, while null or an object
    // in its place is an error.
    struct {
        std::string body;
        int rc;
        const char *msg;
        int sources;
        long long size;
        opt container, source_id;
    } const cases[] = {
        {"{}", 0, "", 0, -1, {}, {}},
        {R"({"MediaSources":[]})", 0, "", 0, -1, {}, {}},
        {R"({"MediaSources":[{"Id":"s1","Size":992436800,"Container":"mkv,webm"}],)"
         R"("PlaySessionId":"p"})",
         0, "", 1, 992436800, "mkv,webm", "s1"},
        {R"({"MediaSources":[{"Id":"s1","Size":10,"Container":"mkv"},)"
         R"({"Id":"s2","Size":20,"Container":"mp4"}]})",
         0, "", 2, 10, "mkv", "s1"},
        {R"({"MediaSources":[{"Size":-5}]})", 0, "", 1, -1, {}, {}},
        {R"({"MediaSources":[{"Size":1.5e9}]})", 0, "", 1, 1500000000, {}, {}},
        {R"({"MediaSources":[{"Size":"12","Id":"","Container":5}]})", 0, "", 1, -1, {}, {}},
        {R"({"MediaSources":["x",{"Id":"s2","Size":20}]})", 0, "", 2, -1, {}, {}},
        {R"({"MediaSources":[{"Id":7}]})", 0, "", 1, -1, {}, {}},
        {R"({"mediasources":5})", 0, "", 0, -1, {}, {}},
        {R"({"MediaSources":null})", LCRCH_E_PROTOCOL, not_arr, 0, -1, {}, {}},
        {R"({"MediaSources":{"Id":"s1"}})", LCRCH_E_PROTOCOL, not_arr, 0, -1, {}, {}},
        {R"({"MediaSources":null,"MediaSources":[]})", LCRCH_E_PROTOCOL, not_arr, 0, -1, {},
         {}},
        {"", LCRCH_E_PROTOCOL, not_obj, 0, -1, {}, {}},
        {"[{}]", LCRCH_E_PROTOCOL, not_obj, 0, -1, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        lcjelly_playback pb;
        // Junk in every field shows that the parser sets the whole record, including size -1 and
        // zero sources when it fails.
        memset(&pb, 0x5a, sizeof pb);
        char msg[128] = "";
        int rc = lcjelly_parse_playback(c.body.data(), c.body.size(), &pb, msg, sizeof msg);
        EXPECT_EQ(rc, c.rc);
        if (rc) {
            EXPECT_STREQ(msg, c.msg);
        }
        EXPECT_EQ(pb.sources, c.sources);
        EXPECT_EQ(pb.size, c.size);
        EXPECT_EQ(text(pb.container), c.container);
        EXPECT_EQ(text(pb.source_id), c.source_id);
        lcjelly_playback_free(&pb);
        // Freeing resets the size to 0 and not to the -1 of an unknown size, so a freed record
        // must not be read as a parsed one.
        EXPECT_EQ(pb.size, 0);
        EXPECT_EQ(pb.sources, 0);
        EXPECT_EQ(pb.container, nullptr);
        // A second free of the cleared record must be harmless.
        lcjelly_playback_free(&pb);
    }
}

TEST(ParsePlayback, FirstSourceOfRealItems)
{
    // Single-item answers carry the same "MediaSources" as PlaybackInfo.
    struct {
        const char *file;
        // The first expected size, 22210344622, is above the 32-bit limit of 4294967295, so a
        // narrower type on the way would fail that case.
        long long size;
        const char *container;
    } const cases[] = {
        {"movie-with-external-subtitles.json", 22210344622LL, "mkv"},
        {"where_the_bands_are.json", 9167268, "m4a"},
        {"track0.json", 17482982, "mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string body = wiretest::fixture(std::string("real/") + c.file);
        lcjelly_playback pb{};
        char msg[128];
        ASSERT_EQ(lcjelly_parse_playback(body.data(), body.size(), &pb, msg, sizeof msg), 0);
        EXPECT_EQ(pb.sources, 1);
        EXPECT_EQ(pb.size, c.size);
        EXPECT_STREQ(pb.container, c.container);
        // Only its presence is checked; the handwritten cases compare the value itself.
        EXPECT_NE(pb.source_id, nullptr);
        lcjelly_playback_free(&pb);
    }
}

// A live channel's first source must be opened by the server before it
// plays, and its Size is a playlist's; only the first source counts.
TEST(ParsePlayback, LiveSources)
{
    // An infinite stream loses its size: 238 turns into -1. One that merely needs opening keeps
    // it. The flags count only when they are JSON true, so null and the number 1 leave them at 0,
    // and flags on a second source have no effect.
    struct {
        std::string body;
        int opening, infinite;
        long long size;
    } const cases[] = {
        {wiretest::fixture("live/playbackinfo-live-channel.json"), 1, 1, -1},
        {R"({"MediaSources":[{"Size":238,"IsInfiniteStream":true}]})", 0, 1, -1},
        {R"({"MediaSources":[{"Size":238,"RequiresOpening":true}]})", 1, 0, 238},
        {R"({"MediaSources":[{"Size":238,"RequiresOpening":false,"IsInfiniteStream":false}]})", 0, 0, 238},
        {R"({"MediaSources":[{"Size":238,"RequiresOpening":null,"IsInfiniteStream":1}]})", 0, 0, 238},
        {R"({"MediaSources":[{"Size":9},{"RequiresOpening":true,"IsInfiniteStream":true}]})", 0, 0, 9},
    };
    for (const auto &c : cases) {
        // Only the first 120 characters are traced, since one case is a whole recorded answer.
        SCOPED_TRACE(c.body.substr(0, 120));
        lcjelly_playback pb{};
        char msg[128] = "";
        ASSERT_EQ(lcjelly_parse_playback(c.body.data(), c.body.size(), &pb, msg, sizeof msg), 0) << msg;
        EXPECT_EQ(pb.requires_opening, c.opening);
        EXPECT_EQ(pb.infinite, c.infinite);
        EXPECT_EQ(pb.size, c.size);
        lcjelly_playback_free(&pb);
        // Freeing also clears the opening flag, so nothing of a live source remains in a reused
        // record.
        EXPECT_EQ(pb.requires_opening, 0);
    }
}

TEST(EntryId, Forms)
{
    // The expected text lists only three of the names, though the cases below also find an id
    // under "key" and "backend_id".
    const char *none = R"(entry has no Emby item id ("id", "path" or "Key"))";
    const char *hex = "0123456789abcdef0123456789abcdef";
    // The names are tried in the order "id", "path", "Key", "key", "backend_id", and the first one
    // holding a usable id wins. So {"id":"not-an-id"} falls through to its path, and "Key" beats
    // "key". Digits, 32 hex digits and the dashed form are accepted, as is a non-negative number
    // such as 5, which becomes "5". The entry may also be a bare JSON string that is an id, but
    // not a bare number. Text after the object makes the whole entry unusable.
    struct {
        std::string entry;
        opt id;
    } const cases[] = {
        {R"({"name":"A","path":"12","id":"12"})", "12"},
        {R"({"id":"not-an-id","path":"0123456789abcdef0123456789abcdef"})", hex},
        {R"({"id":5,"path":"6"})", "5"},
        {R"({"Key":"7","key":"8"})", "7"},
        {R"({"key":"8","backend_id":"9"})", "8"},
        {R"({"backend_id":"01234567-89ab-cdef-0123-456789abcdef"})",
         "01234567-89ab-cdef-0123-456789abcdef"},
        {R"({"id":"","path":null,"Key":true,"key":[1],"backend_id":"10"})", "10"},
        {R"({"ID":"1","Path":"2","Id":"3"})", {}},
        {R"({"Name":"Movie"})", {}},
        {R"({"id":-1})", {}},
        // A NUL inside an id makes it no id; the next key is looked at.
        {R"({"id":"12\u0000x","path":"13"})", "13"},
        {R"("0123456789abcdef0123456789abcdef\u0000")", {}},
        {R"("0123456789abcdef0123456789abcdef")", hex},
        {R"("12")", "12"},
        {R"("nope")", {}},
        {"12", {}},
        {R"(["12"])", {}},
        {"null", {}},
        {"", {}},
        {R"({"id":"12"} trailing)", {}},
        // The first "id" member is the one looked at.
        {R"({"id":"x","id":"12"})", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        // Starts non-null so that the checks see whether a failing call clears it; free(id) at the
        // end of the loop needs that too.
        char *id = reinterpret_cast<char *>(1);
        char msg[128] = "";
        int rc = lcjelly_entry_id(c.entry.c_str(), &id, msg, sizeof msg);
        EXPECT_EQ(text(id), c.id);
        if (c.id) {
            EXPECT_EQ(rc, 0);
        } else {
            // Unparsable text and a well-formed entry without an id share one code and one
            // message.
            EXPECT_EQ(rc, LCRCH_E_NOTFOUND);
            EXPECT_STREQ(msg, none);
        }
        free(id);
    }
    char *id = reinterpret_cast<char *>(1);
    char msg[64];
    // A null entry returns the same code as an entry without an id, but has its own message, and
    // the output is still cleared.
    EXPECT_EQ(lcjelly_entry_id(nullptr, &id, msg, sizeof msg), LCRCH_E_NOTFOUND);
    EXPECT_STREQ(msg, "entry is NULL");
    EXPECT_EQ(id, nullptr);
}

TEST(EntryId, ListingEntryRoundTrip)
{
    // An entry of the listing JSON, as a host hands it back.
    std::string body = wiretest::fixture("real/track0.json");
    wiretest::item_holder h;
    char msg[128];
    ASSERT_EQ(lcjelly_parse_item(body.data(), body.size(), &h.e, msg, sizeof msg), 0);
    // The item is written out as entry JSON and read back, so this test ties the names the writer
    // uses to the ones lcjelly_entry_id looks for.
    std::string entry = wiretest::entry_json(h.e);
    char *id = nullptr;
    ASSERT_EQ(lcjelly_entry_id(entry.c_str(), &id, msg, sizeof msg), 0) << msg;
    // The id must come through the round trip unchanged, character for character.
    EXPECT_STREQ(id, "18e5a9871e6a4a2294d5af998457ca16");
    free(id);
}

} // namespace
