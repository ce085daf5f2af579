// SPDX-License-Identifier: MIT
// Memory-failure torture: every operation of the exported family runs with
// its Nth allocation failing, for every N it reaches (see torture.h).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "lcjelly_doors.h"
#include "torture.h"
#include "wire_test.h"

namespace torture {

// Runs the library's operations again and again while allocations fail, and compares what comes
// back. Each test builds Op values: prepare puts shared state into a known condition, and run
// makes the call under test inside Probe::armed and returns its code and answer as an Outcome.
// torture::run then drives the Op. Everything outside armed, such as copying answers or freeing
// buffers, stays out of the count. The Torture fixture scripts a fake server, empties the token
// cache and installs the fake transport, so tests share process-wide state and depend on being set
// up and torn down one at a time.
bool one_document(const std::string &s) { return test::one_document(s); }

} // namespace torture

namespace {

using namespace test;
using torture::Op;
using torture::Outcome;
using torture::Probe;

// The folder whose listing spans three pages, at offsets 0, 500 and 1000.
const std::string kFolder = hex_id(0xf0);
// A folder whose only page has no items and a total of 0, so a listing must cope with an answer
// that adds no entry.
const std::string kEmpty = hex_id(0xf1);
const std::string kItem = hex_id(0xa1);
// GET PlaybackInfo for this item answers 405 and POST answers 200, so an operation on it has to go
// through the POST form.
const std::string kItem2 = hex_id(0xa2);
const std::string kMovie = "856ca382f09d9481464c88baca4862f0"; // the real answer with subtitles

// A page that counts `pad` elements without a usable id besides its items,
// so that paging goes on without hundreds of items to allocate.
std::string padded_page(const std::vector<ItemSpec> &items, size_t pad)
{
    // With a pad above 0 the items must not be empty: each padding element brings its own trailing
    // comma, and an item has to follow the last one for the JSON to be valid.
    std::string j = "{\"Items\":[";
    for (size_t i = 0; i < pad; i++)
        j += "{},";
    // The first item needs no comma, since it follows either the opening bracket or the comma of
    // the last padding element.
    for (size_t i = 0; i < items.size(); i++)
        j += (i ? "," : "") + item_json(items[i]);
    // The page carries no TotalRecordCount, so the number of elements is all it tells about its
    // size: 498 padding elements and 2 items make 500.
    return j + "]}";
}

// The look-up of an item below a user, for sessions that know their user id.
std::string lookup_url(const std::string &id) { return url(std::string("/Users/") + kUid + "/Items/" + id); }

// The look-up without a user, as an API key session needs it. The id goes into a query, so the
// answer is a page with an Items array and not the bare item.
std::string key_lookup_url(const std::string &id)
{
    // The commas of the field list are written as %2C. The scripted URL has to be the one the
    // library requests, down to the order of the parameters.
    return url("/Items?Ids=" + id + "&Fields=ParentId%2CSize%2CContainer");
}

// An API key without a user; settings made from it lead to the routes scripted with an empty user.
const std::string kKey = "key-0123456789";
// The default public server information. Tests that depend on the release script this route again
// with their own version before each run.
const std::string kInfo = "{\"Id\":\"" + hex_id(0x5e) + "\",\"ServerName\":\"home\",\"Version\":\"10.9.11\"}";
// One media source, used as the answer to GET for kItem and to POST for kItem2.
const std::string kPlayback =
    "{\"MediaSources\":[{\"Id\":\"" + kItem + "\",\"Size\":1234,\"Container\":\"mkv\"}]}";

// Scripts the routes that the tests on the lcjelly fake share. An ASSERT inside the set lambda
// leaves only that lambda, so a route that can't be scripted is reported while the remaining ones
// are still set.
void script_server()
{
    // Clears first, so that no route of an earlier test can answer a request of this one.
    lcjelly_fake_reset();
    auto set = [](const char *m, const std::string &u, int code, const std::string &body) {
        ASSERT_EQ(lcjelly_fake_set(m, u.c_str(), code, body.c_str()), 0);
    };
    set("GET", url("/System/Info/Public"), 200, kInfo);
    set("GET", url("/System/Info"), 200, "{}");
    set("POST", url("/Users/AuthenticateByName"), 200, auth_answer("tokA"));
    set("GET", url("/UserViews"), 200, page_json({{hex_id(1), "Movies", true}, {hex_id(2), "Music", true}}));
    set("GET", url("/Library/MediaFolders"), 200, page_json({{hex_id(1), "Movies", true}}));
    // Served in both look-up forms: as a bare object for the user route and wrapped in a page for
    // the Ids query.
    ItemSpec folder{kFolder, "Shelf", true};
    set("GET", lookup_url(kFolder), 200, item_json(folder));
    set("GET", key_lookup_url(kFolder), 200, page_json({folder}));
    // Pages one and two hold 498 padding elements and 2 items each, 500 in all, which leads to
    // offsets 500 and 1000. Page three holds a single item and ends the listing. Id 0x100 is on
    // pages one and two, so a repeat across pages is covered, and the names include a slash, a
    // backslash and a quote.
    for (const std::string &user : {std::string(kUid), std::string()}) { // sign-in, API key
        set("GET", page_url(kFolder, 0, user), 200,
            padded_page({{hex_id(0x100), "A/1", false, 2001, 10}, {hex_id(0x101), "B", true}}, 498));
        set("GET", page_url(kFolder, 500, user), 200,
            padded_page({{hex_id(0x102), "C\\\"q", false, 0, 5}, {hex_id(0x100), "dup"}}, 498));
        set("GET", page_url(kFolder, 1000, user), 200, padded_page({{hex_id(0x103), "D", false, 1999, 7}}, 0));
        set("GET", playback_url(kItem, user), 200, kPlayback);
    }
    set("GET", lookup_url(kEmpty), 200, item_json({kEmpty, "Empty", true}));
    set("GET", page_url(kEmpty, 0), 200, "{\"Items\":[],\"TotalRecordCount\":0}");
    // Size 1234 and container mkv agree with kPlayback, so the look-up and PlaybackInfo describe
    // the same file.
    ItemSpec item{kItem, "Film", false, 2001, 1234, "Movie", "mkv"};
    set("GET", lookup_url(kItem), 200, item_json(item));
    set("GET", key_lookup_url(kItem), 200, page_json({item}));
    // The real movie answer, both as the look-up and as PlaybackInfo: run
    // time, resume point, poster and two external subtitles.
    const std::string movie = wiretest::fixture("real/movie-with-external-subtitles.json");
    set("GET", lookup_url(kMovie), 200, movie);
    set("GET", key_lookup_url(kMovie), 200, "{\"Items\":[" + movie + "]}");
    set("GET", playback_url(kMovie), 200, movie);
    set("GET", playback_url(kMovie, ""), 200, movie);
    set("GET", lookup_url(kItem2), 200, item_json({kItem2, "Other", false, 0, -1}));
    set("GET", playback_url(kItem2), 405, "");
    set("POST", playback_url(kItem2), 200, kPlayback);
    // A user's token: its user, and its revocation.
    set("GET", url("/Users/Me"), 200, "{\"Name\":\"alice\",\"Id\":\"" + std::string(kUid) + "\"}");
    set("POST", url("/Sessions/Logout"), 204, "");
}

// A handler operation into a large buffer.
Outcome handler_call(Probe &p, const std::function<int(char *, int)> &f)
{
    // Static, so the 1048576 bytes are allocated once, before the stretch is armed, and do not
    // count as an allocation of the operation. The buffer is shared by all calls; each answer is
    // copied out before the next call overwrites it.
    static std::vector<char> buf(1 << 20);
    // Without this, an operation that fails before writing anything would seem to return the
    // answer of the run before it.
    buf[0] = '\0';
    Outcome o;
    // Only f runs armed. Its wrapper was built by the caller beforehand, and the copy into
    // o.answer comes after the stretch has ended.
    o.rc = p.armed([&] { return f(buf.data(), static_cast<int>(buf.size())); });
    o.answer = buf.data();
    return o;
}

// Builds an Op around a call that writes its answer into a caller's buffer. A prepare step is
// given by each caller, because the token cache would otherwise carry over from one run to the
// next.
Op handler_op(const std::string &name, std::function<void()> prepare,
              std::function<int(const lcrch_handler *, char *, int)> f)
{
    // The run closure keeps its own copy of f, as the Op is used after this function has returned.
    // What f itself captured by reference must still outlive the runs.
    Op op;
    op.name = name;
    op.prepare = std::move(prepare);
    op.json_answer = true;
    op.run = [f](Probe &p) {
        // lcrch_get is called within the armed stretch, so any allocation it made would count as
        // the operation's own.
        return handler_call(p, [&](char *o, int c) { return f(lcrch_get(), o, c); });
    };
    return op;
}

// The preparation of operations that start without a token. If a run left its token in the cache,
// the next one would skip the sign-in and reach fewer allocations, and the Nth would no longer be
// the same one.
void fresh() { lcjelly_forget_tokens(); }

// Gives each test a scripted server, an empty token cache and the fake transport as the installed
// table, which is what calls with a null table or without a table argument use.
class Torture : public ::testing::Test {
protected:
    // Runs before each test, so a test may replace routes without changing what the next one
    // finds.
    void SetUp() override
    {
        script_server();
        lcjelly_forget_tokens();
        lcjelly_use_fake();
    }
    // Undoes SetUp: tokens from the fake server are dropped, the installed table is taken back and
    // the routes are cleared.
    void TearDown() override
    {
        lcjelly_forget_tokens();
        lcjelly_set_io(nullptr);
        lcjelly_fake_reset();
    }
};

// The handler's own entries plus h_stream_details, mostly once with a signed-in user and once with
// an API key, since the two take different routes on the server.
TEST_F(Torture, ServerOperationsThroughTheHandler)
{
    const korvane_io *io = lcjelly_io_fake();
    const std::string user = user_settings();
    const std::string key = key_settings(kKey);
    const std::string entry = "{\"id\":\"" + kItem + "\"}";
    // A bare JSON string, where the other entries are objects with an id, so both forms of an
    // entry are run.
    const std::string entry2 = "\"" + kItem2 + "\"";
    const std::string movie = "{\"id\":\"" + kMovie + "\"}";
    // Leaves a token in the cache: it forgets the old ones and then lists the top level once,
    // which signs in. The measured listing that follows can start without the sign-in. It captures
    // by value because the Op keeps a copy.
    auto warm = [=] {
        lcjelly_forget_tokens();
        char out[4096];
        // The warm-up runs outside the armed stretch and must succeed, or the operation would not
        // start from a cached token. The answer is shown on failure because it holds the error.
        ASSERT_EQ(lcrch_get()->list(io, user.c_str(), "", out, sizeof out), 0) << out;
    };
    // The lambdas capture io, the settings and the entries by reference. That holds because all
    // Ops are run before this test body ends.
    std::vector<Op> ops = {
        handler_op("validate (user)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) { return h->validate(io, user.c_str(), o, c); }),
        handler_op("validate (APIKey)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) { return h->validate(io, key.c_str(), o, c); }),
        handler_op("list top level (sign-in)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) { return h->list(io, user.c_str(), nullptr, o, c); }),
        handler_op("list top level (cached token)", warm,
                   [&](const lcrch_handler *h, char *o, int c) { return h->list(io, user.c_str(), "", o, c); }),
        handler_op("list top level (APIKey)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) { return h->list(io, key.c_str(), "", o, c); }),
        handler_op("list folder of 3 pages (sign-in)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       // Follows the pages at offsets 0, 500 and 1000 after a sign-in, so a
                       // failure can strike between pages, with entries already gathered.
                       return h->list(io, user.c_str(), kFolder.c_str(), o, c);
                   }),
        handler_op("list folder of 3 pages (APIKey)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       // The same three pages from the routes without a user id.
                       return h->list(io, key.c_str(), kFolder.c_str(), o, c);
                   }),
        handler_op("list empty folder", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       return h->list(io, user.c_str(), kEmpty.c_str(), o, c);
                   }),
        handler_op("stream, GET PlaybackInfo", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       return h->stream_url(io, user.c_str(), entry.c_str(), o, c);
                   }),
        handler_op("stream, POST PlaybackInfo", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       // The scripted GET for kItem2 answers 405, so the allocations of the
                       // refused GET and of the POST after it both lie on this path.
                       return h->stream_url(io, user.c_str(), entry2.c_str(), o, c);
                   }),
        handler_op("stream (APIKey)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       return h->stream_url(io, key.c_str(), entry.c_str(), o, c);
                   }),
        handler_op("stream details, real movie (sign-in)", fresh,
                   [&](const lcrch_handler *, char *o, int c) {
                       // h_stream_details is called directly, which is why the handler argument
                       // has no name here.
                       return h_stream_details(io, user.c_str(), movie.c_str(), o, c);
                   }),
        handler_op("stream details, real movie (APIKey)", fresh,
                   [&](const lcrch_handler *, char *o, int c) {
                       return h_stream_details(io, key.c_str(), movie.c_str(), o, c);
                   }),
        handler_op("stream details, POST PlaybackInfo", fresh,
                   [&](const lcrch_handler *, char *o, int c) {
                       return h_stream_details(io, user.c_str(), entry2.c_str(), o, c);
                   }),
    };
    for (const Op &op : ops)
        torture::run(op);
}

