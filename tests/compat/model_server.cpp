// SPDX-License-Identifier: MIT
// The release-strict stand-in server of the request compatibility suite.
#include "model_server.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "yyjson.h"

namespace compat {

namespace {

// Oldest release first. Catalogue::serves walks the loaded list backwards to reach the last
// release that declared a route, so a new entry belongs in version order.
const char *const kReleaseFiles[] = {"10.8.13", "10.9.11", "10.10.7", "10.11.11", "12.0.0"};

// Routes the server facts name as still served, though later descriptions no
// longer declare them.
const char *const kHiddenRoutes[][2] = {
    {"GET", "/Users/{userId}/Views"},
    {"GET", "/Users/{userId}/Items/{itemId}"},
};

// Parameter names compare without regard to case, and a parameter present with an empty value
// still counts; query() alone cannot tell that from an absent one.
bool has_query(const SentRequest &r, const char *name)
{
    for (const auto &q : r.query)
        if (strcasecmp(q.first.c_str(), name) == 0)
            return true;
    return false;
}

std::string token_of(const SentRequest &r)
{
    std::string a = r.header("Authorization");
    // 13 is the length of the scheme with its trailing space. Another scheme, a missing Token part
    // and an unclosed quote all give "".
    if (a.compare(0, 13, "MediaBrowser ") != 0)
        return "";
    size_t at = a.find("Token=\"");
    if (at == std::string::npos)
        return "";
    size_t end = a.find('"', at + 7);
    return end == std::string::npos ? "" : a.substr(at + 7, end - at - 7);
}

// A part of the MediaBrowser header ("" when absent).
std::string auth_part(const SentRequest &r, const std::string &key)
{
    std::string a = r.header("Authorization");
    // The separator before the key keeps a short key from matching the tail of a longer one, as Id
    // would inside DeviceId. A space is tried first, then a comma for headers written without
    // spaces.
    size_t at = a.find(" " + key + "=\"");
    if (at == std::string::npos)
        at = a.find("," + key + "=\"");
    if (at == std::string::npos)
        return "";
    // Skips the separator, the equals sign and the opening quote: for Client that is 6 + 3 = 9
    // characters.
    at += key.size() + 3;
    size_t end = a.find('"', at);
    return end == std::string::npos ? "" : a.substr(at, end - at);
}

// Only the steps taken before sign-in. /QuickConnect/Authorize must stay out, because facts_fault
// refuses a token on these routes and approval needs one.
bool quick_connect_route(const std::string &path)
{
    return path == "/QuickConnect/Initiate" || path == "/QuickConnect/Connect" ||
           path == "/Users/AuthenticateWithQuickConnect";
}

std::string json_text(const std::string &s)
{
    std::string o = "\"";
    for (char c : s)
        o += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return o + "\"";
}

} // namespace

Catalogue::Catalogue(const std::string &dir)
{
    for (const char *f : kReleaseFiles)
        all_.push_back(std::make_unique<Description>(dir + "/" + f + ".json"));
}

// The release's own declaration wins; the hidden routes are tried only after it fails to match.
const Operation *Catalogue::serves(const Description &rel, const std::string &method,
                                   const std::string &path, std::map<std::string, std::string> *values,
                                   bool *hidden) const
{
    // Cleared before any return, so the caller reads a defined value even when nothing matches.
    if (hidden)
        *hidden = false;
    if (const Operation *op = rel.match(method, path, values))
        return op;
    for (const auto &h : kHiddenRoutes) {
        if (method != h[0] || !path_matches(h[1], path, values))
            continue;
        // Newest first, so the route is judged by its latest declaration. Were it last declared in
        // 10.10.7, the walk would pass 12.0.0 and 10.11.11 and stop there.
        for (auto it = all_.rbegin(); it != all_.rend(); ++it)
            if (const Operation *op = (*it)->find(h[0], h[1])) {
                if (hidden)
                    *hidden = true;
                return op;
            }
    }
    return nullptr;
}

std::string facts_fault(const std::string &version, const SentRequest &r)
{
    // The trailing dot in the prefix keeps the test to the 10.8 series, so 10.8.13 matches and a
    // version such as 10.80 would not.
    bool v108 = version.compare(0, 5, "10.8.") == 0;
    if (v108 && r.method == "GET" && r.path == "/Items" && r.user_token && has_query(r, "parentId") &&
        !has_query(r, "userId"))
        return "10.8 lists a ParentId for a user token only with userId";
    if (!v108 && r.method == "GET" && r.path == "/UserViews" && !r.user_token && !has_query(r, "userId"))
        return "an API key asks /UserViews with userId";
    // The server takes the client and the device of a Quick Connect request
    // from the header; the device's own token comes only at the end.
    if (quick_connect_route(r.path)) {
        // An empty value counts as missing here, since auth_part returns "" for both.
        for (const char *k : {"Client", "Device", "DeviceId", "Version"})
            if (auth_part(r, k).empty())
                return std::string("a Quick Connect request names its ") + k + " in the Authorization header";
        if (!token_of(r).empty())
            return "a Quick Connect request carries no token";
    }
    return "";
}

// The library, its links and the tests' lookups all rest on equal names giving equal ids. Item
// names must therefore be unique: a second item of the same name would replace the first in items_
// and appear twice in order_.
std::string ModelServer::id(const std::string &name)
{
    // A stable 32-hex id per name (FNV-1a, twice, for 128 bits).
    unsigned long long h1 = 1469598103934665603ULL, h2 = 1099511628211ULL * 31;
    // Unsigned, so bytes above 127 mix in the same way whether or not the platform's char is
    // signed.
    for (unsigned char c : name) {
        h1 = (h1 ^ c) * 1099511628211ULL;
        h2 = (h2 ^ c) * 1099511628211ULL + 7;
    }
    // Two zero-padded 16-digit halves and the terminating null.
    char b[33];
    snprintf(b, sizeof b, "%016llx%016llx", h1, h2);
    return b;
}

void ModelServer::add(const std::string &parent, const std::string &name, const std::string &type,
                      bool folder)
{
    // The parent comes in as a name and is stored as an id; top-level folders keep "". A file's
    // size is a base plus its position, so no two files share one: Proxied is added fifth and gets
    // 700000004.
    Item it{id(name), name, type, parent.empty() ? "" : id(parent), folder,
            folder ? 0 : 700000000LL + static_cast<long long>(order_.size())};
    items_[it.id] = it;
    order_.push_back(it.id);
}

// Both arguments are kept as references, so the catalogue and the release must outlive the server.
ModelServer::ModelServer(const Catalogue &cat, const Description &rel) : cat_(cat), rel_(rel)
{
    // io_ points at ctx_, ctx_ at http_, and http_ carries this for the callbacks. A copied server
    // would still point into the original, which is why copying is deleted.
    http_ = korvane_http{sizeof(korvane_http), KORVANE_HTTP_ABI, this, &ModelServer::request,
                         &ModelServer::release};
    ctx_ = korvane_io_http_ctx{KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx), &http_, nullptr};
    io_ = korvane_io{&ctx_, nullptr, nullptr, nullptr};
    // The order of these calls sets file sizes and search order. Movies ends up with 523 direct
    // children: Extras, Empty, Proxied and the 520 numbered movies.
    add("", "Movies", "CollectionFolder", true);
    add("", "Shows", "CollectionFolder", true);
    add("Movies", "Extras", "Folder", true);
    add("Movies", "Empty", "Folder", true);
    add("Movies", "Proxied", "Movie", false);
    char name[32];
    for (int i = 0; i < kMoviesInView; i++) {
        // Three digits make name order equal number order, which the sorted listing relies on for
        // paging.
        snprintf(name, sizeof name, "Movie %03d", i);
        add("Movies", name, "Movie", false);
    }
    // These sit two levels below the top, so a search under Movies finds them only by climbing
    // through Extras.
    add("Extras", "Trailer", "Trailer", false);
    add("Extras", "Teaser", "Trailer", false);
}

