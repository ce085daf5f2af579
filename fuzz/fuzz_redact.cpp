// SPDX-License-Identifier: MIT
// Fuzz target: URL redaction, message scrubbing and the masked excerpt of a
// server's line. The input is NUL-separated: a URL (also used as the message
// and the line), then the password, API key, device id, token, a refused
// token, an issued token and a carried secret to mask; the first byte picks
// a cut size for the redacted copy and a place and form for an echoed
// password, and the input's hash the choices of each secret's mixed forms
// (some bytes escaped, hex in either case). A redacted URL keeps no userinfo
// and no value of a secret parameter; a scrubbed message and an excerpt keep
// no secret in any form, mixed ones included, and an excerpt never shows a
// piece of one.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lcjelly.h"
#include "item_reader.h"
#include "lcjelly_doors.h"

namespace {

constexpr std::string_view kKeys[] = {"api_key=", "x-emby-token=", "apikey=",
                                      "accesstoken=", "pw=", "password="};

bool alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool ci_starts(std::string_view s, std::string_view pre)
{
    if (s.size() < pre.size())
        return false;
    for (size_t i = 0; i < pre.size(); i++) {
        char a = s[i], b = pre[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (a != b)
            return false;
    }
    return true;
}

// The length of the scheme in front of the first "://", or 0 without one.
size_t scheme_len(std::string_view u)
{
    size_t sep = u.find("://");
    if (sep == std::string_view::npos || sep == 0 || !alpha(u[0]))
        return 0;
    for (size_t i = 0; i < sep; i++) {
        char c = u[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return sep;
}

void check_redacted(std::string_view in, std::string_view out)
{
    // With a scheme, the host follows "://" at once: whatever stood before
    // the authority's last at sign is gone. (A masked value may swallow a
    // slash, so the redacted text's own authority is not what to look at.)
    size_t sl = scheme_len(in);
    if (sl) {
        FUZZ_CHECK(out.substr(0, sl + 3) == in.substr(0, sl + 3));
        std::string_view rest = in.substr(sl + 3);
        std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
        size_t at = auth.rfind('@');
        std::string_view host = at == std::string_view::npos ? rest : rest.substr(at + 1);
        size_t plain = std::min(host.find_first_of("?&"), host.size());
        FUZZ_CHECK(out.substr(sl + 3, plain) == host.substr(0, plain));
    }
    // Every secret parameter that survives names only the mask.
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] != '?' && out[i] != '&')
            continue;
        std::string_view rest = out.substr(i + 1);
        for (std::string_view k : kKeys) {
            if (!ci_starts(rest, k))
                continue;
            std::string_view v = rest.substr(k.size());
            FUZZ_CHECK(v.substr(0, 3) == "***");
            FUZZ_CHECK(v.size() == 3 || v[3] == '&' || v[3] == '#');
            break;
        }
    }
}

void check_redaction(const std::string &url, unsigned char cut)
{
    size_t whole = 2 * url.size() + 16;
    std::vector<char> big(whole, '\x7f');
    lcjelly_redact_into(url.c_str(), big.data(), big.size());
    std::string out(big.data());
    FUZZ_CHECK(out.size() + 1 < whole);
    check_redacted(url, out);
    FUZZ_CHECK(out == lcjelly_redact(url.c_str()));

    // A smaller area holds the same text cut to fit, short of a UTF-8
    // sequence the cut would split.
    size_t n = cut;
    std::vector<char> small(n + 1, '\x7f');
    lcjelly_redact_into(url.c_str(), small.data(), n);
    if (n == 0) {
        FUZZ_CHECK(small[0] == '\x7f');
    } else {
        std::string got(small.data());
        FUZZ_CHECK(small[n] == '\x7f');
        FUZZ_CHECK(out.compare(0, got.size(), got) == 0);
        if (out.size() < n)
            FUZZ_CHECK(got == out);
        else
            FUZZ_CHECK(got.size() + 3 >= n - 1 && got.size() <= n - 1);
        if (lcjelly_utf8_ok(out.data(), out.size()))
            FUZZ_CHECK(lcjelly_utf8_ok(got.data(), got.size()));
    }
}

// The scrub's and the excerpt's own reading of a text: no other byte than a
// form's can make a difference where the text has no escape character.
bool plain(std::string_view s) { return s.find_first_of("\\%+") == std::string_view::npos; }

// The call's secrets from the input's parts 1 to 7 (password, API key,
// device id, token, refused token, issued token, carried secret); a missing
// part is no secret.
struct call_secrets {
    lcjelly_cfg cfg{};
    lcjelly_secrets k{};
    const char *all[LCJELLY_SCRUB_MAX];
    explicit call_secrets(const std::vector<std::string> &p)
    {
        auto part = [&](size_t i) -> char * {
            return i < p.size() ? const_cast<char *>(p[i].c_str()) : nullptr;
        };
        cfg.password = part(1);
        cfg.apikey = part(2);
        cfg.device = part(3);
        k = lcjelly_secrets{&cfg, part(4), part(5), part(6), part(7)};
        const char *const each[] = {cfg.password, cfg.apikey, cfg.device, k.token,
                                    k.stale,      k.issued,   k.carried};
        static_assert(sizeof each / sizeof *each == LCJELLY_SCRUB_MAX, "every secret of a call");
        for (size_t i = 0; i < LCJELLY_SCRUB_MAX; i++)
            all[i] = each[i];
    }
};

void check_scrub(const std::vector<std::string> &p)
{
    std::string msg = p[0];
    const call_secrets cs(p);
    const lcjelly_cfg &c = cs.cfg;
    const lcjelly_secrets &k = cs.k;
    const auto &all = cs.all;
    std::vector<char> buf(msg.c_str(), msg.c_str() + strlen(msg.c_str()) + 1);
    lcjelly_scrub_secrets(buf.data(), &k);
    std::string_view done(buf.data());
    FUZZ_CHECK(done.size() <= strlen(msg.c_str()));
    bool any = false;
    for (const char *sec : all) {
        FUZZ_CHECK(!fuzz::leaks_any_form(done, sec));
        any |= fuzz::leaks_any_form(fuzz::shown(msg.c_str()), sec);
    }
    // A text that holds no secret in any form stays as it was.
    if (!any && plain(msg.c_str()))
        FUZZ_CHECK(done == msg.c_str());
    // The three-argument form masks the settings' secrets and one token.
    std::vector<char> old(msg.c_str(), msg.c_str() + strlen(msg.c_str()) + 1);
    lcjelly_scrub(old.data(), &c, k.token);
    for (size_t i = 0; i < 4; i++)
        FUZZ_CHECK(!fuzz::leaks_any_form(old.data(), all[i]));
}

// Each secret written in a mix of ways (some bytes escaped, hex digits in
// both cases), before and after the message, as a peer might echo it: the
// scrub masks it, and the excerpt, which reads the line the same way, shows
// none of it either.
void check_mixed(const std::vector<std::string> &p, uint64_t bits)
{
    const call_secrets cs(p);
    for (const char *sec : cs.all) {
        if (!sec || strlen(sec) < 4)
            continue;
        for (fuzz::reading how : {fuzz::reading::json, fuzz::reading::percent}) {
            std::string form = fuzz::mixed_form(sec, how, bits++);
            FUZZ_CHECK(fuzz::leaks_mixed_form(form, sec));
            std::string text = form + " " + p[0].c_str() + form;
            std::vector<char> buf(text.begin(), text.end());
            buf.push_back('\0');
            lcjelly_scrub_secrets(buf.data(), &cs.k);
            for (const char *any : cs.all)
                FUZZ_CHECK(!fuzz::leaks_any_form(buf.data(), any));
            char out[200];
            lcjelly_excerpt(text.c_str(), &cs.k, out, sizeof out);
            for (const char *any : cs.all)
                FUZZ_CHECK(!fuzz::leaks_any_form(out, any));
        }
    }
}

// The excerpt of a server's line: at most 160 printable characters, no form
// of a secret in it, and, where a form of the password stands behind a run
// of filler that holds none, the filler and then the mask (cut to fit): never
// a piece of the form.
void check_excerpt(const std::vector<std::string> &p, unsigned char cut)
{
    std::string line = p[0];
    const call_secrets cs(p);
    const lcjelly_cfg &c = cs.cfg;
    const lcjelly_secrets &k = cs.k;
    const auto &all = cs.all;
    char out[200];
    lcjelly_excerpt(line.c_str(), &k, out, sizeof out);
    std::string_view shown(out);
    FUZZ_CHECK(shown.size() <= 160);
    for (char ch : shown)
        FUZZ_CHECK(ch >= 0x20 && ch <= 0x7E);
    for (const char *sec : all)
        FUZZ_CHECK(!fuzz::leaks_any_form(shown, sec));
    bool none = true;
    for (const char *sec : all)
        none &= !sec || strlen(sec) < 4;
    if (none) {
        char plain_line[200];
        lcjelly_body_line(line.c_str(), plain_line, sizeof plain_line);
        FUZZ_CHECK(shown == plain_line);
    }

    if (!c.password || strlen(c.password) < 4)
        return;
    std::vector<std::string> f = fuzz::forms(c.password);
    f.push_back(fuzz::mixed_form(c.password, fuzz::reading::json, cut));
    f.push_back(fuzz::mixed_form(c.password, fuzz::reading::percent, cut));
    const std::string &form = f[cut % f.size()];
    if (form.find_first_of("\r\n", 0) != std::string::npos || memchr(form.data(), '\0', form.size()))
        return;
    char filler = 0;
    for (char cand : {'#', '~', '!', '0'}) {
        bool clear = true;
        for (const char *sec : all)
            clear &= !sec || !strchr(sec, cand);
        if (clear) {
            filler = cand;
            break;
        }
    }
    if (!filler)
        return;
    size_t at = 120 + cut % 48; // around the cut at 160
    std::string text = std::string(at, filler) + form + line;
    lcjelly_excerpt(text.c_str(), &k, out, sizeof out);
    std::string want(at < 160 ? at : 160, filler);
    want += std::string("***").substr(0, at < 160 ? (160 - at < 3 ? 160 - at : 3) : 0);
    FUZZ_CHECK(std::string_view(out).substr(0, want.size()) == want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned char cut = data[0];
    std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string> parts = fuzz::split(in, std::string_view("\0", 1));
    check_redaction(parts[0], cut);
    check_scrub(parts);
    check_excerpt(parts, cut);
    uint64_t bits = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++)
        bits = (bits ^ data[i]) * 1099511628211ull;
    check_mixed(parts, bits);
    return 0;
}