// Signing in once for a token, the token session, and revoking the token,
// through the handler-style door (the host's table) and the installed one.
TEST_F(Torture, TokenOperations)
{
    // Given to the calls explicitly here; the last two operations pass null instead and so depend
    // on the table the fixture installed.
    const korvane_io *io = lcjelly_io_fake();
    const std::string user = user_settings();
    // A token session: the token stands in APIKey, and a UserId next to it tells it from a plain
    // server key. The id is the one that Users/Me answers, and the folder pages are scripted for
    // it.
    const std::string token = std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"tokU-0123\",\"UserId\":\"" +
                              kUid + "\",\"DeviceId\":\"" + kDevice + "\"}";
    const std::string entry = "{\"id\":\"" + kItem + "\"}";
    std::vector<Op> ops = {
        handler_op("sign_in (the host's table)", fresh,
                   [&](const lcrch_handler *, char *o, int c) { return lcjelly_sign_in(io, user.c_str(), o, c); }),
        handler_op("sign_out (the host's table)", fresh,
                   [&](const lcrch_handler *, char *o, int c) { return lcjelly_sign_out(io, token.c_str(), o, c); }),
        handler_op("validate (token session)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) { return h->validate(io, token.c_str(), o, c); }),
        handler_op("list folder of 3 pages (token session)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       // Uses the page routes with the user id although no password sign-in takes
                       // place.
                       return h->list(io, token.c_str(), kFolder.c_str(), o, c);
                   }),
        handler_op("stream (token session)", fresh,
                   [&](const lcrch_handler *h, char *o, int c) {
                       return h->stream_url(io, token.c_str(), entry.c_str(), o, c);
                   }),
    };
    // The sign-out can be repeated because the scripted routes stay in place: the server's 204
    // does not use up the token.
    for (const Op &op : ops)
        torture::run(op);
    // Wraps a call that gets no buffer. Its answer is read from lcjelly_result_json afterwards, in
    // place of the buffer that handler_call hands over.
    auto installed = [](const std::string &name, std::function<int()> f) {
        Op op;
        op.name = name;
        op.prepare = fresh;
        op.json_answer = true;
        op.run = [f](Probe &p) {
            Outcome o;
            o.rc = p.armed(f);
            // Read after the armed stretch and only on success. A failed call reports an empty
            // answer, so no result of an earlier call can pass for its own.
            o.answer = o.rc == 0 ? lcjelly_result_json() : "";
            return o;
        };
        return op;
    };
    torture::run(installed("sign_in (installed table, no buffer)",
                           [&] { return lcjelly_sign_in(nullptr, user.c_str(), nullptr, 0); }));
    torture::run(installed("sign_out (installed table, no buffer)",
                           [&] { return lcjelly_sign_out(nullptr, token.c_str(), nullptr, 0); }));
}

