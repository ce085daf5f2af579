// SPDX-License-Identifier: MIT
// Reading a release's API description and checking one request against it.
#include "api_description.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <strings.h>

#include <fstream>
#include <sstream>

#include "yyjson.h"

namespace compat {

namespace {

// A missing member, a member that is not a string and a null obj all give "", because yyjson's
// getters accept null. Callers can therefore chain lookups without checks.
std::string str(yyjson_val *obj, const char *key)
{
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : "";
}

bool iequal(const std::string &a, const std::string &b)
{
    // The size test comes first because strcasecmp stops at a NUL byte, which a decoded %00 can
    // put inside a std::string.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7f.
    for (auto &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Query decoding as the server does it: %XX, and "+" for a space.
std::string decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A "%" without two hex digits after it is kept as it stands. "%2C" gives 2 * 16 + 12 =
        // 44, a comma, and i skips the two digits.
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 &&
                   hexval(s[i + 2]) >= 0) {
            out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    // Keeps empty parts and returns at least one element: "a,,b" gives "a", "", "b", and "" gives
    // one empty string. path_matches relies on this, since "/Items/" then has one segment more
    // than "/Items".
    std::vector<std::string> v;
    size_t at = 0;
    for (;;) {
        size_t next = s.find(sep, at);
        v.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return v;
        at = next + 1;
    }
}

bool is_uuid(const std::string &s)
{
    auto hex_run = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; i++)
            if (hexval(s[i]) < 0)
                return false;
        return true;
    };
    // Accepts 32 bare hex digits or the dashed 8-4-4-4-12 form. The length is tested before any
    // indexing, as hex_run does no bounds check of its own.
    if (s.size() == 32)
        return hex_run(0, 32);
    return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-' &&
           hex_run(0, 8) && hex_run(9, 4) && hex_run(14, 4) && hex_run(19, 4) && hex_run(24, 12);
}

bool is_integer(const std::string &s, long long lo, long long hi)
{
    // 20 characters is the length of the smallest int64, -9223372036854775808. Anything longer is
    // refused, even if it is only padded with zeros.
    if (s.empty() || s.size() > 20)
        return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size())
        return false;
    // Checking the digits first refuses what strtoll would let through: leading blanks, a "+" or
    // trailing text.
    for (size_t j = i; j < s.size(); j++)
        if (!isdigit(static_cast<unsigned char>(s[j])))
            return false;
    // strtoll reports overflow only through errno and never clears it, so an old error would
    // otherwise spoil a good value.
    errno = 0;
    long long v = strtoll(s.c_str(), nullptr, 10);
    return errno == 0 && v >= lo && v <= hi;
}

// The item fields the server drops without complaint; it fills
// ProductionYear and Container anyway and has no top-level Size.
const std::set<std::string> kDroppedFields = {"ProductionYear", "Size", "Container"};

} // namespace

std::string SentRequest::header(const std::string &name) const
{
    // Header names match in any case. The colon test keeps a name from matching a longer one that
    // begins with it: "Content" does not find "Content-Type: x".
    for (const auto &h : headers)
        if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 &&
            h[name.size()] == ':')
            return h.substr(h.find_first_not_of(' ', name.size() + 1));
    return "";
}

std::string SentRequest::line() const
{
    // Shows the decoded names and values, so the text is for messages and may differ from the URL
    // that was sent.
    std::string s = method + " " + path;
    for (size_t i = 0; i < query.size(); i++)
        s += (i ? "&" : "?") + query[i].first + "=" + query[i].second;
    return s;
}

