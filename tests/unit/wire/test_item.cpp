// SPDX-License-Identifier: MIT
// JSON member readers, the item record and the single-item answer reader.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>

#include "item_reader.h"
#include "lcjelly_wire.h"
#include "lcjelly_json.h"
#include "wire_test.h"

namespace {

using wiretest::item_holder;
using wiretest::opt;
using wiretest::text;

// The outcome of one parse in copied form. The record itself is freed when parse() returns, so
// tests compare against the view and never hold its pointers.
struct parsed {
    int rc;
    std::string msg;
    wiretest::item_view v;
};

// Runs the single-item reader and checks for every caller that a failure leaves an empty record.
// The message starts as "untouched", so a failure that wrote none would show that word in the
// comparison; on success the message is dropped.
parsed parse(const std::string &body)
{
    item_holder h;
    char msg[256] = "untouched";
    parsed p;
    p.rc = lcjelly_parse_item(body.data(), body.size(), &h.e, msg, sizeof msg);
    p.msg = p.rc ? msg : "";
    p.v = wiretest::view(h.e);
    if (p.rc != 0) {
        EXPECT_TRUE(wiretest::empty_record(h.e));
    }
    return p;
}

// An item object with a valid id and the given further members.
std::string item(const std::string &members)
{
    // Members are given without a leading comma; it is added here when there are any. The id comes
    // first, so a further "Id" among the members would be ignored, as the first one counts.
    return R"({"Id":"0123456789abcdef0123456789abcdef")" + (members.empty() ? "" : "," + members) +
           "}";
}

// The id that item() writes, spelled out a second time there. The name tests expect it wherever a
// name can't be used.
constexpr const char *kId = "0123456789abcdef0123456789abcdef";

// ---- member readers -----------------------------------------------------------

struct doc_holder {
    yyjson_doc *d;
    // Owns the parsed document. Values reached through root() live inside it, so the holder must
    // outlast them. A constructor can't use the fatal ASSERT macros, hence EXPECT; if parsing
    // fails the root is null and the cases then report mismatches.
    explicit doc_holder(const std::string &s) : d(wire::read_json(s.data(), s.size()))
    {
        EXPECT_NE(d, nullptr) << s;
    }
    ~doc_holder() { yyjson_doc_free(d); }
    yyjson_val *root() const { return yyjson_doc_get_root(d); }
};

// The string readers return memory from malloc that the caller must free. The copy is made first,
// and a null result becomes an empty optional, for which free does nothing.
opt take(char *p)
{
    opt o = text(p);
    free(p);
    return o;
}

// The two readers differ in one respect: id_of also accepts whole numbers and gives their decimal
// text, while str_of accepts strings only. A real such as 12.0 is no id although its value is
// whole. Neither reader checks the form of an id, which is why "-5" and "ab" come through here.
TEST(MemberReaders, StrAndIdOf)
{
    struct {
        const char *json;
        opt str, id;
    } const cases[] = {
        {R"({"k":"abc"})", "abc", "abc"},
        {R"({"k":""})", {}, {}},
        {R"({"k":null})", {}, {}},
        {R"({"k":true})", {}, {}},
        {R"({"k":123456})", {}, "123456"},
        {R"({"k":-5})", {}, "-5"},
        {R"({"k":0})", {}, "0"},
        // An unsigned value beyond the signed range reads as its signed bits.
        {R"({"k":18446744073709551615})", {}, "-1"},
        {R"({"k":12.0})", {}, {}},
        {R"({"k":["x"]})", {}, {}},
        {R"({"k":{"Id":"x"}})", {}, {}},
        // An escaped NUL ends the text early.
        {R"({"k":"ab\u0000cd"})", "ab", "ab"},
        // Only the first member counts, even when its type is wrong.
        {R"({"k":1.5,"k":"later"})", {}, {}},
        {R"({"k":"first","k":"later"})", "first", "first"},
        {R"({"K":"case"})", {}, {}},
        {R"({"k ":"space"})", {}, {}},
        {R"({})", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        doc_holder d(c.json);
        EXPECT_EQ(take(wire::str_of(d.root(), "k")), c.str);
        EXPECT_EQ(take(wire::id_of(d.root(), "k")), c.id);
    }
    // No object at all reads like an absent member. The array after it holds the string "k" as an
    // element, which must not be mistaken for a member name.
    EXPECT_EQ(wire::str_of(nullptr, "k"), nullptr);
    doc_holder arr(R"(["k"])");
    EXPECT_EQ(wire::id_of(arr.root(), "k"), nullptr);
}

// The fallback of -99 is a value that none of the inputs holds, so it can only mean "not read".
// Integers pass with their sign, but reals are taken only from 0 to below 9.2e18 and are cut to
// whole numbers: 1.9 gives 1, while -0.5 is refused although cutting it would give 0. The upper
// limit keeps the conversion to long long in range.
TEST(MemberReaders, NumOf)
{
    struct {
        const char *json;
        long long want;
    } const cases[] = {
        {R"({"k":42})", 42},
        {R"({"k":-42})", -42},
        {R"({"k":9223372036854775807})", LLONG_MAX},
        {R"({"k":1.9})", 1},
        {R"({"k":1.5e3})", 1500},
        {R"({"k":0.0})", 0},
        {R"({"k":-0.5})", -99},
        {R"({"k":-1.0})", -99},
        {R"({"k":9.19e18})", 9190000000000000000LL},
        {R"({"k":9.2e18})", -99},
        {R"({"k":1e300})", -99},
        {R"({"k":"5"})", -99},
        {R"({"k":true})", -99},
        {R"({"k":null})", -99},
        {R"({"k":[5]})", -99},
        {R"({"k":"x","k":5})", -99},
        {R"({"other":5})", -99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        doc_holder d(c.json);
        EXPECT_EQ(wire::num_of(d.root(), "k", -99), c.want);
    }
    // A different fallback from the loop's shows that the caller's value is returned and not a
    // fixed one.
    EXPECT_EQ(wire::num_of(nullptr, "k", 7), 7);
}

// Only a JSON true or the exact word "true" in any letter case counts; there is no fallback and no
// error, so the rest reads as 0. That includes the number 1. "tru", "truer" and "true " guard
// against comparing by prefix or trimming.
TEST(MemberReaders, BoolOf)
{
    struct {
        const char *json;
        int want;
    } const cases[] = {
        {R"({"k":true})", 1},   {R"({"k":false})", 0},  {R"({"k":"true"})", 1},
        {R"({"k":"TrUe"})", 1}, {R"({"k":"TRUE"})", 1}, {R"({"k":"yes"})", 0},
        {R"({"k":"true "})", 0}, {R"({"k":"tru"})", 0}, {R"({"k":"truer"})", 0},
        {R"({"k":1})", 0},      {R"({"k":null})", 0},   {R"({"k":"false"})", 0},
        {R"({"k":false,"k":true})", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        doc_holder d(c.json);
        EXPECT_EQ(wire::bool_of(d.root(), "k"), c.want);
    }
}

// Two rules meet here. The outer ProviderIds is matched by exact case and only its first
// occurrence counts, so a leading null hides a good object after it. Inside, names match in any
// case and the search goes on past empty or non-string values: {"imdb":5,"Imdb":"tt3"} gives
// "tt3", where the other readers would stop at the first member.
TEST(MemberReaders, Provider)
{
    struct {
        const char *json;
        opt imdb;
    } const cases[] = {
        {R"({"ProviderIds":{"Imdb":"tt1"}})", "tt1"},
        {R"({"ProviderIds":{"IMDB":"tt1"}})", "tt1"},
        {R"({"ProviderIds":{"Imdb":"","IMDB":"tt2"}})", "tt2"},
        {R"({"ProviderIds":{"imdb":5,"Imdb":"tt3"}})", "tt3"},
        {R"({"ProviderIds":{"Imdb":"tt4","imdb":"tt5"}})", "tt4"},
        {R"({"ProviderIds":{"Imdbx":"tt6","Tmdb":"7"}})", {}},
        {R"({"ProviderIds":{}})", {}},
        {R"({"ProviderIds":["Imdb","tt1"]})", {}},
        {R"({"ProviderIds":"Imdb"})", {}},
        {R"({"providerids":{"Imdb":"tt1"}})", {}},
        {R"({"ProviderIds":null,"ProviderIds":{"Imdb":"tt1"}})", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        doc_holder d(c.json);
        EXPECT_EQ(take(wire::provider(d.root(), "imdb")), c.imdb);
    }
}

// ---- the single-item reader -----------------------------------------------------

TEST(ParseItem, Failures)
{
    // The bodies fail in two stages. The first group is not one valid JSON object: a trailing
    // comma, text after the end, a UTF-8 lead byte without its second byte, or half of a surrogate
    // pair. The second group parses, but its first "Id" does not make a valid id; in the last row
    // 5.5 decides, although a good one follows.
    struct {
        std::string body;
        const char *msg;
    } const cases[] = {
        {"", "item answer is not a JSON object"},
        {"not json", "item answer is not a JSON object"},
        {"[]", "item answer is not a JSON object"},
        {R"("0123456789abcdef0123456789abcdef")", "item answer is not a JSON object"},
        {R"({"Id":"1",})", "item answer is not a JSON object"},
        {R"({"Id":"1"} x)", "item answer is not a JSON object"},
        {"{\"Id\":\"1\",\"Name\":\"\xc3\"}", "item answer is not a JSON object"},
        {R"({"Id":"1","Name":"\ud800"})", "item answer is not a JSON object"},
        {R"({})", "item answer has no valid Id"},
        {R"({"Id":""})", "item answer has no valid Id"},
        {R"({"Id":null})", "item answer has no valid Id"},
        {R"({"Id":1.0})", "item answer has no valid Id"},
        {R"({"Id":-5})", "item answer has no valid Id"},
        {R"({"Id":"MOVIE-UUID"})", "item answer has no valid Id"},
        {R"({"id":"0123456789abcdef0123456789abcdef"})", "item answer has no valid Id"},
        {R"({"Id":5.5,"Id":"0123456789abcdef0123456789abcdef"})", "item answer has no valid Id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        parsed p = parse(c.body);
        EXPECT_EQ(p.rc, LCRCH_E_PROTOCOL);
        EXPECT_EQ(p.msg, c.msg);
    }
}

TEST(ParseItem, NullBodyAndStaleRecord)
{
    lcjelly_item e;
    // Filled with garbage to show that the parser overwrites what it is given without reading or
    // freeing it. The pointers in such a record are wild, so a parser that tried to release old
    // contents first would be likely to crash here.
    memset(&e, 0x5a, sizeof e);
    char msg[64];
    EXPECT_EQ(lcjelly_parse_item(nullptr, 0, &e, msg, sizeof msg), LCRCH_E_PROTOCOL);
    EXPECT_STREQ(msg, "item answer is not a JSON object");
    EXPECT_TRUE(wiretest::empty_record(e));

    char tiny[5];
    std::string body = "{}";
    // Five bytes hold "item" and the closing NUL, so the message must be cut to the buffer and
    // still be terminated. The return code does not depend on how much of the message fits.
    EXPECT_EQ(lcjelly_parse_item(body.data(), body.size(), &e, tiny, sizeof tiny),
              LCRCH_E_PROTOCOL);
    EXPECT_STREQ(tiny, "item");
    // The second call is deliberate: freeing has to leave the record empty, so that doing it again
    // touches no released memory.
    lcjelly_item_free(&e);
    lcjelly_item_free(&e);
    EXPECT_TRUE(wiretest::empty_record(e));
}

// Accepted are up to 20 decimal digits, 32 hex digits in either case, or the dashed 8-4-4-4-12
// form, and the text is kept as given. One digit more or less, a moved dash or a leading blank is
// refused. The two rows with an escaped NUL would be valid ids if cut at that point, so the check
// must cover the whole string.
TEST(ParseItem, IdForms)
{
    struct {
        // Pasted in as raw JSON, which lets the last row add a member: it becomes
        // {"Id":"42","Id":"43"}. An empty id in the second column means that the answer must be
        // refused.
        std::string id_json;
        opt id;
    } const cases[] = {
        {"123456", "123456"},
        {"0", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {R"("12345678901234567890")", "12345678901234567890"},
        {R"("123456789012345678901")", {}},
        {R"("0123456789abcdef0123456789abcdef")", "0123456789abcdef0123456789abcdef"},
        {R"("0123456789ABCDEF0123456789ABCDEF")", "0123456789ABCDEF0123456789ABCDEF"},
        {R"("0123456789abcdef0123456789abcde")", {}},
        {R"("0123456789abcdef0123456789abcdef0")", {}},
        {R"("0123456789abcdeg0123456789abcdef")", {}},
        {R"("01234567-89ab-cdef-0123-456789abcdef")", "01234567-89ab-cdef-0123-456789abcdef"},
        {R"("0123456-789ab-cdef-0123-456789abcdef")", {}},
        {R"("01234567-89ab-cdef-0123-456789abcde-")", {}},
        {R"(" 123")", {}},
        {R"("123\u0000")", {}},
        {R"("0123456789abcdef0123456789abcdef\u00000")", {}},
        // The first "Id" is the one read.
        {R"("42","Id":"43")", "42"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id_json);
        // Built without item(), whose own leading id would win over the one under test.
        parsed p = parse("{\"Id\":" + c.id_json + "}");
        if (c.id) {
            EXPECT_EQ(p.rc, 0) << p.msg;
            EXPECT_EQ(p.v.id, c.id);
            EXPECT_EQ(p.v.name, c.id); // no "Name": the id stands in
        } else {
            EXPECT_EQ(p.rc, LCRCH_E_PROTOCOL);
            EXPECT_EQ(p.msg, "item answer has no valid Id");
        }
    }
}

TEST(ParseItem, Names)
{
    std::string n1024(1024, 'n'), n1025(1025, 'n');
    struct {
        std::string name_json;
        // The title is the text as sent, while the name is made fit to be a path component: a
        // slash becomes U+2215, control characters become underscores, and ".", "..", an empty,
        // non-string or over 1024 byte name gives way to the id. So 1025 letters are lost as a
        // name but kept as a title. Literals are split after \x95 and \x7f because a following
        // "DC", "b" or "c" would be read as more hex digits.
        opt name, title;
    } const cases[] = {
        {R"("Movie")", "Movie", "Movie"},
        {R"("AC/DC")", "AC\xe2\x88\x95" "DC", "AC/DC"},
        {R"("a\tb\u007fc")", "a_b_c", "a\tb\x7f" "c"},
        {R"("\u00e9t\u00e9")", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {R"(".")", kId, "."},
        {R"("..")", kId, ".."},
        {R"("...")", "...", "..."},
        {R"("")", kId, {}},
        {"null", kId, {}},
        {"7", kId, {}},
        {"\"" + n1024 + "\"", n1024, n1024},
        {"\"" + n1025 + "\"", kId, n1025},
        {R"("first","Name":"second")", "first", "first"},
        // An escaped NUL ends both texts where it stands.
        {R"("ab\u0000cd")", "ab", "ab"},
        {R"("a/b\u0000/cd")", "a\xe2\x88\x95" "b", "a/b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name_json);
        parsed p = parse(item("\"Name\":" + c.name_json));
        ASSERT_EQ(p.rc, 0) << p.msg;
        EXPECT_EQ(p.v.name, c.name);
        EXPECT_EQ(p.v.title, c.title);
    }
}

// The item's own Size is used if it is a number of at least 0, otherwise that of the first media
// source, otherwise -1. A later source is never tried, even when the first is not an object. A
// folder's own Size is passed over but a source's is not: with Size 500 and a first source of 0
// the result is 0. Zero is a real size, distinct from -1.
TEST(ParseItem, FoldersAndSizes)
{
    struct {
        std::string members;
        int folder;
        long long size;
    } const cases[] = {
        {"", 0, -1},
        {R"("IsFolder":true)", 1, -1},
        {R"("IsFolder":"TRUE")", 1, -1},
        {R"("IsFolder":1)", 0, -1},
        {R"("IsFolder":"yes")", 0, -1},
        {R"("Size":0)", 0, 0},
        {R"("Size":22210344622)", 0, 22210344622LL},
        {R"("Size":1.5e3)", 0, 1500},
        {R"("Size":-7)", 0, -1},
        {R"("Size":-7,"MediaSources":[{"Size":-9}])", 0, -1},
        {R"("Size":"12","MediaSources":[{"Size":34}])", 0, 34},
        {R"("Size":-1,"MediaSources":[{"Size":34}])", 0, 34},
        {R"("Size":5,"MediaSources":[{"Size":34}])", 0, 5},
        {R"("MediaSources":[{"Size":34},{"Size":56}])", 0, 34},
        {R"("MediaSources":[])", 0, -1},
        {R"("MediaSources":["x",{"Size":34}])", 0, -1},
        {R"("MediaSources":{"Size":34})", 0, -1},
        {R"("MediaSources":[{"Size":"34"}])", 0, -1},
        {R"("IsFolder":true,"Size":500)", 1, -1},
        {R"("IsFolder":true,"Size":500,"MediaSources":[{"Size":0}])", 1, 0},
        {R"("IsFolder":true,"MediaSources":[{"Size":77.9}])", 1, 77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.members);
        parsed p = parse(item(c.members));
        ASSERT_EQ(p.rc, 0) << p.msg;
        EXPECT_EQ(p.v.is_folder, c.folder);
        EXPECT_EQ(p.v.size, c.size);
    }
}

// A year outside 1800 to 9999, or one that is not a number, becomes 0 without failing the item.
// Reals are cut before the range is checked: 1799.9 turns into 1799 and is out, and 2024.7 gives
// 2024.
TEST(ParseItem, Years)
{
    struct {
        const char *year;
        int want;
    } const cases[] = {
        {"1799", 0}, {"1800", 1800}, {"2005", 2005}, {"9999", 9999}, {"10000", 0},
        {"2024.7", 2024}, {"1799.9", 0}, {"\"2024\"", 0}, {"-2000", 0}, {"0", 0},
        {"4294969296", 0}, // 2000 + 2^32 must not wrap into range
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.year);
        parsed p = parse(item(std::string("\"ProductionYear\":") + c.year));
        ASSERT_EQ(p.rc, 0) << p.msg;
        EXPECT_EQ(p.v.year, c.want);
    }
}

// Covers both ids as they arrive in the record. A missing, null or misshapen ProviderIds leaves
// them empty and the item is still good, so these rows all expect rc 0.
TEST(ParseItem, Providers)
{
    struct {
        const char *pids;
        opt imdb, tmdb;
    } const cases[] = {
        {R"({"Imdb":"tt0405422","Tmdb":"6957"})", "tt0405422", "6957"},
        {R"({"Imdb":"","IMDB":"tt2"})", "tt2", {}},
        {R"({"tmdb":6957,"TMDB":"6957"})", {}, "6957"},
        {R"({"Tvdb":"1","MusicBrainzAlbum":"x"})", {}, {}},
        {R"({})", {}, {}},
        {R"(["Imdb","tt1"])", {}, {}},
        {R"(null)", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pids);
        parsed p = parse(item(std::string("\"ProviderIds\":") + c.pids));
        ASSERT_EQ(p.rc, 0) << p.msg;
        EXPECT_EQ(p.v.imdb, c.imdb);
        EXPECT_EQ(p.v.tmdb, c.tmdb);
    }
}

TEST(ParseItem, TextFields)
{
    // Type is given twice and the first, "Movie", must stay. The numeric parent id is carried as
    // its decimal text.
    parsed p = parse(item(R"("ParentId":12,"Type":"Movie","MediaType":"Video",)"
                          R"("Container":"mkv,webm","Type":"Episode")"));
    ASSERT_EQ(p.rc, 0) << p.msg;
    EXPECT_EQ(p.v.parent_id, "12");
    EXPECT_EQ(p.v.type, "Movie");
    EXPECT_EQ(p.v.media_type, "Video");
    EXPECT_EQ(p.v.container, "mkv,webm");

    // The parent id is carried as given, not held to the id rule.
    p = parse(item(R"("ParentId":"ALBUM-UUID","Type":"","MediaType":3,"Container":null)"));
    ASSERT_EQ(p.rc, 0) << p.msg;
    EXPECT_EQ(p.v.parent_id, "ALBUM-UUID");
    // An empty string, a number and a null all come out as no value, and none of them fails the
    // item; only the id can do that once the body is a JSON object.
    EXPECT_EQ(p.v.type, std::nullopt);
    EXPECT_EQ(p.v.media_type, std::nullopt);
    EXPECT_EQ(p.v.container, std::nullopt);
}

// ---- real server answers -----------------------------------------------------------

TEST(ParseItem, RealAnswers)
{
    struct {
        const char *file;
        const char *id;
        const char *name;
        int folder;
        int year;
        long long size;
        // An empty optional means that the record must hold no value there, so a member wrongly
        // filled in fails the row too.
        opt container, parent, type, media, imdb, tmdb;
    } const cases[] = {
        {"movie-with-external-subtitles.json", "856ca382f09d9481464c88baca4862f0",
         "The 40 Year Old Virgin", 0, 2005, 22210344622LL, "mkv",
         "f7e7e63b37457bf249703e993260a2e6", "Movie", "Video", "tt0405422", "6957"},
        {"thrown_away.json", "b5319fb11cde39fca2023184fcfa9862", "11 Thrown Away", 0, 0,
         11283443, "mp3", {}, "Audio", "Audio", {}, {}},
        {"where_the_bands_are.json", "54918f75ee8f6c8b8dc5efd680644f29",
         "Where the Bands Are (2018 Version)", 0, 2018, 9167268, "mov,mp4,m4a,3gp,3g2,mj2", {},
         "Audio", "Audio", {}, {}},
        {"zombie_christmas.json", "fb12a77f49616a9fc56a6fab2b94174c", "Zombie Christmas", 0,
         2011, 8225981, "mov,mp4,m4a,3gp,3g2,mj2", {}, "Audio", "Audio", {}, {}},
        {"infest.json", "70b7288088b42d318f75dbcc41fd0091", "Infest", 1, 2000, -1, {},
         "e439648e08ade14e27d5de48fa97c88e", "MusicAlbum", "Unknown", {}, {}},
        {"this_is_christmas.json", "32ed6a0091733dcff57eae67010f3d4b", "This Is Christmas", 1,
         2011, -1, {}, {}, "MusicAlbum", "Unknown", {}, {}},
        {"yesterday_when_i_was_mad.json", "7c8d0bd55291c7fc0451d17ebef30017",
         "Yesterday, When I Was Mad [Disc 2]", 1, 0, -1, {}, {}, "MusicAlbum", "Unknown", {},
         {}},
        {"ash.json", "dd954bbf54398e247d803186d3585b79", "Ash", 1, 0, -1, {}, {},
         "MusicArtist", "Unknown", {}, {}},
        {"track0.json", "18e5a9871e6a4a2294d5af998457ca16", "Ottawa to Osaka", 0, 2016,
         17482982, "mp3", "ccb5e9bd85119952eb9ad5a46133fafc", "Audio", "Audio", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        parsed p = parse(wiretest::fixture(std::string("real/") + c.file));
        ASSERT_EQ(p.rc, 0) << p.msg;
        EXPECT_EQ(p.v.id, c.id);
        EXPECT_EQ(p.v.name, c.name);
        // None of these names has a slash, a control character or too many bytes, so the name made
        // for paths equals the title.
        EXPECT_EQ(p.v.title, c.name);
        EXPECT_EQ(p.v.is_folder, c.folder);
        EXPECT_EQ(p.v.year, c.year);
        EXPECT_EQ(p.v.size, c.size);
        EXPECT_EQ(p.v.container, c.container);
        EXPECT_EQ(p.v.parent_id, c.parent);
        EXPECT_EQ(p.v.type, c.type);
        EXPECT_EQ(p.v.media_type, c.media);
        EXPECT_EQ(p.v.imdb, c.imdb);
        EXPECT_EQ(p.v.tmdb, c.tmdb);
    }

    // A listing entry as the user sees it, for the fullest real answer.
    std::string body = wiretest::fixture("real/movie-with-external-subtitles.json");
    // The entry writer needs the live record, so this part calls the reader itself instead of
    // parse(), which returns just a view of a record already freed.
    item_holder h;
    char msg[128];
    ASSERT_EQ(lcjelly_parse_item(body.data(), body.size(), &h.e, msg, sizeof msg), 0);
    // Compared as one string, so the order of the members is fixed along with their values. The
    // path is the item's id and not its name, and -1 stands for the modification time that the
    // entry does not have.
    EXPECT_EQ(wiretest::entry_json(h.e),
              R"({"name":"The 40 Year Old Virgin","path":"856ca382f09d9481464c88baca4862f0",)"
              R"("folder":false,"kind":"file","size":22210344622,"mtime_ms":-1,)"
              R"("id":"856ca382f09d9481464c88baca4862f0",)"
              R"("parent_id":"f7e7e63b37457bf249703e993260a2e6",)"
              R"("title":"The 40 Year Old Virgin","year":2005,"type":"Movie",)"
              R"("media_type":"Video","container":"mkv","imdb":"tt0405422","tmdb":"6957",)"
              R"("available":true})");
}

TEST(ParseItem, PlaceholderIdIsRejected)
{
    // The synthetic movie answer carries "MOVIE-UUID", which no server issues.
    parsed p = parse(wiretest::fixture("real/movie.json"));
    // The code alone would also fit a body that is not JSON; the message shows that the answer was
    // read as an object and turned down for its id.
    EXPECT_EQ(p.rc, LCRCH_E_PROTOCOL);
    EXPECT_EQ(p.msg, "item answer has no valid Id");
}

} // namespace
