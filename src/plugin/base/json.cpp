// SPDX-License-Identifier: MIT
/*
 * json.cpp - the value and member readers every JSON reader of the library
 * shares (settings and server answers alike). Stateless; works on the
 * caller's data only.
 */
#include <stdio.h>
#include <string.h>

#include "lcjelly_base.h"
#include "lcjelly_json.h"

namespace {

/* Reals at or above this do not fit a signed 64-bit count. */
constexpr double kMaxReal = 9.2e18;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

} // namespace

namespace wire {

char *str_val(yyjson_val *v)
{
    size_t n = yyjson_get_len(v);
    if (!yyjson_is_str(v) || n == 0)
        return nullptr;
    return lcjelly_strndup(yyjson_get_str(v), n);
}

char *id_val(yyjson_val *v)
{
    if (yyjson_is_int(v)) {
        char tmp[32];
        int n = snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(yyjson_get_sint(v)));
        return n > 0 ? lcjelly_strndup(tmp, static_cast<size_t>(n)) : nullptr;
    }
    return str_val(v);
}

long long num_val(yyjson_val *v, long long dflt)
{
    if (yyjson_is_int(v))
        return static_cast<long long>(yyjson_get_sint(v));
    if (yyjson_is_real(v)) {
        double d = yyjson_get_real(v);
        if (d >= 0 && d < kMaxReal) /* false for NaN */
            return static_cast<long long>(d);
    }
    return dflt;
}

int bool_val(yyjson_val *v)
{
    if (yyjson_is_bool(v))
        return yyjson_get_bool(v) ? 1 : 0;
    if (!yyjson_is_str(v) || yyjson_get_len(v) != 4)
        return 0;
    const char *s = yyjson_get_str(v);
    return lower(s[0]) == 't' && lower(s[1]) == 'r' && lower(s[2]) == 'u' && lower(s[3]) == 'e';
}

char *str_of(yyjson_val *o, const char *k) { return str_val(yyjson_obj_get(o, k)); }

char *id_of(yyjson_val *o, const char *k) { return id_val(yyjson_obj_get(o, k)); }

long long num_of(yyjson_val *o, const char *k, long long dflt)
{
    return num_val(yyjson_obj_get(o, k), dflt);
}

int bool_of(yyjson_val *o, const char *k) { return bool_val(yyjson_obj_get(o, k)); }

} // namespace wire