SentRequest split_request(const std::string &method, const std::string &url, const std::string &base)
{
    SentRequest r;
    r.method = method;
    // A URL that does not start with base is kept whole, so its path then matches no template
    // rather than being cut at a wrong place.
    std::string rest = url.compare(0, base.size(), base) == 0 ? url.substr(base.size()) : url;
    size_t q = rest.find('?');
    r.path = rest.substr(0, q);
    if (q != std::string::npos)
        for (const auto &pair : split(rest.substr(q + 1), '&')) {
            // Decoding comes after the splits, so an encoded %26 or %3D stays part of its value
            // instead of acting as a separator. Only the first "=" divides: "a=b=c" gives "a" and
            // "b=c", and a pair without "=" gets an empty value.
            size_t eq = pair.find('=');
            r.query.emplace_back(decode(pair.substr(0, eq)),
                                 eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
        }
    return r;
}

bool path_matches(const std::string &tmpl, const std::string &path,
                  std::map<std::string, std::string> *values)
{
    std::vector<std::string> t = split(tmpl, '/'), p = split(path, '/');
    if (t.size() != p.size())
        return false;
    // Collected apart and handed over only on a full match, so a failed attempt leaves *values as
    // it was. A match replaces the whole map, which for a template without placeholders means
    // emptying it.
    std::map<std::string, std::string> got;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].size() > 2 && t[i].front() == '{' && t[i].back() == '}') {
            // A placeholder needs a value: "/Items/" does not match "/Items/{itemId}" although
            // both split into three parts.
            if (p[i].empty())
                return false;
            got[t[i].substr(1, t[i].size() - 2)] = decode(p[i]);
        } else if (!iequal(t[i], p[i])) { // routes match case-insensitively too
            return false;
        }
    }
    if (values)
        *values = got;
    return true;
}

Description::Description(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    // One test covers an unreadable file, broken JSON and a root of another kind: yyjson_read
    // gives null for the first two, and yyjson_is_obj is false for null.
    if (!yyjson_is_obj(root)) {
        error_ = "cannot read " + path;
        yyjson_doc_free(doc);
        return;
    }
    version_ = str(root, "server_version");
    size_t i, n;
    yyjson_val *k, *v;
    yyjson_obj_iter it;
    // If the section is missing, the iterator is set up empty and the loop does not run; the check
    // at the end of the constructor then reports the lack of operations.
    yyjson_obj_iter_init(yyjson_obj_get(root, "operations"), &it);
    while ((k = yyjson_obj_iter_next(&it))) {
        v = yyjson_obj_iter_get_val(k);
        std::string key = yyjson_get_str(k);
        Operation op;
        // Keys have the form "GET /Items/{itemId}": the method up to the first space, the path
        // template after it.
        op.method = key.substr(0, key.find(' '));
        op.path = key.substr(key.find(' ') + 1);
        yyjson_val *p;
        yyjson_arr_foreach(yyjson_obj_get(v, "parameters"), i, n, p)
        {
            op.params.push_back({str(p, "name"), str(p, "in"), str(p, "type"),
                                 yyjson_get_bool(yyjson_obj_get(p, "required"))});
        }
        if (yyjson_val *b = yyjson_obj_get(v, "body"); yyjson_is_obj(b)) {
            op.has_body = true;
            op.body_type = str(b, "type");
            op.body_content_type = str(b, "content_type");
            op.body_required = yyjson_get_bool(yyjson_obj_get(b, "required"));
        }
        op.secured = yyjson_arr_size(yyjson_obj_get(v, "security")) > 0;
        ops_.push_back(op);
    }
    yyjson_obj_iter_init(yyjson_obj_get(root, "schemas"), &it);
    while ((k = yyjson_obj_iter_next(&it))) {
        auto &props = schemas_[yyjson_get_str(k)];
        yyjson_obj_iter pit;
        yyjson_obj_iter_init(yyjson_obj_iter_get_val(k), &pit);
        while (yyjson_val *pk = yyjson_obj_iter_next(&pit))
            props[yyjson_get_str(pk)] = yyjson_get_str(yyjson_obj_iter_get_val(pk));
    }
    yyjson_obj_iter_init(yyjson_obj_get(root, "enums"), &it);
    while ((k = yyjson_obj_iter_next(&it))) {
        auto &members = enums_[yyjson_get_str(k)];
        yyjson_arr_foreach(yyjson_obj_iter_get_val(k), i, n, v) members.insert(yyjson_get_str(v));
    }
    // All that is kept was copied into std::string members, so nothing points into the document
    // any more.
    yyjson_doc_free(doc);
    if (version_.empty() || ops_.empty())
        error_ = "no operations in " + path;
}

const Operation *Description::find(const std::string &method, const std::string &tmpl) const
{
    // Compares the template text exactly, placeholders and case included, unlike match(), which
    // takes a real path. The result points into ops_ and must not outlive this object.
    for (const auto &op : ops_)
        if (op.method == method && op.path == tmpl)
            return &op;
    return nullptr;
}

bool Description::declares(const std::string &method, const std::string &tmpl) const
{
    return find(method, tmpl) != nullptr;
}

