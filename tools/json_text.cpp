// JSON writing helpers of the command-line host (no state).
#include "json_text.h"

#include <cstdio>

namespace lcjelly_cli {

// Writes JSON text by appending to a string the caller owns, and reads single members back out of
// parsed yyjson values. json_value walks a value recursively and hands its strings and object keys
// to json_str, so escaping is decided in one place. The two member readers turn a missing or
// wrongly typed member into a fallback instead of an error.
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

// Returns false for a null pointer or a type without a case here, at any depth. What was appended
// before that stays in out, so a caller must discard out on false.
bool json_value(std::string &out, yyjson_val *v)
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
    case YYJSON_TYPE_ARR: {
        out += '[';
        size_t i, max;
        yyjson_val *e;
        yyjson_arr_foreach(v, i, max, e)
        {
            if (i)
                out += ',';
            if (!json_value(out, e))
                return false;
        }
        out += ']';
        return true;
    }
    case YYJSON_TYPE_OBJ: {
        out += '{';
        size_t i, max;
        yyjson_val *k, *e;
        yyjson_obj_foreach(v, i, max, k, e)
        {
            if (i)
                out += ',';
            json_str(out, std::string_view(yyjson_get_str(k), yyjson_get_len(k)));
            out += ':';
            if (!json_value(out, e))
                return false;
        }
        out += '}';
        return true;
    }
    default: return false;
    }
}

// A missing member, a null and a number all give "", so callers cannot tell them from an empty
// string.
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

// Text starting with { or " after blanks is taken as JSON and returned as it is, without parsing
// it. Anything else is quoted: abc becomes "abc", and an empty argument becomes a pair of quotes.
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
