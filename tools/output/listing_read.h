// SPDX-License-Identifier: MIT
// The output room's own: the entry-by-entry reading of a listing that both
// the table and the visiting readers use, templates so that a visit is
// inlined into the loop that reads a hundred thousand entries.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "listing_scan.h"
#include "tool_json.h"
#include "tool_output.h"

namespace lcjelly_cli {

// The members an entry is read for, each its first occurrence (as
// yyjson_obj_get finds it), found in one walk.
void fill_entry(entry &e, yyjson_val *it);

// Where the JSON value starting at p ends: after the bracket that closes an
// object or array, or at the ',' or ']' after a scalar. Only a guess for text
// that is not JSON; the value is then read strictly, so a wrong guess fails
// the read and never passes something off.
const char *value_end(const char *p, const char *end);

// The library's form read one entry at a time, each handed to visit. Text
// that is "{\"items\":[" and "]}" around values with single commas between
// them, each value valid JSON, is exactly a valid document of that form, so
// this accepts what reading the whole document accepts, and visits the same
// entries; false (after visiting some, maybe) for any other text.
template <typename Visit> bool visit_entries(std::string_view json, Visit &&visit)
{
    constexpr std::string_view kOpen = "{\"items\":[", kClose = "]}";
    if (json.size() < kOpen.size() + kClose.size() || json.substr(0, kOpen.size()) != kOpen ||
        json.substr(json.size() - kClose.size()) != kClose)
        return false;
    const char *p = json.data() + kOpen.size();
    const char *end = json.data() + json.size() - kClose.size();
    // Every entry is read into the same small block; a larger one (a long
    // title) goes to the heap.
    std::vector<char> pool(64 * 1024);
    yyjson_alc alc;
    yyjson_alc_pool_init(&alc, pool.data(), pool.size());
    entry e;
    // Mostly an entry is in the library's exact form and read by the
    // purpose-built scanner; any other is read here as JSON.
    // The library writes every entry as {"name":...}; the text "},{\"name\":"
    // cannot stand inside a string (a quote there is escaped), so it is
    // where one entry ends and the next begins, found fast. Where it is
    // not there (an entry of another form), the value's end is sought.
    constexpr std::string_view kNext = "},{\"name\":";
    while (p < end) {
        if (const char *q = scan_entry(p, end, e)) {
            visit(e);
            p = q;
            if (p < end && (*p != ',' || ++p == end))
                return false;
            continue;
        }
        const char *q = nullptr;
        if (static_cast<size_t>(end - p) > kNext.size() && p[0] == '{' && p[1] == '"') {
            q = static_cast<const char *>(
                memmem(p, static_cast<size_t>(end - p), kNext.data(), kNext.size()));
            q = q ? q + 1 : (end[-1] == '}' ? end : nullptr);
        }
        if (!q)
            q = value_end(p, end);
        if (!q || q == p)
            return false;
        size_t n = static_cast<size_t>(q - p);
        char *text = const_cast<char *>(p);
        yyjson_doc *d = yyjson_read_opts(text, n, 0, &alc, nullptr);
        if (!d)
            d = yyjson_read_opts(text, n, 0, nullptr, nullptr);
        if (!d)
            return false;
        fill_entry(e, yyjson_doc_get_root(d));
        yyjson_doc_free(d);
        visit(e);
        p = q;
        if (p < end && (*p != ',' || ++p == end))
            return false;
    }
    return true;
}

// Every entry of a listing handed to visit, in order: false when json is no
// listing. When the entry-by-entry reading gives up part way, restart() is
// called and the whole document is read instead.
template <typename Visit, typename Restart>
bool each_entry(std::string_view json, Visit &&visit, Restart &&restart)
{
    if (visit_entries(json, visit))
        return true;
    restart();
    json_doc doc(json);
    yyjson_val *items = yyjson_obj_get(doc.root(), "items");
    if (!yyjson_is_arr(items))
        return false;
    size_t i, max;
    yyjson_val *it;
    entry e;
    yyjson_arr_foreach(items, i, max, it)
    {
        fill_entry(e, it);
        visit(e);
    }
    return true;
}

} // namespace lcjelly_cli
