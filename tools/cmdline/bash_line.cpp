// SPDX-License-Identifier: MIT
// A bash command line read the way bash and readline read it for a
// completion (no state): the words dequoted, and where readline's own word
// starts, which is what it replaces with a candidate. bash splits its words
// at COMP_WORDBREAKS too ("--kind=mo" is three of them, "path:Mo" three), so
// the completion reads the line itself rather than bash's COMP_WORDS.
#include <cstdint>

#include "tool_cmdline.h"

namespace lcjelly_cli {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool separator(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')'; }

// The escape of $'...' at s[i] (a backslash) appended to out; the bytes it
// took. An escape cut off by the cursor takes what there is.
size_t ansi_escape(std::string_view s, size_t i, std::string &out)
{
    if (i + 1 >= s.size())
        return 1;
    const char c = s[i + 1];
    static constexpr std::string_view kPlain = "abefnrtv\\'\"?E";
    static constexpr std::string_view kValue = "\a\b\x1b\f\n\r\t\v\\'\"?\x1b";
    if (size_t k = kPlain.find(c); k != std::string_view::npos) {
        out += kValue[k];
        return 2;
    }
    if (c >= '0' && c <= '7') {
        unsigned v = 0;
        size_t n = 1;
        while (n <= 3 && i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '7')
            v = v * 8 + static_cast<unsigned>(s[i + n++] - '0');
        out += static_cast<char>(v & 0xFF);
        return n;
    }
    if (c == 'x' || c == 'u' || c == 'U') {
        const size_t most = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        uint32_t v = 0;
        size_t n = 0;
        while (n < most && i + 2 + n < s.size() && hex_digit(s[i + 2 + n]) >= 0)
            v = v * 16 + static_cast<uint32_t>(hex_digit(s[i + 2 + n++]));
        if (n == 0) {
            out += '\\';
            out += c;
        } else if (c == 'x') {
            out += static_cast<char>(v);
        } else {
            append_utf8(out, v);
        }
        return 2 + n;
    }
    if (c == 'c' && i + 2 < s.size()) {
        out += static_cast<char>(s[i + 2] & 0x1F);
        return 3;
    }
    out += '\\';
    out += c;
    return 2;
}

} // namespace

