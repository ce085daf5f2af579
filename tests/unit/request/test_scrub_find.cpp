// SPDX-License-Identifier: MIT
// The one-sweep search for the forms of secrets, against a reading written
// out the slow way here: at each start, token by token, in the excerpt's view
// (control and non-ASCII bytes as spaces), and against the position-by-
// position reference matcher, which it must never find less than.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "lcjelly_request.h"

namespace {

std::string shown(const std::string &s)
{
    std::string o(s);
    for (char &c : o)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = ' ';
    return o;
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

long hex4(const std::string &t, size_t i)
{
    if (i + 4 > t.size())
        return -1;
    long v = 0;
    for (size_t k = i; k < i + 4; k++) {
        if (hexval(t[k]) < 0)
            return -1;
        v = v << 4 | hexval(t[k]);
    }
    return v;
}

enum Reading { kPlain, kJson, kPercent };

// What the token at t[i] reads as; empty with used 0 for a barrier.
struct Tok {
    std::string b;
    size_t used;
};

Tok token(const std::string &t, size_t i, Reading how, char plus)
{
    char c = t[i];
    if (how == kJson && c == '\\') {
        if (i + 1 >= t.size())
            return {"", 0};
        const std::string shorts = "\"\\/bfnrt", real = "\"\\/\b\f\n\r\t";
        size_t k = shorts.find(t[i + 1]);
        if (k != std::string::npos)
            return {shown(std::string(1, real[k])), 2};
        long u = t[i + 1] == 'u' ? hex4(t, i + 2) : -1;
        if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF))
            return {"", 0};
        if (u < 0x80)
            return {shown(std::string(1, static_cast<char>(u))), 6};
        if (u < 0xD800 || u > 0xDBFF)
            return {std::string(u < 0x800 ? 2 : 3, ' '), 6};
        long lo = i + 12 <= t.size() && t[i + 6] == '\\' && t[i + 7] == 'u' ? hex4(t, i + 8) : -1;
        if (lo >= 0xDC00 && lo <= 0xDFFF)
            return {"    ", 12};
        return {"", 0};
    }
    if (how == kPercent && c == '%') {
        if (i + 3 > t.size() || hexval(t[i + 1]) < 0 || hexval(t[i + 2]) < 0)
            return {"", 0};
        return {shown(std::string(1, static_cast<char>(hexval(t[i + 1]) << 4 | hexval(t[i + 2])))), 3};
    }
    if (how == kPercent && c == '+')
        return {std::string(1, plus), 1};
    return {shown(std::string(1, c)), 1};
}

// The text at t[p] that reads as the secret, token by token, or 0.
size_t read_as(const std::string &t, size_t p, const std::string &secret, Reading how, char plus)
{
    const std::string want = shown(secret);
    size_t k = 0, i = p;
    while (k < want.size()) {
        if (i >= t.size())
            return 0;
        Tok tk = token(t, i, how, plus);
        if (tk.used == 0 || tk.b.size() > want.size() - k || want.compare(k, tk.b.size(), tk.b) != 0)
            return 0;
        k += tk.b.size();
        i += tk.used;
    }
    return i - p;
}

// The slow reading of every start: a percent-encoded "+" reads as a space
// for a secret without a "+", as a plus for one without a space, and both
// ways (the reference matcher's percent form) for one with both.
std::vector<unsigned> slow(const std::string &t, const std::vector<std::string> &secrets)
{
    std::vector<unsigned> best(t.size(), 0);
    const auto *end = reinterpret_cast<const unsigned char *>(t.data()) + t.size();
    for (size_t p = 0; p < t.size(); p++)
        for (const std::string &s : secrets) {
            bool plus = s.find('+') != std::string::npos, space = s.find(' ') != std::string::npos;
            size_t m = std::max(read_as(t, p, s, kPlain, ' '), read_as(t, p, s, kJson, ' '));
            if (plus && space && t.find('+') != std::string::npos)
                m = std::max(m, lcjelly_scrub_match(reinterpret_cast<const unsigned char *>(s.data()),
                                                    s.size(),
                                                    reinterpret_cast<const unsigned char *>(t.data()) + p,
                                                    end, LCJELLY_FORM_PERCENT));
            else
                m = std::max(m, read_as(t, p, s, kPercent, plus ? '+' : ' '));
            best[p] = std::max(best[p], static_cast<unsigned>(m));
        }
    return best;
}

