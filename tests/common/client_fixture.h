// SPDX-License-Identifier: MIT
// Shared fixture of the client suites: a scripted server with one account,
// and helpers to run the handler operations and read their answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lcjelly.h"
#include "lcjelly_doors.h"
#include "script_server.h"
#include "yyjson.h"

namespace test {

constexpr const char kBase[] = "http://srv:8096";
constexpr const char kUid[] = "0123456789abcdef0123456789abcdef";
constexpr const char kPassword[] = "s3cret-pw!";
constexpr const char kDevice[] = "dev-0001";
constexpr const char kPageFields[] =
    "ParentId%2CProductionYear%2CSize%2CProviderIds%2CContainer%2CMediaSources";

inline std::string url(const std::string &path) { return kBase + path; }

// A folder page of limit entries from start, as a signed-in session asks it
// (user: the session's user id), or as an API key does (user empty: no
// userId). The first page asks 500; once it came back full with a total
// saying more remain, later pages ask more (5000 for entries of up to about
// 1.6 KB): page_limit.
inline std::string page_url(const std::string &folder, size_t start, const std::string &user = kUid,
                            size_t limit = 500)
{
    return url("/Items?ParentId=" + folder + (user.empty() ? "" : "&userId=" + user) + "&Fields=" +
               kPageFields + "&SortBy=SortName&SortOrder=Ascending&StartIndex=" + std::to_string(start) +
               "&Limit=" + std::to_string(limit));
}

// The prefix of every page URL of folder (page_url up to its StartIndex).
inline std::string pages_prefix(const std::string &folder, const std::string &user = kUid)
{
    std::string u = page_url(folder, 0, user);
    return u.substr(0, u.find("&StartIndex="));
}

// The size of the pages after a full first page of first_bytes bytes of 500
// entries whose total says more remain: about 8 MiB at its bytes per entry,
// within 500..5000.
inline size_t page_limit(size_t first_bytes)
{
    size_t fit = static_cast<size_t>((8ull << 20) * 500 / first_bytes);
    return fit < 500 ? 500 : fit > 5000 ? 5000 : fit;
}

// The StartIndex and Limit of a page URL; {0, 0} when it has none.
inline std::pair<size_t, size_t> page_of(const std::string &u)
{
    size_t s = u.find("&StartIndex="), l = u.find("&Limit=");
    if (s == std::string::npos || l == std::string::npos)
        return {0, 0};
    return {std::stoul(u.substr(s + 12)), std::stoul(u.substr(l + 7))};
}

// The playback information of item, asked as page_url's user says.
inline std::string playback_url(const std::string &item, const std::string &user = kUid)
{
    return url("/Items/" + item + "/PlaybackInfo" + (user.empty() ? "" : "?userId=" + user));
}

inline std::string user_settings(const std::string &user = "alice")
{
    return std::string("{\"FullUrl\":\"") + kBase + "\",\"UserName\":\"" + user +
           "\",\"Password\":\"" + kPassword + "\",\"DeviceId\":\"" + kDevice + "\"}";
}

inline std::string key_settings(const std::string &key)
{
    return std::string("{\"FullUrl\":\"") + kBase + "\",\"APIKey\":\"" + key + "\",\"DeviceId\":\"" +
           kDevice + "\"}";
}

inline std::string auth_answer(const std::string &token, const std::string &uid = kUid)
{
    return "{\"AccessToken\":\"" + token + "\",\"User\":{\"Id\":\"" + uid + "\",\"Name\":\"x\"}}";
}

struct Answer {
    int rc;
    std::string json;  // what the caller's buffer holds
    std::string error; // the thread's error text
};

// Parses json and tells whether it is exactly one JSON document.
inline bool one_document(const std::string &json)
{
    yyjson_doc *d = yyjson_read(json.data(), json.size(), 0);
    bool ok = d != nullptr;
    yyjson_doc_free(d);
    return ok;
}

class ClientTest : public ::testing::Test {
protected:
    ScriptServer srv;

    void SetUp() override { lcjelly_forget_tokens(); }
    void TearDown() override { lcjelly_forget_tokens(); }

    void serve_login(const std::string &token = "tokA")
    {
        srv.on("POST", url("/Users/AuthenticateByName"), 200, auth_answer(token));
    }
    void serve_item(const ItemSpec &s) { srv.on("GET", url(std::string("/Users/") + kUid + "/Items/" + s.id), 200, item_json(s)); }

    Answer list(const std::string &settings, const char *folder, int cap = 1 << 24)
    {
        std::vector<char> out(cap > 0 ? static_cast<size_t>(cap) : 1, '\x7f');
        Answer a;
        a.rc = lcrch_get()->list(srv.io(), settings.c_str(), folder, cap > 0 ? out.data() : nullptr, cap);
        a.json = cap > 0 ? std::string(out.data()) : std::string();
        a.error = lcjelly_last_error();
        return a;
    }
    Answer stream(const std::string &settings, const char *entry)
    {
        std::vector<char> out(1 << 16);
        Answer a;
        a.rc = lcrch_get()->stream_url(srv.io(), settings.c_str(), entry, out.data(), static_cast<int>(out.size()));
        a.json = out.data();
        a.error = lcjelly_last_error();
        return a;
    }
    Answer validate(const std::string &settings)
    {
        std::vector<char> out(1 << 16);
        Answer a;
        a.rc = lcrch_get()->validate(srv.io(), settings.c_str(), out.data(), static_cast<int>(out.size()));
        a.json = out.data();
        a.error = lcjelly_last_error();
        return a;
    }
};

// The "error" member of an error object.
inline std::string error_of(const std::string &json)
{
    yyjson_doc *d = yyjson_read(json.data(), json.size(), 0);
    std::string s;
    if (yyjson_val *e = yyjson_obj_get(yyjson_doc_get_root(d), "error"))
        if (yyjson_is_str(e))
            s = yyjson_get_str(e);
    yyjson_doc_free(d);
    return s;
}

// Number of entries of a listing document, -1 when it is none.
inline long entries(const std::string &json)
{
    yyjson_doc *d = yyjson_read(json.data(), json.size(), 0);
    yyjson_val *items = yyjson_obj_get(yyjson_doc_get_root(d), "items");
    long n = yyjson_is_arr(items) ? static_cast<long>(yyjson_arr_size(items)) : -1;
    yyjson_doc_free(d);
    return n;
}

} // namespace test