// Search and shelves, each answer with entries that belong to a series or
// an album, repeats and an element without an id.
TEST_F(Torture, SearchAndShelves)
{
    // Both tables are the same fake; search and shelves take it as an explicit argument.
    const korvane_io *io = lcjelly_io_fake();
    const std::string user = user_settings();
    const std::string key = key_settings(kKey);
    const std::string fields = std::string("&Fields=") + kPageFields;
    // Five elements with three distinct ids: 0x301, 0x302, one without an id, 0x301 again, and
    // 0x303. Dropping the unusable one and the repeat leaves 3 entries, which is the
    // TotalRecordCount of the page below.
    const std::string hits = "{\"Id\":\"" + hex_id(0x301) + "\",\"Name\":\"Ep\",\"SeriesName\":\"Show\"},{\"Id\":\"" +
                             hex_id(0x302) + "\",\"Name\":\"Track\",\"Album\":\"LP\",\"Size\":9},{\"Name\":\"x\"},{\"Id\":\"" +
                             hex_id(0x301) + "\"},{\"Id\":\"" + hex_id(0x303) + "\",\"Name\":\"Film/2\",\"ProductionYear\":2001}";
    const std::string page = "{\"Items\":[" + hits + "],\"TotalRecordCount\":3}";
    // Each part reappears in the scripted search URL: the text as a%20b, the kinds as
    // Episode%2CAudio, the folder as ParentId and the limit as Limit=50. A change here needs the
    // same change there.
    const std::string query = "{\"text\":\"a b\",\"kinds\":[\"Episode\",\"Audio\"],\"folder\":\"" + kFolder +
                              "\",\"limit\":50}";
    auto set = [](const std::string &u, const std::string &body) {
        // A const char * version and the other captures below rely on this lambda having no state
        // of its own, so it can be copied freely into the preparations.
        ASSERT_EQ(lcjelly_fake_set("GET", u.c_str(), 200, body.c_str()), 0);
    };
    // Prepared before every run: the release the shelves ask for.
    auto release = [=](const char *version) {
        // Captures by value, because the closure outlives the call to release. Of the version only
        // the pointer is kept, which works for the string literals passed here.
        return [=] {
            fresh();
            set(url("/System/Info/Public"),
                std::string("{\"Id\":\"") + hex_id(0x5e) + "\",\"Version\":\"" + version + "\"}");
        };
    };
    // The search is scripted once with the user id for the sign-in and once without it for the API
    // key; the rest of the URL is the same.
    for (const std::string &u : {std::string("&userId=") + kUid, std::string()})
        set(url("/Items?SearchTerm=a%20b&Recursive=true&IncludeItemTypes=Episode%2CAudio&ParentId=" + kFolder + u +
                fields + "&Limit=50"),
            page);
    // Starts with an ampersand so that it can follow userId. The resume route below a user has no
    // parameter before it, so substr(1) drops the ampersand after the question mark. The latest
    // shelf answers a bare array, the others a page with Items.
    const std::string tail = fields + "&Limit=100";
    set(url("/UserItems/Resume?userId=" + std::string(kUid) + tail), page);
    set(url("/Users/" + std::string(kUid) + "/Items/Resume?" + tail.substr(1)), page);
    set(url("/Shows/NextUp?userId=" + std::string(kUid) + tail), page);
    set(url("/Items/Latest?userId=" + std::string(kUid) + tail), "[" + hits + "]");

    // The settings are captured by value, since the parameter is gone once this lambda returns.
    // The table and the query are locals of the test and stay captured by reference.
    auto search = [&](const std::string &settings) {
        return [&, settings](const lcrch_handler *, char *o, int c) {
            return lcjelly_search(io, settings.c_str(), query.c_str(), o, c);
        };
    };
    // The name is copied for the same reason as the settings above, as a pointer to a string
    // literal.
    auto shelf = [&](const char *name) {
        return [&, name](const lcrch_handler *, char *o, int c) { return lcjelly_shelf(io, user.c_str(), name, o, c); };
    };
    // The resume shelf runs under two releases, and both of its routes are scripted with the same
    // page, so the answer is alike whichever route the release leads to.
    std::vector<Op> ops = {
        handler_op("search (sign-in)", fresh, search(user)),
        handler_op("search (APIKey)", fresh, search(key)),
        handler_op("shelf resume (10.9)", release("10.9.11"), shelf("resume")),
        handler_op("shelf resume (10.8)", release("10.8.13"), shelf("resume")),
        handler_op("shelf next up", release("12.0.0"), shelf("next_up")),
        handler_op("shelf latest", release("10.10.7"), shelf("latest")),
    };
    for (const Op &op : ops)
        torture::run(op);
}