lcjelly_scrub_set set_of(const std::vector<std::string> &secrets)
{
    lcjelly_scrub_set set{};
    for (const std::string &s : secrets) {
        set.s[set.count] = reinterpret_cast<const unsigned char *>(s.c_str());
        set.n[set.count++] = s.size();
    }
    return set;
}

std::vector<unsigned> fast(const std::string &t, const std::vector<std::string> &secrets)
{
    lcjelly_scrub_set set = set_of(secrets);
    std::vector<unsigned> best(t.size() + 1, 0xDEAD);
    EXPECT_TRUE(lcjelly_scrub_find(&set, reinterpret_cast<const unsigned char *>(t.data()), t.size(),
                                   t.size(), best.data()));
    EXPECT_EQ(best[t.size()], 0xDEADu) << "wrote past the starts";
    best.pop_back();
    return best;
}

std::vector<unsigned> reference(const std::string &t, const std::vector<std::string> &secrets)
{
    lcjelly_scrub_set set = set_of(secrets);
    std::vector<unsigned> best(t.size());
    const auto *u = reinterpret_cast<const unsigned char *>(t.data());
    for (size_t p = 0; p < t.size(); p++)
        best[p] = static_cast<unsigned>(lcjelly_scrub_match_any(&set, u + p, u + t.size()));
    return best;
}

// Starts where a form is found, with its length.
std::string found(const std::vector<unsigned> &best)
{
    std::string o;
    for (size_t i = 0; i < best.size(); i++)
        if (best[i])
            o += std::to_string(i) + ":" + std::to_string(best[i]) + " ";
    return o;
}

TEST(ScrubFind, Edges)
{
    struct {
        const char *what;
        std::string text;
        std::vector<std::string> secrets;
        std::string want;
    } const cases[] = {
        {"overlapping occurrences", "aaaaaa", {"aaaa"}, "0:4 1:4 2:4 "},
        {"a period shorter than the secret", "abababab", {"abab"}, "0:4 2:4 4:4 "},
        {"at the very end of the text", "xyz-s3cr", {"s3cr"}, "4:4 "},
        {"cut off by the text's end", "xyz-s3c", {"s3cr"}, ""},
        {"a surrogate pair", "ab\\uD83D\\uDE00", {"ab\xF0\x9F\x98\x80"}, "0:14 "},
        {"a pair in lower case", "ab\\ud83d\\ude00!", {"ab\xF0\x9F\x98\x80"}, "0:14 "},
        {"half a pair matches nothing", "ab\\uD83Dxyzw", {"ab    "}, ""},
        {"a pair cut by the text's end", "ab\\uD83D\\uDE0", {"ab\xF0\x9F\x98\x80"}, ""},
        {"escape styles mixed in one form", "\\\"\\u0062c\\/d", {"\"bc/d"}, "0:12 1:11 "},
        {"percent cases mixed in one form", "%61%2fb+c%2B", {"a/b c+"}, "0:12 "},
        {"a secret shown as spaces, as sent", "x \t\x01 y", {"\t\t\t\t"}, "1:4 "},
        {"a secret shown as spaces, escaped", "\\t\\n\\u0001\\u00e9", {"\t\t\t\t\t"}, "0:16 "},
        {"an escape cut by a secret's end", "abc\\u00e9", {"abc\t"}, ""},
        {"an odd backslash before an escaped form", "\\\\u0061bcd", {"abcd"}, "1:9 "},
        {"a run of backslashes", "\\\\\\\\\\\\\\u0061bcd", {"\\\\\\abcd"}, "0:15 "},
        {"a form starting inside an escape", "%61%62cd", {"1bcd"}, "2:6 "},
        {"a form starting inside a \\u escape", "\\u0061%62cd", {"0061bcd"}, "2:9 "},
        {"a barrier stops a form", "ab\\xcd", {"ab\\xcd", "b\\xc"}, "0:6 1:4 "},
        {"a plus, read both ways", "a+b+c", {"a+b c"}, "0:5 "},
        {"a plus for a plus", "a+b%20", {"a+b "}, "0:6 "},
        {"a space is no plus", "a b ", {"a+b "}, ""},
        {"longest of several secrets at one start", "tok3n-tok3n-x", {"tok3n", "tok3n-tok3n"},
         "0:11 6:5 "},
    };
    for (const auto &c : cases) {
        std::vector<unsigned> got = fast(c.text, c.secrets);
        EXPECT_EQ(found(got), c.want) << c.what;
        EXPECT_EQ(found(got), found(slow(c.text, c.secrets))) << c.what;
        std::vector<unsigned> ref = reference(c.text, c.secrets);
        for (size_t i = 0; i < ref.size(); i++)
            if (ref[i]) {
                EXPECT_GE(got[i], ref[i]) << c.what << " at " << i;
            }
    }
}

