// SPDX-License-Identifier: MIT
// The remote half of the completion (no state): the typed path resolved one
// listing per level by the paths' own rules (paths.cpp), then the entries of
// the folder it reaches that go on with the name being typed, each written
// as a path names it: the name the listing shows, made visible, "Name (Year)"
// where the name alone would match several, a folder's with "/" after it.
// Any failure on the way is no candidate at all.
#include <set>

#include "lcjelly.h"
#include "tool_commands.h"

namespace lcjelly_cli {

namespace {

// A path no person types: past this, the completion gives up.
constexpr size_t kMostLevels = 64;

// Where the name being typed starts: after the last "/" that no backslash
// escapes.
size_t name_start(std::string_view typed)
{
    size_t start = 0;
    for (size_t i = 0; i < typed.size(); i++) {
        if (typed[i] == '\\')
            i++;
        else if (typed[i] == '/')
            start = i + 1;
    }
    return start;
}

// Whether a name at the top would be read as something else: an option, a
// shelf, an id, a prefix of the argument forms, or (for an entry) its JSON.
bool needs_path_prefix(const std::string &name, bool folder, bool entry)
{
    if (name.empty() || name[0] == '-' || shelf_named(name) || name.rfind("id:", 0) == 0 ||
        name.rfind("path:", 0) == 0)
        return true;
    size_t i = name.find_first_not_of(" \t\r\n");
    if (entry && i != std::string::npos && (name[i] == '{' || name[i] == '"'))
        return true;
    return !folder && item_id_ok(name);
}

} // namespace

std::vector<std::string> remote_candidates(const std::string &settings, const completion_spot &s,
                                           bool with_user)
{
    const bool entries = s.kind == word_kind::entries;
    std::string_view typed = s.typed;
    if (typed.rfind("id:", 0) == 0 || typed == "-")
        return {};
    if (entries) {
        size_t i = typed.find_first_not_of(" \t\r\n");
        if (i != std::string_view::npos && (typed[i] == '{' || typed[i] == '"'))
            return {};
    }
    std::string lead; // "path:", kept as it was typed
    if (typed.rfind("path:", 0) == 0) {
        lead = "path:";
        typed.remove_prefix(5);
    }
    const size_t cut = name_start(typed);
    const std::string dir(typed.substr(0, cut)), partial(typed.substr(cut));

    // The folder the path reaches: one listing a level, as the commands
    // resolve it.
    path_arg a = read_argument("path:" + dir, false);
    if (lead.empty() && !dir.empty())
        a = read_argument(dir, false);
    if ((a.form != arg_form::top && a.form != arg_form::path && a.form != arg_form::shelf) ||
        a.names.size() > kMostLevels)
        return {};
    std::string id, shelf = a.shelf;
    auto list = [&](std::string_view *json) {
        int rc = shelf.empty() ? list_one(settings, id, json) : list_shelf(settings, shelf, json);
        shelf.clear();
        return rc;
    };
    for (const auto &name : a.names) {
        std::string_view json;
        if (list(&json) != LCRCH_OK)
            return {};
        level_match m = match_level(json, name, true);
        if (m.what != level_match::found)
            return {};
        id = m.candidates[0].id;
    }
    std::string_view json;
    std::vector<entry> items;
    if (list(&json) != LCRCH_OK || !parse_listing(json, &items))
        return {};

    // The name being typed, as the resolver will read it.
    std::string want;
    if (!partial.empty()) {
        path_arg p = read_argument("path:" + partial, false);
        if (p.names.size() == 1)
            want = p.names[0];
        else if (!p.names.empty())
            return {};
        else
            want = partial;
    }
    std::set<std::string> names, repeated;
    for (const auto &e : items)
        if (!names.insert(e.name).second)
            repeated.insert(e.name);

    const bool top = a.form == arg_form::top;
    std::vector<std::string> exact, folded;
    std::set<std::string> seen;
    for (const auto &e : items) {
        if (s.kind == word_kind::folders && !e.folder)
            continue;
        std::string form = e.name;
        if (repeated.count(e.name) && e.year)
            form += " (" + std::to_string(e.year) + ")";
        const bool same = form.compare(0, want.size(), want) == 0;
        if (!same && !starts_folded(form, want))
            continue;
        std::string word = s.before;
        word += top && lead.empty() && needs_path_prefix(e.name, e.folder, entries) ? "path:"
                                                                                     : lead;
        word += dir;
        // What was typed stays as it was typed ("AC\/" for U+2215), so the
        // shell's own matching keeps the candidate.
        word += same ? partial + visible(form.substr(want.size())) : visible(form);
        if (e.folder)
            word += '/';
        if (seen.insert(word).second)
            (same ? exact : folded).push_back(std::move(word));
    }
    // The shelves stand beside the views, for a session with a user.
    if (top && lead.empty() && s.shelves && with_user)
        for (const auto &w : shelf_words())
            if (w.compare(0, want.size(), want) == 0)
                exact.push_back(s.before + w + "/");
    return exact.empty() ? folded : exact;
}

} // namespace lcjelly_cli