// Quick Connect: a request started (10.8's GET form and the later POST),
// polled while waiting and once approved, and a code approved, through the
// host's table and the installed one.
TEST_F(Torture, QuickConnectOperations)
{
    // The fake keeps its routes between runs, so the preparations below only replace the answers
    // that differ from one operation to the next.
    const korvane_io *io = lcjelly_io_fake();
    const std::string secret = "9f8f60264a92a01d2fe69c38d4d41e0760795e47a187fcc9762d21e1f6ef75f2";
    // Neither a user nor a key, as a device has before it is connected. Only the approval uses
    // settings that can sign in.
    const std::string bare = std::string("{\"FullUrl\":\"") + kBase + "\",\"DeviceId\":\"" + kDevice + "\"}";
    const std::string user = user_settings();
    auto set = [](const char *m, const std::string &u, int code, const std::string &body) {
        ASSERT_EQ(lcjelly_fake_set(m, u.c_str(), code, body.c_str()), 0);
    };
    // Returns a preparation that empties the token cache and announces the given release. The
    // version is copied, while set is used by reference and has to outlive the returned closure.
    auto release = [&](const char *version) {
        return [&, version] {
            fresh();
            set("GET", url("/System/Info/Public"), 200,
                "{\"Id\":\"" + hex_id(0x5e) + "\",\"ServerName\":\"home\",\"Version\":\"" + version +
                    "\",\"ProductName\":\"Jellyfin Server\"}");
        };
    };
    // Left open after Authenticated on purpose: appending false} or true} completes the document,
    // so waiting and approved answers differ in that value alone.
    const std::string result = "{\"Secret\":\"" + secret + "\",\"Code\":\"417302\",\"Authenticated\":";
    set("GET", url("/QuickConnect/Enabled"), 200, "true");
    set("GET", url("/QuickConnect/Initiate"), 200, result + "false}");
    set("POST", url("/QuickConnect/Initiate"), 200, result + "false}");
    set("POST", url("/QuickConnect/Authorize?code=417302"), 200, "true");
    set("POST", url("/Users/AuthenticateWithQuickConnect"), 200,
        "{\"User\":{\"Name\":\"alice\",\"Id\":\"" + std::string(kUid) + "\"},\"AccessToken\":\"tokQ\"}");
    // Prepares a poll: the release first, then the Connect answer in its waiting or approved form.
    // Setting it before each run keeps the two poll operations independent of their order.
    auto connect = [&](bool approved) {
        return [&, approved] {
            release("10.9.11")();
            set("GET", url("/QuickConnect/Connect?secret=") + secret, 200, result + (approved ? "true}" : "false}"));
        };
    };
    std::vector<Op> ops = {
        handler_op("quick_connect_start, GET (10.8)", release("10.8.13"),
                   [&](const lcrch_handler *, char *o, int c) {
                       // Release 10.8.13 is announced here, for the GET form; the next operation
                       // announces 10.9.11 for the POST form. Both methods are scripted with the
                       // same result.
                       return lcjelly_quick_connect_start(io, bare.c_str(), o, c);
                   }),
        handler_op("quick_connect_start, POST (10.9)", release("10.9.11"),
                   [&](const lcrch_handler *, char *o, int c) {
                       return lcjelly_quick_connect_start(io, bare.c_str(), o, c);
                   }),
        handler_op("quick_connect_poll, waiting", connect(false),
                   [&](const lcrch_handler *, char *o, int c) {
                       return lcjelly_quick_connect_poll(io, bare.c_str(), secret.c_str(), o, c);
                   }),
        handler_op("quick_connect_poll, approved", connect(true),
                   [&](const lcrch_handler *, char *o, int c) {
                       // With Authenticated true the poll goes on to exchange the secret for a
                       // token, so this path has one more request than the waiting one.
                       return lcjelly_quick_connect_poll(io, bare.c_str(), secret.c_str(), o, c);
                   }),
        handler_op("quick_connect_approve (sign-in)", release("12.0.0"),
                   [&](const lcrch_handler *, char *o, int c) {
                       // The code is the one in the scripted Authorize URL. Approving needs a
                       // user, hence the settings that sign in.
                       return lcjelly_quick_connect_approve(io, user.c_str(), "417302", o, c);
                   }),
    };
    for (const Op &op : ops)
        torture::run(op);
    // Built by hand because it needs connect(true) as its preparation and has no buffer, which
    // handler_op does not offer.
    Op installed;
    installed.name = "quick_connect_poll, approved (installed table, no buffer)";
    installed.prepare = connect(true);
    installed.json_answer = true;
    installed.run = [&](Probe &p) {
        Outcome o;
        o.rc = p.armed([&] { return lcjelly_quick_connect_poll(nullptr, bare.c_str(), secret.c_str(), nullptr, 0); });
        // As with other calls without a buffer, the thread's result is read outside the armed
        // stretch and only when the call succeeded.
        o.answer = o.rc == 0 ? lcjelly_result_json() : "";
        return o;
    };
    torture::run(installed);
}

