// SPDX-License-Identifier: MIT
/*
 * settings.cpp - turns the settings JSON of every call into the settings
 * record: the checks in their fixed order with one message each, the second
 * address form (host, port, scheme) assembled for the normaliser, and the
 * process default device id (computed once, under a once-guard; the only
 * state this file keeps).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "lcjelly_json.h"
#include "lcjelly_settings.h"

namespace {

constexpr size_t kMaxSettings = 1048576;
constexpr size_t kMaxDeviceId = 64;

int fail(char *msg, size_t mn, const char *text) { return lcjelly_fail(msg, mn, LCRCH_E_CONFIG, text); }

/* The text of a present key: strings as they are, integers in decimal,
 * booleans as "true"/"false"; anything else counts as absent. */
const char *sval(yyjson_val *root, const char *key, char *tmp, size_t tn)
{
    yyjson_val *v = yyjson_obj_get(root, key);
    if (yyjson_is_str(v))
        return yyjson_get_str(v);
    if (yyjson_is_int(v)) {
        snprintf(tmp, tn, "%lld", static_cast<long long>(yyjson_get_sint(v)));
        return tmp;
    }
    if (yyjson_is_bool(v))
        return yyjson_get_bool(v) ? "true" : "false";
    return nullptr;
}

bool truthy(const char *s)
{
    return s && (!strcmp(s, "true") || !strcmp(s, "True") || !strcmp(s, "TRUE") ||
                 !strcmp(s, "1"));
}

/* The byte rule shared by DeviceId and APIKey: both end up inside a quoted
 * header parameter, where these bytes would change its meaning. */
bool forbidden_byte(unsigned char c)
{
    return c < 0x20 || c == 0x7f || c == '"' || c == ',' || c == '\\';
}

bool has_forbidden_byte(const char *s)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++)
        if (forbidden_byte(*p))
            return true;
    return false;
}

/* Where the port of a normalised address starts (its colon), or where the
 * authority ends when it has none; *has_port tells which. */
size_t port_start(const char *url, bool *has_port)
{
    const char *auth = strstr(url, "://");
    auth = auth ? auth + 3 : url;
    const char *end = strchr(auth, '/');
    if (!end)
        end = auth + strlen(auth);
    const char *from = auth;
    if (*auth == '[') {
        const char *close = static_cast<const char *>(memchr(auth, ']', static_cast<size_t>(end - auth)));
        from = close ? close : end;
    }
    const char *colon = static_cast<const char *>(memchr(from, ':', static_cast<size_t>(end - from)));
    *has_port = colon != nullptr;
    return static_cast<size_t>((colon ? colon : end) - url);
}

/* The second form: a host text with an optional scheme, ServerPort and
 * UseHttps. */
char *second_form(const char *host, const char *port, bool https, char *msg, size_t mn)
{
    lcjelly_buf cand_src{};
    if (!strstr(host, "://") && lcjelly_buf_adds(&cand_src, https ? "https://" : "http://") != 0) {
        lcjelly_buf_free(&cand_src);
        fail(msg, mn, "out of memory");
        return nullptr;
    }
    if (lcjelly_buf_adds(&cand_src, host) != 0) {
        lcjelly_buf_free(&cand_src);
        fail(msg, mn, "out of memory");
        return nullptr;
    }
    lcjelly_text cand(lcjelly_norm_base(cand_src.p, msg, mn));
    lcjelly_buf_free(&cand_src);
    if (!cand.get())
        return nullptr;

    bool has_port = false;
    size_t at = port_start(cand.get(), &has_port);
    if (!port && has_port)
        return cand.release();

    size_t rest = at;
    if (has_port) {
        const char *p = cand.get() + at;
        const char *slash = strchr(p, '/');
        rest = slash ? static_cast<size_t>(slash - cand.get()) : strlen(cand.get());
    }
    lcjelly_buf rebuilt{};
    if (lcjelly_buf_add(&rebuilt, cand.get(), at) != 0 || lcjelly_buf_add(&rebuilt, ":", 1) != 0 ||
        lcjelly_buf_adds(&rebuilt, port ? port : "8096") != 0 ||
        lcjelly_buf_adds(&rebuilt, cand.get() + rest) != 0) {
        lcjelly_buf_free(&rebuilt);
        fail(msg, mn, "out of memory");
        return nullptr;
    }
    char *out = lcjelly_norm_base(rebuilt.p, msg, mn);
    lcjelly_buf_free(&rebuilt);
    return out;
}

