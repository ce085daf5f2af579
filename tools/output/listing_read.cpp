// SPDX-License-Identifier: MIT
// A listing read entry by entry, for the tool's readers of it (no state).
#include "listing_read.h"

namespace lcjelly_cli {

// Works in two steps: a single walk notes the value found under each wanted key, then the fields
// are set from those notes. Each of these fields is written even when its member is missing, so a
// reused entry keeps no old value in them. A value that is not an object has no members to walk
// and leaves just the defaults.
void fill_entry(entry &e, yyjson_val *it)
{
    yyjson_val *name = nullptr, *id = nullptr, *type = nullptr, *container = nullptr,
               *folder = nullptr, *size = nullptr, *year = nullptr, *in = nullptr;
    size_t i, max;
    yyjson_val *k, *v;
    yyjson_obj_foreach(it, i, max, k, v)
    {
        std::string_view key(yyjson_get_str(k), yyjson_get_len(k));
        yyjson_val **slot = key == "name"        ? &name
                            : key == "id"        ? &id
                            : key == "type"      ? &type
                            : key == "container" ? &container
                            : key == "folder"    ? &folder
                            : key == "size"      ? &size
                            : key == "year"      ? &year
                            : key == "in"        ? &in
                                                 : nullptr;
        if (slot && !*slot)
            *slot = v;
    }
    auto text = [](std::string &out, yyjson_val *s) {
        if (yyjson_is_str(s))
            out.assign(yyjson_get_str(s), yyjson_get_len(s));
        else
            out.clear();
    };
    // A fraction, a string, null or a missing member gives dflt: "size":12.5 is read as -1.
    auto number = [](yyjson_val *n, long long dflt) {
        if (yyjson_is_sint(n))
            return static_cast<long long>(yyjson_get_sint(n));
        if (yyjson_is_uint(n))
            return static_cast<long long>(yyjson_get_uint(n));
        return dflt;
    };
    text(e.name, name);
    text(e.id, id);
    text(e.type, type);
    text(e.container, container);
    text(e.in, in);
    e.folder = yyjson_get_bool(folder);
    e.size = number(size, -1);
    e.year = static_cast<int>(number(year, 0));
}

// Quoted text is skipped whole, so a bracket or comma inside a string does not count. In
// {"a":"}"},5 the depth returns to 0 at the second brace, and the result points at the comma after
// it.
const char *value_end(const char *p, const char *end)
{
    int depth = 0;
    for (const char *q = p; q < end; q++) {
        switch (*q) {
        case '"':
            // To the closing quote: the next quote not escaped by an odd
            // run of backslashes before it.
            for (;;) {
                q = static_cast<const char *>(memchr(q + 1, '"', static_cast<size_t>(end - q - 1)));
                if (!q)
                    return nullptr;
                const char *b = q;
                // The string's opening quote stops this at the latest. Two backslashes before a
                // quote are an escaped backslash, so the quote closes; one or three escape it.
                while (b[-1] == '\\')
                    b--;
                if ((q - b) % 2 == 0)
                    break;
            }
            break;
        case '{':
        case '[':
            depth++;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return q;
            if (--depth == 0)
                return q + 1;
            break;
        case ',':
            if (depth == 0)
                return q;
            break;
        default:
            break;
        }
    }
    return depth == 0 ? end : nullptr;
}

bool parse_listing(std::string_view json, std::vector<entry> *out)
{
    // Entries already in *out survive: with 3 there and 2 added before a restart, the size returns
    // to 3, so the second reading duplicates nothing.
    size_t had = out->size();
    bool ok = each_entry(
        json, [&](const entry &e) { out->push_back(e); }, [&] { out->resize(had); });
    if (!ok)
        out->resize(had);
    return ok;
}

// On restart the caller must drop what it gathered, as visiting begins again from the first entry.
bool visit_listing(std::string_view json, const std::function<void(const entry &)> &visit,
                   const std::function<void()> &restart)
{
    return each_entry(json, visit, restart);
}

} // namespace lcjelly_cli
