// SPDX-License-Identifier: MIT
// The demo library (three views, a few dozen items with real-looking
// metadata) scripted into the library's fake transport, and the guided run.
// Replaces every scripted route of the process when it loads.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// Every scripted route starts with this address and install() writes the same text into the
// settings as FullUrl, so the two can't drift apart. The .invalid ending is reserved and resolves
// nowhere, which keeps a stray real request from reaching a host.
constexpr char kBase[] = "http://jellyfin.demo.invalid:8096";
constexpr char kUser[] = "demo";
constexpr char kToken[] = "demo0access0token0for0the0tour";
// Goes into the query of each folder's listing route exactly as written, with its commas as %2C.
// The route is registered under that text, so an edit here changes the address the listing answers
// to.
constexpr char kPageFields[] =
    "ParentId%2CProductionYear%2CSize%2CProviderIds%2CContainer%2CMediaSources";

// One node of the demo tree. The tree is held by ids alone: parent is the id of the containing
// folder and is empty for a top-level view. Empty strings, year 0 and ticks 0 mean "not known",
// and item_json() then leaves the member out for most of them.
struct item {
    std::string id, parent, name, type, media_type, container, imdb, collection;
    bool folder = false;
    int year = 0;
    // Folders keep the -1, which doesn't reach the JSON because item_json() writes a size for
    // non-folders alone.
    long long size = -1;
    // What a player shows beside the picture: the run time (in the item and
    // its media source), the item's user data and image tags as JSON
    // members, the media source's streams as JSON objects.
    long long ticks = 0;
    // Both are pasted into the answers unescaped, so they must already be valid JSON: beside is a
    // run of members with no comma at either end, streams a run of objects without the square
    // brackets.
    std::string beside, streams;
};

// Sintel as a server that holds two SubRip files beside it answers: the
// run time, where the demo user stopped, the poster's tag; the file's own
// streams after the external ones, as the server numbers them.
constexpr long long kSintelTicks = 8880000000;
// Ticks are 100 ns, so the resume point of 3125000000 is 312.5 s into a film of 888 s (14 min 48
// s).
constexpr char kSintelBeside[] =
    R"("UserData":{"PlaybackPositionTicks":3125000000,"PlayCount":0,)"
    R"("IsFavorite":false,"Played":false},"ImageTags":{"Primary":"4d1c5f0e3b8a4a2f9e6d7c1b0a9f8e7d"})";
// The Index values run 0 to 3 in the order of the objects, the two external subtitles first. Keep
// them in step when a stream is added or moved.
constexpr char kSintelStreams[] =
    R"({"Codec":"subrip","Language":"eng","DisplayTitle":"English - Default - SUBRIP - External",)"
    R"("IsDefault":true,"IsForced":false,"IsHearingImpaired":false,"Type":"Subtitle","Index":0,)"
    R"("IsExternal":true,"IsTextSubtitleStream":true,"SupportsExternalStream":true},)"
    R"({"Codec":"subrip","Language":"eng",)"
    R"("DisplayTitle":"English - Hearing Impaired - SUBRIP - External","IsDefault":false,)"
    R"("IsForced":false,"IsHearingImpaired":true,"Type":"Subtitle","Index":1,"IsExternal":true,)"
    R"("IsTextSubtitleStream":true,"SupportsExternalStream":true},)"
    R"({"Codec":"h264","Type":"Video","Index":2,"IsExternal":false,"IsDefault":true},)"
    R"({"Codec":"aac","Language":"eng","Type":"Audio","Index":3,"IsExternal":false,"IsDefault":true})";

// A stable 32-hex-digit id for a path in the demo tree.
std::string make_id(const std::string &path)
{
    // Two 64-bit hashes run over the same bytes with the same multiplier (one written in decimal,
    // one in hex). The different start values and the constant added to b at each byte make the
    // halves differ. Overflow simply wraps, as unsigned arithmetic defines.
    uint64_t a = 14695981039346656037ull, b = 0x9E3779B97F4A7C15ull;
    // Read as unsigned char so that a byte above 0x7f isn't sign-extended on some platforms, which
    // would change the ids.
    for (unsigned char c : path) {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 0x100000001B3ull + 0x632BE59BD9B4E019ull;
    }
    char id[40];
    // The zero padding gives each half 16 digits whatever its value, so an id is 32 digits long,
    // and with the terminator takes 33 of the 40 bytes.
    snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(a),
             static_cast<unsigned long long>(b));
    return id;
}

