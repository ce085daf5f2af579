// SPDX-License-Identifier: MIT
// One server release's published API description (the extracts under
// tests/data/jellyfin-api/), and the check of one sent request against it:
// the route, the declared query parameters and their types and enumerations,
// the required ones, and the body against its schema.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace compat {

struct Param {
    std::string name, in, type;
    bool required = false;
};

struct Operation {
    std::string method, path; // path as a template: /Items/{itemId}
    std::vector<Param> params;
    bool has_body = false;
    std::string body_type, body_content_type;
    bool body_required = false;
    bool secured = false; // any security requirement at all
};

// One request as it went out, split the way the server reads it.
struct SentRequest {
    std::string method, path, body;
    bool has_body = false;
    std::vector<std::pair<std::string, std::string>> query; // decoded name and value
    std::vector<std::string> headers;                        // "Name: value"
    bool user_token = false; // authenticated with a signed-in user's token

    std::string header(const std::string &name) const;
    std::string line() const; // "GET /Items?..." for messages
};

// Splits an absolute URL of the base into path and decoded query.
SentRequest split_request(const std::string &method, const std::string &url, const std::string &base);

struct Violation {
    enum Kind { kNoRoute, kUndeclared, kBadValue, kMissing, kBadBody, kFacts, kAuth } kind;
    std::string what;
};

class Description {
public:
    // Reads the extract at path; a description that cannot be read is empty
    // and names the reason in error().
    explicit Description(const std::string &path);

    const std::string &version() const { return version_; }
    const std::string &error() const { return error_; }
    bool declares(const std::string &method, const std::string &tmpl) const;
    const Operation *find(const std::string &method, const std::string &tmpl) const;

    // The declared operation whose method and path template match, with the
    // path parameters' values; nullptr when the release declares none.
    const Operation *match(const std::string &method, const std::string &path,
                           std::map<std::string, std::string> *path_values) const;

    // Every fault of r against op (as declared by this release or, for a
    // hidden route, by the last release that declared it).
    std::vector<Violation> check(const SentRequest &r, const Operation &op,
                                 const std::map<std::string, std::string> &path_values) const;

private:
    bool value_fits(const std::string &type, const std::string &value, bool field_list,
                    std::string *why) const;
    bool json_fits(const std::string &type, const void *val, std::string *why) const;

    std::string version_, error_;
    std::vector<Operation> ops_;
    std::map<std::string, std::map<std::string, std::string>> schemas_;
    std::map<std::string, std::set<std::string>> enums_;
};

// Whether a path matches a template, filling the named segments.
bool path_matches(const std::string &tmpl, const std::string &path,
                  std::map<std::string, std::string> *values);

} // namespace compat
