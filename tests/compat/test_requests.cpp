// SPDX-License-Identifier: MIT
// Every request of every operation, of every session kind, checked against
// the published API description of each server release from 10.8 to 12.0.
//
// The operations run through the plug-in door against a server that is as
// strict as one release (model_server.h), and every request that went out is
// then checked against all five descriptions: the route exists (or is a
// hidden compatibility route), each query parameter is declared and its
// value fits, required ones are there, the body fits its schema, protected
// routes carry the header token. Two requests are known probes that a
// release refuses and the library answers with a fallback; they are excused
// only on that release, and only when the fallback follows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "lcjelly.h"
#include "model_server.h"

namespace {

using compat::Catalogue;
using compat::Description;
using compat::Exchange;
using compat::ModelServer;
using compat::SentRequest;
using compat::Violation;

const Catalogue &catalogue()
{
    static const Catalogue c(LCJELLY_TEST_DATA "/jellyfin-api");
    return c;
}

// A request the release refuses, sent on purpose: the library cannot know
// the release beforehand and falls back when refused.
struct Probe {
    const char *release; // version prefix
    const char *method, *route;
    bool user_session;
    Violation::Kind kind;
    long refusal;
    const char *fallback_method, *fallback_route;
};

constexpr Probe kProbes[] = {
    // 10.8 has no /UserViews; the user's views are at /Users/{userId}/Views.
    {"10.8.", "GET", "/UserViews", true, Violation::kNoRoute, 404, "GET", "/Users/{userId}/Views"},
    // An API key has no user id to give, and 10.8 requires one on the GET
    // form; the POST form takes none.
    {"10.8.", "GET", "/Items/{itemId}/PlaybackInfo", false, Violation::kMissing, 400, "POST",
     "/Items/{itemId}/PlaybackInfo"},
};

const Probe *probe_for(const Description &rel, const SentRequest &r, Violation::Kind kind)
{
    for (const auto &p : kProbes)
        if (rel.version().compare(0, strlen(p.release), p.release) == 0 && r.method == p.method &&
            compat::path_matches(p.route, r.path, nullptr) && r.user_token == p.user_session &&
            kind == p.kind)
            return &p;
    return nullptr;
}

// Routes the library sends only to the releases that serve them, having read
// the release first (the shelves moved in 10.9, and Quick Connect's Initiate
// became a POST): such a request is checked against the descriptions of
// those releases alone, and sending one to any other release is a fault of
// its own.
struct Chosen {
    const char *method, *route;
    bool on_108; // sent to 10.8 only, or to every release but 10.8
};

constexpr Chosen kChosen[] = {
    {"GET", "/Users/{userId}/Items/Resume", true},
    {"GET", "/Users/{userId}/Items/Latest", true},
    {"GET", "/UserItems/Resume", false},
    {"GET", "/Items/Latest", false},
    // Quick Connect's Initiate: GET on 10.8, POST from 10.9.
    {"GET", "/QuickConnect/Initiate", true},
    {"POST", "/QuickConnect/Initiate", false},
};

const Chosen *chosen_for(const SentRequest &r)
{
    for (const auto &c : kChosen)
        if (r.method == c.method && compat::path_matches(c.route, r.path, nullptr))
            return &c;
    return nullptr;
}

bool chosen_serves(const Chosen &c, const Description &rel)
{
    return (rel.version().compare(0, 5, "10.8.") == 0) == c.on_108;
}

// Every fault of r on rel: the route, the description's checks, the facts.
std::vector<Violation> faults(const Description &rel, const SentRequest &r)
{
    std::map<std::string, std::string> pv;
    const compat::Operation *op = catalogue().serves(rel, r.method, r.path, &pv);
    if (!op)
        return {{Violation::kNoRoute, "the release serves no such route"}};
    std::vector<Violation> v = rel.check(r, *op, pv);
    if (std::string f = compat::facts_fault(rel.version(), r); !f.empty())
        v.push_back({Violation::kFacts, f});
    return v;
}

std::string settings(bool api_key, bool with_id)
{
    std::string s = std::string("{\"FullUrl\":\"") + ModelServer::kBase + "\",\"DeviceId\":\"compat-dev\"";
    if (api_key)
        s += std::string(",\"APIKey\":\"") + ModelServer::kApiKey + "\"";
    else
        s += std::string(",\"UserName\":\"") + ModelServer::kUser + "\",\"Password\":\"" +
             ModelServer::kPassword + "\"";
    if (with_id)
        s += ",\"ID\":\"" + ModelServer::id("server") + "\"";
    return s + "}";
}

struct Step {
    std::string what;
    std::function<int(const korvane_io *, char *, int)> run;
    int want;
};

std::string entry(const std::string &name) { return "{\"id\":\"" + ModelServer::id(name) + "\"}"; }

// The operations of one session kind, in the order a host would use them.
std::vector<Step> steps(bool api_key, ModelServer &srv)
{
    const lcrch_handler *h = lcrch_get();
    auto list = [h, api_key](std::string folder) {
        return [h, api_key, folder](const korvane_io *io, char *out, int cap) {
            return h->list(io, settings(api_key, false).c_str(),
                           folder.empty() ? nullptr : ModelServer::id(folder).c_str(), out, cap);
        };
    };
    auto stream = [h, api_key](std::string e) {
        return [h, api_key, e](const korvane_io *io, char *out, int cap) {
            return h->stream_url(io, settings(api_key, false).c_str(), e.c_str(), out, cap);
        };
    };
    auto details = [api_key](std::string e) {
        return [api_key, e](const korvane_io *io, char *out, int cap) {
            return lcjelly_stream_details(io, settings(api_key, false).c_str(), e.c_str(), out, cap);
        };
    };
    std::vector<Step> v = {
        {"validate without ID",
         [h, api_key](const korvane_io *io, char *out, int cap) {
             return h->validate(io, settings(api_key, false).c_str(), out, cap);
         },
         0},
        {"validate with ID",
         [h, api_key](const korvane_io *io, char *out, int cap) {
             return h->validate(io, settings(api_key, true).c_str(), out, cap);
         },
         0},
        {"list the top level", list(""), 0},
        {"list a view (two pages)", list("Movies"), 0},
        {"list a folder", list("Extras"), 0},
        {"list an empty folder", list("Empty"), 0},
        {"list a file", list("Trailer"), LCRCH_E_NOTFOUND},
        {"list a missing folder", list("nothing here"), LCRCH_E_NOTFOUND},
        {"stream", stream(entry("Movie 007")), 0},
        {"stream with the POST fallback", stream(entry("Proxied")), 0},
        {"stream a folder", stream(entry("Extras")), LCRCH_E_NOTFOUND},
        {"stream a missing item", stream(entry("nothing here")), LCRCH_E_NOTFOUND},
        {"stream details", details(entry("Movie 007")), 0},
        {"stream details with the POST fallback", details(entry("Proxied")), 0},
    };
    // ---- search and shelves ----
    auto search = [api_key](std::string query) {
        return [api_key, query](const korvane_io *io, char *out, int cap) {
            return lcjelly_search(io, settings(api_key, false).c_str(), query.c_str(), out, cap);
        };
    };
    auto shelf = [api_key](const char *name) {
        return [api_key, name](const korvane_io *io, char *out, int cap) {
            return lcjelly_shelf(io, settings(api_key, false).c_str(), name, out, cap);
        };
    };
    v.push_back({"search a view for some kinds",
                 search(R"({"text":"movie 00","kinds":["Movie","Trailer"],"limit":5,"folder":")" +
                        ModelServer::id("Movies") + "\"}"),
                 0});
    v.push_back({"search everything", search(R"({"text":"t"})"), 0});
    for (const char *name : {"resume", "next_up", "latest"})
        v.push_back({std::string("shelf ") + name, shelf(name), api_key ? LCRCH_E_NOTSUPPORTED : 0});

