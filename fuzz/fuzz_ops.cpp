// SPDX-License-Identifier: MIT
// Fuzz target: the whole validate, list, stream and stream details
// operations through both doors, and search and shelves, against a
// transport that hands out the fuzzed server answers in the order the
// operation asks for them.
//
// Input: a first line naming the operation (v, l, s, d for the details, i
// sign-in, o sign-out, q a search with the query JSON as its argument, r a
// shelf with its name, k Quick Connect's start, p its poll with the secret
// as its argument, c its approval with the code, or a for the first three
// in a row, sharing the token cache), the door (h handler with an HTTP-backed table, b handler with a
// bare table, f flat), the output buffer (0 none, 1 tiny, 2 small, else
// large), then the folder id or entry JSON; a second
// line with the settings JSON; then one section per answer, each starting
// with "===" and a status (a "!" instead makes the request fail below HTTP
// with the rest as error text), the body on the lines after it.
//
// Every answer must be one JSON document of the right kind that says what
// the server's answers said (a listing is the pages served, as the page
// reader reads them; a validation names the address and the server's own
// information), the buffer contract must hold, and no error text may carry a
// secret of the settings or any token the operation held (a refused one too,
// and the one an earlier operation of the sequence left in the cache, which
// a bare table never shows in a request), in any form a server can echo it
// in.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "korvane-http.h"
#include "lcjelly.h"
#include "lcjelly_doors.h"

namespace {

struct answer {
    long status = 200;
    bool fail = false;
    std::string body; // or the error text of a failure
};

struct served {
    std::string url;
    const answer *a;
};

struct script {
    std::vector<answer> answers;
    size_t next = 0;
    // Every token the running operation held: those its sign-ins accepted,
    // those its requests carried, and the one the cache held when it began.
    std::vector<std::string> tokens;
    // The token of the last sign-in the library accepted: what the cache
    // holds for the next operation.
    std::string cached;
    // The answers handed to the running operation, with their requests.
    std::vector<served> log;
};

script g_s;

const answer *next_answer(const char *url)
{
    if (g_s.next == g_s.answers.size())
        return nullptr;
    const answer *a = &g_s.answers[g_s.next++];
    g_s.log.push_back({url, a});
    return a;
}

// Notes the token a sign-in answer gives (by name and password, or for a
// Quick Connect secret) and the secret a Quick Connect request is started
// with, the way the library reads them. Any other request refused with 401
// or 403 may have carried the cached token, which the library then drops
// from the cache (and signs in again): from then on it is no longer the
// cached one. A Quick Connect token is never cached.
void note_sign_in(const char *url, const answer &a)
{
    bool sign_in = strstr(url, "/Users/AuthenticateByName") != nullptr;
    bool quick = strstr(url, "/Users/AuthenticateWithQuickConnect") != nullptr;
    if (!sign_in && !a.fail && (a.status == 401 || a.status == 403))
        g_s.cached.clear();
    if (a.fail || a.status < 200 || a.status > 299)
        return;
    char msg[256];
    if (sign_in || quick) {
        lcjelly_auth got{};
        if (lcjelly_parse_sign_in("sign-in", a.body.data(), a.body.size(), &got, msg, sizeof msg) == 0) {
            g_s.tokens.emplace_back(got.token);
            if (sign_in)
                g_s.cached = got.token;
        }
        lcjelly_auth_free(&got);
    } else if (strstr(url, "/QuickConnect/Initiate")) {
        char *secret = nullptr, *code = nullptr;
        if (lcjelly_parse_qc_initiate(a.body.data(), a.body.size(), &secret, &code, msg, sizeof msg) == 0)
            g_s.tokens.emplace_back(secret);
        free(secret);
        free(code);
    }
}

// The token parameter of an Authorization line: the one that follows the
// closing quote of the parameter before it (a DeviceId may itself read
// "...Token=").
void note_token(const korvane_http_request *rq)
{
    for (size_t i = 0; i < rq->header_count; i++) {
        std::string_view h = rq->headers[i] ? rq->headers[i] : "";
        size_t at = h.rfind("\", Token=\"");
        if (at == std::string_view::npos || h.substr(0, 15) != "Authorization: ")
            continue;
        std::string_view t = h.substr(at + 9);
        g_s.tokens.emplace_back(t.substr(0, t.find('"')));
    }
}

int h_request(void *, const korvane_http_request *rq, long *code, char **err)
{
    note_token(rq);
    const answer *a = next_answer(rq->url);
    if (!a) {
        *err = strdup("script: no answer left");
        return -1;
    }
    note_sign_in(rq->url, *a);
    if (a->fail) {
        *err = strdup(a->body.c_str());
        return -1;
    }
    std::string st = std::to_string(a->status);
    if (rq->on_header && (rq->on_header(rq->user, ":status", st.c_str()) ||
                          rq->on_header(rq->user, "Content-Type", "application/json")))
        ; // asked to stop: no body either
    else if (rq->on_body) {
        size_t half = a->body.size() / 2;
        if (rq->on_body(rq->user, a->body.data(), half) == 0)
            (void)rq->on_body(rq->user, a->body.data() + half, a->body.size() - half);
    }
    *code = a->status;
    return 0;
}

void h_free(void *, void *p) { free(p); }

int bare_answer(const char *url, char **out_body, long *code, char **out_err)
{
    const answer *a = next_answer(url);
    if (!a) {
        *out_err = strdup("script: no answer left");
        return -1;
    }
    note_sign_in(url, *a);
    if (a->fail) {
        *out_err = strdup(a->body.c_str());
        return -1;
    }
    *out_body = strdup(a->body.c_str());
    *code = a->status;
    return 0;
}

int b_get(void *, const char *url, char **out_body, long *code, char **out_err)
{
    return bare_answer(url, out_body, code, out_err);
}

int b_post(void *, const char *url, const char *, const char *, char **out_body, long *code,
           char **out_err)
{
    return bare_answer(url, out_body, code, out_err);
}

const korvane_http g_http = {sizeof(korvane_http), KORVANE_HTTP_ABI, nullptr, h_request, h_free};
const korvane_io_http_ctx g_ctx = {KORVANE_IO_HTTP_MAGIC, sizeof(korvane_io_http_ctx), &g_http, nullptr};
const korvane_io g_io = {const_cast<korvane_io_http_ctx *>(&g_ctx), nullptr, nullptr, nullptr};
const korvane_io g_bare = {nullptr, b_get, b_post, h_free};

answer parse_section(std::string_view s)
{
    answer a;
    size_t i = 0;
    if (i < s.size() && (s[i] >= '0' && s[i] <= '9')) {
        long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000)
            v = v * 10 + (s[i++] - '0');
        a.status = v;
    }
    if (i < s.size() && s[i] == '!') {
        a.fail = true;
        a.body = std::string(s.substr(i + 1));
        return a;
    }
    size_t nl = s.find('\n', i);
    a.body = nl == std::string_view::npos ? std::string() : std::string(s.substr(nl + 1));
    return a;
}