// The first of several equal names wins, and an absent parameter gives "".
std::string ModelServer::query(const SentRequest &r, const char *name) const
{
    for (const auto &q : r.query)
        if (strcasecmp(q.first.c_str(), name) == 0)
            return q.second;
    return "";
}

std::string ModelServer::items_page(const std::vector<const Item *> &v, size_t total) const
{
    // answer_route cuts pieces out of this text by position: the opening is exactly 10 characters
    // with the bracket at index 9, and the last "]," closes the array. Changing either end breaks
    // those cuts.
    std::string j = "{\"Items\":[";
    for (size_t i = 0; i < v.size(); i++) {
        const Item &it = *v[i];
        j += (i ? "," : "") + std::string("{\"Id\":\"") + it.id + "\",\"Name\":" + json_text(it.name) +
             ",\"Type\":\"" + it.type + "\",\"IsFolder\":" + (it.folder ? "true" : "false");
        if (!it.parent.empty())
            j += ",\"ParentId\":\"" + it.parent + "\"";
        if (!it.folder)
            j += ",\"MediaType\":\"Video\",\"ProductionYear\":1999,\"Container\":\"mkv\","
                 "\"RunTimeTicks\":72000000000,\"ImageTags\":{\"Primary\":\"" + id("tag " + it.name) + "\"}";
        j += "}";
    }
    return j + "],\"TotalRecordCount\":" + std::to_string(total) + "}";
}