// A cached token the server refuses: the listing signs in again once.
TEST_F(Torture, StaleCachedTokenIsRenewed)
{
    // A server of its own in place of the fixture's routes, because its answer has to depend on
    // the token of the request.
    ScriptServer srv;
    // The sign-in hands out tokNew and the views accept only that one. The run therefore goes:
    // views with tokOld, 401, sign-in, views with tokNew, 200.
    srv.on("POST", url("/Users/AuthenticateByName"), 200, auth_answer("tokNew"));
    srv.on("GET", url("/UserViews"), [](const Request &r) {
        return r.token() == "tokNew" ? Reply{200, page_json({{hex_id(1), "Movies", true}})}
                                     : Reply{401, "expired"};
    });
    const std::string user = user_settings();
    Op op = handler_op(
        "list with a stale cached token",
        [&] {
            // The run before has left tokNew in the cache. Without forgetting it and putting
            // tokOld back, later runs would not meet the 401 at all.
            lcjelly_forget_tokens();
            // The cache entry is stored under a parsed configuration, so the settings are parsed
            // just for the put and freed right after it. They must be the settings the listing
            // uses, or it would not find the stale token.
            lcjelly_cfg c{};
            char msg[256];
            ASSERT_EQ(lcjelly_cfg_parse(user.c_str(), 1, &c, msg, sizeof msg), 0);
            lcjelly_cache_put(&c, "tokOld", kUid);
            lcjelly_cfg_free(&c);
        },
        [&](const lcrch_handler *h, char *o, int c) { return h->list(srv.io(), user.c_str(), "", o, c); });
    torture::run(op);
}

// The calls that take no table argument, and stream details with a null table. They reach the fake
// server only because SetUp installed it.
TEST_F(Torture, FlatOperations)
{
    const std::string user = user_settings();
    const std::string entry = "{\"id\":\"" + kItem + "\"}";
    // The closure is stored in the Op, so it keeps a copy of f; the settings f refers to are
    // locals of the test and live through the run.
    auto flat = [](const std::string &name, std::function<int()> f) {
        Op op;
        op.name = name;
        op.prepare = fresh;
        op.json_answer = true;
        // Without a buffer the answer is the thread's result JSON.
        op.run = [f](Probe &p) {
            Outcome o;
            o.rc = p.armed(f);
            // An empty answer stands for failure, so the result of the preceding run is not
            // mistaken for this one's.
            o.answer = o.rc == 0 ? lcjelly_result_json() : "";
            return o;
        };
        return op;
    };
    torture::run(flat("flat validate without a buffer", [&] { return lcjelly_validate(user.c_str(), nullptr, 0); }));
    // Goes through the three pages too, with the answer growing in the library's own memory
    // instead of a caller's buffer.
    torture::run(flat("flat list without a buffer",
                      [&] { return lcjelly_list(user.c_str(), kFolder.c_str(), nullptr, 0); }));
    torture::run(flat("flat stream without a buffer",
                      [&] { return lcjelly_stream_url(user.c_str(), entry.c_str(), nullptr, 0); }));
    const std::string movie = "{\"id\":\"" + kMovie + "\"}";
    torture::run(flat("stream details on the installed table without a buffer", [&] {
        return lcjelly_stream_details(nullptr, user.c_str(), movie.c_str(), nullptr, 0);
    }));
}