    if (!api_key) {
        v.push_back({"revoke the cached token",
                     [&srv](const korvane_io *, char *, int) {
                         srv.revoke_tokens();
                         return 0;
                     },
                     0});
        v.push_back({"re-sign-in while listing", list("Extras"), 0});
        v.push_back({"revoke the cached token again",
                     [&srv](const korvane_io *, char *, int) {
                         srv.revoke_tokens();
                         return 0;
                     },
                     0});
        v.push_back({"re-sign-in while streaming", stream(entry("Movie 001")), 0});
    }
    return v;
}

// A user's token: signed in for once, used as a token session (APIKey with
// UserId) for what a signed-in session does, then revoked.
struct TokenLogin {
    std::string settings; // the token session's, once signed in
};

std::string member(const std::string &json, const char *key)
{
    std::string k = std::string("\"") + key + "\":\"";
    size_t at = json.find(k);
    if (at == std::string::npos)
        return "";
    at += k.size();
    return json.substr(at, json.find('"', at) - at);
}

std::vector<Step> token_steps(TokenLogin &login)
{
    const lcrch_handler *h = lcrch_get();
    auto with = [&login](std::function<int(const char *, const korvane_io *, char *, int)> f) {
        return [&login, f](const korvane_io *io, char *out, int cap) { return f(login.settings.c_str(), io, out, cap); };
    };
    auto list = [&](std::string folder) {
        return with([h, folder](const char *s, const korvane_io *io, char *out, int cap) {
            return h->list(io, s, folder.empty() ? nullptr : ModelServer::id(folder).c_str(), out, cap);
        });
    };
    auto stream = [&](std::string e) {
        return with([h, e](const char *s, const korvane_io *io, char *out, int cap) {
            return h->stream_url(io, s, e.c_str(), out, cap);
        });
    };
    return {
        {"sign in for a token",
         [&login](const korvane_io *io, char *out, int cap) {
             int rc = lcjelly_sign_in(io, settings(false, false).c_str(), out, cap);
             login.settings = std::string("{\"FullUrl\":\"") + ModelServer::kBase +
                              "\",\"DeviceId\":\"compat-login\",\"APIKey\":\"" + member(out, "token") +
                              "\",\"UserId\":\"" + member(out, "user_id") + "\"}";
             return rc;
         },
         0},
        {"validate the token", with([h](const char *s, const korvane_io *io, char *out, int cap) {
             return h->validate(io, s, out, cap);
         }),
         0},
        {"list the top level", list(""), 0},
        {"list a view (two pages)", list("Movies"), 0},
        {"list a folder", list("Extras"), 0},
        {"list a file", list("Trailer"), LCRCH_E_NOTFOUND},
        {"stream", stream(entry("Movie 007")), 0},
        {"stream with the POST fallback", stream(entry("Proxied")), 0},
        {"search", with([](const char *s, const korvane_io *io, char *out, int cap) {
             return lcjelly_search(io, s, R"({"text":"movie 01","kinds":["Movie"]})", out, cap);
         }),
         0},
        {"shelf next up", with([](const char *s, const korvane_io *io, char *out, int cap) {
             return lcjelly_shelf(io, s, "next_up", out, cap);
         }),
         0},
        {"sign out", with([](const char *s, const korvane_io *io, char *out, int cap) {
             return lcjelly_sign_out(io, s, out, cap);
         }),
         0},
        {"the revoked token is refused", list("Extras"), LCRCH_E_AUTH},
        {"sign-out refuses an API key",
         [](const korvane_io *io, char *out, int cap) {
             return lcjelly_sign_out(io, settings(true, false).c_str(), out, cap);
         },
         LCRCH_E_CONFIG},
    };
}

