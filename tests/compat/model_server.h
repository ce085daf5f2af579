// SPDX-License-Identifier: MIT
// A server exactly as strict as one release's API description, behind a
// recording HTTP interface: it answers 404 for a route the release does not
// serve, 400 for a missing or ill-typed parameter, 401 without a live token,
// and otherwise serves a small synthetic library. What the facts say of a
// release beyond its description (10.8 listing by ParentId with a user token
// needs userId) it enforces too.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api_description.h"
#include "korvane-http.h"
#include "korvane-io.h"

namespace compat {

// The five descriptions, with the routes a release serves without
// declaring them.
class Catalogue {
public:
    explicit Catalogue(const std::string &dir);
    const std::vector<std::unique_ptr<Description>> &releases() const { return all_; }

    // The operation rel serves for method and path (declared, or a hidden
    // compatibility route as the last release that declared it did), with the
    // path values; nullptr when it serves none.
    const Operation *serves(const Description &rel, const std::string &method, const std::string &path,
                            std::map<std::string, std::string> *values, bool *hidden = nullptr) const;

private:
    std::vector<std::unique_ptr<Description>> all_;
};

// Faults the server facts give for a request beyond the release's
// description ("" when none).
std::string facts_fault(const std::string &version, const SentRequest &r);

struct Exchange {
    SentRequest req;
    long status = 0;
};

class ModelServer {
public:
    static constexpr const char *kBase = "http://media.test:8096";
    static constexpr const char *kUser = "alice";
    static constexpr const char *kPassword = "wonder-land";
    static constexpr const char *kApiKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    static constexpr const char *kUserId = "6a1ce0000000000000000000000000a1";

    ModelServer(const Catalogue &cat, const Description &rel);
    ModelServer(const ModelServer &) = delete;
    ModelServer &operator=(const ModelServer &) = delete;

    const korvane_io *io() const { return &io_; }
    const std::vector<Exchange> &log() const { return log_; }
    // Every token handed out stops working (a sign-in elsewhere, a restart).
    void revoke_tokens() { live_.clear(); }
    // Quick Connect switched on (the default) or off in the dashboard.
    void set_quick_connect(bool on) { qc_on_ = on; }

    // The synthetic library's ids.
    static std::string id(const std::string &name);
    static constexpr int kMoviesInView = 520; // two pages

private:
    struct Item {
        std::string id, name, type, parent;
        bool folder = false;
        long long size = 0;
    };
    void add(const std::string &parent, const std::string &name, const std::string &type, bool folder);
    long answer(const SentRequest &r, std::string *body);
    long answer_route(const SentRequest &r, const Operation &op,
                      const std::map<std::string, std::string> &pv, std::string *body);
    std::string items_page(const std::vector<const Item *> &v, size_t total) const;
    std::string query(const SentRequest &r, const char *name) const;

    static int request(void *ctx, const korvane_http_request *rq, long *code, char **err);
    static void release(void *, void *p);

    const Catalogue &cat_;
    const Description &rel_;
    std::map<std::string, Item> items_;
    std::vector<std::string> order_; // insertion order: name order within a parent
    std::set<std::string> live_, issued_;
    int next_token_ = 0;
    // Quick Connect requests waiting to be approved and traded.
    struct QcRequest {
        std::string secret, code, device;
        bool approved = false;
    };
    std::vector<QcRequest> qc_;
    bool qc_on_ = true;
    long quick_connect(const SentRequest &r, std::string *body);
    std::string issue_token();
    std::vector<Exchange> log_;
    korvane_http http_;
    korvane_io_http_ctx ctx_;
    korvane_io io_;
};

} // namespace compat