long ModelServer::answer_route(const SentRequest &r, const Operation &op,
                               const std::map<std::string, std::string> &pv, std::string *body)
{
    const std::string &route = op.path;
    // Null both when the template has no such segment and when the id is unknown.
    auto item_of = [&](const std::string &key) -> const Item * {
        auto at = pv.find(key);
        if (at == pv.end())
            return nullptr;
        auto it = items_.find(at->second);
        return it == items_.end() ? nullptr : &it->second;
    };
    if (route == "/UserViews" || route == "/Users/{userId}/Views" || route == "/Library/MediaFolders") {
        *body = items_page({&items_.at(id("Movies")), &items_.at(id("Shows"))}, 2);
        return 200;
    }
    if (route == "/Users/{userId}/Items/{itemId}" || route == "/Items/{itemId}") {
        const Item *it = item_of("itemId");
        if (!it)
            return 404;
        // Starts after the 10-character opening and stops before the closing bracket, leaving the
        // object without its array.
        std::string page = items_page({it}, 1);
        *body = page.substr(10, page.rfind("],") - 10); // the one object
        return 200;
    }
    // ---- search and shelves ----
    if (route == "/Items" && has_query(r, "searchTerm")) {
        // Names holding the term in any case, anywhere under the folder (or
        // the whole library), of the kinds asked; the server's own order.
        std::string term = query(r, "searchTerm"), kinds = "," + query(r, "includeItemTypes") + ",";
        std::string under = query(r, "parentId");
        auto lower = [](std::string t) {
            for (auto &c : t)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            return t;
        };
        // Climbs from the item towards the top. Trailer's parent is Extras, whose parent is
        // Movies, so it is inside both; a folder is not inside itself. With no parentId the climb
        // matches nothing and the last line accepts everything.
        auto inside = [&](const Item &it) {
            for (const Item *p = &it; !p->parent.empty(); p = &items_.at(p->parent))
                if (p->parent == under)
                    return true;
            return under.empty();
        };
        // Without a limit the largest size_t stands in, so the loop below ends only with the
        // library.
        size_t limit = has_query(r, "limit") ? static_cast<size_t>(atol(query(r, "limit").c_str())) : ~size_t{0};
        std::vector<const Item *> hits;
        // Newest addition first, unlike the name order of a plain listing: "movie" with limit 2
        // gives Movie 519, then Movie 518.
        for (auto it = order_.rbegin(); it != order_.rend() && hits.size() < limit; ++it) {
            const Item &i = items_.at(*it);
            // Wrapping both sides in commas compares whole type names: "Movie,Trailer" becomes
            // ",Movie,Trailer,". No types asked leaves just two commas, which admits every type.
            if (lower(i.name).find(lower(term)) != std::string::npos && inside(i) &&
                (kinds == ",," || kinds.find("," + i.type + ",") != std::string::npos))
                hits.push_back(&i);
        }
        *body = items_page(hits, hits.size());
        return 200;
    }
    if (route == "/UserItems/Resume" || route == "/Users/{userId}/Items/Resume" || route == "/Shows/NextUp" ||
        route == "/Items/Latest" || route == "/Users/{userId}/Items/Latest") {
        // A user's shelf: the user named, in the path or the query.
        auto at = pv.find("userId");
        // A missing user and an unknown one are refused alike.
        if ((at != pv.end() ? at->second : query(r, "userId")) != kUserId)
            return 400;
        // at() throws on an unknown id, so the constructor must keep adding both of these names.
        std::vector<const Item *> v = {&items_.at(id("Movie 003")), &items_.at(id("Trailer"))};
        // For the Latest routes the cut below starts at index 9, the opening bracket, and its
        // length of position minus 8 takes in the closing one.
        std::string page = items_page(v, v.size());
        // Latest answers the bare array of items.
        *body = route.find("Latest") != std::string::npos ? page.substr(9, page.rfind("],") - 8) : page;
        return 200;
    }
    if (route == "/Items" && has_query(r, "ids")) {
        std::vector<const Item *> v;
        std::string ids = query(r, "ids");
        // For "a,b" the start moves 0, 2, 4 and the loop ends past the text. Unknown ids are
        // dropped, while the order and repeats of the request are kept.
        for (size_t at = 0; at <= ids.size();) {
            size_t next = ids.find(',', at);
            if (next == std::string::npos)
                next = ids.size();
            auto it = items_.find(ids.substr(at, next - at));
            if (it != items_.end())
                v.push_back(&it->second);
            at = next + 1;
        }
        *body = items_page(v, v.size());
        return 200;
    }
    if (route == "/Items") {
        // Without parentId this is "", the parent stored for top-level folders, so Movies and
        // Shows are listed.
        std::string parent = query(r, "parentId");
        std::vector<const Item *> kids;
        for (const auto &k : order_)
            if (items_.at(k).parent == parent)
                kids.push_back(&items_.at(k));
        std::sort(kids.begin(), kids.end(), [](const Item *a, const Item *b) { return a->name < b->name; });
        // An absent startIndex reads as 0. The total stays the full count whatever the page:
        // startIndex 500 under Movies returns 23 items with a total of 523.
        size_t start = static_cast<size_t>(atol(query(r, "startIndex").c_str()));
        size_t limit = has_query(r, "limit") ? static_cast<size_t>(atol(query(r, "limit").c_str())) : kids.size();
        std::vector<const Item *> page;
        for (size_t i = start; i < kids.size() && page.size() < limit; i++)
            page.push_back(kids[i]);
        *body = items_page(page, kids.size());
        return 200;
    }
    if (route == "/Items/{itemId}/PlaybackInfo") {
        const Item *it = item_of("itemId");
        if (!it)
            return 404;
        if (it->name == "Proxied" && r.method == "GET")
            return 405; // a front end that passes only the POST form
        *body = it->folder ? "{\"MediaSources\":[]}"
                           : "{\"MediaSources\":[{\"Id\":\"" + it->id + "\",\"Protocol\":\"File\",\"Size\":" +
                                 std::to_string(it->size) + ",\"Container\":\"mkv\",\"RunTimeTicks\":72000000000," +
                                 "\"MediaStreams\":[{\"Type\":\"Subtitle\",\"Index\":2,\"Codec\":\"subrip\"," +
                                 "\"IsExternal\":true,\"IsTextSubtitleStream\":true}]}]}";
        return 200;
    }
    // Reached when the release serves the route but the model has no answer for it.
    return 404;
}

