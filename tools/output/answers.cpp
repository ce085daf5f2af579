// SPDX-License-Identifier: MIT
// The validation and stream answers as labelled lines (no state); the JSON
// itself when it does not look as expected.
#include "tool_json.h"
#include "tool_output.h"

namespace lcjelly_cli {

std::string format_validate(const std::string &json)
{
    json_doc doc(json);
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return visible(json) + "\n";
    std::string out;
    std::string name = visible(str_member(r, "ServerName"));
    std::string version = visible(str_member(r, "ServerVersion"));
    out += "Server:     " + (name.empty() ? std::string("(no name)") : name) + ", version " +
           version + "\n";
    out += "Address:    " + visible(str_member(r, "FullUrl")) + "\n";
    if (std::string id = visible(str_member(r, "ID")); !id.empty())
        out += "Server id:  " + id + "\n";
    out += "Account:    accepted\n";
    return out;
}

std::string format_stream(const std::string &json)
{
    json_doc doc(json);
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return visible(json) + "\n";
    std::string out, name = visible(str_member(r, "name"));
    long long year = int_member(r, "year", 0), size = int_member(r, "size", -1);
    out += "Name:       " + (name.empty() ? std::string("-") : name);
    if (year)
        out += " (" + std::to_string(year) + ")";
    out += "\n";
    out += "Id:         " + visible(str_member(r, "id")) + "\n";
    std::string container = visible(str_member(r, "container"));
    out += "Container:  " + (container.empty() ? std::string("-") : container) + "\n";
    out += "Size:       " + human_size(size);
    if (size >= 1024)
        out += " (" + std::to_string(size) + " bytes)";
    out += "\n";
    out += "URL:        " + visible(str_member(r, "url")) + "\n";
    std::string auth = visible(str_member(yyjson_obj_get(r, "headers"), "Authorization"));
    out += "Header:     Authorization: " + auth + "\n";
    out += "(send the header with every request for the URL; both carry the access token)\n";
    return out;
}

} // namespace lcjelly_cli
