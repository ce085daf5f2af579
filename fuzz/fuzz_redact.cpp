// Fuzz target: URL redaction and message scrubbing. The input is NUL-separated:
// a URL (also used as the message), then the password, API key, device id and
// token to scrub it of; the first byte picks a cut size for the redacted copy.
// A redacted URL keeps no userinfo and no value of a secret parameter; a
// scrubbed message keeps none of the secrets.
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

void check_scrub(const std::vector<std::string> &p)
{
    std::string msg = p[0];
    auto part = [&](size_t i) -> char * {
        return i < p.size() ? const_cast<char *>(p[i].c_str()) : nullptr;
    };
    lcjelly_cfg c{};
    c.password = part(1);
    c.apikey = part(2);
    c.device = part(3);
    const char *token = part(4);
    std::vector<char> buf(msg.c_str(), msg.c_str() + strlen(msg.c_str()) + 1);
    lcjelly_scrub(buf.data(), &c, token);
    std::string_view done(buf.data());
    FUZZ_CHECK(done.size() <= strlen(msg.c_str()));
    FUZZ_CHECK(!fuzz::leaks(done, c.password));
    FUZZ_CHECK(!fuzz::leaks(done, c.apikey));
    FUZZ_CHECK(!fuzz::leaks(done, c.device));
    FUZZ_CHECK(!fuzz::leaks(done, token));
    bool any = fuzz::leaks(msg.c_str(), c.password) || fuzz::leaks(msg.c_str(), c.apikey) ||
               fuzz::leaks(msg.c_str(), c.device) || fuzz::leaks(msg.c_str(), token);
    if (!any)
        FUZZ_CHECK(done == msg.c_str());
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
    return 0;
}