struct secrets {
    std::string password, apikey, device;
    std::string base, id; // the normalised address and the settings' ID
    bool parsed = false;
};

// The settings' secrets as the operation reads them: Quick Connect's start
// and poll take settings without credentials.
secrets read_secrets(const std::string &settings, char op)
{
    secrets k;
    lcjelly_cfg c{};
    char msg[768];
    if (lcjelly_cfg_parse(settings.c_str(), op == 'k' || op == 'p' ? 0 : 1, &c, msg, sizeof msg) == 0) {
        k.parsed = true;
        k.password = c.password;
        k.apikey = c.apikey ? c.apikey : "";
        k.device = c.device;
        k.base = c.base;
        k.id = c.id ? c.id : "";
    }
    lcjelly_cfg_free(&c);
    return k;
}

bool ok_answer(const answer &a) { return !a.fail && a.status >= 200 && a.status <= 299; }

bool is_page(const std::string &url)
{
    return url.find("/Items?ParentId=") != std::string::npos && url.find("StartIndex=") != std::string::npos;
}

bool is_views(const std::string &url)
{
    size_t q = url.find('?');
    std::string path = url.substr(0, q);
    auto ends = [&](const char *tail) {
        size_t n = strlen(tail);
        return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
    };
    return ends("/UserViews") || ends("/Views") || ends("/Library/MediaFolders");
}

// The listing the served answers make: every page answered 2xx, or for the
// top level the last views answer, as the page reader reads them.
std::string listing_served(bool top)
{
    lcjelly_items acc{};
    lcjelly_items_guard g{&acc};
    const answer *views = nullptr;
    for (const served &sv : g_s.log) {
        if (!ok_answer(*sv.a))
            continue;
        if (top && is_views(sv.url))
            views = sv.a;
        if (top || !is_page(sv.url))
            continue;
        char msg[256];
        FUZZ_CHECK(lcjelly_parse_items_page(sv.a->body.data(), sv.a->body.size(), &acc, nullptr,
                                            nullptr, msg, sizeof msg) == 0);
    }
    if (top) {
        FUZZ_CHECK(views);
        char msg[256];
        FUZZ_CHECK(lcjelly_parse_items_page(views->body.data(), views->body.size(), &acc, nullptr,
                                            nullptr, msg, sizeof msg) == 0);
    }
    lcjelly_buf b{};
    lcjelly_buf_guard bg{&b};
    FUZZ_CHECK(lcjelly_items_json(&b, &acc) == 0);
    return std::string(b.p, b.n);
}