TEST_F(Torture, SettingsAndTextUtilities)
{
    // A slash in a name, a folder next to a file, and one item without year and size give the
    // parser different kinds of entries.
    const std::string page = page_json({{hex_id(1), "A/b", false, 2001, 5}, {hex_id(2), "B", true}}, 2);
    Op items;
    items.name = "parse_items";
    items.json_answer = true;
    items.run = [&](Probe &p) {
        return handler_call(p, [&](char *o, int c) { return lcjelly_parse_items(page.c_str(), o, c); });
    };
    torture::run(items);

    // An upper-case scheme, a user, a path and two ports that disagree, 8920 in the address and
    // 9000 in ServerPort, so that taking the address apart has work to do.
    const std::string settings = "{\"ServerUrl\":\"HTTPS://u@host:8920/jf/\",\"ServerPort\":9000}";
    Op full;
    full.name = "full_url";
    // No table and no cache are involved, so this Op has no preparation. The call has no return
    // code; a null pointer is turned into LCRCH_E_CONFIG.
    full.run = [&](Probe &p) {
        Outcome o;
        // The text is copied and not freed here, unlike the device id below, which belongs to the
        // caller.
        const char *u = p.armed([&] { return lcjelly_full_url(settings.c_str()); });
        o.rc = u ? 0 : LCRCH_E_CONFIG;
        o.answer = u ? u : "";
        return o;
    };
    torture::run(full);

    Op dev;
    dev.name = "device_id";
    dev.run = [&](Probe &p) {
        Outcome o;
        // The caller owns this string. It is copied into the answer first and freed after that;
        // free accepts the null of a failed call.
        char *d = p.armed([&] { return lcjelly_device_id(settings.c_str()); });
        o.rc = d ? 0 : LCRCH_E_CONFIG;
        o.answer = d ? d : "";
        free(d);
        return o;
    };
    torture::run(dev);

    // Holds a password in the user part, a token, an empty pw value and a fragment, next to
    // parameters that are harmless.
    const std::string u = "https://user:pw@host:8920/videos/x/stream?static=true&api_key=tok&pw=&x=1#f";
    Op red;
    red.name = "redact";
    // There is no return code to record, so rc keeps its default and the text alone is judged, by
    // the accept rule below.
    red.run = [&](Probe &p) {
        Outcome o;
        o.answer = p.armed([&] { return lcjelly_redact(u.c_str()); });
        return o;
    };
    // Out of memory may cut the redacted text, never unmask it.
    red.accept = [](const Outcome &got, const Outcome &want) {
        // True when the text is a prefix of the full answer: for abcd, both ab and an empty text
        // pass, while ax fails, and so does a text longer than the full answer.
        return want.answer.compare(0, got.answer.size(), got.answer) == 0;
    };
    torture::run(red);
}

// The scripted transport's controls and its two faces.
TEST_F(Torture, ScriptedTransport)
{
    // These operations test the fake itself, so their preparations clear the fixture's routes and
    // start from a single scripted POST.
    const korvane_io *io = lcjelly_io_fake();
    const std::string u = url("/x");
    // What a GET of u through the table answers: status and body, or the
    // transport's error text.
    auto observe = [io, u] {
        // Called after the armed stretch, so looking at the outcome can't fail from the injection.
        // It shows whether a control that reported failure left the routes changed.
        char *body = nullptr, *err = nullptr;
        long code = 0;
        int rc = io->http_get(io->ctx, u.c_str(), &body, &code, &err);
        std::string s = rc == 0 ? std::to_string(code) + " " + (body ? body : "(none)")
                                : std::string("failed: ") + (err ? err : "");
        // The body goes back through the table that handed it out, while the error text is
        // released with free. Both may be null here, depending on the outcome.
        io->free_buf(io->ctx, body);
        free(err);
        return s;
    };
    // Leaves u with a POST route and no GET route. A GET seen by observe must therefore come from
    // the operation itself.
    auto reset = [u] {
        lcjelly_fake_reset();
        ASSERT_EQ(lcjelly_fake_set("POST", u.c_str(), 201, "scripted"), 0);
    };
    std::vector<Op> ops;
    {
        Op op;
        op.name = "fake_set";
        op.prepare = reset;
        op.run = [=](Probe &p) {
            Outcome o;
            // Only the scripting is armed. If it fails, observe reports what a GET without a route
            // gives, and not 200 hello.
            o.rc = p.armed([&] { return lcjelly_fake_set("GET", u.c_str(), 200, "hello"); });
            o.answer = observe();
            return o;
        };
        ops.push_back(op);
    }
    {
        Op op;
        op.name = "fake_fail";
        op.prepare = reset;
        op.run = [=](Probe &p) {
            Outcome o;
            // Scripts a transport failure, so success shows up in observe as an error text and not
            // as a status.
            o.rc = p.armed([&] { return lcjelly_fake_fail("GET", u.c_str(), "refused"); });
            o.answer = observe();
            return o;
        };
        ops.push_back(op);
    }
    {
        Op op;
        op.name = "scripted GET and POST";
        // The run needs both methods: reset provides the POST with 201, and the GET with 200 is
        // added here.
        op.prepare = [=] {
            reset();
            ASSERT_EQ(lcjelly_fake_set("GET", u.c_str(), 200, "got"), 0);
        };
        op.run = [=](Probe &p) {
            Outcome o;
            char *b1 = nullptr, *b2 = nullptr, *e1 = nullptr, *e2 = nullptr;
            long c1 = 0, c2 = 0;
            // Two armed stretches in one run, so the failing allocation can fall into either call.
            // The POST is made even when the GET has failed.
            int r1 = p.armed([&] { return io->http_get(io->ctx, u.c_str(), &b1, &c1, &e1); });
            int r2 = p.armed([&] { return io->http_post(io->ctx, u.c_str(), "{}", "application/json", &b2, &c2, &e2); });
            // One code stands for both calls: 0 only if both succeeded.
            o.rc = r1 == 0 && r2 == 0 ? 0 : LCRCH_E_NETWORK;
            o.answer = std::to_string(c1) + (b1 ? b1 : "") + std::to_string(c2) + (b2 ? b2 : "");
            free(b1), free(b2), free(e1), free(e2);
            return o;
        };
        ops.push_back(op);
    }
    {
        Op op;
        op.name = "fake_last_body, fake_last_url, fake_last_headers, fake_calls";
        // Gives the getters something to report: validate sends requests with headers, and the
        // POST after it makes u the last URL and leaves a body for it.
        op.prepare = [=] {
            reset();
            char out[4096];
            lcrch_get()->validate(io, user_settings().c_str(), out, sizeof out);
            char *b = nullptr, *e = nullptr;
            long c = 0;
            io->http_post(io->ctx, u.c_str(), "sent body", nullptr, &b, &c, &e);
            free(b), free(e);
        };
        op.run = [=](Probe &p) {
            Outcome o;
            std::string all;
            for (int i = 0; i < 3; i++) {
                // Each getter is armed by itself, and its text is copied before the next one is
                // called, so a getter may reuse its storage.
                const char *t = p.armed([&] {
                    return i == 0 ? lcjelly_fake_last_body(u.c_str())
                                  : i == 1 ? lcjelly_fake_last_url() : lcjelly_fake_last_headers();
                });
                if (!t)
                    o.rc = LCRCH_E_PROTOCOL;
                // A missing text leaves an empty field, and the bars keep the three fields apart,
                // so it stays visible which getter failed.
                all += std::string(t ? t : "") + "|";
            }
            int calls = p.armed([&] { return lcjelly_fake_calls("POST", u.c_str()); });
            o.answer = all + std::to_string(calls);
            return o;
        };
        ops.push_back(op);
    }
    {
        Op op;
        op.name = "fake_reset";
        op.prepare = reset;
        op.run = [=](Probe &p) {
            Outcome o;
            // The reset has no result, so the lambda returns 0 for armed to pass on. Whether it
            // worked is seen from the GET and the call count below.
            p.armed([] {
                lcjelly_fake_reset();
                return 0;
            });
            o.answer = observe() + " " + std::to_string(lcjelly_fake_calls(nullptr, nullptr));
            return o;
        };
        ops.push_back(op);
    }
    for (const Op &op : ops)
        torture::run(op);
}

