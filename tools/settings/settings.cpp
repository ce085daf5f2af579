// SPDX-License-Identifier: MIT
// Settings assembly for the command-line host: merges the settings file with
// the flags and fetches secrets (no state).

#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "tool_json.h"
#include "tool_output.h"
#include "tool_settings.h"

namespace lcjelly_cli {

namespace {

using member = std::pair<std::string, std::string>; // key, JSON value text

// Members the flags can add: FullUrl, UserName, APIKey, Password, DeviceId.
constexpr size_t kFlagMembers = 5;

// Sets key to the JSON text raw. The text it replaces may be a secret (a
// password from the file overridden by one from a flag): wiped first.
void set_member(std::vector<member> &m, const std::string &key, const std::string &raw)
{
    for (auto &kv : m)
        if (kv.first == key) {
            wipe(kv.second);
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

// s as a JSON string, in one buffer large enough for any escaping, so that
// growing leaves no copy of a secret behind.
std::string quoted(const std::string &s)
{
    std::string out;
    out.reserve(s.size() * 6 + 2);
    json_str(out, s);
    return out;
}

// Sets key to the JSON string of a secret, through a copy that is wiped.
void set_secret(std::vector<member> &m, const std::string &key, const std::string &plain)
{
    std::string json = quoted(plain);
    set_member(m, key, json);
    wipe(json);
}

// Every member into one buffer of the final size: {"key":value,...}.
void write_object(const std::vector<member> &m, std::string &json)
{
    size_t need = 2;
    for (const auto &kv : m)
        need += kv.first.size() * 6 + 2 + 1 + kv.second.size() + 1;
    wipe(json);
    json.reserve(need);
    json += '{';
    for (size_t i = 0; i < m.size(); i++) {
        if (i)
            json += ',';
        json_str(json, m[i].first);
        json += ':';
        json += m[i].second;
    }
    json += '}';
}

// Wipes every value of the members when the scope ends.
struct members_guard {
    std::vector<member> &m;
    ~members_guard()
    {
        for (auto &kv : m)
            wipe(kv.second);
    }
};

} // namespace

namespace {

// The members of the settings file at path, the first of each key, as the
// library takes them; false with a message.
bool read_settings_file(const std::string &path, bool allow_open, std::vector<member> &m,
                        std::string *err)
{
    std::string text;
    wipe_on_exit wipe_text(text); // it may hold the password
    bool open_to_others = false;
    if (!read_private_file(path, &text, err, &open_to_others))
        return false;
    json_doc doc(text, wiping_alc());
    if (!doc.doc || !yyjson_is_obj(doc.root())) {
        *err = path + " does not hold a JSON object";
        return false;
    }
    // Room for every member and the flags: growing the vector would move
    // short values and leave their bytes in the storage it gives up.
    m.reserve(yyjson_obj_size(doc.root()) + kFlagMembers);
    size_t i, max;
    yyjson_val *k, *v;
    std::set<std::string> keys; // a file may hold a hundred thousand keys
    yyjson_obj_foreach(doc.root(), i, max, k, v)
    {
        std::string key(yyjson_get_str(k), yyjson_get_len(k));
        if (!keys.insert(key).second)
            continue; // the first occurrence counts, as for the library
        m.emplace_back(std::move(key), std::string());
        if (yyjson_is_str(v))
            m.back().second.reserve(yyjson_get_len(v) * 6 + 2);
        json_value(m.back().second, v);
    }
    // A file that holds a secret is a secret file, whatever its name.
    if (open_to_others && !allow_open)
        for (const char *key : {"Password", "APIKey"})
            if (const member *s = find(m, key); s && s->second != "\"\"" && s->second != "null") {
                *err = path + " holds a password or API key and can be read by group or others: "
                              "make it private (chmod 600 " + path + ") or pass "
                              "--allow-open-secret-files";
                return false;
            }
    return true;
}

// The members the flags set, over those of the file; false with a message.
bool apply_flags(const settings_flags &f, std::vector<member> &m, std::string *err)
{
    if (!f.server.empty())
        set_member(m, "FullUrl", quoted(f.server));
    if (!f.user.empty())
        set_member(m, "UserName", quoted(f.user));
    using secret_flag = std::pair<const std::string *, const char *>;
    for (auto [path, key] : {secret_flag{&f.api_key_file, "APIKey"}, secret_flag{&f.password_file, "Password"}}) {
        if (path->empty())
            continue;
        std::string secret;
        wipe_on_exit wipe_secret(secret);
        if (!read_secret_file(*path, f.allow_open_secret_files, &secret, err))
            return false;
        set_secret(m, key, secret);
    }
    if (!f.device_id.empty()) {
        set_secret(m, "DeviceId", f.device_id);
    } else if (!find(m, "DeviceId")) {
        std::string id = stable_device_id();
        wipe_on_exit wipe_id(id);
        set_secret(m, "DeviceId", id);
    }
    return true;
}

} // namespace

// ---- what set each value, for the hints ---------------------------------------

namespace {

// Whether the library takes a member's JSON text as a value: a string, an
// integer or a boolean; anything else counts as absent there.
bool counts(const std::string &raw)
{
    if (raw.empty())
        return false;
    char c = raw[0];
    if (c == '"' || c == 't' || c == 'f')
        return true;
    return (c == '-' || (c >= '0' && c <= '9')) && raw.find_first_of(".eE") == std::string::npos;
}

value_origin from_file(const std::vector<member> &m, const char *key)
{
    const member *v = find(m, key);
    if (!v || !counts(v->second))
        return {};
    return {value_origin::file, key};
}

value_origin from_flag(std::string flag) { return {value_origin::flag, std::move(flag)}; }

// What set each value, the file's members given before the flags go over
// them: a flag wins, as apply_flags makes it; of the address keys, the one
// the library reads.
settings_origins origins_of(const settings_flags &f, const std::vector<member> &file)
{
    settings_origins o;
    o.file = f.file;
    if (!f.server.empty()) {
        o.address = from_flag("--server");
    } else {
        for (const char *key : {"FullUrl", "ServerUrl", "HostName"})
            if ((o.address = from_file(file, key)).kind != value_origin::none)
                break;
        if (o.address.kind == value_origin::file && o.address.name != "FullUrl")
            o.port = from_file(file, "ServerPort");
    }
    o.user = f.user.empty() ? from_file(file, "UserName") : from_flag("--user");
    o.api_key = f.api_key_file.empty() ? from_file(file, "APIKey")
                                       : from_flag("--api-key-file " + visible(f.api_key_file));
    o.device_id = f.device_id.empty() ? from_file(file, "DeviceId") : from_flag("--device-id");
    o.user_id = from_file(file, "UserId");
    o.runtime = from_file(file, "RuntimeType");
    return o;
}

settings_origins origins_of(const saved_login &l)
{
    settings_origins o;
    o.login = l.name;
    const value_origin saved{value_origin::login, ""};
    o.address = o.user = o.api_key = o.device_id = o.user_id = saved;
    return o;
}

} // namespace

settings_result build_settings(const settings_flags &f, const password_prompt &ask)
{
    settings_result r;
    auto fail = [&](int code, std::string msg) {
        r.ok = false;
        r.exit = code;
        r.error = std::move(msg);
        wipe(r.json);
        return std::move(r);
    };
    if (!f.names_server()) {
        // Nothing names a server: a saved login's, whose token goes to it
        // alone.
        saved_login l;
        login_error e;
        if (!choose_login(f.login, f.allow_open_secret_files, &l, &e))
            return fail(e.exit, e.message);
        r.json = login_settings_json(l);
        r.login = l.name;
        r.origins = origins_of(l);
        r.ok = true;
        return r;
    }
    if (f.file.empty() && f.server.empty())
        return fail(kExitUsage, "no server: give --settings FILE or --server URL");

    std::vector<member> m;
    members_guard wipe_members{m};
    std::string err;
    if (f.file.empty())
        m.reserve(kFlagMembers);
    else if (!read_settings_file(f.file, f.allow_open_secret_files, m, &err))
        return fail(kExitLocal, err);
    r.origins = origins_of(f, m);
    if (!apply_flags(f, m, &err))
        return fail(kExitLocal, err);

    const member *user = find(m, "UserName");
    if (user && !find(m, "APIKey") && !find(m, "Password")) {
        json_doc name(user->second);
        std::string who = yyjson_is_str(name.root()) ? yyjson_get_str(name.root()) : "the user";
        auto pw = ask(who);
        if (!pw)
            return fail(kExitLocal, "no password: give --password-file FILE");
        set_secret(m, "Password", *pw);
        wipe(*pw);
    }
    // A Jellyfin account may have no password; more often the file or the
    // line was left empty by mistake, and the server's 401 would not say so.
    if (const member *pw = find(m, "Password"); pw && pw->second == "\"\"" && !find(m, "APIKey"))
        r.warning = "the password is empty; signing in without one";

    write_object(m, r.json);
    r.ok = true;
    return r;
}

} // namespace lcjelly_cli
