// SPDX-License-Identifier: MIT
// The recursive walk of "tree": depth first, in the server's name order,
// each folder listed once. A server decides how many folders there are, so
// the walk carries its own bounds and says where it stopped.

#include <chrono>
#include <set>
#include <vector>

#include "lcjelly.h"
#include "tool_commands.h"
#include "tool_json.h"

namespace lcjelly_cli {

namespace {

class walker {
public:
    walker(const std::string &settings, const options &o, console &c)
        : settings_(settings), o_(o), c_(c), requests_at_start_(c.requests ? c.requests() : 0)
    {
    }

    // 0, or the exit status; stopped() tells a reached limit from a failure.
    int walk(const std::string &folder, const std::string &label, int depth)
    {
        if (seen_.count(folder))
            return 0; // a folder reached twice is walked once
        if (o_.tree.depth_given && depth > o_.tree.max_depth) {
            pruned_.insert(folder); // the user's depth: shown, counted, not entered
            return 0;
        }
        seen_.insert(folder);
        pruned_.erase(folder); // reached again nearer the start
        if (std::string why = over_limit(depth); !why.empty())
            return stop(label, why);
        listed_++;
        show_progress(label);
        std::string_view json;
        int rc = list_one(settings_, folder, &json);
        if (rc != LCRCH_OK) {
            clear_progress();
            return report(c_, rc, "listing " + where(label));
        }
        // The entries before the first subfolder are not kept: their lines
        // and counts are gathered as the listing is read (a folder of
        // 100000 files keeps none). From the first subfolder on, entries
        // are kept, to be walked in order once the listing is read.
        struct gathered {
            std::string lines;
            size_t files = 0;
            byte_total bytes;
        } head;
        std::vector<entry> rest;
        auto visit = [&](const entry &e) {
            if (!rest.empty() || e.folder) {
                rest.push_back(e);
                return;
            }
            head.files++;
            head.bytes.add(e.size);
            if (!o_.json)
                append_line(head.lines, e, depth);
        };
        if (!visit_listing(json, visit, [&] {
                head = gathered{};
                rest.clear();
            })) {
            clear_progress();
            fprintf(c_.err, "lcjelly: listing %s: unreadable answer\n", where(label).c_str());
            return exit_code(LCRCH_E_PROTOCOL);
        }
        if (o_.json) {
            // The listing goes out as the library wrote it, not copied.
            std::string line = "{\"folder\":";
            json_str(line, folder);
            line += ",\"listing\":";
            if (!emit(line) || !put(c_, json) || !put(c_, "}\n"))
                return output_error(c_);
        }
        files_ += head.files;
        bytes_.add(head.bytes);
        if (!head.lines.empty() && !emit(head.lines))
            return output_error(c_);
        for (const auto &e : rest) {
            if (e.folder) {
                folders_++;
            } else {
                files_++;
                bytes_.add(e.size);
            }
            if (!o_.json && !emit(line_of(e, depth)))
                return output_error(c_);
            if (e.folder) {
                std::string sub = label.empty() ? e.name : label + "/" + e.name;
                if (int st = walk(e.id, sub, depth + 1); st != 0)
                    return st;
            }
        }
        return 0;
    }

    bool stopped() const { return !stopped_.empty(); }

    // The counts so far; after a stop, with where and why.
    bool summary()
    {
        clear_progress();
        if (o_.json) {
            char line[160];
            snprintf(line, sizeof line, "{\"summary\":{\"folders\":%zu,\"files\":%zu,\"size\":%lld",
                     folders_, files_, bytes_.bytes);
            std::string s = line;
            if (o_.tree.depth_given)
                s += ",\"pruned\":" + std::to_string(pruned_.size());
            if (stopped()) {
                s += ",\"stopped\":";
                json_str(s, stopped_);
            }
            return put(c_, s + "}}\n");
        }
        std::string s = std::to_string(folders_) + (folders_ == 1 ? " folder, " : " folders, ") +
                        std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") +
                        bytes_.human() + (stopped() ? " before the walk stopped" : " in all");
        if (!pruned_.empty())
            s += "; " + std::to_string(pruned_.size()) + (pruned_.size() == 1 ? " folder" : " folders") +
                 " below --max-depth " + std::to_string(o_.tree.max_depth) + " not entered";
        return put(c_, s + "\n");
    }