const Operation *Description::match(const std::string &method, const std::string &path,
                                    std::map<std::string, std::string> *values) const
{
    // A literal route wins over a template one (/Items/Filters over /Items/{itemId}).
    const Operation *best = nullptr;
    // A literal route returns at once; among templates, the first in the description's order is
    // kept while the search goes on for a literal one.
    for (const auto &op : ops_)
        if (op.method == method && path_matches(op.path, path, values)) {
            if (op.path.find('{') == std::string::npos)
                return &op;
            if (!best)
                best = &op;
        }
    // Each later template that matched has overwritten *values with its own placeholder names, so
    // they are filled again from the chosen one.
    if (best)
        path_matches(best->path, path, values);
    return best;
}

bool Description::value_fits(const std::string &type, const std::string &value, bool field_list,
                             std::string *why) const
{
    // Lists are comma-separated and checked element by element. For "array<string(uuid)>", 19
    // characters long, the inner type is the 12 from offset 6. Only with field_list are the
    // kDroppedFields names skipped.
    if (type.compare(0, 6, "array<") == 0 && type.back() == '>') {
        std::string inner = type.substr(6, type.size() - 7);
        for (const auto &e : split(value, ',')) {
            if (field_list && kDroppedFields.count(e))
                continue;
            if (!value_fits(inner, e, false, why))
                return false;
        }
        return true;
    }
    // Type names are tried before the enums, and a type found in neither fails instead of passing,
    // so a new type in a description shows up in the tests. *why is written only on failure.
    bool ok;
    if (type == "string" || type == "string(date-time)")
        ok = true;
    else if (type == "string(uuid)")
        ok = is_uuid(value);
    else if (type == "integer(int32)")
        ok = is_integer(value, -2147483648LL, 2147483647LL);
    else if (type == "integer(int64)")
        ok = is_integer(value, INT64_MIN, INT64_MAX);
    else if (type == "boolean")
        ok = iequal(value, "true") || iequal(value, "false");
    else if (type.compare(0, 6, "number") == 0)
        ok = !value.empty() && value.find_first_not_of("0123456789.-+eE") == std::string::npos;
    else if (auto e = enums_.find(type); e != enums_.end())
        ok = e->second.count(value) > 0;
    else {
        *why = "type " + type + " cannot be checked";
        return false;
    }
    if (!ok)
        *why = "\"" + value + "\" is not a " + type;
    return ok;
}

bool Description::json_fits(const std::string &type_in, const void *vp, std::string *why) const
{
    // The value comes as void pointer, which keeps yyjson types out of the signature; the
    // const_cast is there because yyjson's accessors take non-const pointers.
    auto *v = static_cast<yyjson_val *>(const_cast<void *>(vp));
    std::string type = type_in;
    // A trailing "?" marks a nullable type and belongs to the outermost level: "array<string>?"
    // allows null for the list, "array<string?>" for its elements.
    bool nullable = !type.empty() && type.back() == '?';
    if (nullable)
        type.pop_back();
    if (yyjson_is_null(v)) {
        if (!nullable)
            *why = "null where " + type + " is not nullable";
        return nullable;
    }
    bool ok;
    if (type.compare(0, 6, "string") == 0) {
        ok = yyjson_is_str(v) && (type != "string(uuid)" || is_uuid(yyjson_get_str(v)));
    } else if (type == "boolean") {
        ok = yyjson_is_bool(v);
    } else if (type.compare(0, 7, "integer") == 0) {
        // Goes by how yyjson read the number, so 5 fits and 5.0, a real, does not. No int32 or
        // int64 range is checked here, unlike in value_fits.
        ok = yyjson_is_int(v);
    } else if (type.compare(0, 6, "number") == 0) {
        ok = yyjson_is_num(v);
    } else if (type.compare(0, 6, "array<") == 0) {
        ok = yyjson_is_arr(v);
        size_t i, n;
        yyjson_val *e;
        // Once an element fails, ok short-circuits the remaining checks, so *why keeps the message
        // of the first bad element.
        yyjson_arr_foreach(v, i, n, e) ok = ok && json_fits(type.substr(6, type.size() - 7), e, why);
    } else if (type == "object") {
        ok = yyjson_is_obj(v);
    } else if (auto s = schemas_.find(type); s != schemas_.end()) {
        if (!yyjson_is_obj(v)) {
            *why = "not an object where " + type + " is";
            return false;
        }
        yyjson_obj_iter it;
        yyjson_obj_iter_init(v, &it);
        // Every member sent must be a known property and fit its type, recursively. Properties
        // that are absent are not reported, as the schemas hold only names and types.
        while (yyjson_val *k = yyjson_obj_iter_next(&it)) {
            auto p = s->second.find(yyjson_get_str(k));
            if (p == s->second.end()) {
                *why = std::string("member ") + yyjson_get_str(k) + " is not a property of " + type;
                return false;
            }
            if (!json_fits(p->second, yyjson_obj_iter_get_val(k), why))
                return false;
        }
        return true;
    } else if (auto e = enums_.find(type); e != enums_.end()) {
        ok = yyjson_is_str(v) && e->second.count(yyjson_get_str(v));
    } else {
        *why = "type " + type + " cannot be checked";
        return false;
    }
    // An inner call may already have given a more precise reason, which is kept. This relies on
    // the caller passing an empty string.
    if (!ok && why->empty())
        *why = "a value is not a " + type;
    return ok;
}

