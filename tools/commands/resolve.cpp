// SPDX-License-Identifier: MIT
// A path of names resolved one level at a time: each level one listing of
// the folder reached so far, the typed name matched against it (paths.cpp),
// within the limits of --max-folders and --max-requests. The messages of a
// name that matches nothing, or several entries. No state.
#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

// A folder reached, for a message: "Movies/", or "the top level".
std::string label(const std::string &path)
{
    return path.empty() ? std::string("the top level") : visible(path) + "/";
}

// "in Movies/", or "at the top level".
std::string in_folder(const std::string &path)
{
    return (path.empty() ? "at " : "in ") + label(path);
}

// The name goes in unescaped, so a slash inside a name looks like a separator in the result.
// Nothing here looks a folder up by this text; the listings go by id.
std::string joined(const std::string &path, const std::string &name)
{
    return path.empty() ? name : path + "/" + name;
}

// Why one more level may not be listed; "" when it may.
std::string over_limit(const options &o, const console &c, unsigned long listed,
                       unsigned long requests_at_start)
{
    // Tested before each listing, so the limit itself is still allowed: with max_folders 2, A/B/C
    // lists the top level and A, then stops before B is listed.
    if (listed >= o.tree.max_folders)
        return "after " + std::to_string(o.tree.max_folders) + " folders (see --max-folders)";
    // The counter may be unset, and then only the folder limit holds. The test runs between
    // listings, so one already begun is not cut short by it.
    if (c.requests && c.requests() - requests_at_start >= o.tree.max_requests)
        return "after " + std::to_string(o.tree.max_requests) + " requests (see --max-requests)";
    return "";
}

// m.count is the number of entries that matched, while m.candidates may hold just the first of
// them; both go to format_choices. Ambiguity ends with the same exit status as no match.
int say_several(console &c, const std::string &name, const std::string &path, const level_match &m)
{
    fprintf(c.err, "lcjelly: %zu entries named %s %s (name one as \"Name (Year)\" or id:ID):\n",
            m.count, visible(name).c_str(), in_folder(path).c_str());
    std::string list = format_choices(m.candidates, m.count);
    fputs(list.c_str(), c.err);
    return exit_code(LCRCH_E_NOTFOUND);
}

// The path's levels from the top; folder_at_end: the last level must be a
// folder too (a FOLDER argument).
int resolve_path(const std::string &settings, const path_arg &a, bool folder_at_end,
                 const options &o, console &c, resolved *out)
{
    // The counter may already stand above zero when the path starts, so the limit and the verbose
    // line both work with the difference from here.
    const unsigned long requests_at_start = c.requests ? c.requests() : 0;
    // An empty id stands for the top level, which makes the first pass list the top without a
    // special case.
    std::string id, path;
    bool folder = true;
    unsigned long listed = 0;
    for (size_t k = 0; k < a.names.size(); k++) {
        const std::string &name = a.names[k];
        const bool last = k + 1 == a.names.size();
        if (std::string why = over_limit(o, c, listed, requests_at_start); !why.empty()) {
            fprintf(c.err, "lcjelly: path stopped %s: %s\n", in_folder(path).c_str(), why.c_str());
            return exit_code(LCRCH_E_PROTOCOL);
        }
        std::string_view json;
        int rc = list_one(settings, id, &json);
        listed++;
        if (rc != LCRCH_OK)
            return report(c, rc, "listing " + label(path));
        // Only the last level may be a file, and only without a trailing slash or folder_at_end.
        // For the entry Movies/Sintel, Movies must be a folder and Sintel may be either;
        // Movies/Sintel/ wants folders at both.
        level_match m = match_level(json, name, !last || a.trailing_slash || folder_at_end);
        switch (m.what) {
        case level_match::found:
            // The id found is the folder the next pass lists. The path takes the listing's
            // spelling, so a typed movies that matched Movies shows as Movies in later messages.
            id = m.candidates[0].id;
            path = joined(path, m.candidates[0].name);
            folder = m.candidates[0].folder;
            break;
        case level_match::none:
            fprintf(c.err, "lcjelly: no entry named %s %s\n", visible(name).c_str(),
                    in_folder(path).c_str());
            return exit_code(LCRCH_E_NOTFOUND);
        case level_match::file:
            fprintf(c.err, "lcjelly: %s is a file, not a folder\n",
                    visible(joined(path, m.candidates[0].name)).c_str());
            return exit_code(LCRCH_E_NOTFOUND);
        case level_match::several:
            return say_several(c, name, path, m);
        case level_match::unreadable:
            fprintf(c.err, "lcjelly: listing %s: unreadable answer\n", label(path).c_str());
            return exit_code(LCRCH_E_PROTOCOL);
        }
    }
    if (o.verbose) {
        std::string cost = std::to_string(listed) + (listed == 1 ? " listing" : " listings");
        if (c.requests) {
            unsigned long n = c.requests() - requests_at_start;
            cost += ", " + std::to_string(n) + (n == 1 ? " request" : " requests");
        }
        fprintf(c.err, "lcjelly: %s is id %s (%s)\n", visible(path).c_str(), visible(id).c_str(),
                cost.c_str());
    }
    // Written only once every level has matched; an earlier return leaves *out as the caller set
    // it. After resolve_folder's reset that reads as the top level, so the status must be checked
    // before the id is used.
    out->id = id;
    out->path = path;
    out->folder = folder;
    return 0;
}

} // namespace

int resolve_folder(const std::string &settings, const std::string &arg, const options &o,
                   console &c, resolved *out)
{
    path_arg a = read_argument(arg, false);
    *out = resolved{};
    switch (a.form) {
    case arg_form::id:
        // An id is taken without a request, so nothing here confirms that it exists or is a
        // folder; out->folder keeps its default, true.
        out->id = a.id;
        return 0;
    case arg_form::path:
        return resolve_path(settings, a, true, o, c, out);
    // The reset above already describes the top level: empty id, empty path, folder true.
    case arg_form::top:
    case arg_form::json:
        break;
    }
    return 0;
}

int resolve_entry(const std::string &settings, const std::string &arg, const options &o,
                  console &c, std::string *entry_json)
{
    path_arg a = read_argument(arg, true);
    // Cleared first, so a failed resolve leaves an empty string and not an older entry.
    entry_json->clear();
    switch (a.form) {
    case arg_form::json:
        *entry_json = arg;
        return 0;
    case arg_form::id:
        json_str(*entry_json, a.id);
        return 0;
    case arg_form::top:
        fprintf(c.err, "lcjelly: the top level is not an entry: name one, as a path "
                       "(Movies/Sintel) or an id\n");
        return exit_code(LCRCH_E_NOTFOUND);
    case arg_form::path:
        break;
    }
    resolved r;
    if (int st = resolve_path(settings, a, false, o, c, &r); st != 0)
        return st;
    json_str(*entry_json, r.id);
    return 0;
}

} // namespace lcjelly_cli