// Random texts over a small alphabet of bytes and escapes, with secrets
// taken from the same pieces or cut out of the text: the sweep finds what
// the slow reading finds, and at every start at least as long a form as the
// reference matcher does.
TEST(ScrubFind, MatchesTheSlowReading)
{
    const std::vector<std::string> pieces = {
        "a", "b", "a", "b", "0", "1", " ", "+", "*", "\\", "\\\\", "\\u0061", "\\U0062", "\\u00e9",
        "\\u20AC", "\\uD83D\\uDE00", "\\uD83D", "\\uDE00", "\\n", "\\t", "\\\"", "\"", "\t", "\xC3\xA9",
        "\xF0\x9F\x98\x80", "%", "%61", "%2B", "%2b", "%20", "%6", "u0061", "\\u", "\\\\u0061"};
    const std::vector<std::string> secret_pieces = {"a", "b", "0", "1", " ", "+", "*", "\\", "\"",
                                                    "\t", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "u"};
    std::mt19937 rng(20261223);
    auto pick = [&](const std::vector<std::string> &from) { return from[rng() % from.size()]; };
    for (int round = 0; round < 4000; round++) {
        std::string text;
        size_t len = 1 + rng() % 40;
        for (size_t i = 0; i < len; i++)
            text += pick(pieces);
        std::vector<std::string> secrets;
        size_t count = 1 + rng() % 3;
        for (size_t k = 0; k < count; k++) {
            std::string s;
            if (rng() % 3 == 0 && text.size() >= 4) {
                size_t at = rng() % (text.size() - 3);
                s = text.substr(at, 4 + rng() % std::min<size_t>(8, text.size() - at - 3));
            } else {
                size_t n = 1 + rng() % 6;
                for (size_t i = 0; i < n; i++)
                    s += pick(secret_pieces);
            }
            if (s.size() >= 4 && s.find('\0') == std::string::npos)
                secrets.push_back(s);
        }
        if (secrets.empty())
            continue;
        std::vector<unsigned> got = fast(text, secrets), want = slow(text, secrets),
                              ref = reference(text, secrets);
        std::string why = "text [" + text + "]";
        for (const std::string &s : secrets)
            why += " secret [" + s + "]";
        ASSERT_EQ(found(got), found(want)) << why;
        for (size_t i = 0; i < ref.size(); i++)
            if (ref[i]) {
                ASSERT_GE(got[i], ref[i]) << why << " at " << i;
            }
    }
}

// Masking until stable, pass after pass over the whole text with every
// secret, as the rule is written: what the scrub gets by looking, after the
// first pass, only near the masks the pass before wrote and only for the
// secrets holding an asterisk.
std::string mask_until_stable(std::string t, const std::vector<std::string> &secrets)
{
    for (bool masked = true; masked;) {
        std::vector<unsigned> best = fast(t, secrets);
        std::string o;
        masked = false;
        for (size_t r = 0; r < t.size();) {
            if (best[r]) {
                o += "***";
                r += best[r];
                masked = true;
            } else {
                o += t[r++];
            }
        }
        t = o;
    }
    return t;
}

