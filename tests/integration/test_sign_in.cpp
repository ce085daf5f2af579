// SPDX-License-Identifier: MIT
// A user's token over real HTTP: the library on the libcurl transport
// against the stand-in as each release behaves. Sign in once, use the token
// as a token session (views, a folder, a stream, validation), see the server
// end it where a real one does (a sign-in from the same device id, a
// sign-out, the dashboard), and never where it does not (another device id).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane-http-curl.h"
#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "lcrch.h"
#include "standin.h"
#include "yyjson.h"

namespace {

struct doc {
    yyjson_doc *d;
    explicit doc(const std::string &s) : d(yyjson_read(s.data(), s.size(), 0)) {}
    ~doc() { yyjson_doc_free(d); }
    doc(const doc &) = delete;
    doc &operator=(const doc &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(d); }
    std::string str(const char *key) const
    {
        const char *s = yyjson_get_str(yyjson_obj_get(root(), key));
        return s ? s : "";
    }
};

class SignIn : public ::testing::TestWithParam<const char *> {
protected:
    test::standin srv{{"--profile", GetParam()}};
    const korvane_http *h = nullptr;
    korvane_io io{};
    korvane_io_http_ctx ctx{};

    void SetUp() override
    {
        ASSERT_TRUE(srv.up());
        korvane_http_curl_options o{};
        o.struct_size = sizeof o;
        o.max_redirects = -1;
        char *err = nullptr;
        h = korvane_http_curl_new(&o, &err);
        free(err);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(korvane_io_over_http_init(&io, &ctx, h, nullptr), 0);
    }
    void TearDown() override { korvane_http_curl_free(h); }

    std::string login(const std::string &device) const
    {
        return "{\"FullUrl\":\"" + srv.base() + "\",\"UserName\":\"alice\",\"Password\":\"wonderland\","
               "\"DeviceId\":\"" + device + "\"}";
    }
    // Signs in from device: the token session's settings, or "" on failure.
    std::string sign_in(const std::string &device)
    {
        char out[4096];
        int rc = lcjelly_sign_in(&io, login(device).c_str(), out, sizeof out);
        EXPECT_EQ(rc, 0) << lcjelly_last_error();
        if (rc != 0)
            return "";
        doc a(out);
        EXPECT_EQ(a.str("user_name"), "alice");
        EXPECT_EQ(a.str("server_name"), "Stand-in Media");
        return "{\"FullUrl\":\"" + srv.base() + "\",\"APIKey\":\"" + a.str("token") + "\",\"UserId\":\"" +
               a.str("user_id") + "\",\"DeviceId\":\"" + device + "\"}";
    }
    int list(const std::string &settings, const char *folder, std::string *json = nullptr)
    {
        std::vector<char> out(1 << 20);
        int rc = lcrch_get()->list(&io, settings.c_str(), folder, out.data(), static_cast<int>(out.size()));
        if (json)
            *json = out.data();
        return rc;
    }
    // Ends every token, as the server's dashboard would.
    void transport_revoke_all()
    {
        char *body = nullptr, *err = nullptr;
        long code = 0;
        ASSERT_EQ(io.http_get(io.ctx, (srv.base() + "/_test/revoke").c_str(), &body, &code, &err), 0);
        EXPECT_EQ(code, 200);
        io.free_buf(io.ctx, body);
        free(err);
    }
    // How often the stand-in answered on the route of that name.
    long route_count(const char *name)
    {
        char *body = nullptr, *err = nullptr;
        long code = 0;
        long n = -1;
        if (io.http_get(io.ctx, (srv.base() + "/_test/stats").c_str(), &body, &code, &err) == 0 && body) {
            doc d(body);
            yyjson_val *v = yyjson_obj_get(yyjson_obj_get(d.root(), "routes"), name);
            n = v ? static_cast<long>(yyjson_get_sint(v)) : 0;
        }
        io.free_buf(io.ctx, body);
        free(err);
        return n;
    }
    // The "id" of the listing's first entry named name.
    static std::string id_of(const std::string &listing, const std::string &name)
    {
        doc d(listing);
        yyjson_val *e;
        yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_obj_get(d.root(), "items"));
        while ((e = yyjson_arr_iter_next(&it)))
            if (name == yyjson_get_str(yyjson_obj_get(e, "name")))
                return yyjson_get_str(yyjson_obj_get(e, "id"));
        return "";
    }
};

TEST_P(SignIn, TokenLivesUntilTheServerEndsIt)
{
    const std::string one = sign_in("login-one");
    ASSERT_FALSE(one.empty());
    std::string views, movies;
    ASSERT_EQ(list(one, nullptr, &views), 0) << lcjelly_last_error();
    const std::string movies_id = id_of(views, "Movies");
    ASSERT_FALSE(movies_id.empty()) << views;
    ASSERT_EQ(list(one, movies_id.c_str(), &movies), 0) << lcjelly_last_error();
    const std::string film = id_of(movies, "Feature 00");
    ASSERT_FALSE(film.empty()) << movies;
    char out[8192];
    const std::string entry = "\"" + film + "\"";
    EXPECT_EQ(lcrch_get()->stream_url(&io, one.c_str(), entry.c_str(), out, sizeof out), 0)
        << lcjelly_last_error();
    EXPECT_EQ(lcrch_get()->validate(&io, one.c_str(), out, sizeof out), 0) << lcjelly_last_error();

    // A second login from a device of its own leaves the first alone ...
    const std::string two = sign_in("login-two");
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(list(one, nullptr), 0) << lcjelly_last_error();
    // ... one from the same device id ends it.
    const std::string three = sign_in("login-one");
    EXPECT_EQ(list(one, nullptr), LCRCH_E_AUTH);
    EXPECT_EQ(list(three, nullptr), 0) << lcjelly_last_error();

    // Sign-out revokes that token and no other.
    EXPECT_EQ(lcjelly_sign_out(&io, three.c_str(), out, sizeof out), 0) << lcjelly_last_error();
    EXPECT_STREQ(out, "{}");
    EXPECT_EQ(list(three, nullptr), LCRCH_E_AUTH);
    EXPECT_EQ(lcjelly_sign_out(&io, three.c_str(), out, sizeof out), LCRCH_E_AUTH);
    EXPECT_EQ(list(two, nullptr), 0) << lcjelly_last_error();
    // A token session of another user's id is refused before the revocation.
    std::string other = two;
    const std::string uid = doc(two).str("UserId");
    other.replace(other.find(uid), uid.size(), "12345");
    EXPECT_EQ(lcjelly_sign_out(&io, other.c_str(), out, sizeof out), LCRCH_E_AUTH) << out;
    EXPECT_EQ(list(two, nullptr), 0) << lcjelly_last_error();

    // Whose token it is was asked at /Users/Me, or where the release has
    // none, at /Users/{id}.
    const bool emby = std::string(GetParam()) == "emby";
    EXPECT_GT(route_count(emby ? "user" : "me"), 0);
    EXPECT_EQ(route_count(emby ? "me" : "user"), 0);
    EXPECT_EQ(route_count("logout"), 1); // the refused ones never got there

    // And the dashboard ends them all.
    transport_revoke_all();
    EXPECT_EQ(list(two, nullptr), LCRCH_E_AUTH);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SignIn,
                         ::testing::Values("default", "10.8", "10.10", "10.11", "12.0", "emby"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = i.param;
                             for (char &c : n)
                                 if (c == '.')
                                     c = '_';
                             return "r" + n;
                         });

} // namespace