// The order decides which status a faulty request gets: route, parameters, server facts, then the
// token. Public info, Quick Connect and password sign-in come before the token check because their
// callers have none yet.
long ModelServer::answer(const SentRequest &r, std::string *body)
{
    std::map<std::string, std::string> pv;
    const Operation *op = cat_.serves(rel_, r.method, r.path, &pv);
    if (!op)
        return 404;
    // Other kinds of violation do not change the status here.
    for (const auto &v : rel_.check(r, *op, pv))
        if (v.kind == Violation::kMissing || v.kind == Violation::kBadValue)
            return 400; // the server's own parameter binding refuses it
    if (!facts_fault(rel_.version(), r).empty()) {
        // On 10.8, a user token listing Movies without userId gets 500, while Extras, a plain
        // Folder, gets 400.
        auto it = items_.find(query(r, "parentId"));
        return it != items_.end() && it->second.type == "CollectionFolder" ? 500 : 400;
    }
    if (r.path == "/System/Info/Public") {
        *body = "{\"Id\":\"" + id("server") + "\",\"ServerName\":\"Model\",\"Version\":\"" +
                rel_.version() + "\",\"ProductName\":\"Jellyfin Server\"}";
        return 200;
    }
    // Zero means the path is not one of its routes, so each route handled there must return a
    // nonzero status.
    if (long status = quick_connect(r, body))
        return status;
    if (r.path == "/Users/AuthenticateByName") {
        // yyjson passes null through these calls, so a malformed body or a missing field ends in
        // 401.
        yyjson_doc *d = yyjson_read(r.body.data(), r.body.size(), 0);
        yyjson_val *root = yyjson_doc_get_root(d);
        const char *u = yyjson_get_str(yyjson_obj_get(root, "Username"));
        const char *p = yyjson_get_str(yyjson_obj_get(root, "Pw"));
        bool ok = u && p && strcmp(u, kUser) == 0 && strcmp(p, kPassword) == 0;
        // The strings point into the document, so the comparison has to come first.
        yyjson_doc_free(d);
        if (!ok)
            return 401;
        *body = std::string("{\"AccessToken\":\"") + issue_token() + "\",\"User\":{\"Id\":\"" + kUserId + "\"}}";
        return 200;
    }
    // The API key survives revoke_tokens(); an issued token works only while it is in live_.
    if (op->secured) {
        std::string tok = token_of(r);
        if (tok != kApiKey && !live_.count(tok))
            return 401;
    }
    if (r.path == "/System/Info") {
        *body = "{\"Id\":\"" + id("server") + "\",\"Version\":\"" + rel_.version() + "\"}";
        return 200;
    }
    if (r.path == "/Users/Me") {
        // An API key has no user; a signed-in token is the one user's.
        if (token_of(r) == kApiKey)
            return 400;
        *body = std::string("{\"Name\":\"") + kUser + "\",\"Id\":\"" + kUserId + "\"}";
        return 200;
    }
    if (r.path == "/QuickConnect/Authorize") {
        // Approved as the token's user; an API key has none.
        if (token_of(r) == kApiKey)
            return 403;
        // By reference, so the approval lands in the stored request, where Connect reports it and
        // the sign-in route requires it.
        for (auto &q : qc_)
            if (q.code == query(r, "code")) {
                q.approved = true;
                *body = "true";
                return 200;
            }
        return 404;
    }
    if (r.path == "/Sessions/Logout") {
        // Only live_ forgets the token; issued_ still knows it as a user's. Logging out with the
        // API key removes nothing.
        live_.erase(token_of(r));
        return 204;
    }
    return answer_route(r, *op, pv, body);
}