// The tree as a flat list in the order of adding. The user and server ids come from fixed texts,
// so they're the same in each run and each load.
struct library {
    std::vector<item> items;
    std::string uid = make_id("user:demo");
    std::string server_id = make_id("server:demo");

    // Appends it below parent, or at the top when parent is null. The returned reference points
    // into the vector and may dangle after the next add(), so callers copy the id out of it at
    // once.
    const item &add(const item *parent, item it)
    {
        // The parent may itself lie in items. Its id is read here and just below, before push_back
        // can move the vector's storage, so passing &lib.items[i] works.
        it.parent = parent ? parent->id : "";
        // An id set by the caller stays. Otherwise it is hashed from the parent's id and the name,
        // for example "root/Movies" for a view, so two siblings of one name would share an id
        // unless the caller supplies them.
        if (it.id.empty())
            it.id = make_id((parent ? parent->id : std::string("root")) + "/" + it.name);
        items.push_back(std::move(it));
        return items.back();
    }

    // An empty parent selects the top-level views. The pointers go into items and hold until the
    // next add().
    std::vector<const item *> children(const std::string &parent) const
    {
        std::vector<const item *> v;
        for (const auto &it : items)
            if (it.parent == parent)
                v.push_back(&it);
        // Names compare byte by byte, so capitals come before small letters and "Folder 1.10"
        // before "Folder 1.2". Equal names keep the order in which they were added.
        std::stable_sort(v.begin(), v.end(), [](const item *x, const item *y) { return x->name < y->name; });
        return v;
    }
};

// An empty imdb means the film has none, and item_json() then writes no ProviderIds.
struct movie_row {
    const char *name;
    int year;
    const char *container;
    long long size;
    const char *imdb;
};

constexpr movie_row kMovies[] = {
    {"Big Buck Bunny", 2008, "mkv", 928670754, "tt1254207"},
    {"Charade", 1963, "mkv", 2146483200, "tt0056923"},
    {"Cosmos Laundromat", 2015, "mp4", 742391808, ""},
    {"Elephants Dream", 2006, "mp4", 428730368, "tt0807840"},
    {"His Girl Friday", 1940, "mkv", 1873920000, "tt0032599"},
    {"Metropolis", 1927, "mkv", 4013948928, "tt0017136"},
    {"Night of the Living Dead", 1968, "mkv", 1610612736, "tt0063350"},
    {"Nosferatu", 1922, "mp4", 1158676480, "tt0013442"},
    {"Plan 9 from Outer Space", 1957, "avi", 734003200, "tt0052077"},
    {"Sintel", 2010, "mkv", 1258291200, "tt1727587"},
    {"Spring", 2019, "mp4", 312475648, ""},
    {"Tears of Steel", 2012, "mkv", 1932735283, "tt2285752"},
    {"The General", 1926, "mkv", 1503238553, "tt0017925"},
};

// Indexed by season, then episode, both from 0. The loops in build() spell out the bounds 2 and 4,
// so a change of size has to be made there too.
constexpr const char *kEpisodes[2][4] = {
    {"The Lighthouse Keeper", "Fog Signals", "Low Water", "Night Crossing"},
    {"New Moorings", "The Inspector", "Salt and Iron", "Homeward"},
};

// A null track ends a shorter album. An album with all five has no null at its end, which is why
// build() also checks the count.
struct album_row {
    const char *name;
    int year;
    const char *tracks[5];
};

constexpr album_row kAlbums[] = {
    {"Field Recordings, Vol. 1", 2016, {"Dawn Chorus", "Rain on Slate", "Harbour Bells", "Wind Farm", nullptr}},
    {"Low Tide", 2019, {"Undertow", "Paper Boats", "Low Tide", "The Long Pier", "Last Ferry"}},
    {"Paper Satellites", 2021, {"Launch Window", "Paper Satellites", "Apogee", "Static", "Re-entry"}},
};