// The validation the served server information makes.
void check_validation(yyjson_val *root, const secrets &k)
{
    const answer *pub = nullptr;
    for (const served &sv : g_s.log)
        if (ok_answer(*sv.a) && sv.url == k.base + "/System/Info/Public")
            pub = sv.a;
    FUZZ_CHECK(pub);
    lcjelly_info info{};
    char msg[256];
    FUZZ_CHECK(lcjelly_parse_info(pub->body.data(), pub->body.size(), &info, msg, sizeof msg) == 0);
    FUZZ_CHECK(fuzz::str_member(root, "FullUrl") == k.base);
    FUZZ_CHECK(fuzz::str_member(root, "ServerVersion") == info.version);
    yyjson_val *id = yyjson_obj_get(root, "ID");
    FUZZ_CHECK(k.id.empty() ? fuzz::str_member(root, "ID") == info.id : !id);
    yyjson_val *name = yyjson_obj_get(root, "ServerName");
    FUZZ_CHECK(info.name ? fuzz::str_member(root, "ServerName") == info.name : !name);
    lcjelly_info_free(&info);
}

void check_error_text(std::string_view text, const secrets &k)
{
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(!fuzz::leaks_any_form(text, k.password.c_str()));
    FUZZ_CHECK(!fuzz::leaks_any_form(text, k.apikey.c_str()));
    FUZZ_CHECK(!fuzz::leaks_any_form(text, k.device.c_str()));
    for (const std::string &t : g_s.tokens)
        FUZZ_CHECK(!fuzz::leaks_any_form(text, t.c_str()));
}

// The success answer of each operation has its own shape, and says what
// the answers served to it said.
void check_success(char op, std::string_view json, const secrets &k, const char *arg)
{
    FUZZ_CHECK(fuzz::one_document(json));
    fuzz::json d(json);
    yyjson_val *root = d.root();
    FUZZ_CHECK(yyjson_is_obj(root));
    FUZZ_CHECK(!yyjson_obj_get(root, "error"));
    switch (op) {
    case 'v':
        FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(root, "FullUrl")));
        FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(root, "ServerVersion")));
        check_validation(root, k);
        break;
    case 'l':
    case 'q':
    case 'r':
        FUZZ_CHECK(yyjson_obj_size(root) == 1 && yyjson_is_arr(yyjson_obj_get(root, "items")));
        if (op == 'l')
            FUZZ_CHECK(json == listing_served(!*arg));
        break;
    case 'c':
        FUZZ_CHECK(yyjson_obj_size(root) == 0);
        break;
    case 'k': {
        FUZZ_CHECK(yyjson_obj_size(root) == 3);
        FUZZ_CHECK(!g_s.tokens.empty() && fuzz::str_member(root, "secret") == g_s.tokens.back());
        std::string code = fuzz::str_member(root, "code");
        FUZZ_CHECK(!code.empty() && code.size() <= 32);
        yyjson_val *pace = yyjson_obj_get(root, "poll_seconds");
        FUZZ_CHECK(yyjson_is_int(pace) && yyjson_get_sint(pace) == 5);
        break;
    }
    case 'p': {
        yyjson_val *done = yyjson_obj_get(root, "authenticated");
        FUZZ_CHECK(yyjson_is_bool(done));
        if (!yyjson_get_bool(done)) {
            FUZZ_CHECK(yyjson_obj_size(root) == 1);
            break;
        }
        FUZZ_CHECK(yyjson_obj_size(root) == 7);
        FUZZ_CHECK(!g_s.tokens.empty() && fuzz::str_member(root, "token") == g_s.tokens.back());
        FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(root, "user_id")));
        break;
    }
    case 'i':
        FUZZ_CHECK(yyjson_obj_size(root) == 6);
        FUZZ_CHECK(!g_s.tokens.empty() && fuzz::str_member(root, "token") == g_s.tokens.back());
        FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(root, "user_id")));
        FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(root, "server_version")));
        break;
    case 'o':
        FUZZ_CHECK(yyjson_obj_size(root) == 0);
        break;
    case 's': {
        std::string url = fuzz::str_member(root, "url");
        FUZZ_CHECK(url.find("/videos/") != std::string::npos);
        FUZZ_CHECK(url.find("&api_key=") != std::string::npos);
        FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(yyjson_obj_get(root, "headers"), "Authorization")));
        FUZZ_CHECK(yyjson_is_int(yyjson_obj_get(root, "size")));
        break;
    }
    case 'd': {
        check_success('s', json, k, arg);
        // The stream answer's seven members, then the four of the details.
        FUZZ_CHECK(yyjson_obj_size(root) == 11);
        for (const char *k : {"duration", "resume"}) {
            yyjson_val *v = yyjson_obj_get(root, k);
            FUZZ_CHECK(yyjson_is_null(v) || (yyjson_is_num(v) && yyjson_get_num(v) >= 0));
        }
        // The poster's address is anonymous: no token of the call in it.
        yyjson_val *image = yyjson_obj_get(root, "image");
        FUZZ_CHECK(yyjson_is_null(image) || yyjson_is_str(image));
        for (const std::string &t : g_s.tokens)
            FUZZ_CHECK(!yyjson_is_str(image) || !fuzz::leaks(yyjson_get_str(image), t.c_str()));
        yyjson_val *subs = yyjson_obj_get(root, "subtitles");
        FUZZ_CHECK(yyjson_is_arr(subs) && yyjson_arr_size(subs) <= 64);
        size_t i, max;
        yyjson_val *sub;
        yyjson_arr_foreach(subs, i, max, sub)
        {
            std::string url = fuzz::str_member(sub, "url");
            FUZZ_CHECK(url.find("/Subtitles/") != std::string::npos && url.find("?api_key=") != std::string::npos);
            FUZZ_CHECK(yyjson_obj_size(sub) == 7);
        }
        break;
    }
    }
}

