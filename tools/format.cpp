// Human output of the command-line host (no state). Reads the library's
// JSON with yyjson and lays it out for a terminal; every text from the
// server goes through visible() on its way.
#include "format.h"

#include <cstdio>

#include "json_text.h"

namespace lcjelly_cli {

namespace {

constexpr size_t kNameMax = 60; // longer names are cut with an ellipsis
// Kinds are cut too: every row is padded to the widest cell of a column, so
// one long type from a server would otherwise widen every row of the table.
constexpr size_t kKindMax = 24;

// The code points drawn as escapes besides C0, DEL and C1: Unicode's format
// characters (general category Cf) and the line and paragraph separators,
// which reorder, hide or break text on a terminal.
struct cp_range {
    char32_t first, last;
};
constexpr cp_range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format(char32_t cp)
{
    for (const auto &r : kFormat)
        if (cp >= r.first && cp <= r.last)
            return true;
    return false;
}

// The code point of the UTF-8 sequence at s[i] and its length; 0 for a byte
// that does not start a well-formed sequence (overlong forms, surrogates and
// values past U+10FFFF included).
size_t utf8_at(std::string_view s, size_t i, char32_t *cp)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size())
        return 0;
    char32_t v = c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b(k) & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

void escape(std::string &out, const char *fmt, unsigned long v)
{
    char buf[16];
    snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

// s cut to at most max columns, ending in "…" when it was cut.
std::string fit(const std::string &s, size_t max)
{
    if (display_width(s) <= max)
        return s;
    std::string out;
    size_t cols = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        if (cols + 1 >= max)
            break;
        out.append(s, i, len);
        i += len;
        cols++;
    }
    return out + "\xE2\x80\xA6";
}

void pad(std::string &line, const std::string &cell, size_t width)
{
    line += cell;
    for (size_t w = display_width(cell); w < width; w++)
        line += ' ';
}

std::string kind_of(const entry &e)
{
    if (!e.type.empty())
        return visible(e.type);
    return e.folder ? "folder" : "file";
}

} // namespace

std::string human_size(long long bytes)
{
    if (bytes < 0)
        return "-";
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(bytes) / 1024;
    size_t u = 0;
    while (v >= 1024 && u + 1 < sizeof units / sizeof *units) {
        v /= 1024;
        u++;
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

std::string visible(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(out, "\\x%02lX", c);
            else
                out += static_cast<char>(c);
            i++;
            continue;
        }
        char32_t cp = 0;
        size_t len = utf8_at(s, i, &cp);
        if (len == 0) {
            escape(out, "\\x%02lX", c);
            i++;
        } else if (cp <= 0x9F || is_format(cp)) {
            escape(out, cp > 0xFFFF ? "\\U%08lX" : "\\u%04lX", static_cast<unsigned long>(cp));
            i += len;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

size_t display_width(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            n++;
    return n;
}

bool parse_listing(const std::string &json, std::vector<entry> *out)
{
    json_doc doc(json);
    yyjson_val *items = yyjson_obj_get(doc.root(), "items");
    if (!yyjson_is_arr(items))
        return false;
    size_t i, max;
    yyjson_val *it;
    yyjson_arr_foreach(items, i, max, it)
    {
        entry e;
        e.name = str_member(it, "name");
        e.id = str_member(it, "id");
        e.type = str_member(it, "type");
        e.container = str_member(it, "container");
        e.folder = yyjson_get_bool(yyjson_obj_get(it, "folder"));
        e.size = int_member(it, "size", -1);
        e.year = static_cast<int>(int_member(it, "year", 0));
        json_value(e.raw, it);
        out->push_back(std::move(e));
    }
    return true;
}

std::string format_listing(const std::vector<entry> &items)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"NAME", "KIND", "YEAR", "SIZE", "ID"});
    size_t folders = 0, files = 0;
    long long total = 0;
    for (const auto &e : items) {
        rows.push_back({fit(visible(e.name), kNameMax) + (e.folder ? "/" : ""), fit(kind_of(e), kKindMax),
                        e.year ? std::to_string(e.year) : "-", e.folder ? "-" : human_size(e.size),
                        visible(e.id)});
        if (e.folder) {
            folders++;
        } else {
            files++;
            if (e.size > 0)
                total += e.size;
        }
    }
    size_t width[5] = {};
    for (const auto &r : rows)
        for (size_t c = 0; c < 5; c++)
            width[c] = std::max(width[c], display_width(r[c]));
    std::string out;
    for (const auto &r : rows) {
        std::string line;
        for (size_t c = 0; c < 4; c++) {
            if (c == 3) { // sizes align right
                for (size_t w = display_width(r[c]); w < width[c]; w++)
                    line += ' ';
                line += r[c];
            } else {
                pad(line, r[c], width[c]);
            }
            line += "  ";
        }
        line += r[4];
        out += line + "\n";
    }
    out += std::to_string(items.size()) + (items.size() == 1 ? " entry: " : " entries: ") +
           std::to_string(folders) + (folders == 1 ? " folder, " : " folders, ") +
           std::to_string(files) + (files == 1 ? " file" : " files");
    if (files)
        out += " (" + human_size(total) + ")";
    out += "\n";
    return out;
}

std::string format_validate(const std::string &json)
{
    json_doc doc(json);
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return visible(json) + "\n";
    std::string out;
    std::string name = visible(str_member(r, "ServerName"));
    std::string version = visible(str_member(r, "ServerVersion"));
    out += "Server:     " + (name.empty() ? std::string("(no name)") : name) + ", version " +
           version + "\n";
    out += "Address:    " + visible(str_member(r, "FullUrl")) + "\n";
    if (std::string id = visible(str_member(r, "ID")); !id.empty())
        out += "Server id:  " + id + "\n";
    out += "Account:    accepted\n";
    return out;
}

std::string format_stream(const std::string &json)
{
    json_doc doc(json);
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return visible(json) + "\n";
    std::string out, name = visible(str_member(r, "name"));
    long long year = int_member(r, "year", 0), size = int_member(r, "size", -1);
    out += "Name:       " + (name.empty() ? std::string("-") : name);
    if (year)
        out += " (" + std::to_string(year) + ")";
    out += "\n";
    out += "Id:         " + visible(str_member(r, "id")) + "\n";
    std::string container = visible(str_member(r, "container"));
    out += "Container:  " + (container.empty() ? std::string("-") : container) + "\n";
    out += "Size:       " + human_size(size);
    if (size >= 1024)
        out += " (" + std::to_string(size) + " bytes)";
    out += "\n";
    out += "URL:        " + visible(str_member(r, "url")) + "\n";
    std::string auth = visible(str_member(yyjson_obj_get(r, "headers"), "Authorization"));
    out += "Header:     Authorization: " + auth + "\n";
    out += "(send the header with every request for the URL; both carry the access token)\n";
    return out;
}

} // namespace lcjelly_cli