// Quick Connect: a request started with no credentials, polled, approved by
// a signed-in user (by password, then by a Quick Connect token), traded for
// a token that then lists like any user's; the refusals.
struct QcState {
    std::string code, secret, settings; // settings: the token session, once traded
};

std::string qc_settings()
{
    return std::string("{\"FullUrl\":\"") + ModelServer::kBase + "\",\"DeviceId\":\"compat-qc\"}";
}

std::vector<Step> qc_steps(QcState &qc, ModelServer &srv)
{
    auto start = [&qc](const korvane_io *io, char *out, int cap) {
        int rc = lcjelly_quick_connect_start(io, qc_settings().c_str(), out, cap);
        if (rc == 0) {
            qc.code = member(out, "code");
            qc.secret = member(out, "secret");
        }
        return rc;
    };
    auto poll = [&qc](const korvane_io *io, char *out, int cap) {
        int rc = lcjelly_quick_connect_poll(io, qc_settings().c_str(), qc.secret.c_str(), out, cap);
        if (rc == 0 && strstr(out, "\"authenticated\":true"))
            qc.settings = std::string("{\"FullUrl\":\"") + ModelServer::kBase +
                          "\",\"DeviceId\":\"compat-qc\",\"APIKey\":\"" + member(out, "token") +
                          "\",\"UserId\":\"" + member(out, "user_id") + "\"}";
        return rc;
    };
    auto approve = [&qc](std::function<std::string()> settings, std::string code = "") {
        return [&qc, settings, code](const korvane_io *io, char *out, int cap) {
            return lcjelly_quick_connect_approve(io, settings().c_str(),
                                                 (code.empty() ? qc.code : code).c_str(), out, cap);
        };
    };
    auto by_password = [] { return settings(false, false); };
    auto by_token = [&qc] { return qc.settings; };
    const lcrch_handler *h = lcrch_get();
    return {
        {"start", start, 0},
        {"poll before the approval", poll, 0},
        {"approve by name and password", approve(by_password), 0},
        {"poll after the approval", poll, 0},
        {"list with the Quick Connect token",
         [h, &qc](const korvane_io *io, char *out, int cap) { return h->list(io, qc.settings.c_str(), nullptr, out, cap); },
         0},
        {"poll the request traded", poll, LCRCH_E_NOTFOUND},
        {"start another", start, 0},
        {"approve with the Quick Connect token", approve(by_token), 0},
        {"approve an unknown code", approve(by_token, "999999"), LCRCH_E_NOTFOUND},
        {"approve with an API key", approve([] { return settings(true, false); }), LCRCH_E_CONFIG},
        {"turn Quick Connect off",
         [&srv](const korvane_io *, char *, int) {
             srv.set_quick_connect(false);
             return 0;
         },
         0},
        {"start while off", start, LCRCH_E_NOTSUPPORTED},
        {"approve while off", approve(by_password), LCRCH_E_NOTSUPPORTED},
    };
}

