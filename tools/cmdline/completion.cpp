// SPDX-License-Identifier: MIT
// The command line as the completion reads it (no state): which commands
// and options there are, which take a value and of what kind, what a
// command's arguments are, and so what the word under the cursor is. The
// parser (args.cpp) stays the judge of a whole line; tests hold the two, and
// the help texts, to each other.
#include <algorithm>

#include "tool_cmdline.h"

namespace lcjelly_cli {

namespace {

constexpr unsigned bit(command c) { return 1u << static_cast<unsigned>(c); }

// Who takes an option: the commands that ask a server with the run's
// settings, those that only reach one (login, logout), and the line before
// any command.
constexpr unsigned kBefore = bit(command::none);
constexpr unsigned kServer =
    bit(command::validate) | bit(command::ls) | bit(command::tree) | bit(command::stream) |
    bit(command::play) | bit(command::search) | bit(command::quick_connect) |
    bit(command::doctor);
constexpr unsigned kNet = kServer | bit(command::login) | bit(command::logout);
constexpr unsigned kAll = ~0u;

struct option_word {
    const char *name;
    bool valued;
    word_kind value;
    unsigned scope;
};

constexpr option_word kOptions[] = {
    // Settings.
    {"--settings", true, word_kind::files, kServer | kBefore},
    {"--server", true, word_kind::nothing, kServer | bit(command::login) | kBefore},
    {"--user", true, word_kind::nothing, kServer | bit(command::login) | kBefore},
    {"--password-file", true, word_kind::files, kServer | bit(command::login) | kBefore},
    {"--api-key-file", true, word_kind::files, kServer | kBefore},
    {"--allow-open-secret-files", false, word_kind::nothing,
     kServer | bit(command::login) | bit(command::logins) | bit(command::logout) | kBefore},
    {"--device-id", true, word_kind::nothing, kServer | kBefore},
    {"--login", true, word_kind::logins, kServer | kBefore},
    // Transport.
    {"--cacert", true, word_kind::files, kNet | kBefore},
    {"--insecure", false, word_kind::nothing, kNet | kBefore},
    {"--connect-timeout", true, word_kind::nothing, kNet | kBefore},
    {"--stall-timeout", true, word_kind::nothing, kNet | kBefore},
    {"--timeout", true, word_kind::nothing, kNet | kBefore},
    {"--max-redirects", true, word_kind::nothing, kNet | kBefore},
    // Output.
    {"--json", false, word_kind::nothing,
     kServer | bit(command::logins) | bit(command::demo) | kBefore},
    {"--verbose", false, word_kind::nothing, kServer | kBefore},
    {"--help", false, word_kind::nothing, kAll},
    {"--version", false, word_kind::nothing, kBefore},
    // tree.
    {"--max-depth", true, word_kind::nothing, bit(command::tree)},
    {"--max-folders", true, word_kind::nothing, bit(command::tree)},
    {"--max-requests", true, word_kind::nothing, bit(command::tree)},
    // play.
    {"--player", true, word_kind::players, bit(command::play)},
    {"--dry-run", false, word_kind::nothing, bit(command::play)},
    {"--resume", false, word_kind::nothing, bit(command::play)},
    {"--no-subtitles", false, word_kind::nothing, bit(command::play)},
    {"--allow-token-in-url", false, word_kind::nothing, bit(command::play)},
    // login.
    {"--name", true, word_kind::nothing, bit(command::login)},
    {"--quick-connect", false, word_kind::nothing, bit(command::login)},
    // search.
    {"--in", true, word_kind::folders, bit(command::search)},
    {"--kind", true, word_kind::kinds, bit(command::search)},
    {"--limit", true, word_kind::nothing, bit(command::search)},
    // doctor.
    {"--item", true, word_kind::entries, bit(command::doctor)},
};

// What a command's arguments are, in the order of the help's list.
struct command_word {
    command cmd;
    word_kind arg;   // its first argument (nothing: none, or a free text)
    bool shelves;    // a folder or an entry may be a shelf (tree walks none)
};

constexpr command_word kCommandWords[] = {
    {command::validate, word_kind::nothing, false}, {command::ls, word_kind::folders, true},
    {command::tree, word_kind::folders, false},     {command::stream, word_kind::entries, true},
    {command::play, word_kind::entries, true},      {command::search, word_kind::nothing, false},
    {command::demo, word_kind::nothing, false},
    {command::help, word_kind::commands, false},    {command::login, word_kind::nothing, false},
    {command::logins, word_kind::nothing, false},   {command::logout, word_kind::logins, false},
    {command::quick_connect, word_kind::actions, false},
    {command::doctor, word_kind::nothing, false},
};

const option_word *option_named(std::string_view name)
{
    for (const auto &o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

const command_word *command_word_of(command c)
{
    for (const auto &w : kCommandWords)
        if (w.cmd == c)
            return &w;
    return nullptr;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

completion_spot completion_spot_of(const std::vector<std::string> &words)
{
    completion_spot s;
    if (words.empty())
        return s;
    const std::string &cur = words.back();
    bool options_done = false;
    size_t positional = 0; // the command's arguments before the cursor
    const option_word *pending = nullptr; // an option whose value comes next
    for (size_t i = 0; i + 1 < words.size(); i++) {
        const std::string &w = words[i];
        if (pending) {
            if (pending->scope & kBefore)
                s.option_words.push_back(w);
            pending = nullptr;
        } else if (!options_done && w == "--") {
            options_done = true;
        } else if (!options_done && w.size() > 1 && w[0] == '-') {
            std::string_view name = std::string_view(w).substr(0, w.find('='));
            const option_word *o = option_named(name);
            if (o && (o->scope & kBefore))
                s.option_words.push_back(w);
            if (o && o->valued && name.size() == w.size())
                pending = o;
        } else if (s.cmd == command::none) {
            command c = command_named(w);
            if (c == command::none)
                return s; // not a command line the tool would take
            s.cmd = c;
        } else {
            positional++;
        }
    }
    if (pending) {
        // The value of the option before: the whole word.
        s.kind = pending->value;
        s.typed = cur;
    } else if (!options_done && starts_with(cur, "--") && cur.find('=') != std::string::npos) {
        size_t eq = cur.find('=');
        const option_word *o = option_named(std::string_view(cur).substr(0, eq));
        if (!o || !o->valued)
            return s;
        s.kind = o->value;
        s.before = cur.substr(0, eq + 1);
        s.typed = cur.substr(eq + 1);
    } else if (!options_done && !cur.empty() && cur[0] == '-') {
        s.kind = word_kind::options;
        s.typed = cur;
    } else if (s.cmd == command::none) {
        s.kind = word_kind::commands;
        s.typed = cur;
    } else {
        const command_word *cw = command_word_of(s.cmd);
        s.typed = cur;
        if (s.cmd == command::play && positional >= 1)
            // The player's own arguments, after play's entry and "--".
            s.kind = options_done ? word_kind::files : word_kind::options;
        else if (cw && positional == 0 && cw->arg != word_kind::nothing)
            s.kind = cw->arg;
        else if ((s.cmd == command::search && positional == 0) ||
                 (s.cmd == command::quick_connect && positional == 1))
            s.kind = word_kind::nothing; // the text searched for, the code
        else if (!options_done)
            s.kind = word_kind::options; // nothing more to name: its options
        s.shelves = cw && cw->shelves;
    }
    // A player given by its path is a local file.
    if (s.kind == word_kind::players && s.typed.find('/') != std::string::npos)
        s.kind = word_kind::files;
    return s;
}

std::vector<std::string> completion_options(command cmd)
{
    std::vector<std::string> out;
    for (const auto &o : kOptions)
        if (o.scope & bit(cmd))
            out.emplace_back(o.name);
    return out;
}

std::vector<std::string> completion_commands()
{
    std::vector<std::string> out;
    for (const auto &w : kCommandWords)
        out.emplace_back(command_name(w.cmd));
    return out;
}

std::vector<std::string> local_candidates(const completion_spot &s,
                                          const std::vector<std::string> &logins)
{
    std::vector<std::string> words;
    switch (s.kind) {
    case word_kind::commands:
        words = completion_commands();
        break;
    case word_kind::options:
        words = completion_options(s.cmd);
        break;
    case word_kind::logins:
        words = logins;
        break;
    case word_kind::players:
        words = {"mpv", "ffplay", "vlc"};
        break;
    case word_kind::actions:
        words = {"approve"}; // quick-connect's only one
        break;
    case word_kind::kinds: {
        // The word after the last comma; the ones before stay as typed.
        size_t comma = s.typed.rfind(',');
        completion_spot last = s;
        if (comma != std::string::npos) {
            last.before += s.typed.substr(0, comma + 1);
            last.typed = s.typed.substr(comma + 1);
        }
        const std::string all = kind_words();
        for (size_t from = 0; from < all.size();) {
            size_t to = std::min(all.find(',', from), all.size());
            words.push_back(all.substr(from, to - from));
            from = to + 1;
        }
        std::vector<std::string> out;
        for (const auto &w : words)
            if (starts_with(w, last.typed))
                out.push_back(last.before + w);
        return out;
    }
    default:
        return {};
    }
    std::vector<std::string> out;
    for (const auto &w : words)
        if (starts_with(w, s.typed))
            out.push_back(s.before + w);
    return out;
}

} // namespace lcjelly_cli