    void say_stopped() const { fprintf(c_.err, "lcjelly: tree stopped %s\n", visible(stopped_).c_str()); }

private:
    using clock_type = std::chrono::steady_clock;

    const std::string &settings_;
    const options &o_;
    console &c_;
    const unsigned long requests_at_start_;
    std::set<std::string> seen_;
    size_t folders_ = 0, files_ = 0;
    unsigned long listed_ = 0;
    std::set<std::string> pruned_; // folders below the user's --max-depth
    byte_total bytes_; // saturates; the JSON summary says LLONG_MAX then
    std::string stopped_; // where and why the walk stopped at a limit
    bool drawn_ = false;
    clock_type::time_point last_draw_{};

    static std::string where(const std::string &label)
    {
        return label.empty() ? std::string("the top level") : visible(label);
    }

    // Why the folder at depth may not be listed; "" when it may.
    std::string over_limit(int depth) const
    {
        const tree_limits &lim = o_.tree;
        if (depth > lim.max_depth)
            return "more than " + std::to_string(lim.max_depth) +
                   " levels of folders below the start (see --max-depth)";
        if (listed_ >= lim.max_folders)
            return "after " + std::to_string(lim.max_folders) + " folders (see --max-folders)";
        if (c_.requests && c_.requests() - requests_at_start_ >= lim.max_requests)
            return "after " + std::to_string(lim.max_requests) + " requests (see --max-requests)";
        return "";
    }

    int stop(const std::string &label, const std::string &why)
    {
        stopped_ = "at " + (label.empty() ? std::string("the top level") : label) + ": " + why;
        return exit_code(LCRCH_E_PROTOCOL);
    }

    static std::string line_of(const entry &e, int depth)
    {
        std::string line;
        append_line(line, e, depth);
        return line;
    }

    // The entry's line appended to out: its name, and a file's year,
    // container and size.
    static void append_line(std::string &out, const entry &e, int depth)
    {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        append_visible(out, e.name);
        if (e.folder) {
            out += '/';
            if (e.year) {
                out += "  (";
                out += std::to_string(e.year);
                out += ')';
            }
        } else {
            out += "  (";
            if (e.year) {
                out += std::to_string(e.year);
                out += ", ";
            }
            if (!e.container.empty()) {
                append_visible(out, e.container);
                out += ", ";
            }
            out += human_size(e.size);
            out += ')';
        }
        out += '\n';
    }

    bool emit(const std::string &s)
    {
        clear_progress();
        return put(c_, s);
    }

    void show_progress(const std::string &label)
    {
        if (!c_.progress)
            return;
        auto now = clock_type::now();
        if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100))
            return;
        flush_out(c_);
        std::string shown = visible(label);
        if (shown.size() > 50) {
            size_t cut = shown.size() - 47;
            while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
                cut++; // never half a character
            shown = "..." + shown.substr(cut);
        }
        fprintf(c_.err, "\r\033[Kwalking: %zu folders, %zu files so far %s", folders_, files_,
                shown.c_str());
        fflush(c_.err);
        drawn_ = true;
        last_draw_ = now;
    }

    void clear_progress()
    {
        if (!drawn_)
            return;
        fputs("\r\033[K", c_.err);
        fflush(c_.err);
        drawn_ = false;
    }
};

} // namespace

int cmd_tree(const std::string &settings, const std::string &arg, const options &o, console &c)
{
    resolved r;
    if (int st = resolve_folder(settings, arg, o, c, &r); st != 0)
        return st;
    // The walk's limits count from here: the path's listings had their own.
    walker w(settings, o, c);
    int st = w.walk(r.id, r.path.empty() ? r.id : r.path, 0);
    if (st != 0 && !w.stopped())
        return st;
    if (!w.summary())
        return output_error(c);
    if (w.stopped())
        w.say_stopped();
    return st;
}

} // namespace lcjelly_cli