class EveryRelease : public ::testing::TestWithParam<size_t> {
protected:
    const Description &rel() const { return *catalogue().releases()[GetParam()]; }

    void SetUp() override
    {
        for (const auto &d : catalogue().releases())
            ASSERT_TRUE(d->error().empty()) << d->error();
        lcjelly_forget_tokens();
    }
    void TearDown() override { lcjelly_forget_tokens(); }

    void drive(ModelServer &srv)
    {
        std::vector<char> out(1 << 20);
        for (bool api_key : {false, true})
            for (const Step &s : steps(api_key, srv)) {
                SCOPED_TRACE(std::string(api_key ? "API key: " : "sign-in: ") + s.what);
                int rc = s.run(srv.io(), out.data(), static_cast<int>(out.size()));
                EXPECT_EQ(rc, s.want) << lcjelly_last_error();
            }
        TokenLogin login;
        for (const Step &s : token_steps(login)) {
            SCOPED_TRACE("user's token: " + s.what);
            int rc = s.run(srv.io(), out.data(), static_cast<int>(out.size()));
            EXPECT_EQ(rc, s.want) << lcjelly_last_error();
        }
        QcState qc;
        for (const Step &s : qc_steps(qc, srv)) {
            SCOPED_TRACE("Quick Connect: " + s.what);
            int rc = s.run(srv.io(), out.data(), static_cast<int>(out.size()));
            EXPECT_EQ(rc, s.want) << lcjelly_last_error();
        }
    }

    // A probe excused on rel must be refused as the facts say and be
    // followed at once by its fallback, which succeeds.
    void expect_fallback(const std::vector<Exchange> &log, size_t i, const Probe &p)
    {
        EXPECT_EQ(log[i].status, p.refusal) << log[i].req.line();
        ASSERT_LT(i + 1, log.size()) << log[i].req.line() << " is not followed by its fallback";
        const SentRequest &next = log[i + 1].req;
        EXPECT_TRUE(next.method == p.fallback_method && compat::path_matches(p.fallback_route, next.path, nullptr))
            << log[i].req.line() << " is followed by " << next.line() << ", not by " << p.fallback_method << " "
            << p.fallback_route;
        EXPECT_EQ(log[i + 1].status / 100, 2) << next.line();
    }
};

