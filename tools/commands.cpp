// The validate, ls, tree and stream commands. Each makes flat library calls
// without an output buffer and reads the answer from the thread's result
// string; nothing here outlives a command.
#include "commands.h"

#include <chrono>
#include <set>
#include <string_view>
#include <vector>

#include "format.h"
#include "json_text.h"
#include "lcjelly.h"

namespace lcjelly_cli {

namespace {

int report(console &c, int rc, const std::string &what)
{
    const char *msg = lcjelly_last_error();
    if (what.empty())
        fprintf(c.err, "lcjelly: %s\n", *msg ? msg : "failed");
    else
        fprintf(c.err, "lcjelly: %s: %s\n", what.c_str(), *msg ? msg : "failed");
    return exit_code(rc);
}

void print(console &c, const std::string &s) { fwrite(s.data(), 1, s.size(), c.out); }

// Lists folder ("" for the top level); the library's JSON, valid until the
// next call on this thread, in *json. A listing can run to tens of
// megabytes: it is read where it is, not copied.
int list_one(const std::string &settings, const std::string &folder, std::string_view *json)
{
    int rc = lcjelly_list(settings.c_str(), folder.empty() ? nullptr : folder.c_str(), nullptr, 0);
    if (rc == LCRCH_OK)
        *json = lcjelly_result_json();
    return rc;
}

// The recursive walk of "tree": depth first, in the server's name order.
class walker {
public:
    walker(const std::string &settings, const options &o, console &c)
        : settings_(settings), o_(o), c_(c)
    {
    }

    int walk(const std::string &folder, const std::string &label, int depth)
    {
        if (!seen_.insert(folder).second || depth > kMaxDepth)
            return 0; // a folder reached twice is walked once
        show_progress(label);
        std::string_view json;
        int rc = list_one(settings_, folder, &json);
        if (rc != LCRCH_OK) {
            clear_progress();
            return report(c_, rc, "listing " + (label.empty() ? std::string("the top level") : label));
        }
        std::vector<entry> items;
        if (!parse_listing(json, &items)) {
            clear_progress();
            fprintf(c_.err, "lcjelly: listing %s: unreadable answer\n", label.c_str());
            return exit_code(LCRCH_E_PROTOCOL);
        }
        if (o_.json) {
            std::string line = "{\"folder\":";
            json_str(line, folder);
            line += ",\"listing\":";
            emit(line);
            fwrite(json.data(), 1, json.size(), c_.out);
            fputs("}\n", c_.out);
        }
        for (const auto &e : items) {
            if (e.folder) {
                folders_++;
            } else {
                files_++;
                if (e.size > 0)
                    bytes_ += e.size;
            }
            if (!o_.json)
                emit(line_of(e, depth));
            if (e.folder) {
                std::string sub = label.empty() ? e.name : label + "/" + e.name;
                if (int st = walk(e.id, sub, depth + 1); st != 0)
                    return st;
            }
        }
        return 0;
    }

    void summary()
    {
        clear_progress();
        if (o_.json) {
            char line[160];
            snprintf(line, sizeof line, "{\"summary\":{\"folders\":%zu,\"files\":%zu,\"size\":%lld}}\n",
                     folders_, files_, bytes_);
            print(c_, line);
        } else {
            print(c_, std::to_string(folders_) + (folders_ == 1 ? " folder, " : " folders, ") +
                          std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") +
                          human_size(bytes_) + " in all\n");
        }
    }

private:
    static constexpr int kMaxDepth = 64;
    using clock_type = std::chrono::steady_clock;

    const std::string &settings_;
    const options &o_;
    console &c_;
    std::set<std::string> seen_;
    size_t folders_ = 0, files_ = 0;
    long long bytes_ = 0;
    bool drawn_ = false;
    clock_type::time_point last_draw_{};

    static std::string line_of(const entry &e, int depth)
    {
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        line += e.name;
        if (e.folder) {
            line += "/";
            if (e.year)
                line += "  (" + std::to_string(e.year) + ")";
        } else {
            std::string facts;
            if (e.year)
                facts += std::to_string(e.year);
            if (!e.container.empty())
                facts += (facts.empty() ? "" : ", ") + e.container;
            facts += (facts.empty() ? "" : ", ") + human_size(e.size);
            line += "  (" + facts + ")";
        }
        return line + "\n";
    }

    void emit(const std::string &s)
    {
        clear_progress();
        print(c_, s);
    }

    void show_progress(const std::string &label)
    {
        if (!c_.progress)
            return;
        auto now = clock_type::now();
        if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100))
            return;
        fflush(c_.out);
        std::string where = label.size() > 50 ? "..." + label.substr(label.size() - 47) : label;
        fprintf(c_.err, "\r\033[Kwalking: %zu folders, %zu files so far %s", folders_, files_,
                where.c_str());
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

int cmd_validate(const std::string &settings, const options &o, console &c)
{
    int rc = lcjelly_validate(settings.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string json = lcjelly_result_json();
    print(c, o.json ? json + "\n" : format_validate(json));
    return 0;
}

int cmd_ls(const std::string &settings, const std::string &folder, const options &o, console &c)
{
    if (o.json) {
        // Straight from the thread's result string: a listing can run to
        // tens of megabytes, not worth a copy.
        int rc = lcjelly_list(settings.c_str(), folder.empty() ? nullptr : folder.c_str(), nullptr, 0);
        if (rc != LCRCH_OK)
            return report(c, rc, "");
        fputs(lcjelly_result_json(), c.out);
        fputc('\n', c.out);
        return 0;
    }
    std::string_view json;
    int rc = list_one(settings, folder, &json);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    if (!print_listing(json, c.out)) {
        fprintf(c.err, "lcjelly: unreadable listing\n");
        return exit_code(LCRCH_E_PROTOCOL);
    }
    return 0;
}

int cmd_tree(const std::string &settings, const std::string &folder, const options &o, console &c)
{
    walker w(settings, o, c);
    int st = w.walk(folder, folder, 0);
    if (st == 0)
        w.summary();
    return st;
}

int cmd_stream(const std::string &settings, const std::string &entry_json, const options &o,
               console &c)
{
    int rc = lcjelly_stream_url(settings.c_str(), entry_json.c_str(), nullptr, 0);
    if (rc != LCRCH_OK)
        return report(c, rc, "");
    std::string json = lcjelly_result_json();
    print(c, o.json ? json + "\n" : format_stream(json));
    return 0;
}

} // namespace lcjelly_cli