// What the scripted HTTP transport delivers for one request, collected by
// the support layer's sinks; rc is non-zero when the request failed or a
// sink had to stop.
Outcome http_call(Probe &p, const char *method, const std::string &u, const char *range = nullptr)
{
    // Uses the support layer's fake, which has routes of its own, apart from those set with
    // lcjelly_fake_set.
    const korvane_http *h = korvane_http_fake();
    // The request holds only pointers to this text and to the array below, so both must live until
    // request returns.
    std::string line = range ? std::string("Range: ") + range : std::string();
    const char *lines[] = {line.c_str()};
    // Filled by the two sinks during the request, so its allocations fall into the armed stretch.
    // It is freed at the end whatever the outcome.
    korvane_collect c;
    korvane_collect_init(&c, 0);
    korvane_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = u.c_str();
    rq.headers = range ? lines : nullptr;
    rq.header_count = range ? 1 : 0;
    rq.on_header = korvane_collect_header;
    rq.on_body = korvane_collect_body;
    rq.user = &c;
    long status = 0;
    char *err = nullptr;
    Outcome o;
    o.rc = p.armed([&] { return h->request(h->ctx, &rq, &status, &err); });
    // A sink that ran out of memory may have cut the answer although the request reports success,
    // so this is turned into a failure.
    if (o.rc == 0 && c.stopped)
        o.rc = -1;
    // Status, headers and body, parted by bars. Explicit lengths keep zero bytes in the data, and
    // an empty text replaces the null pointer of a buffer that was never filled.
    o.answer = std::to_string(status) + "|" + std::string(reinterpret_cast<char *>(c.hdrs.p ? c.hdrs.p : reinterpret_cast<unsigned char *>(const_cast<char *>(""))), c.hdrs.n) +
               "|" + std::string(reinterpret_cast<char *>(c.body.p ? c.body.p : reinterpret_cast<unsigned char *>(const_cast<char *>(""))), c.body.n);
    h->free_buf(h->ctx, err);
    korvane_collect_free(&c);
    return o;
}