TEST_P(EveryRelease, EveryRequestFitsEveryDescription)
{
    ModelServer srv(catalogue(), rel());
    drive(srv);
    const auto &log = srv.log();
    ASSERT_FALSE(log.empty());
    for (size_t i = 0; i < log.size(); i++) {
        const SentRequest &r = log[i].req;
        const Chosen *chosen = chosen_for(r);
        if (chosen && !chosen_serves(*chosen, rel()))
            ADD_FAILURE() << "on " << rel().version() << ": " << r.line() << " is another release's route";
        for (const auto &q : catalogue().releases()) {
            if (chosen && !chosen_serves(*chosen, *q))
                continue;
            for (const Violation &v : faults(*q, r)) {
                const Probe *p = probe_for(*q, r, v.kind);
                if (!p) {
                    ADD_FAILURE() << "on " << q->version() << ": " << r.line() << ": " << v.what;
                } else if (q.get() == &rel()) {
                    expect_fallback(log, i, *p);
                }
            }
        }
    }
}

// The drive reaches what it claims: both PlaybackInfo forms, both lookup
// forms, paging past the first page with a larger one, and a re-sign-in
// after a refusal.
TEST_P(EveryRelease, TheDriveCoversEveryRequestKind)
{
    ModelServer srv(catalogue(), rel());
    drive(srv);
    auto count = [&](const std::string &method, const std::string &route, bool user, const char *query) {
        int n = 0;
        for (const auto &e : srv.log())
            if (e.req.method == method && compat::path_matches(route, e.req.path, nullptr) &&
                e.req.user_token == user && (!query || e.req.line().find(query) != std::string::npos))
                n++;
        return n;
    };
    for (bool user : {true, false}) {
        SCOPED_TRACE(user ? "sign-in" : "API key");
        EXPECT_GE(count("GET", "/Items/{itemId}/PlaybackInfo", user, nullptr), 1);
        EXPECT_GE(count("POST", "/Items/{itemId}/PlaybackInfo", user, nullptr), 1);
        EXPECT_GE(count("GET", "/Items", user, "StartIndex=500&Limit=5000"), 1);
    }
    EXPECT_GE(count("GET", "/Users/{userId}/Items/{itemId}", true, nullptr), 1);
    for (bool user : {true, false})
        EXPECT_GE(count("GET", "/Items", user, "IncludeItemTypes=Movie,Trailer&ParentId="), 1);
    bool v108 = rel().version().compare(0, 5, "10.8.") == 0;
    EXPECT_EQ(count("GET", v108 ? "/Users/{userId}/Items/Resume" : "/UserItems/Resume", true, nullptr), 1);
    EXPECT_EQ(count("GET", v108 ? "/Users/{userId}/Items/Latest" : "/Items/Latest", true, nullptr), 1);
    EXPECT_EQ(count("GET", "/Shows/NextUp", true, nullptr), 2); // signed in, and the token session
    EXPECT_GE(count("GET", "/Items", false, "Ids="), 1);
    EXPECT_GE(count("GET", "/System/Info", false, nullptr), 2);
    // The user's token: its user checked, then revoked with it.
    EXPECT_GE(count("GET", "/Users/Me", true, nullptr), 2);
    EXPECT_EQ(count("POST", "/Sessions/Logout", true, nullptr), 1);
    for (const auto &e : srv.log()) {
        if (e.req.path == "/Users/Me" || e.req.path == "/Sessions/Logout") {
            EXPECT_EQ(e.status / 100, 2) << e.req.line();
        }
    }
    // Quick Connect: started twice in the release's one form, polled, traded
    // once, approved twice, every step answered as the release would.
    const bool get_form = rel().version().compare(0, 5, "10.8.") == 0;
    EXPECT_EQ(count(get_form ? "GET" : "POST", "/QuickConnect/Initiate", false, nullptr), 2);
    EXPECT_EQ(count(get_form ? "POST" : "GET", "/QuickConnect/Initiate", false, nullptr), 0);
    EXPECT_GE(count("GET", "/QuickConnect/Connect", false, nullptr), 3);
    EXPECT_EQ(count("POST", "/Users/AuthenticateWithQuickConnect", false, nullptr), 1);
    EXPECT_EQ(count("POST", "/QuickConnect/Authorize", true, "code="), 3);
    EXPECT_GE(count("GET", "/QuickConnect/Enabled", false, nullptr), 4);
    int resigned = 0;
    const auto &log = srv.log();
    for (size_t i = 0; i + 1 < log.size(); i++)
        if (log[i].status == 401 && log[i + 1].req.path == "/Users/AuthenticateByName")
            resigned++;
    EXPECT_EQ(resigned, 2);
}