bash_line read_bash_line(std::string_view line, std::string_view word_breaks)
{
    enum class state { plain, single, dbl, ansi } st = state::plain;
    bash_line out;
    std::vector<std::string> words; // with the program's name, and assignments before it
    std::string value;              // the word being read, dequoted
    bool in_word = false;
    size_t word_start = 0;
    // Per byte of the word read so far: how much of its value came before
    // it, and whether bash would call it quoted.
    std::vector<size_t> value_at;
    std::vector<bool> quoted_at;
    size_t open_quote = 0; // just after the quote that opened the quoted part being read
    bool redirect_next = false, redirect_now = false;

    auto end_word = [&] {
        if (!in_word)
            return;
        if (redirect_now)
            redirect_now = false; // a redirection's file: not an argument
        else
            words.push_back(value);
        value.clear();
        in_word = false;
    };
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (st == state::plain && !in_word && !blank(c) && !separator(c) && c != '<' &&
            c != '>') {
            in_word = true;
            word_start = i;
            value_at.clear();
            quoted_at.clear();
            redirect_now = redirect_next;
            redirect_next = false;
        }
        // Bookkeeping for every byte of the word, the bytes an escape or a
        // quote takes included.
        auto mark = [&](size_t n, bool quoted) {
            for (size_t k = 0; k < n && i + k < line.size(); k++) {
                value_at.push_back(value.size());
                quoted_at.push_back(quoted);
            }
        };
        switch (st) {
        case state::plain:
            if (blank(c) || separator(c) || c == '<' || c == '>') {
                // "2>" names a descriptor, not a word.
                bool fd_number = in_word && (c == '<' || c == '>') &&
                                 value.find_first_not_of("0123456789") == std::string::npos &&
                                 i == word_start + value.size();
                if (fd_number) {
                    value.clear();
                    in_word = false;
                } else {
                    end_word();
                }
                if (separator(c)) {
                    words.clear(); // a command of its own follows
                    redirect_next = false;
                } else if (c == '<' || c == '>') {
                    redirect_next = true;
                }
                i++;
            } else if (c == '\\') {
                mark(1, false);
                if (i + 1 < line.size()) {
                    value_at.push_back(value.size());
                    quoted_at.push_back(true);
                    if (line[i + 1] != '\n')
                        value += line[i + 1];
                }
                i += 2;
            } else if (c == '\'') {
                mark(1, true);
                st = state::single;
                open_quote = ++i;
            } else if (c == '"') {
                mark(1, true);
                st = state::dbl;
                open_quote = ++i;
            } else if (c == '$' && i + 1 < line.size() &&
                       (line[i + 1] == '\'' || line[i + 1] == '"')) {
                mark(2, true);
                st = line[i + 1] == '\'' ? state::ansi : state::dbl;
                i += 2;
                open_quote = i;
            } else {
                mark(1, false);
                value += c;
                i++;
            }
            break;
        case state::single:
            mark(1, true);
            if (c == '\'')
                st = state::plain;
            else
                value += c;
            i++;
            break;
        case state::dbl:
            if (c == '"') {
                mark(1, true);
                st = state::plain;
                i++;
            } else if (c == '\\' && i + 1 < line.size() &&
                       std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos) {
                mark(2, true);
                if (line[i + 1] != '\n')
                    value += line[i + 1];
                i += 2;
            } else {
                mark(1, true);
                value += c;
                i++;
            }
            break;
        case state::ansi:
            if (c == '\'') {
                mark(1, true);
                st = state::plain;
                i++;
            } else if (c == '\\') {
                std::string decoded;
                size_t n = ansi_escape(line, i, decoded);
                mark(n, true);
                value += decoded;
                i += n;
            } else {
                mark(1, true);
                value += c;
                i++;
            }
            break;
        }
    }
    // The word under the cursor: the one being read, or a new one after a
    // blank (or at the start).
    const bool open_word = in_word;
    if (open_word) {
        out.redirect_target = redirect_now;
    } else {
        out.redirect_target = redirect_next;
        value.clear();
        value_at.clear();
        quoted_at.clear();
        word_start = line.size();
    }
    words.push_back(value);
    // Readline's word: after an unclosed quote, else after the last break
    // character that is not quoted.
    size_t start = word_start;
    if (st != state::plain) {
        start = open_quote;
    } else {
        for (size_t i = line.size(); i > word_start; i--) {
            size_t k = i - 1 - word_start;
            if (word_breaks.find(line[i - 1]) != std::string_view::npos &&
                !(k < quoted_at.size() && quoted_at[k])) {
                start = i;
                break;
            }
        }
    }
    out.quote = st == state::single ? '\'' : st == state::dbl ? '"' : st == state::ansi ? '$' : 0;
    size_t k = start - word_start;
    out.kept = value.substr(0, k < value_at.size() ? value_at[k] : value.size());
    // Assignments before the program's name (NAME=value), and the name itself.
    auto assignment = [](const std::string &w) {
        size_t eq = w.find('=');
        return eq != std::string::npos && eq > 0 &&
               w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789_") == eq;
    };
    size_t first = 0;
    while (first + 1 < words.size() && assignment(words[first]))
        first++;
    if (first + 1 < words.size())
        out.words.assign(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
    return out;
}

std::string bash_quoted(std::string_view s, char quote)
{
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (quote) {
        case '\'':
            out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
            break;
        case '$':
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
            break;
        case '"':
            if (c == '!') {
                out += "\"\\!\""; // no escape stops it inside the quotes
                break;
            }
            if (c == '$' || c == '`' || c == '"' || c == '\\')
                out += '\\';
            out += c;
            break;
        default:
            if (!(u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') ||
                  std::string_view("_./+-,%^@:=").find(c) != std::string_view::npos))
                out += '\\';
            out += c;
        }
    }
    return out;
}

} // namespace lcjelly_cli
