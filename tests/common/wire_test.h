// SPDX-License-Identifier: MIT
// Helpers shared by the wire-format suites: fixture files and a comparable
// copy of an item record.
#ifndef WIRE_TEST_H
#define WIRE_TEST_H

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "lcjelly_doors.h"

namespace wiretest {

using opt = std::optional<std::string>;

inline opt text(const char *s) { return s ? opt(s) : std::nullopt; }

// The bytes of tests/data/<rel>.
inline std::string fixture(const std::string &rel)
{
    std::ifstream f(std::string(LCJELLY_TEST_DATA) + "/" + rel, std::ios::binary);
    EXPECT_TRUE(f.good()) << rel;
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What a record holds, in a form tests compare and print.
struct item_view {
    opt id, name, title, parent_id, type, media_type, container, imdb, tmdb;
    int is_folder = 0;
    int year = 0;
    long long size = 0;
};

inline item_view view(const lcjelly_item &e)
{
    item_view v;
    v.id = text(e.id);
    v.name = text(e.name);
    v.title = text(e.title);
    v.parent_id = text(e.parent_id);
    v.type = text(e.type);
    v.media_type = text(e.media_type);
    v.container = text(e.container);
    v.imdb = text(e.imdb);
    v.tmdb = text(e.tmdb);
    v.is_folder = e.is_folder;
    v.year = e.year;
    v.size = e.size;
    return v;
}

// True when every field of the record is zero.
inline bool empty_record(const lcjelly_item &e)
{
    return !e.id && !e.name && !e.title && !e.parent_id && !e.type && !e.media_type &&
           !e.container && !e.imdb && !e.tmdb && e.is_folder == 0 && e.year == 0 && e.size == 0;
}

// One listing entry as the library writes it.
inline std::string entry_json(const lcjelly_item &e)
{
    lcjelly_buf b{};
    EXPECT_EQ(lcjelly_item_json(&b, &e), 0);
    std::string s = lcjelly_buf_str(&b);
    lcjelly_buf_free(&b);
    return s;
}

// An item record released at the end of a scope.
struct item_holder {
    lcjelly_item e{};
    ~item_holder() { lcjelly_item_free(&e); }
};

} // namespace wiretest

#endif