std::string ModelServer::issue_token()
{
    char tok[33];
    // A counter as 32 hex digits, so each token differs from the ones before it. live_ decides
    // access, while issued_ only remembers whose kind of token it was.
    snprintf(tok, sizeof tok, "%032x", ++next_token_);
    live_.insert(tok);
    issued_.insert(tok);
    return tok;
}

// The anonymous Quick Connect routes; 0 for any other.
long ModelServer::quick_connect(const SentRequest &r, std::string *body)
{
    auto result = [](const QcRequest &q) {
        return std::string("{\"Authenticated\":") + (q.approved ? "true" : "false") + ",\"Secret\":\"" + q.secret +
               "\",\"Code\":\"" + q.code + "\",\"DeviceId\":" + json_text(q.device) +
               ",\"DeviceName\":\"d\",\"AppName\":\"a\",\"AppVersion\":\"1\",\"DateAdded\":\"2025-01-01T00:00:00Z\"}";
    };
    // Answers even when Quick Connect is off, whereas Initiate and Connect then give 401.
    if (r.path == "/QuickConnect/Enabled") {
        *body = qc_on_ ? "true" : "false";
        return 200;
    }
    if (r.path == "/QuickConnect/Initiate") {
        if (!qc_on_)
            return 401;
        QcRequest q;
        q.secret = id("secret " + std::to_string(qc_.size())) + id("more " + std::to_string(qc_.size()));
        char code[8];
        // The remainder is taken before the addition, keeping the code between 100000 and 999999:
        // an empty list gives 100000, one waiting request gives 107919.
        snprintf(code, sizeof code, "%06zu", 100000 + qc_.size() * 7919 % 900000);
        q.code = code;
        q.device = auth_part(r, "DeviceId");
        qc_.push_back(q);
        *body = result(q);
        return 200;
    }
    auto find = [this](const std::string &secret) {
        return std::find_if(qc_.begin(), qc_.end(), [&](const QcRequest &q) { return q.secret == secret; });
    };
    if (r.path == "/QuickConnect/Connect") {
        if (!qc_on_)
            return 401;
        auto it = find(query(r, "secret"));
        if (it == qc_.end())
            return 404;
        *body = result(*it);
        return 200;
    }
    if (r.path == "/Users/AuthenticateWithQuickConnect") {
        yyjson_doc *d = yyjson_read(r.body.data(), r.body.size(), 0);
        const char *s = yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(d), "Secret"));
        // Looked up before the document is freed, since s points into it.
        auto it = find(s ? s : "");
        yyjson_doc_free(d);
        // An unapproved request stays in the list and can still be approved and traded later.
        if (it == qc_.end() || !it->approved)
            return 400;
        // A secret buys one token; the iterator must not be used after this.
        qc_.erase(it);
        *body = std::string("{\"AccessToken\":\"") + issue_token() + "\",\"User\":{\"Id\":\"" + kUserId +
                "\",\"Name\":\"" + kUser + "\"},\"ServerId\":\"" + id("server") + "\"}";
        return 200;
    }
    return 0;
}