TEST(ScrubFind, MaskingUntilStable)
{
    const std::vector<std::string> pieces = {"a", "b", "*", "**", "***", "\\", "\u002A", "%2A",
                                             "\u0061", "+", " ", "%"};
    const std::vector<std::string> stars = {"a***", "**a*", "*b**", "a*\\*", "****", "*a* *",
                                            "a*+*", "ab*b"};
    std::mt19937 rng(1223);
    for (int round = 0; round < 3000; round++) {
        std::string text;
        size_t len = 1 + rng() % (round % 10 == 0 ? 400 : 60);
        for (size_t i = 0; i < len; i++)
            text += pieces[rng() % pieces.size()];
        std::vector<std::string> secrets = {stars[rng() % stars.size()], "bbbb"};
        if (rng() % 2)
            secrets.push_back(stars[rng() % stars.size()]);
        lcjelly_cfg c{};
        c.password = const_cast<char *>(secrets[0].c_str());
        c.apikey = const_cast<char *>(secrets[1].c_str());
        c.device = secrets.size() > 2 ? const_cast<char *>(secrets[2].c_str()) : nullptr;
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        lcjelly_scrub(buf.data(), &c, nullptr);
        ASSERT_EQ(std::string(buf.data()), mask_until_stable(text, secrets)) << "text [" << text << "]";
    }
    // A server that echoes a password "a***" after a run of its first
    // letter: each pass masks one form, which leaves the next one.
    std::string run = std::string(700, 'a') + "***";
    lcjelly_cfg c{};
    c.password = const_cast<char *>("a***");
    std::vector<char> buf(run.begin(), run.end());
    buf.push_back('\0');
    lcjelly_scrub(buf.data(), &c, nullptr);
    EXPECT_STREQ(buf.data(), "***");
}

// A text longer than the stack's tables takes the heap and finds the same.
TEST(ScrubFind, LongTextAndSecret)
{
    std::string secret(300, 'a');
    secret += "\xC3\xA9";
    std::string text = std::string(5000, 'a') + "\\u00e9" + std::string(3000, 'b') + secret;
    std::vector<unsigned> got = fast(text, {secret});
    EXPECT_EQ(found(got), "4700:306 " + std::to_string(text.size() - secret.size()) + ":302 ");
    std::string longer = std::string(70000, 'b') + secret;
    EXPECT_EQ(found(fast(longer, {secret})), "70000:302 ");
}

// A text of 64 KiB or more takes the search with wide offsets: its JSON and
// percent readings find every form the slow reading finds, escaped forms
// astride the 65535th byte and past it included, and the scrub masks them.
TEST(ScrubFind, TextsOf64KiBOrMoreReadEveryForm)
{
    const std::vector<std::string> secrets = {"pa+ss w\\rd", "tok3n/tok3n", "dev-1d\xC3\xA9"};
    // The secrets as a peer writes them, whole or in part escaped.
    const std::vector<std::string> forms = {
        "pa+ss w\\\\rd",      "pa%2Bss%20w%5crd",  "pa+ss+w%5Crd",   "tok3n\\/tok3n",
        "tok3n%2ftok3n",      "tok%33n%2Ftok3n",   "\\u0074ok3n\\/tok3n", "dev-1d\\u00e9",
        "d%65v-1d%C3%a9",     "dev-1d\xC3\xA9"};
    const std::vector<std::string> filler = {"a", "b", "%", "%4", "\\", "\\u00", "+", " ", "x%2",
                                             "tok3", "dev-", "\\\\"};
    std::mt19937 rng(64);
    std::string text;
    std::vector<size_t> placed;
    auto put = [&](const std::string &form) {
        placed.push_back(text.size());
        text += form;
    };
    while (text.size() < 65534 - 9)
        text += filler[rng() % filler.size()];
    text.resize(65534 - 9);
    put(forms[3]); // astride the last 16-bit offset
    put(forms[1]);
    while (text.size() < 140000) {
        text += filler[rng() % filler.size()];
        if (rng() % 4000 == 0)
            put(forms[rng() % forms.size()]);
    }
    put(forms[6]);
    put(forms[8]);
    ASSERT_GT(text.size(), 0xFFFFu);

    std::vector<unsigned> got = fast(text, secrets);
    EXPECT_EQ(found(got), found(slow(text, secrets)));
    for (size_t at : placed) {
        EXPECT_GT(got[at], 0u) << "no form found at " << at;
    }

    lcjelly_cfg c{};
    c.password = const_cast<char *>(secrets[0].c_str());
    c.apikey = const_cast<char *>(secrets[1].c_str());
    c.device = const_cast<char *>(secrets[2].c_str());
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    lcjelly_scrub(buf.data(), &c, nullptr);
    std::string masked = buf.data();
    EXPECT_EQ(masked, mask_until_stable(text, secrets));
    EXPECT_EQ(found(fast(masked, secrets)), "");
    }

} // namespace
