// Settings assembly for the command-line host: merges the settings file with
// the flags and fetches secrets. No state; the terminal's echo is restored on
// every path.
#include "settings.h"

#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "json_text.h"

namespace lcjelly_cli {

namespace {

using member = std::pair<std::string, std::string>; // key, JSON value text

void set_member(std::vector<member> &m, const std::string &key, const std::string &raw)
{
    for (auto &kv : m)
        if (kv.first == key) {
            kv.second = raw;
            return;
        }
    m.emplace_back(key, raw);
}

const member *find(const std::vector<member> &m, const char *key)
{
    for (const auto &kv : m)
        if (kv.first == key)
            return &kv;
    return nullptr;
}

std::string quoted(const std::string &s)
{
    std::string out;
    json_str(out, s);
    return out;
}

} // namespace

std::optional<std::string> read_file(const std::string &path, bool strip_line_end,
                                     std::string *err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = "cannot read " + path + ": " + strerror(errno);
        return std::nullopt;
    }
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *err = "cannot read " + path;
        return std::nullopt;
    }
    if (strip_line_end) {
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
    }
    return s;
}

std::string stable_device_id()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string key = std::string(host) + ":" + std::to_string(getuid());
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char id[32];
    snprintf(id, sizeof id, "lcjelly-cli-%08x", static_cast<unsigned>(h ^ (h >> 32)));
    return id;
}

std::optional<std::string> stdin_password(const std::string &user)
{
    std::string line;
    if (isatty(STDIN_FILENO)) {
        termios old{};
        if (tcgetattr(STDIN_FILENO, &old) != 0)
            return std::nullopt;
        fprintf(stderr, "Password for %s: ", user.c_str());
        fflush(stderr);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
            return std::nullopt;
        int c;
        while ((c = fgetc(stdin)) != EOF && c != '\n')
            line += static_cast<char>(c);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    } else {
        int c;
        while ((c = fgetc(stdin)) != EOF && c != '\n')
            line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

settings_result build_settings(const settings_flags &f, const password_prompt &ask)
{
    settings_result r;
    auto fail = [&](int code, std::string msg) {
        r.ok = false;
        r.exit = code;
        r.error = std::move(msg);
        return r;
    };
    if (f.file.empty() && f.server.empty())
        return fail(kExitUsage, "no server: give --settings FILE or --server URL");

    std::vector<member> m;
    if (!f.file.empty()) {
        std::string err;
        auto text = read_file(f.file, false, &err);
        if (!text)
            return fail(kExitLocal, err);
        json_doc doc(*text);
        if (!doc.doc || !yyjson_is_obj(doc.root()))
            return fail(kExitLocal, f.file + " does not hold a JSON object");
        size_t i, max;
        yyjson_val *k, *v;
        std::set<std::string> keys; // a file may hold a hundred thousand keys
        yyjson_obj_foreach(doc.root(), i, max, k, v)
        {
            std::string key(yyjson_get_str(k), yyjson_get_len(k));
            if (!keys.insert(key).second)
                continue; // the first occurrence counts, as for the library
            std::string raw;
            json_value(raw, v);
            m.emplace_back(key, raw);
        }
    }
    if (!f.server.empty())
        set_member(m, "FullUrl", quoted(f.server));
    if (!f.user.empty())
        set_member(m, "UserName", quoted(f.user));
    if (!f.api_key_file.empty()) {
        std::string err;
        auto key = read_file(f.api_key_file, true, &err);
        if (!key)
            return fail(kExitLocal, err);
        set_member(m, "APIKey", quoted(*key));
    }
    if (!f.password_file.empty()) {
        std::string err;
        auto pw = read_file(f.password_file, true, &err);
        if (!pw)
            return fail(kExitLocal, err);
        set_member(m, "Password", quoted(*pw));
    }
    if (!f.device_id.empty())
        set_member(m, "DeviceId", quoted(f.device_id));
    else if (!find(m, "DeviceId"))
        set_member(m, "DeviceId", quoted(stable_device_id()));

    const member *user = find(m, "UserName");
    if (user && !find(m, "APIKey") && !find(m, "Password")) {
        json_doc name(user->second);
        std::string who = yyjson_is_str(name.root()) ? yyjson_get_str(name.root()) : "the user";
        auto pw = ask(who);
        if (!pw)
            return fail(kExitLocal, "cannot read the password from standard input");
        set_member(m, "Password", quoted(*pw));
    }

    r.json = "{";
    for (size_t i = 0; i < m.size(); i++) {
        if (i)
            r.json += ',';
        json_str(r.json, m[i].first);
        r.json += ':';
        r.json += m[i].second;
    }
    r.json += '}';
    r.ok = true;
    return r;
}

} // namespace lcjelly_cli