std::vector<Violation> Description::check(const SentRequest &r, const Operation &op,
                                          const std::map<std::string, std::string> &path_values) const
{
    // Collects all violations instead of stopping at the first, so one run shows everything wrong
    // with a request. An empty result means that none was found.
    std::vector<Violation> out;
    auto fail = [&](Violation::Kind k, const std::string &what) { out.push_back({k, what}); };
    std::set<std::string> seen; // lower-cased names of the query
    for (const auto &[name, value] : r.query) {
        const Param *decl = nullptr;
        for (const auto &p : op.params)
            if (p.in == "query" && iequal(p.name, name))
                decl = &p;
        // insert tells whether the lower-cased name is new, so "userId" and "UserID" count as the
        // same parameter given twice. The repeated value is still checked below.
        if (!seen.insert(lower(name)).second)
            fail(Violation::kBadValue, "query parameter " + name + " given twice");
        if (!decl) {
            // Without a declaration there is no type to check the value against, so the loop moves
            // on.
            fail(Violation::kUndeclared, "query parameter " + name + " is not declared");
            continue;
        }
        std::string why;
        if (!value_fits(decl->type, value, iequal(decl->name, "fields"), &why))
            fail(Violation::kBadValue, "query parameter " + name + ": " + why);
    }
    for (const auto &p : op.params) {
        if (p.in == "path") {
            // path_values must come from matching this same operation's template, since
            // placeholder names are looked up with their exact case.
            auto v = path_values.find(p.name);
            std::string why;
            if (v == path_values.end())
                fail(Violation::kMissing, "path parameter " + p.name + " missing");
            else if (!value_fits(p.type, v->second, false, &why))
                fail(Violation::kBadValue, "path parameter " + p.name + ": " + why);
        } else if (p.in == "query" && p.required && !seen.count(lower(p.name))) {
            // Looks in the set filled by the query loop, which therefore has to run first.
            fail(Violation::kMissing, "required query parameter " + p.name + " missing");
        }
    }
    // The three branches leave one case without a report: no body where the operation declares an
    // optional one.
    if (r.has_body && !op.has_body) {
        fail(Violation::kBadBody, "a body where the route takes none");
    } else if (!r.has_body && op.has_body && op.body_required) {
        fail(Violation::kBadBody, "no body where one is required");
    } else if (r.has_body) {
        std::string ct = r.header("Content-Type");
        // Only the start is compared, so "application/json; charset=utf-8" passes for a declared
        // "application/json".
        if (ct.compare(0, op.body_content_type.size(), op.body_content_type) != 0)
            fail(Violation::kBadBody, "body sent as \"" + ct + "\", declared " + op.body_content_type);
        yyjson_doc *d = yyjson_read(r.body.data(), r.body.size(), 0);
        std::string why;
        if (!d)
            fail(Violation::kBadBody, "body is not JSON");
        else if (!json_fits(op.body_type, yyjson_doc_get_root(d), &why))
            fail(Violation::kBadBody, "body: " + why);
        yyjson_doc_free(d);
    }
    if (op.secured) {
        // The one form every release reads (12.0 ignores api_key and the
        // X-Emby-* headers by default): the header's Token.
        std::string a = r.header("Authorization");
        // 13 is the length of "MediaBrowser " with its space. Only the presence of a Token is
        // checked, not its value, and operations without a security entry skip the test.
        if (a.compare(0, 13, "MediaBrowser ") != 0 || a.find("Token=\"") == std::string::npos)
            fail(Violation::kAuth, "a protected route without the MediaBrowser header's Token");
    }
    return out;
}

} // namespace compat