// The LCJELLY_1.1 operations: flat functions whichever table they run on.
bool one_one(char op)
{
    return op == 'd' || op == 'i' || op == 'o' || op == 'q' || op == 'r' || op == 'k' || op == 'p' ||
           op == 'c';
}

int call(char op, char door, const std::string &settings, const char *arg, char *out, int cap)
{
    // The 1.1 operations serve both doors: NULL for the installed table.
    if (op == 'q' || op == 'r') {
        const korvane_io *io = door == 'f' ? nullptr : door == 'b' ? &g_bare : &g_io;
        if (door == 'f')
            FUZZ_CHECK(lcjelly_set_io(&g_io) == 0);
        return op == 'q' ? lcjelly_search(io, settings.c_str(), arg, out, cap)
                         : lcjelly_shelf(io, settings.c_str(), arg, out, cap);
    }
    if (op == 'k' || op == 'p' || op == 'c') {
        const korvane_io *io = door == 'f' ? nullptr : door == 'b' ? &g_bare : &g_io;
        if (door == 'f')
            FUZZ_CHECK(lcjelly_set_io(&g_io) == 0);
        return op == 'k'   ? lcjelly_quick_connect_start(io, settings.c_str(), out, cap)
               : op == 'p' ? lcjelly_quick_connect_poll(io, settings.c_str(), arg, out, cap)
                           : lcjelly_quick_connect_approve(io, settings.c_str(), arg, out, cap);
    }
    if (door == 'f') {
        FUZZ_CHECK(lcjelly_set_io(&g_io) == 0);
        switch (op) {
        case 'v': return lcjelly_validate(settings.c_str(), out, cap);
        case 'l': return lcjelly_list(settings.c_str(), arg, out, cap);
        case 'd': return lcjelly_stream_details(nullptr, settings.c_str(), arg, out, cap);
        case 'i': return lcjelly_sign_in(nullptr, settings.c_str(), out, cap);
        case 'o': return lcjelly_sign_out(nullptr, settings.c_str(), out, cap);
        default: return lcjelly_stream_url(settings.c_str(), arg, out, cap);
        }
    }
    const korvane_io *io = door == 'b' ? &g_bare : &g_io;
    const lcrch_handler *h = lcrch_get();
    switch (op) {
    case 'v': return h->validate(io, settings.c_str(), out, cap);
    case 'l': return h->list(io, settings.c_str(), arg, out, cap);
    /* The 1.1 operations take the host's table for this call. */
    case 'd': return lcjelly_stream_details(io, settings.c_str(), arg, out, cap);
    case 'i': return lcjelly_sign_in(io, settings.c_str(), out, cap);
    case 'o': return lcjelly_sign_out(io, settings.c_str(), out, cap);
    default: return h->stream_url(io, settings.c_str(), arg, out, cap);
    }
}