library build()
{
    library lib;
    // The whole library is 44 items (3 views, 13 films, 11 below Shows, 17 below Music), so this
    // storage isn't moved while build() fills it.
    lib.items.reserve(64);
    item v{.name = "Movies", .type = "CollectionFolder", .collection = "movies", .folder = true};
    const std::string movies = lib.add(nullptr, v).id;
    // The same item serves as a pattern for the next view. add() took a copy and put the id into
    // that copy, so v.id is still empty and each view gets an id of its own.
    v.name = "Shows";
    v.collection = "tvshows";
    const std::string shows = lib.add(nullptr, v).id;
    v.name = "Music";
    v.collection = "music";
    const std::string music = lib.add(nullptr, v).id;
    // Looks the parent up afresh for each add(), so no pointer is kept across one. An id that
    // isn't found would give null, which add() takes as "at the top".
    auto by_id = [&](const std::string &id) -> const item * {
        for (const auto &it : lib.items)
            if (it.id == id)
                return &it;
        return nullptr;
    };
    for (const auto &m : kMovies) {
        // One film carries the run time, user data and streams; the others leave them empty and
        // their JSON goes without those members.
        bool sintel = std::string(m.name) == "Sintel";
        lib.add(by_id(movies), {.name = m.name, .type = "Movie", .media_type = "Video",
                                .container = m.container, .imdb = m.imdb, .year = m.year,
                                .size = m.size, .ticks = sintel ? kSintelTicks : 0,
                                .beside = sintel ? kSintelBeside : "",
                                .streams = sintel ? kSintelStreams : ""});
    }
    std::string series = lib.add(by_id(shows), {.name = "Harbor Lights", .type = "Series",
                                                .folder = true, .year = 2019}).id;
    for (int s = 0; s < 2; s++) {
        std::string season = lib.add(by_id(series), {.name = "Season " + std::to_string(s + 1),
                                                     .type = "Season", .folder = true,
                                                     .year = 2019 + s}).id;
        for (int e = 0; e < 4; e++) {
            char name[96];
            // Gives names such as "S01E01 - The Lighthouse Keeper". The padded numbers matter
            // because children() sorts by name, and that has to come out as episode order.
            snprintf(name, sizeof name, "S%02dE%02d - %s", s + 1, e + 1, kEpisodes[s][e]);
            // s * 4 + e counts the episodes 0 to 7 across both seasons, so each has a size of its
            // own, from 389000000 to 508000000 bytes.
            lib.add(by_id(season), {.name = name, .type = "Episode", .media_type = "Video",
                                    .container = "mkv", .year = 2019 + s,
                                    .size = 389000000LL + 17000000LL * (s * 4 + e)});
        }
    }
    for (const auto &a : kAlbums) {
        std::string album = lib.add(by_id(music), {.name = a.name, .type = "MusicAlbum",
                                                   .folder = true, .year = a.year}).id;
        for (int t = 0; t < 5 && a.tracks[t]; t++) {
            char name[96];
            // The padded track number keeps the album's order under the sort by name; by title
            // alone "Apogee" would come before "Launch Window".
            snprintf(name, sizeof name, "%02d %s", t + 1, a.tracks[t]);
            lib.add(by_id(album), {.name = name, .type = "Audio", .media_type = "Audio",
                                   .container = "flac", .year = a.year,
                                   .size = 21000000LL + 3100000LL * t});
        }
    }
    return lib;
}

// Writes the comma first, so o must already hold a member. The callers open the object with "Id"
// for that reason.
void member(std::string &o, const char *key, const std::string &value)
{
    o += ',';
    json_str(o, key);
    o += ':';
    json_str(o, value);
}