std::string release_name(const ::testing::TestParamInfo<size_t> &info)
{
    std::string n = "v" + catalogue().releases()[info.param]->version();
    for (auto &c : n)
        if (c == '.')
            c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Releases, EveryRelease, ::testing::Range<size_t>(0, 5), release_name);

// The checker itself: each row is a request with one known fault (or none).
TEST(RequestCheck, FindsEachKindOfFault)
{
    const auto &all = catalogue().releases();
    const Description &v108 = *all[0], &v1010 = *all[2];
    const std::string id = ModelServer::id("x");
    struct Row {
        const Description *rel;
        std::string method, url, body;
        bool user;
        int want; // -1: no fault
    } const rows[] = {
        {&v1010, "GET", "/Items?ParentId=" + id + "&Fields=ParentId%2CProductionYear%2CSize%2CContainer", "",
         true, -1},
        {&v1010, "GET", "/Items?parentid=" + id + "&SORTBY=SortName", "", true, -1},
        {&v1010, "GET", "/Items?ParentId=" + id + "&Fields=Bogus", "", true, Violation::kBadValue},
        {&v1010, "GET", "/Items?ParentId=" + id + "&SortBy=Bogus", "", true, Violation::kBadValue},
        {&v1010, "GET", "/Items?ParentId=" + id + "&SortOrder=Up", "", true, Violation::kBadValue},
        {&v1010, "GET", "/Items?ParentId=not-an-id", "", true, Violation::kBadValue},
        {&v1010, "GET", "/Items?ParentId=" + id + "&Limit=many", "", true, Violation::kBadValue},
        {&v1010, "GET", "/Items?ParentId=" + id + "&Colour=red", "", true, Violation::kUndeclared},
        {&v1010, "GET", "/Items/" + id + "/Stuff", "", true, Violation::kNoRoute},
        {&v1010, "GET", "/Users/" + id + "/Views", "", true, -1}, // hidden, still served
        {&v108, "GET", "/UserViews", "", true, Violation::kNoRoute},
        {&v108, "GET", "/Items/" + id + "/PlaybackInfo", "", true, Violation::kMissing},
        {&v108, "GET", "/Items/" + id + "/PlaybackInfo?UserId=" + id, "", true, -1},
        {&v108, "GET", "/Items?ParentId=" + id, "", true, Violation::kFacts},
        {&v108, "GET", "/Items?ParentId=" + id, "", false, -1},
        {&v1010, "GET", "/UserViews", "", false, Violation::kFacts},
        {&v1010, "POST", "/Items/" + id + "/PlaybackInfo", "{}", true, -1},
        {&v1010, "POST", "/Items/" + id + "/PlaybackInfo", "{\"UserId\":5}", true, Violation::kBadBody},
        {&v1010, "POST", "/Users/AuthenticateByName", "{\"Username\":\"a\",\"Pw\":\"b\"}", false, -1},
        {&v1010, "POST", "/Users/AuthenticateByName", "{\"User\":\"a\"}", false, Violation::kBadBody},
        {&v1010, "POST", "/Users/AuthenticateByName", "", false, Violation::kBadBody},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rel->version() + " " + row.method + " " + row.url);
        SentRequest r = compat::split_request(row.method, ModelServer::kBase + row.url, ModelServer::kBase);
        r.user_token = row.user;
        r.headers = {"Authorization: MediaBrowser Client=\"c\", Device=\"d\", DeviceId=\"i\", Version=\"1\", "
                     "Token=\"t\""};
        if (row.method == "POST") {
            r.headers.push_back("Content-Type: application/json");
            r.has_body = !row.body.empty();
            r.body = row.body;
        }
        std::vector<Violation> v = faults(*row.rel, r);
        if (row.want < 0) {
            for (const auto &f : v)
                ADD_FAILURE() << f.what;
        } else {
            ASSERT_EQ(v.size(), 1u) << (v.empty() ? "no fault found" : v[0].what + " and more");
            EXPECT_EQ(v[0].kind, row.want) << v[0].what;
        }
    }
    // A protected route without the header's token.
    SentRequest bare = compat::split_request("GET", std::string(ModelServer::kBase) + "/System/Info?api_key=k",
                                             ModelServer::kBase);
    std::vector<Violation> v = faults(v1010, bare);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].kind, Violation::kUndeclared);
    EXPECT_EQ(v[1].kind, Violation::kAuth);
}

} // namespace