// The return value is 0 even for refusals; callers learn of a 404 or 401 through code and the
// callbacks.
int ModelServer::request(void *ctx, const korvane_http_request *rq, long *code, char **)
{
    auto *self = static_cast<ModelServer *>(ctx);
    SentRequest r = split_request(rq->method, rq->url, kBase);
    for (size_t i = 0; i < rq->header_count; i++)
        if (rq->headers[i])
            r.headers.emplace_back(rq->headers[i]);
    if (rq->body) {
        // A non-null pointer with length 0 still counts as a body, an empty one.
        r.has_body = true;
        r.body.assign(static_cast<const char *>(rq->body), rq->body_len);
    }
    std::string tok = token_of(r);
    // Checked against issued_, not live_, so a revoked token is still judged as a user's by
    // facts_fault, which runs before the token check.
    r.user_token = self->issued_.count(tok) > 0;
    std::string body;
    long status = self->answer(r, &body);
    // Logged before the callbacks run, refused requests included.
    self->log_.push_back({r, status});
    *code = status;
    if (rq->on_header)
        rq->on_header(rq->user, ":status", std::to_string(status).c_str());
    // The text is local to this call, so the receiver must copy what it wants to keep. An empty
    // body brings no call.
    if (rq->on_body && !body.empty())
        rq->on_body(rq->user, body.data(), body.size());
    return 0;
}

void ModelServer::release(void *, void *p) { free(p); }

} // namespace compat