int parse(yyjson_val *root, int creds, lcjelly_cfg *c, char *msg, size_t mn)
{
    char tmp[32];
    const char *rt = sval(root, "RuntimeType", tmp, sizeof tmp);
    if (rt && *rt && strcmp(rt, "JELLYFIN") != 0)
        return fail(msg, mn, "RuntimeType is not JELLYFIN");

    const char *full = sval(root, "FullUrl", tmp, sizeof tmp);
    if (full) {
        lcjelly_text t(lcjelly_trimdup(full));
        c->base = lcjelly_norm_base(t.get(), msg, mn);
        if (!c->base)
            return LCRCH_E_CONFIG;
    } else {
        const char *host = sval(root, "ServerUrl", tmp, sizeof tmp);
        if (!host)
            host = sval(root, "HostName", tmp, sizeof tmp);
        if (!host)
            return fail(msg, mn, "FullUrl (or ServerUrl / HostName) is required");
        lcjelly_text h(lcjelly_trimdup(host));
        char ptmp[32];
        const char *port_raw = sval(root, "ServerPort", ptmp, sizeof ptmp);
        lcjelly_text port(lcjelly_trimdup(port_raw));
        char htmp[32];
        bool https = truthy(sval(root, "UseHttps", htmp, sizeof htmp));
        if (!h.get() || (port_raw && !port.get()))
            return fail(msg, mn, "out of memory");
        c->base = second_form(h.get(), port.get(), https, msg, mn);
        if (!c->base)
            return LCRCH_E_CONFIG;
    }

    /* Absent keys stay NULL; a present key whose copy fails is memory
     * exhaustion, never "absent". */
    struct {
        const char *key;
        char **field;
    } const trims[] = {{"UserName", &c->user}, {"APIKey", &c->apikey}, {"ID", &c->id}};
    for (const auto &k : trims) {
        const char *v = sval(root, k.key, tmp, sizeof tmp);
        if (v && !(*k.field = lcjelly_trimdup(v)))
            return fail(msg, mn, "out of memory");
    }
    const char *pw = sval(root, "Password", tmp, sizeof tmp);
    c->password = lcjelly_strdup(pw ? pw : "");

    const char *dev = sval(root, "DeviceId", tmp, sizeof tmp);
    if (dev && *dev) {
        if (strlen(dev) > kMaxDeviceId)
            return fail(msg, mn, "DeviceId is longer than 64 bytes");
        if (has_forbidden_byte(dev))
            return fail(msg, mn, "DeviceId carries a forbidden byte");
        c->device = lcjelly_strdup(dev);
        if (!c->device)
            return fail(msg, mn, "out of memory");
    }
    /* The key goes into a quoted header parameter and into stream addresses:
     * a quote, backslash, comma or control byte would let it rewrite them. */
    if (c->apikey && has_forbidden_byte(c->apikey))
        return fail(msg, mn, "APIKey carries a forbidden byte");
    /* A user's token: the session then has a user, as a signed-in one. The
     * id goes into request paths and queries, so only the id rule's bytes. */
    if (const char *uid = sval(root, "UserId", tmp, sizeof tmp)) {
        if (!(c->user_id = lcjelly_trimdup(uid)))
            return fail(msg, mn, "out of memory");
        /* An escaped NUL would cut the id short into another one. */
        yyjson_val *v = yyjson_obj_get(root, "UserId");
        if (!lcjelly_id_ok(c->user_id) || (yyjson_is_str(v) && strlen(uid) != yyjson_get_len(v)))
            return fail(msg, mn, "UserId is not a valid id");
        if (!c->apikey)
            return fail(msg, mn, "UserId needs APIKey");
    }
    if (!c->device)
        c->device = lcjelly_strdup(lcjelly_self_device_id());
    if (!c->device || !c->password)
        return fail(msg, mn, "out of memory");
    if (creds && !c->apikey && !c->user)
        return fail(msg, mn, "APIKey or UserName is required");
    return 0;
}

/* ---- default device id ---------------------------------------------------- */

char g_default_id[32];
pthread_once_t g_default_once = PTHREAD_ONCE_INIT;

void make_default_id()
{
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(time(nullptr));
    x ^= reinterpret_cast<uintptr_t>(&lcjelly_self_device_id);
    x ^= reinterpret_cast<uintptr_t>(&g_default_once);
    x ^= static_cast<uint64_t>(ts.tv_nsec) << 20;
    x ^= static_cast<uint64_t>(getpid()) << 40;
    uint32_t v = static_cast<uint32_t>(x >> 32) ^ static_cast<uint32_t>(x);
    for (int i = 0; i < 4; i++) {
        v ^= v << 13;
        v ^= v >> 17;
        v ^= v << 5;
    }
    snprintf(g_default_id, sizeof g_default_id, "lcjelly-%08x", v);
}

} // namespace

const char *lcjelly_self_device_id(void)
{
    pthread_once(&g_default_once, make_default_id);
    return g_default_id;
}

int lcjelly_cfg_parse(const char *settings_json, int creds, lcjelly_cfg *c, char *msg,
                      size_t mn)
{
    *c = lcjelly_cfg{};
    if (!settings_json)
        return fail(msg, mn, "settings are NULL");
    size_t len = strnlen(settings_json, kMaxSettings + 1);
    if (len > kMaxSettings)
        return fail(msg, mn, "settings are larger than 1 MiB");
    /* The document's copy of the settings holds the password and the key. */
    wire::secret_doc d(settings_json, len);
    yyjson_val *root = d.root();
    if (!yyjson_is_obj(root))
        return fail(msg, mn, "settings are not a JSON object");
    int rc = parse(root, creds, c, msg, mn);
    if (rc != 0)
        lcjelly_cfg_free(c);
    return rc;
}

void lcjelly_cfg_free(lcjelly_cfg *c)
{
    free(c->base);
    free(c->user);
    lcjelly_free_secret(c->password);
    lcjelly_free_secret(c->apikey);
    free(c->id);
    lcjelly_free_secret(c->device);
    free(c->user_id);
    *c = lcjelly_cfg{};
}