// Used both inside the item and as the PlaybackInfo answer, so the two agree on size, container
// and streams. The source takes the item's own id. It's called for non-folders, since a folder has
// no real size to write.
std::string media_source(const item &it)
{
    std::string o = "{\"Id\":";
    json_str(o, it.id);
    member(o, "Container", it.container);
    o += ",\"Size\":" + std::to_string(it.size) + ",\"Protocol\":\"File\"";
    if (it.ticks)
        o += ",\"RunTimeTicks\":" + std::to_string(it.ticks);
    if (!it.streams.empty())
        o += ",\"MediaStreams\":[" + it.streams + "]";
    return o + "}";
}

// The item object as a Jellyfin server sends it.
std::string item_json(const item &it)
{
    // Members without a value are left out rather than sent as null or empty: a view has no
    // ParentId, an item with year 0 no ProductionYear.
    std::string o = "{\"Id\":";
    json_str(o, it.id);
    member(o, "Name", it.name);
    member(o, "Type", it.type);
    o += it.folder ? ",\"IsFolder\":true" : ",\"IsFolder\":false";
    if (!it.parent.empty())
        member(o, "ParentId", it.parent);
    if (!it.collection.empty())
        member(o, "CollectionType", it.collection);
    if (!it.media_type.empty())
        member(o, "MediaType", it.media_type);
    if (it.year)
        o += ",\"ProductionYear\":" + std::to_string(it.year);
    if (!it.folder) {
        member(o, "Container", it.container);
        o += ",\"Size\":" + std::to_string(it.size);
        o += ",\"MediaSources\":[" + media_source(it) + "]";
    }
    if (!it.imdb.empty()) {
        o += ",\"ProviderIds\":{\"Imdb\":";
        json_str(o, it.imdb);
        o += "}";
    }
    // The run time stands here and again in the media source, both from it.ticks.
    if (it.ticks)
        o += ",\"RunTimeTicks\":" + std::to_string(it.ticks);
    if (!it.beside.empty())
        o += "," + it.beside;
    return o + "}";
}

// Puts all the children on one page: the total equals the number of items sent and the start is 0,
// so nothing in the answer points to a further page. An empty folder gives an empty Items array
// and a total of 0.
std::string page_json(const std::vector<const item *> &kids)
{
    std::string o = "{\"Items\":[";
    for (size_t i = 0; i < kids.size(); i++)
        o += (i ? "," : "") + item_json(*kids[i]);
    return o + "],\"TotalRecordCount\":" + std::to_string(kids.size()) + ",\"StartIndex\":0}";
}

bool route(const char *method, const std::string &path, const std::string &body)
{
    return lcjelly_fake_set(method, (std::string(kBase) + path).c_str(), 200, body.c_str()) == LCRCH_OK;
}

// Registers three fixed routes and two for each item, 91 for the 44 items of build(). &= doesn't
// short-circuit, so the remaining routes are still set after one is refused, and the result is
// false if a single one was.
bool script(const library &lib)
{
    bool ok = true;
    std::string info = "{\"Id\":";
    json_str(info, lib.server_id);
    info += ",\"ServerName\":\"Demo Library\",\"Version\":\"10.9.11\",\"ProductName\":\"Jellyfin Server\"}";
    ok &= route("GET", "/System/Info/Public", info);
    // Joined without escaping, which holds because the token and name are plain constants and the
    // user id is hex digits.
    std::string auth = std::string("{\"AccessToken\":\"") + kToken + "\",\"User\":{\"Id\":\"" + lib.uid +
                       "\",\"Name\":\"" + kUser + "\"}}";
    ok &= route("POST", "/Users/AuthenticateByName", auth);
    ok &= route("GET", "/UserViews", page_json(lib.children("")));
    for (const auto &it : lib.items) {
        ok &= route("GET", "/Users/" + lib.uid + "/Items/" + it.id, item_json(it));
        // A folder answers a listing, everything else a PlaybackInfo. The query is part of the
        // route's address, so its parameters, their order and the limit must read just as the
        // listing request spells them.
        if (it.folder)
            ok &= route("GET", "/Items?ParentId=" + it.id + "&userId=" + lib.uid + "&Fields=" + kPageFields +
                                   "&SortBy=SortName&SortOrder=Ascending&StartIndex=0&Limit=500",
                        page_json(lib.children(it.id)));
        else
            ok &= route("GET", "/Items/" + it.id + "/PlaybackInfo?userId=" + lib.uid,
                        "{\"MediaSources\":[" + media_source(it) + "]}");
    }
    return ok;
}

