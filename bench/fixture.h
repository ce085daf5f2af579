// SPDX-License-Identifier: MIT
// Server-side material shared by the benchmarks: realistic /Items pages of
// movie and track objects, the other answers the client reads, scripting of
// the built-in transport, and an in-bench HTTP interface that answers from a
// per-thread table without any lock.
#pragma once

#include <stddef.h>

#include <map>
#include <string>
#include <vector>

#include "korvane-http.h"
#include "korvane-io.h"

namespace bench {

constexpr const char kBase[] = "http://jellyfin.local:8096";
constexpr const char kUserId[] = "2ec276a2642e54a19b612b9418a8bd3b";
constexpr const char kMovieId[] = "856ca382f09d9481464c88baca4862f0";

// Settings of the benchmark account (sign-in by name, so the token cache is
// what a warm call relies on).
const std::string &settings();

// One folder as the server serves it: its id, its pages as the library asks
// them (the first of 500, then pages sized from the first's bytes per
// entry), and the lookup answer for the folder itself.
struct Folder {
    std::string id;
    unsigned key = 0;
    size_t items = 0;
    std::vector<std::string> page_urls;
    std::vector<std::string> pages;
    std::string lookup_url;
    std::string lookup;
    size_t page_bytes = 0; // sum of the page sizes
};

// The folder of `items` entries numbered `key` (distinct keys give
// distinct ids). Built once per (key, items) and kept for the process.
const Folder &folder(unsigned key, size_t items);

// The URL of the folder's page of `limit` entries from `start`, and its
// answer: any page a client may ask (the library before its pages grew
// asked pages of 500 only).
std::string page_url(const Folder &f, size_t start, size_t limit);
std::string page(const Folder &f, size_t start, size_t limit);

// The other answers, read from the captured fixtures where there is one.
const std::string &auth_answer();
const std::string &info_answer();
const std::string &movie_answer();
const std::string &playback_answer();
std::string movie_entry();

std::string url(const char *path);

// Routes on the built-in scripted transport: sign-in, server info, the
// movie and its playback information, and every folder given.
void script_builtin(const std::vector<const Folder *> &folders);

// URL -> answer of one thread's in-bench server.
using Table = std::map<std::string, const std::string *>;
void add_common(Table &t);
void add_folder(Table &t, const Folder &f);
// Makes t the table the in-bench interface answers from on this thread.
void use_table(const Table *t);
// The HTTP-backed I/O table of the in-bench interface.
const korvane_io *local_io();

// Parses every page once with yyjson and frees it: the unavoidable work of
// a listing. Returns the number of values read (kept so nothing is elided).
size_t parse_pages(const Folder &f);
// The same for a list of answers.
size_t parse_answers(const std::vector<const std::string *> &answers);

// One /Items page holding an object per id, in order (the objects of the
// folder pages, with the ids given).
std::string page_with_ids(const std::vector<std::string> &ids);

// Entries in a listing document, -1 when it is not one.
long entries(const char *json);

} // namespace bench