void run_one(char op, char door, char capc, const std::string &settings, const char *arg,
             const secrets &k)
{
    int cap = capc == '0' ? 0 : capc == '1' ? 24 : capc == '2' ? 200 : 1 << 20;
    std::vector<char> buf(static_cast<size_t>(cap) + 1, '\x7f');
    g_s.tokens.clear();
    g_s.log.clear();
    if (!g_s.cached.empty())
        g_s.tokens.push_back(g_s.cached);
    char *out = cap ? buf.data() : nullptr;
    // A Quick Connect secret the host passes in is the call's to mask too.
    if (op == 'p')
        g_s.tokens.emplace_back(arg);
    int rc = call(op, door, settings, arg, out, cap);
    FUZZ_CHECK(rc <= 0 && rc >= LCRCH_E_BUFFER);
    std::string result = lcjelly_result_json();
    std::string error = lcjelly_last_error();
    if (out)
        FUZZ_CHECK(buf[static_cast<size_t>(cap)] == '\x7f' && memchr(out, '\0', static_cast<size_t>(cap)));
    std::string written = out ? std::string(out) : std::string();

    if (rc == LCRCH_OK) {
        check_success(op, result, k, arg);
        FUZZ_CHECK(error.empty());
        // Without a buffer, only the flat functions succeed: those of 1.0
        // and every 1.1 operation, whatever table it was given.
        const bool flat = door == 'f' || one_one(op);
        if (out)
            FUZZ_CHECK(written == result);
        else
            FUZZ_CHECK(flat);
        return;
    }
    if (rc == LCRCH_E_BUFFER) {
        // Only the handler door reports a success it had no room for.
        FUZZ_CHECK((door != 'f' && !one_one(op)) || out);
        check_success(op, result, k, arg);
        FUZZ_CHECK(error == "output buffer too small");
        FUZZ_CHECK(written.empty());
        FUZZ_CHECK(!out || result.size() + 1 > static_cast<size_t>(cap));
        return;
    }
    FUZZ_CHECK(result.empty());
    if (k.parsed)
        check_error_text(error, k);
    if (!written.empty()) {
        FUZZ_CHECK(fuzz::one_document(written));
        fuzz::json d(written);
        FUZZ_CHECK(yyjson_obj_size(d.root()) == 1);
        yyjson_val *e = yyjson_obj_get(d.root(), "error");
        FUZZ_CHECK(yyjson_is_str(e));
        FUZZ_CHECK(std::string(yyjson_get_str(e), yyjson_get_len(e)) == error);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t l1 = in.find('\n');
    if (l1 == std::string_view::npos || l1 < 3)
        return 0;
    std::string_view head = in.substr(0, l1);
    size_t l2 = in.find('\n', l1 + 1);
    std::string settings(in.substr(l1 + 1, l2 == std::string_view::npos ? std::string_view::npos : l2 - l1 - 1));
    std::string_view rest = l2 == std::string_view::npos ? std::string_view() : in.substr(l2 + 1);

    g_s = script{};
    if (rest.substr(0, 3) == "===")
        rest.remove_prefix(3);
    if (!rest.empty())
        for (const std::string &sec : fuzz::split(rest, "\n==="))
            g_s.answers.push_back(parse_section(sec));

    lcjelly_forget_tokens();
    char op = head[0], door = head[1], capc = head[2];
    std::string arg(head.substr(3));
    secrets k = read_secrets(settings, op);
    const char *ops = op == 'a'   ? "vls"
                      : op == 'v' ? "v"
                      : op == 'l' ? "l"
                      : op == 'd' ? "d"
                      : op == 'i' ? "i"
                      : op == 'o' ? "o"
                      : op == 'q' ? "q"
                      : op == 'r' ? "r"
                      : op == 'k' ? "k"
                      : op == 'p' ? "p"
                      : op == 'c' ? "c"
                                  : "s";
    // A bare id names the entry to stream as a JSON string.
    std::string entry = arg.empty() || arg[0] == '{' || arg[0] == '"' ? arg : '"' + arg + '"';
    for (const char *o = ops; *o; o++)
        run_one(*o, door, capc, settings, *o == 's' || *o == 'd' ? entry.c_str() : arg.c_str(), k);
    if (door == 'f')
        lcjelly_set_io(nullptr);
    return 0;
}
