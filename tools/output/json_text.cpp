// SPDX-License-Identifier: MIT
// JSON writing helpers of the command-line host (no state).
#include "tool_json.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace lcjelly_cli {

void json_str(std::string &out, std::string_view s)
{
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

namespace {

// A scalar as compact JSON; false for a container or a type yyjson cannot hold.
bool json_scalar(std::string &out, yyjson_val *v)
{
    char num[40];
    switch (yyjson_get_type(v)) {
    case YYJSON_TYPE_NULL: out += "null"; return true;
    case YYJSON_TYPE_BOOL: out += yyjson_get_bool(v) ? "true" : "false"; return true;
    case YYJSON_TYPE_NUM:
        if (yyjson_is_uint(v))
            snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(yyjson_get_uint(v)));
        else if (yyjson_is_sint(v))
            snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(v)));
        else
            snprintf(num, sizeof num, "%.17g", yyjson_get_real(v));
        out += num;
        return true;
    case YYJSON_TYPE_STR: json_str(out, std::string_view(yyjson_get_str(v), yyjson_get_len(v))); return true;
    default: return false;
    }
}

// One open array or object of the walk.
struct open_container {
    bool obj;
    bool first = true;
    yyjson_arr_iter arr{};
    yyjson_obj_iter members{};
};

} // namespace

// Iterative, with the open containers on the heap: a document nests as
// deeply as its text does, and a settings file is outside input.
bool json_value(std::string &out, yyjson_val *v)
{
    std::vector<open_container> open;
    for (;;) {
        if (yyjson_is_arr(v)) {
            out += '[';
            open.push_back({false});
            yyjson_arr_iter_init(v, &open.back().arr);
        } else if (yyjson_is_obj(v)) {
            out += '{';
            open.push_back({true});
            yyjson_obj_iter_init(v, &open.back().members);
        } else if (!json_scalar(out, v)) {
            return false;
        }
        // The next value to write, closing every container that has none left.
        v = nullptr;
        while (!v && !open.empty()) {
            open_container &c = open.back();
            yyjson_val *key = c.obj ? yyjson_obj_iter_next(&c.members) : nullptr;
            v = c.obj ? (key ? yyjson_obj_iter_get_val(key) : nullptr) : yyjson_arr_iter_next(&c.arr);
            if (!v) {
                out += c.obj ? '}' : ']';
                open.pop_back();
                continue;
            }
            if (!c.first)
                out += ',';
            c.first = false;
            if (key) {
                json_str(out, std::string_view(yyjson_get_str(key), yyjson_get_len(key)));
                out += ':';
            }
        }
        if (!v)
            return true;
    }
}

std::string str_member(yyjson_val *obj, const char *key)
{
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : std::string();
}

long long int_member(yyjson_val *obj, const char *key, long long dflt)
{
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (yyjson_is_sint(v))
        return static_cast<long long>(yyjson_get_sint(v));
    if (yyjson_is_uint(v))
        return static_cast<long long>(yyjson_get_uint(v));
    return dflt;
}

long long ms_member(yyjson_val *obj, const char *key)
{
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (!yyjson_is_num(v))
        return -1;
    double sec = yyjson_get_num(v);
    // Past 10^12 s (the most ticks a server can count is 9.2 * 10^11 s) the
    // milliseconds would no longer be exact in a double.
    if (!(sec >= 0 && sec <= 1e12))
        return -1;
    return std::llround(sec * 1000);
}

std::string entry_json_of(const std::string &arg)
{
    size_t i = arg.find_first_not_of(" \t\r\n");
    if (i != std::string::npos && (arg[i] == '{' || arg[i] == '"'))
        return arg;
    std::string s;
    json_str(s, arg);
    return s;
}

} // namespace lcjelly_cli