// Flushes so that the heading is out before the command below it starts to work. False means the
// output failed.
bool heading(console &c, const char *title, const char *explain, const std::string &cmdline)
{
    return put(c, std::string("\n== ") + title + "\n" + explain + "\n$ " + cmdline + "\n\n") &&
           flush_out(c);
}


// Installs the scripted transport with lib; the settings that reach it, or
// "" when a route could not be scripted.
std::string install(const library &lib)
{
    // The order matters: routes and tokens of an earlier load go first, then the new routes are
    // set, so one load doesn't mix with another. If scripting fails, the routes set so far and the
    // fake transport stay in place.
    lcjelly_fake_reset();
    lcjelly_forget_tokens();
    lcjelly_use_fake();
    if (!script(lib))
        return "";
    std::string s = "{\"FullUrl\":";
    json_str(s, kBase);
    s += ",\"UserName\":\"demo\",\"Password\":\"demo-password\",\"DeviceId\":\"lcjelly-demo\"}";
    return s;
}

} // namespace

// Hands back the settings and three ids that run_demo() passes to its commands. On failure it
// returns "" and leaves the three strings untouched.
std::string demo_load(std::string *movies, std::string *shows, std::string *movie)
{
    library lib = build();
    std::string s = install(lib);
    if (s.empty())
        return "";
    // The views are matched at the top level by name. The film is matched by name alone, which
    // works because the library holds one item called Sintel.
    for (const auto &it : lib.items) {
        if (it.parent.empty() && it.name == "Movies")
            *movies = it.id;
        if (it.parent.empty() && it.name == "Shows")
            *shows = it.id;
        if (it.name == "Sintel")
            *movie = it.id;
    }
    return s;
}

std::string demo_load_tree(int levels, int fanout, const std::string &prefix)
{
    return demo_load_tree(demo_tree{.levels = levels, .fanout = fanout, .prefix = prefix});
}

// Builds the tree breadth first, by going through the list while it grows. Every folder gets one
// file, the deepest ones too. With levels 2 and fanout 3 that is 1 + 3 + 9 = 13 folders and 13
// files, 26 items.
std::string demo_load_tree(const demo_tree &shape)
{
    const int levels = shape.levels, fanout = shape.fanout;
    const std::string &prefix = shape.prefix;
    library lib;
    std::vector<int> depth; // of each item, in step with lib.items
    lib.add(nullptr, {.name = prefix + "Tree", .type = "CollectionFolder", .collection = "movies",
                      .folder = true});
    depth.push_back(0);
    // Goes by index and reads size() anew on each pass, because add() lengthens the vector and may
    // move it, which would break an iterator or a range loop.
    for (size_t i = 0; i < lib.items.size(); i++) {
        if (!lib.items[i].folder)
            continue;
        const int d = depth[i];
        for (int j = 0; d < levels && j < fanout; j++) {
            // The name gives the level and the place among its siblings, so names repeat across
            // branches. The ids still differ, since each is hashed from its parent's id as well.
            lib.add(&lib.items[i], {.name = prefix + "Folder " + std::to_string(d + 1) + "." +
                                            std::to_string(j + 1),
                                    .type = "Folder", .folder = true});
            depth.push_back(d + 1);
        }
        lib.add(&lib.items[i], {.name = prefix + shape.file, .type = "Movie", .media_type = "Video",
                                .container = prefix + "mkv", .year = 2000, .size = shape.size});
        // Each add() needs its push_back here, or depth[i] would speak of another item and the
        // tree would grow to the wrong level.
        depth.push_back(d + 1);
    }
    return install(lib);
}

