// SPDX-License-Identifier: MIT
// The benchmarks' server: generated /Items pages with the members a Jellyfin
// server sends for tracks and movies (600-900 bytes each, names in several
// scripts, a few with quotes, backslashes and slashes), the captured sign-in
// and item answers, and two ways to serve them.
#include "fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lcjelly.h"
#include "lcjelly_client.h"
#include "yyjson.h"

#ifndef LCJELLY_BENCH_DATA
#error "LCJELLY_BENCH_DATA must name the captured answers directory"
#endif

namespace bench {

namespace {

// Names as they stand in the JSON text (escapes included).
const char *const kTitles[] = {
    "J\u00f3ga",
    "\u00c1g\u00e6tis byrjun",
    "Svefn-g-englar",
    "Hyperballad",
    "Der Erlk\u00f6nig, D. 328",
    "\u041f\u0443\u0441\u0442\u044c \u0432\u0441\u0435\u0433\u0434\u0430 "
    "\u0431\u0443\u0434\u0435\u0442 \u0441\u043e\u043b\u043d\u0446\u0435",
    "\u6771\u4eac\u30d5\u30e9\u30c3\u30b7\u30e5",
    "Caf\u00e9 \\\"Live\\\" \u00e0 Paris",
    "Back\\\\Slash Tribute",
    "Side A / Side B",
    "Nocturne Op. 9 No. 2 in E-flat major",
    "Le Fabuleux Destin d'Am\u00e9lie Poulain",
    "Crouching Tiger, Hidden Dragon (\u81e5\u864e\u85cf\u9f8d)",
    "Ma\u00f1ana (Acoustic Version)",
    "\u00dcber den Wolken",
    "Bohemian Rhapsody - Remastered 2011",
};
// track() picks from these with a fixed modulus of 8, as it does from kAlbums, so the count here
// and the number there must change together. The text is pasted into JSON unescaped, so a new name
// has to carry its own escapes.
const char *const kArtists[] = {
    "Bj\u00f6rk", "Sigur R\u00f3s", "Franz Schubert", "\u0412\u0438\u043a\u0442\u043e\u0440 \u0426\u043e\u0439",
    "\u5c0f\u7530\u548c\u6b63", "Queen", "Fr\u00e9d\u00e9ric Chopin", "Mot\u00f6rhead",
};
// The index into this table also seeds the AlbumId in track(), so tracks with the same album name
// share one id.
const char *const kAlbums[] = {
    "Homogenic", "\u00c1g\u00e6tis byrjun", "Winterreise", "\u0413\u0440\u0443\u043f\u043f\u0430 \u043a\u0440\u043e\u0432\u0438",
    "Nocturnes", "A Night at the Opera", "Ace of Spades", "Deluxe Edition [Disc 2]",
};
// Counted from the array, so titles can be added or removed without touching track() or movie().
constexpr size_t kNames = sizeof kTitles / sizeof *kTitles;

// Every step can be undone (a xor with its own high bits, a multiplication by an odd number), so
// distinct inputs give distinct outputs. hex32() relies on that to keep ids apart. Zero maps to
// zero.
uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// The first 16 digits depend on a alone and the last 16 on b alone. Items of one folder, made as
// hex32(key, i), therefore share their first half and differ in the second. The xor on b keeps the
// halves from being equal when a equals b.
std::string hex32(uint64_t a, uint64_t b)
{
    // 32 digits and the terminating null. The zero padding in the format keeps the length at 32
    // even for small values, which the fixed offsets in uuid() need.
    char s[33];
    snprintf(s, sizeof s, "%016llx%016llx", static_cast<unsigned long long>(mix(a)),
             static_cast<unsigned long long>(mix(b ^ 0x9e3779b97f4a7c15ull)));
    return s;
}

// Cuts the 32 digits into groups of 8, 4, 4, 4 and 12. Passing ~a as the second seed makes both
// halves vary with a.
std::string uuid(uint64_t a)
{
    std::string h = hex32(a, ~a);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

std::string num(unsigned long long v) { return std::to_string(v); }

const char kServerId[] = "1efa5077976bfa92bc71652404f646ec";

// Everything but the id and the parent comes from r, so the same arguments give the same bytes in
// each run. The id appears twice, as the item's own and as that of its single media source.
std::string track(const std::string &id, const std::string &parent, uint64_t r)
{
    // With 16 titles this is the low four bits of r; the fields below take their values from other
    // shifts of the same number.
    const char *title = kTitles[r % kNames];
    const char *artist = kArtists[(r >> 8) % 8];
    const char *album = kAlbums[(r >> 12) % 8];
    unsigned year = 1960 + static_cast<unsigned>((r >> 16) % 64);
    // A tick is 100 ns, so this runs from 120 seconds to just under 420, the length of a song.
    unsigned long long ticks = 1200000000ull + (r >> 20) % 3000000000ull;
    unsigned long long size = 3000000ull + (r >> 24) % 60000000ull;
    unsigned idx = 1 + static_cast<unsigned>((r >> 4) % 18);
    // Must use the same shift and modulus as the album name above, or one album would appear under
    // several ids.
    std::string album_id = hex32((r >> 12) % 8, 78);
    return std::string("{\"Name\":\"") + title + "\",\"ServerId\":\"" + kServerId + "\",\"Id\":\"" + id +
           "\",\"Container\":\"flac\",\"RunTimeTicks\":" + num(ticks) + ",\"ProductionYear\":" + num(year) +
           ",\"IndexNumber\":" + num(idx) + ",\"IsFolder\":false,\"ParentId\":\"" + parent +
           "\",\"Type\":\"Audio\",\"Artists\":[\"" + artist + "\"],\"Album\":\"" + album +
           "\",\"AlbumId\":\"" + album_id + "\",\"ProviderIds\":{\"MusicBrainzTrack\":\"" + uuid(r) +
           "\"},\"UserData\":{\"PlaybackPositionTicks\":0,\"PlayCount\":" + num(r % 40) +
           ",\"IsFavorite\":false,\"Played\":true},\"ImageTags\":{\"Primary\":\"" + hex32(r, 5) +
           "\"},\"BackdropImageTags\":[],\"LocationType\":\"FileSystem\",\"MediaType\":\"Audio\","
           "\"MediaSources\":[{\"Id\":\"" + id + "\",\"Path\":\"/music/" + artist +
           "/" + album + "/" + num(idx) + " - track.flac\",\"Type\":\"Default\",\"Container\":\"flac\","
           "\"Size\":" + num(size) + "}]}";
}

// Built like track(), with the members of a film instead: a premiere date, film database ids, a
// backdrop tag and the picture size. The premiere date and the file path reuse the production
// year, so the three agree.
std::string movie(const std::string &id, const std::string &parent, uint64_t r)
{
    const char *title = kTitles[r % kNames];
    unsigned year = 1950 + static_cast<unsigned>((r >> 16) % 75);
    unsigned long long size = 700000000ull + (r >> 20) % 30000000000ull;
    // From 5000 seconds to just under 9000, about 83 to 150 minutes.
    unsigned long long ticks = 50000000000ull + (r >> 24) % 40000000000ull;
    return std::string("{\"Name\":\"") + title + "\",\"ServerId\":\"" + kServerId + "\",\"Id\":\"" + id +
           "\",\"Container\":\"mkv\",\"PremiereDate\":\"" + num(year) +
           "-05-17T00:00:00.0000000Z\",\"OfficialRating\":\"PG-13\","
           "\"RunTimeTicks\":" + num(ticks) + ",\"ProductionYear\":" + num(year) +
           ",\"IsFolder\":false,\"ParentId\":\"" + parent +
           "\",\"Type\":\"Movie\",\"ProviderIds\":{\"Tmdb\":\"" + num(r % 900000) + "\",\"Imdb\":\"tt" +
           num(1000000 + r % 8999999) + "\"},\"UserData\":{\"PlaybackPositionTicks\":0,\"PlayCount\":1,"
           "\"IsFavorite\":false,\"Played\":false},\"ImageTags\":{\"Primary\":\"" + hex32(r, 6) +
           "\"},\"BackdropImageTags\":[\"" + hex32(r, 8) +
           "\"],\"LocationType\":\"FileSystem\",\"MediaType\":\"Video\",\"VideoType\":\"VideoFile\","
           "\"Width\":1920,\"Height\":1080,\"MediaSources\":[{\"Id\":\"" + id +
           "\",\"Path\":\"/movies/" + num(year) + "/feature.mkv\",\"Type\":\"Default\",\"Container\":\"mkv\","
           "\"Size\":" + num(size) + ",\"Bitrate\":" + num(8000000 + r % 4000000) + "}]}";
}

// Has to match the client's request byte for byte, including the order of parameters and the
// commas written as %2C: local_request() looks up the whole URL, and one that differs is answered
// with 404.
std::string page_url(const std::string &folder, size_t start, size_t limit)
{
    return std::string(kBase) + "/Items?ParentId=" + folder + "&userId=" + kUserId +
           "&Fields=ParentId%2CProductionYear%2CSize%2CProviderIds%2CContainer%2CMediaSources"
           "&SortBy=SortName&SortOrder=Ascending&StartIndex=" + num(start) + "&Limit=" + num(limit);
}

// Writes the items from start up to but not including end, while total is the count of the whole
// folder, which tells the client whether more pages remain. When start equals end the page is
// valid JSON with an empty array.
std::string build_page(const std::string &folder, unsigned key, size_t start, size_t end,
                       size_t total)
{
    std::string p = "{\"Items\":[";
    for (size_t i = start; i < end; i++) {
        // Seeded by the folder key and the item's index in the whole folder, not in the page, so
        // item 700 has the same content however the folder is cut into pages. The shift keeps the
        // key clear of the index.
        uint64_t r = mix((static_cast<uint64_t>(key) << 40) ^ i);
        std::string id = hex32(key, i);
        if (i != start)
            p += ',';
        // A music library with a shelf of films: one object in four a movie.
        p += i % 4 == 3 ? movie(id, folder, r) : track(id, folder, r);
    }
    p += "],\"TotalRecordCount\":" + num(total) + ",\"StartIndex\":" + num(start) + "}";
    return p;
}

// Throws if the file cannot be opened. The callers keep the result in a static, which stays
// uninitialised after a throw, so the next call tries again.
std::string read_data(const char *name)
{
    std::ifstream in(std::string(LCJELLY_BENCH_DATA) + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One pointer per thread, so requests need no lock. A thread that has not called use_table() sees
// null here and gets 404 for every request.
thread_local const Table *t_table;

// A missing route is an HTTP answer, not a transport failure: the status becomes 404 while the
// return value stays 0. The request's method is not looked at.
int local_request(void *, const korvane_http_request *rq, long *http_code, char **out_err)
{
    *out_err = nullptr;
    const Table *t = t_table;
    if (!t) {
        *http_code = 404;
        return 0;
    }
    auto it = t->find(rq->url);
    if (it == t->end()) {
        *http_code = 404;
        return 0;
    }
    // Delivered straight from the table, as a network transport hands over
    // what it received: no copy, no lock.
    *http_code = 200;
    // The whole body goes out in a single call, pointing into the table's string, and the
    // callback's return value is ignored.
    if (rq->on_body)
        (void)rq->on_body(rq->user, it->second->data(), it->second->size());
    return 0;
}

void local_free(void *, void *p) { free(p); }

// This and the next two objects form a chain: the io points to the context, which points to this
// HTTP table. All three have static storage, so the pointers stay valid for the whole run. The
// initialisers are positional and must follow the order of the struct members.
korvane_http g_local_http = {sizeof(korvane_http), KORVANE_HTTP_ABI, nullptr, local_request,
                             local_free};
korvane_io_http_ctx g_local_ctx = {KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx),
                                   &g_local_http, nullptr};
const korvane_io g_local_io = {&g_local_ctx, nullptr, nullptr, nullptr};

} // namespace

std::string url(const char *path) { return std::string(kBase) + path; }

// Built once, so the c_str() pointers the benchmarks take inside their timed loops stay valid and
// cost no formatting.
const std::string &settings()
{
    static const std::string s = std::string("{\"FullUrl\":\"") + kBase +
                                 "\",\"UserName\":\"bench\",\"Password\":\"pw-bench-1\","
                                 "\"DeviceId\":\"bench-device-01\"}";
    return s;
}

// Each pair of key and item count is built once and then kept. The folder sits behind a unique_ptr
// in the map, so its address does not change as others are added; script_builtin() compares these
// addresses and the tables point into the folders. The lock is held while building, so threads
// asking for the same folder share one.
const Folder &folder(unsigned key, size_t items)
{
    static std::mutex m;
    static std::map<std::pair<unsigned, size_t>, std::unique_ptr<Folder>> made;
    std::lock_guard<std::mutex> g(m);
    // Creates an empty slot for a new pair. If building throws, the slot stays empty and a later
    // call builds the folder again.
    auto &slot = made[{key, items}];
    if (slot)
        return *slot;
    auto f = std::make_unique<Folder>();
    // The item count is part of the id, so folders (2, 12) and (2, 500) have different ids. Their
    // items do not take it in: the first 12 have the same ids in both.
    f->id = hex32(0xf01d000 + key, items);
    f->key = key;
    f->items = items;
    // The library's schedule: a first page of 500; when it is full and its
    // total says more remain, pages of the size its bytes per entry give
    // (5000 for these entries of about 850 bytes).
    for (size_t start = 0, size = LCJELLY_FIRST_PAGE; start < items;) {
        // The URL carries the full page size even when fewer items remain, as the client cannot
        // know that beforehand. With 100000 items and pages of 5000 after the first 500, the
        // starts are 0, 500, 5500 and so on to 95500, 21 pages, the last holding 4500. Zero items
        // give no page at all.
        f->page_urls.push_back(page_url(f->id, start, size));
        f->pages.push_back(build_page(f->id, key, start, std::min(items, start + size), items));
        f->page_bytes += f->pages.back().size();
        // Must come before size changes: the next page starts where this one ended, at 500, not at
        // the new size.
        start += size;
        // Only the first page sets the size, from its real length in bytes, through the library's
        // own function; later pages keep it.
        if (f->pages.size() == 1)
            size = lcjelly_page_size_after(LCJELLY_FIRST_PAGE, f->pages.back().size());
    }
    f->lookup_url = url((std::string("/Users/") + kUserId + "/Items/" + f->id).c_str());
    f->lookup = std::string("{\"Name\":\"Musik & Filme\",\"ServerId\":\"") + kServerId + "\",\"Id\":\"" +
                f->id + "\",\"IsFolder\":true,\"Type\":\"CollectionFolder\",\"CollectionType\":\"music\","
                "\"LocationType\":\"FileSystem\",\"ChildCount\":" + num(items) + "}";
    slot = std::move(f);
    return *slot;
}

std::string page_url(const Folder &f, size_t start, size_t limit) { return page_url(f.id, start, limit); }

// Both ends are clamped. A start past the end gives an empty page, and limiting limit to the item
// count first keeps a huge value from overflowing the sum. For 12 items, start 10 and limit 500,
// the end is min(12, 10 + 12), so items 10 and 11 are written.
std::string page(const Folder &f, size_t start, size_t limit)
{
    size_t from = std::min(start, f.items);
    return build_page(f.id, f.key, from, std::min(f.items, from + std::min(limit, f.items)), f.items);
}

const std::string &auth_answer()
{
    static const std::string s = read_data("get_token0.json");
    return s;
}

const std::string &info_answer()
{
    static const std::string s =
        std::string("{\"LocalAddress\":\"http://192.168.1.20:8096\",\"ServerName\":\"Wohnzimmer\","
                    "\"Version\":\"10.9.11\",\"ProductName\":\"Jellyfin Server\",\"OperatingSystem\":\"\","
                    "\"Id\":\"") + kServerId + "\",\"StartupWizardCompleted\":true}";
    return s;
}

const std::string &movie_answer()
{
    static const std::string s = read_data("movie-with-external-subtitles.json");
    return s;
}

// The media source has the movie's id and the same size as movie_entry(), so entry and answer
// describe one file. Stream 2 is an external subtitle, which gives the detailed resolution
// something to report.
const std::string &playback_answer()
{
    static const std::string s =
        std::string("{\"MediaSources\":[{\"Id\":\"") + kMovieId +
        "\",\"Path\":\"/movies/Am\u00e9lie (2001)/Am\u00e9lie.mkv\",\"Type\":\"Default\",\"Container\":"
        "\"mkv\",\"Size\":22210344622,\"Name\":\"Am\u00e9lie\",\"IsRemote\":false,\"ETag\":\"" +
        hex32(1, 2) + "\",\"RunTimeTicks\":73110000000,\"ReadAtNativeFramerate\":false,"
        "\"IgnoreDts\":false,\"IgnoreIndex\":false,\"GenPtsInput\":false,\"SupportsTranscoding\":true,"
        "\"SupportsDirectStream\":true,\"SupportsDirectPlay\":true,\"IsInfiniteStream\":false,"
        "\"RequiresOpening\":false,\"RequiresClosing\":false,\"RequiresLooping\":false,"
        "\"SupportsProbing\":true,\"VideoType\":\"VideoFile\",\"MediaStreams\":["
        "{\"Codec\":\"hevc\",\"Language\":\"fre\",\"TimeBase\":\"1/1000\",\"VideoRange\":\"SDR\","
        "\"DisplayTitle\":\"1080p HEVC SDR\",\"IsInterlaced\":false,\"BitRate\":24303330,\"BitDepth\":10,"
        "\"RefFrames\":1,\"IsDefault\":true,\"IsForced\":false,\"Height\":1038,\"Width\":1920,"
        "\"AverageFrameRate\":23.976025,\"RealFrameRate\":23.976025,\"Profile\":\"Main 10\","
        "\"Type\":\"Video\",\"AspectRatio\":\"1.85:1\",\"Index\":0,\"IsExternal\":false},"
        "{\"Codec\":\"dts\",\"Language\":\"fre\",\"DisplayTitle\":\"Fran\u00e7ais - DTS - 5.1 - Default\","
        "\"ChannelLayout\":\"5.1\",\"BitRate\":1536000,\"Channels\":6,\"SampleRate\":48000,"
        "\"IsDefault\":true,\"Type\":\"Audio\",\"Index\":1,\"IsExternal\":false},"
        "{\"Codec\":\"subrip\",\"Language\":\"eng\",\"DisplayTitle\":\"English - SUBRIP - External\","
        "\"IsDefault\":false,\"Type\":\"Subtitle\",\"Index\":2,\"IsExternal\":true,"
        "\"Path\":\"/movies/Am\u00e9lie (2001)/Am\u00e9lie.en.srt\"}],\"Bitrate\":25839330,"
        "\"DefaultAudioStreamIndex\":1}],\"PlaySessionId\":\"" + hex32(3, 4) + "\"}";
    return s;
}

std::string movie_entry()
{
    return std::string("{\"name\":\"Am\u00e9lie\",\"path\":\"") + kMovieId +
           "\",\"folder\":false,\"kind\":\"file\",\"size\":22210344622,\"mtime_ms\":-1,\"id\":\"" + kMovieId +
           "\"}";
}

// Folders are compared by address and in order, so the same folders listed in another order are
// scripted again. The statics have no lock: call it from one thread, before the others start
// listing.
void script_builtin(const std::vector<const Folder *> &folders)
{
    // Scripting a hundred thousand items copies their pages twice; a set
    // that is already in place stays.
    static std::vector<const Folder *> current;
    // Needed for an empty list, which would equal the initial value of current and skip the
    // scripting on the very first call.
    static bool done;
    if (done && current == folders)
        return;
    current = folders;
    done = true;
    lcjelly_fake_reset();
    lcjelly_fake_set("POST", url("/Users/AuthenticateByName").c_str(), 200, auth_answer().c_str());
    lcjelly_fake_set("GET", url("/System/Info/Public").c_str(), 200, info_answer().c_str());
    lcjelly_fake_set("GET", url((std::string("/Users/") + kUserId + "/Items/" + kMovieId).c_str()).c_str(),
                     200, movie_answer().c_str());
    lcjelly_fake_set("GET", url((std::string("/Items/") + kMovieId + "/PlaybackInfo?userId=" + kUserId).c_str()).c_str(), 200,
                     playback_answer().c_str());
    for (const Folder *f : folders) {
        lcjelly_fake_set("GET", f->lookup_url.c_str(), 200, f->lookup.c_str());
        for (size_t i = 0; i < f->pages.size(); i++)
            lcjelly_fake_set("GET", f->page_urls[i].c_str(), 200, f->pages[i].c_str());
    }
}

// The table stores pointers, not copies, to strings that live in function statics. It holds no
// movie routes, so over it only sign-in, server info and the folders added by add_folder() are
// answered.
void add_common(Table &t)
{
    // Routes are keyed by URL alone: no URL the client uses is asked for
    // with two methods.
    t[url("/Users/AuthenticateByName")] = &auth_answer();
    t[url("/System/Info/Public")] = &info_answer();
}

// The pointers lead into f, which must outlive the table; folders from folder() do.
void add_folder(Table &t, const Folder &f)
{
    t[f.lookup_url] = &f.lookup;
    for (size_t i = 0; i < f.pages.size(); i++)
        t[f.page_urls[i]] = &f.pages[i];
}

// Sets the table for the calling thread only, and keeps just the pointer.
void use_table(const Table *t) { t_table = t; }

const korvane_io *local_io() { return &g_local_io; }

// The baseline the listings are measured against. Each document is freed before the next page is
// read, so its allocation and release are part of the time. The summed value count gives the
// caller a result to keep, so the parsing cannot be optimised away.
size_t parse_pages(const Folder &f)
{
    size_t values = 0;
    for (const std::string &p : f.pages) {
        // The cast only satisfies the signature: without the in-situ flag yyjson leaves its input
        // unchanged, so the same page can be parsed again in the next iteration.
        yyjson_doc *d = yyjson_read_opts(const_cast<char *>(p.data()), p.size(), 0, nullptr, nullptr);
        values += yyjson_doc_get_val_count(d);
        yyjson_doc_free(d);
    }
    return values;
}

size_t parse_answers(const std::vector<const std::string *> &answers)
{
    size_t values = 0;
    for (const std::string *a : answers) {
        yyjson_doc *d = yyjson_read_opts(const_cast<char *>(a->data()), a->size(), 0, nullptr, nullptr);
        values += yyjson_doc_get_val_count(d);
        yyjson_doc_free(d);
    }
    return values;
}

// All but the ids depends on their number and position alone. Two pages with equally many ids of
// equal length therefore have the same size and the same other members, and a difference in time
// comes from the ids. The ids are pasted in without escaping.
std::string page_with_ids(const std::vector<std::string> &ids)
{
    const std::string parent = hex32(0xf01d5e7, ids.size());
    std::string p = "{\"Items\":[";
    for (size_t i = 0; i < ids.size(); i++) {
        uint64_t r = mix((uint64_t{0x5e7} << 40) ^ i);
        if (i != 0)
            p += ',';
        p += i % 4 == 3 ? movie(ids[i], parent, r) : track(ids[i], parent, r);
    }
    p += "],\"TotalRecordCount\":" + num(ids.size()) + ",\"StartIndex\":0}";
    return p;
}

// Returns -1 when the text is not JSON or has no items array, which keeps a broken answer apart
// from an empty listing, 0. The yyjson calls accept the null that a failed parse passes down the
// chain.
long entries(const char *json)
{
    yyjson_doc *d = yyjson_read(json, strlen(json), 0);
    yyjson_val *items = yyjson_obj_get(yyjson_doc_get_root(d), "items");
    long n = yyjson_is_arr(items) ? static_cast<long>(yyjson_arr_size(items)) : -1;
    yyjson_doc_free(d);
    return n;
}

} // namespace bench