// Repeats the alphabet, so a shifted range shows in the text: byte 0 is a, byte 25 is z, byte 26
// is a again, and byte 100 is w.
std::string bytes_of(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(Torture, SupportLayer)
{
    const std::string file = bytes_of(1000);
    const std::string u = "http://files/f";
    const std::string canned = "http://files/c";
    const std::string drip = "http://files/d";
    // Points into this test's own string. The script lambda copies file as well but passes this
    // pointer on, so the string here has to outlive the runs.
    const unsigned char *fb = reinterpret_cast<const unsigned char *>(file.data());
    auto script = [=] {
        // Rebuilds all routes before a run. The same bytes are served as a file with the last
        // argument 1, with 0 under ?plain, as canned answers and as a drip.
        korvane_fake_reset();
        ASSERT_EQ(korvane_fake_file(u.c_str(), fb, file.size(), 1), 0);
        ASSERT_EQ(korvane_fake_file((u + "?plain").c_str(), fb, file.size(), 0), 0);
        ASSERT_EQ(korvane_fake_set("GET", canned.c_str(), 203, "X-One: 1\nX-Two:  two\r\n", fb, 300), 0);
        ASSERT_EQ(korvane_fake_set("POST", canned.c_str(), 201, nullptr, fb, 20), 0);
        ASSERT_EQ(korvane_fake_drip(drip.c_str(), 200, fb, 100, 0), 0);
    };
    std::vector<Op> ops;
    // Collects an Op without the JSON check that handler_op asks for, since these answers are
    // plain bytes. A null prepare is passed where no routes are needed.
    auto add = [&](const std::string &name, std::function<void()> prepare, std::function<Outcome(Probe &)> run) {
        Op op;
        op.name = name;
        op.prepare = std::move(prepare);
        op.run = std::move(run);
        ops.push_back(op);
    };
    add("korvane_buf appends and copies", nullptr, [](Probe &p) {
        Outcome o;
        korvane_buf b{};
        std::string big(300, 'z');
        o.rc = p.armed([&] {
            // The single bars evaluate all three appends, so one that fails does not keep the
            // others from being tried. On success the buffer holds 3 + 1 + 300 = 304 bytes, one of
            // them zero, which is why the answer is built with a length.
            return korvane_buf_adds(&b, "abc") | korvane_buf_addc(&b, 0) | korvane_buf_add(&b, big.data(), big.size());
        });
        char *d = p.armed([] { return korvane_strdup("copy"); });
        char *nd = p.armed([] { return korvane_strndup("copy-n", 4); });
        // The copies report failure only by a null pointer, so it is folded into the code.
        if (!d || !nd)
            o.rc = -1;
        o.answer = std::string(reinterpret_cast<char *>(b.p ? b.p : reinterpret_cast<unsigned char *>(const_cast<char *>(""))), b.n) +
                   (d ? d : "") + (nd ? nd : "");
        free(d), free(nd);
        korvane_buf_free(&b);
        return o;
    });
    add("korvane_collect sinks", nullptr, [file](Probe &p) {
        Outcome o;
        korvane_collect c;
        korvane_collect_init(&c, 700);
        std::string longv(300, 'v');
        int stop = p.armed([&] {
            // As above, no call is skipped after a failure, so the sinks are also called again
            // once one of them has asked to stop.
            return korvane_collect_header(&c, ":status", "206") | korvane_collect_header(&c, "Content-Type", "x") |
                   korvane_collect_header(&c, "X-Long", longv.c_str()) | korvane_collect_body(&c, file.data(), 100) |
                   korvane_collect_body(&c, file.data(), 500);
        });
        o.rc = stop ? -1 : 0;
        o.answer = std::to_string(c.code) + std::string(reinterpret_cast<char *>(c.hdrs.p), c.hdrs.n) +
                   std::string(reinterpret_cast<char *>(c.body.p), c.body.n);
        korvane_collect_free(&c);
        return o;
    });
    // Returns a run for one URL and range. The URL is captured by value, as the callers pass
    // temporaries.
    auto ranged = [=](const std::string &url, long long a, long long b) {
        return [=](Probe &p) {
            korvane_collect c;
            korvane_collect_init(&c, 0);
            long status = 0;
            char *err = nullptr;
            Outcome o;
            o.rc = p.armed([&] { return korvane_http_range(korvane_http_fake(), url.c_str(), a, b, &c, &status, &err); });
            o.answer = std::to_string(status) + "|" +
                       std::string(reinterpret_cast<char *>(c.body.p ? c.body.p : reinterpret_cast<unsigned char *>(const_cast<char *>(""))), c.body.n);
            free(err);
            korvane_collect_free(&c);
            return o;
        };
    };
    // Bytes 10 to 509 of the file start with k and end with p, so a range that is off by one
    // changes the answer.
    add("korvane_http_range, 206", script, ranged(u, 10, 509));
    // The same request to the route that answers without regard to the range, so the helper has
    // the whole file coming in.
    add("korvane_http_range, range ignored", script, ranged(u + "?plain", 10, 509));
    add("scripted GET and HEAD of a file route", script, [=](Probe &p) {
        // 800 bytes, as both ends of an HTTP range count. HEAD asks for the same range but brings
        // no body.
        Outcome a = http_call(p, "GET", u, "bytes=100-899");
        Outcome b = http_call(p, "HEAD", u, "bytes=100-899");
        // The codes are joined by a bitwise or, so the run fails if either request did.
        return Outcome{a.rc | b.rc, a.answer + "#" + b.answer};
    });
    add("scripted canned and drip routes", script, [=](Probe &p) {
        Outcome a = http_call(p, "GET", canned);
        Outcome b = http_call(p, "GET", drip);
        return Outcome{a.rc | b.rc, a.answer + "#" + b.answer};
    });
    add("korvane_fake_last_request", script, [=](Probe &p) {
        Outcome a = http_call(p, "POST", canned, "bytes=1-2");
        // Read after the armed stretch: what is under test is the recording that takes place
        // during the POST, not the getter.
        const char *d = korvane_fake_last_request();
        return Outcome{a.rc, a.answer + "#" + (d ? d : "(none)")};
    });
    // Only a reset as preparation, because scripting the routes is the operation itself.
    add("korvane_fake_set, file, drip and fail", [] { korvane_fake_reset(); }, [=](Probe &p) {
        Outcome o;
        o.rc = p.armed([&] {
            return korvane_fake_set("GET", canned.c_str(), 200, "A: b\n", fb, 50) |
                   korvane_fake_file(u.c_str(), fb, 64, 2) | korvane_fake_drip(drip.c_str(), 200, fb, 70, 1) |
                   korvane_fake_fail("PUT", u.c_str(), "refused");
        });
        // A separate Probe for the requests that look at the routes, so they are not counted as
        // part of the scripting in p.
        Probe none;
        o.answer = http_call(none, "GET", canned).answer + "#" + http_call(none, "GET", u, "bytes=0-9").answer +
                   "#" + http_call(none, "GET", drip).answer + "#" + http_call(none, "PUT", u).answer;
        return o;
    });
    add("io_over_http GET and POST", script, [=](Probe &p) {
        // The table is made before arming, so only the GET and the POST through it are counted.
        const korvane_io *io = korvane_io_over_http(korvane_http_fake(), nullptr);
        Outcome o;
        char *b1 = nullptr, *b2 = nullptr, *e1 = nullptr, *e2 = nullptr;
        long c1 = 0, c2 = 0;
        int r1 = p.armed([&] { return io->http_get(io->ctx, canned.c_str(), &b1, &c1, &e1); });
        int r2 = p.armed([&] { return io->http_post(io->ctx, canned.c_str(), "{}", "application/json", &b2, &c2, &e2); });
        o.rc = r1 | r2;
        o.answer = std::to_string(c1) + (b1 ? b1 : "") + "#" + std::to_string(c2) + (b2 ? b2 : "");
        // Bodies are returned through the table and error texts with free, as elsewhere for this
        // kind of table.
        io->free_buf(io->ctx, b1), io->free_buf(io->ctx, b2), free(e1), free(e2);
        return o;
    });
    for (const Op &op : ops)
        torture::run(op);
    // The fixture's TearDown resets only the lcjelly fake, so the support layer's routes are
    // cleared here, while file still exists.
    korvane_fake_reset();
}

// Prints the injection points each operation went through.
class Report : public ::testing::Environment {
public:
    // An environment is torn down after the last test, so the points of all operations that ran
    // are known by then.
    void TearDown() override
    {
        unsigned long total = 0;
        for (const auto &[name, n] : torture::points()) {
            printf("torture: %-60s %6lu injection points\n", name.c_str(), n);
            total += n;
        }
        printf("torture: %-60s %6lu injection points\n", "total", total);
    }
};

// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the object, so it is not deleted here.
const auto *const g_report = ::testing::AddGlobalTestEnvironment(new Report);

} // namespace
