// SPDX-License-Identifier: MIT
// Small JSON writing helpers of the command-line host: the string encoder and
// a writer for values read with yyjson (the built-in yyjson has no writer).
#pragma once

#include <string>
#include <string_view>

#include "yyjson.h"

namespace lcjelly_cli {

// Appends s as a JSON string: quotes, backslash and control bytes escaped,
// every other byte (UTF-8 included) as it is.
void json_str(std::string &out, std::string_view s);

// Appends v as compact JSON, however deeply it nests; false for a value
// yyjson cannot hold (never for a document yyjson read).
bool json_value(std::string &out, yyjson_val *v);

// A read document, released with the object; null doc when text is not JSON.
struct json_doc {
    yyjson_doc *doc = nullptr;
    explicit json_doc(std::string_view text)
        : doc(yyjson_read(text.data(), text.size(), 0))
    {
    }
    // Read with the allocator alc (which must outlive the object).
    json_doc(std::string_view text, const yyjson_alc *alc)
        : doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, alc, nullptr))
    {
    }
    ~json_doc() { yyjson_doc_free(doc); }
    json_doc(const json_doc &) = delete;
    json_doc &operator=(const json_doc &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
};

// Member readers: a string member or "", an integer member or dflt.
std::string str_member(yyjson_val *obj, const char *key);
long long int_member(yyjson_val *obj, const char *key, long long dflt);
// A member holding seconds as the library writes them (whole milliseconds:
// "7947.52"), in milliseconds; -1 when it is null, missing, negative, not a
// number or beyond what a server can count.
long long ms_member(yyjson_val *obj, const char *key);

// The entry JSON for a stream argument: an object or JSON string as given,
// anything else taken as an item id.
std::string entry_json_of(const std::string &arg);

} // namespace lcjelly_cli