// Loads a flat list in which each entry names its parent by index, a negative one meaning the top.
// ids receives the new ids in the order of the entries; after a refused parent it holds those made
// up to then.
std::string demo_load_entries(const std::vector<demo_entry> &entries, std::vector<std::string> *ids)
{
    library lib;
    // With room for all entries the vector isn't moved, so the parent pointer taken in the loop
    // stays good.
    lib.items.reserve(entries.size());
    ids->clear();
    for (size_t i = 0; i < entries.size(); i++) {
        const demo_entry &e = entries[i];
        if (e.parent >= static_cast<int>(i))
            return ""; // a parent comes before its entries
        const item *parent = e.parent < 0 ? nullptr : &lib.items[static_cast<size_t>(e.parent)];
        // The id comes from the position, not the name, so siblings may share a name and still be
        // told apart. A top-level entry becomes a CollectionFolder whatever type and folder flag
        // it came with.
        item it{.id = make_id("entry:" + std::to_string(i)), .name = e.name,
                .type = e.parent < 0 ? "CollectionFolder" : e.type,
                .folder = e.parent < 0 || e.folder, .year = e.year};
        if (!it.folder) {
            it.media_type = "Video";
            it.container = "mkv";
            it.size = 1000000;
        }
        ids->push_back(lib.add(parent, it).id);
    }
    return install(lib);
}

int run_demo(const options &o, console &c)
{
    std::string movies, shows, movie;
    std::string settings = demo_load(&movies, &shows, &movie);
    // A counter the caller has already set is kept; otherwise requests are counted from the fake
    // transport's calls.
    if (!c.requests)
        c.requests = [] { return static_cast<unsigned long>(lcjelly_fake_calls(nullptr, nullptr)); };
    if (settings.empty()) {
        fprintf(c.err, "lcjelly: the demo library could not be loaded\n");
        return kExitLocal;
    }
    const std::string flags = std::string(" --server ") + kBase + " --user demo" + (o.json ? " --json" : "");
    if (!put(c,
            "lcjelly demo: every command below runs against the library's scripted transport,\n"
            "loaded with a small demo library. Nothing leaves this machine. Against a real\n"
            "server the same commands take --server URL and --user NAME (the password is\n"
            "asked for), or --settings FILE. See lcjelly --help.\n"))
        return output_error(c);
    // args is the text shown after the prompt and arg is what the function receives, so the two
    // must name the same thing. run is a plain function pointer, so the lambdas below can't
    // capture anything.
    struct step {
        const char *title, *explain;
        std::string args;
        int (*run)(const std::string &, const std::string &, const options &, console &);
        std::string arg;
    };
    auto validate = [](const std::string &s, const std::string &, const options &op, console &cc) {
        return cmd_validate(s, op, cc);
    };
    // cmd_stream() takes an entry's JSON, not an id, so the id is wrapped first.
    auto stream = [](const std::string &s, const std::string &a, const options &op, console &cc) {
        return cmd_stream(s, entry_json_of(a), op, cc);
    };
    const step steps[] = {
        {"1. validate", "Is the address a Jellyfin server, and does the account sign in?", "validate",
         validate, ""},
        {"2. ls", "The top level: the user's library views. The ID column names a folder.", "ls", cmd_ls,
         ""},
        {"3. ls FOLDER", "One view, listed by its id, in name order.", "ls " + movies, cmd_ls, movies},
        {"4. tree FOLDER", "Every folder below a view, walked recursively, with a summary.",
         "tree " + shows, cmd_tree, shows},
        {"5. stream ENTRY-OR-ID",
         "A movie turned into the address a player opens, with the header it must send,\n"
         "and what a player shows beside it: run time, resume point, poster, subtitles.",
         "stream " + movie, stream, movie},
    };
    for (const auto &s : steps) {
        if (!heading(c, s.title, s.explain, "lcjelly " + s.args + flags))
            return output_error(c);
        // The first step that fails ends the tour, and its status becomes the exit status of the
        // demo.
        int st = s.run(settings, s.arg, o, c);
        if (st != 0)
            return st;
        if (!flush_out(c))
            return output_error(c);
    }
    if (!put(c, "\nThat is the whole job. Next: lcjelly validate --server https://your.server:8920 --user NAME\n"))
        return output_error(c);
    return 0;
}

} // namespace lcjelly_cli
