// SPDX-License-Identifier: MIT
// Human output of the command-line host (no state). Reads the library's
// JSON with yyjson and lays it out for a terminal; every text from the
// server goes through visible() on its way.
#include "format.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "json_text.h"
#include "listing_scan.h"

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

constexpr bool between_ranges(char32_t first, char32_t last)
{
    for (const auto &r : kFormat)
        if (r.first <= last && r.last >= first)
            return false;
    return true;
}
static_assert(between_ranges(0, 0x00AC) && between_ranges(0x2070, 0xFEFE),
              "is_format's shortcut covers no format character");

bool is_format(char32_t cp)
{
    // Most text (Latin, Greek, Cyrillic, CJK, ...) lies between the ranges.
    if (cp < 0x00AD || (cp >= 0x2070 && cp < 0xFEFF))
        return false;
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

} // namespace

std::string human_size(long long bytes)
{
    if (bytes < 0)
        return "-";
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < (1ll << 53)) {
        // What "%.1f" makes of bytes / 1024^k, in integers: the quotient
        // is exact in a double here, and printf rounds a tie to even. A
        // listing formats a size per entry; this keeps printf out of it.
        unsigned shift = 10;
        size_t u = 0;
        while (u + 1 < sizeof units / sizeof *units && bytes >> shift >= 1024) {
            shift += 10;
            u++;
        }
        auto b10 = static_cast<unsigned long long>(bytes) * 10;
        unsigned long long d = 1ull << shift, t = b10 >> shift, r = b10 & (d - 1);
        if (2 * r > d || (2 * r == d && (t & 1)))
            t++;
        return std::to_string(t / 10) + "." + static_cast<char>('0' + t % 10) + " " + units[u];
    }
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

void append_visible(std::string &out, std::string_view s)
{
    // Mostly a text is printable ASCII from end to end: then it stands as it
    // is, found eight bytes at a time.
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        memcpy(&w, s.data() + i, sizeof w);
        constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        uint64_t del = w ^ (kOnes * 0x7F);
        if (((w | ((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHighs) != 0)
            break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x7F)
        i++;
    out.append(s.substr(0, i));
    while (i < s.size()) {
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
            // A run of characters that stand as they are, appended whole.
            size_t from = i;
            i += len;
            while (i < s.size()) {
                const auto d = static_cast<unsigned char>(s[i]);
                if (d < 0x80) {
                    if (d < 0x20 || d == 0x7F)
                        break;
                    i++;
                    continue;
                }
                size_t n = utf8_at(s, i, &cp);
                if (n == 0 || cp <= 0x9F || is_format(cp))
                    break;
                i += n;
            }
            out.append(s, from, i - from);
        }
    }
}

std::string visible(std::string_view s)
{
    std::string out;
    append_visible(out, s);
    return out;
}

size_t display_width(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            n++;
    return n;
}

namespace {

// The members an entry is read for, each its first occurrence (as
// yyjson_obj_get finds it), found in one walk.
void fill_entry(entry &e, yyjson_val *it)
{
    yyjson_val *name = nullptr, *id = nullptr, *type = nullptr, *container = nullptr,
               *folder = nullptr, *size = nullptr, *year = nullptr;
    size_t i, max;
    yyjson_val *k, *v;
    yyjson_obj_foreach(it, i, max, k, v)
    {
        std::string_view key(yyjson_get_str(k), yyjson_get_len(k));
        yyjson_val **slot = key == "name"        ? &name
                            : key == "id"        ? &id
                            : key == "type"      ? &type
                            : key == "container" ? &container
                            : key == "folder"    ? &folder
                            : key == "size"      ? &size
                            : key == "year"      ? &year
                                                 : nullptr;
        if (slot && !*slot)
            *slot = v;
    }
    auto text = [](std::string &out, yyjson_val *s) {
        if (yyjson_is_str(s))
            out.assign(yyjson_get_str(s), yyjson_get_len(s));
        else
            out.clear();
    };
    auto number = [](yyjson_val *n, long long dflt) {
        if (yyjson_is_sint(n))
            return static_cast<long long>(yyjson_get_sint(n));
        if (yyjson_is_uint(n))
            return static_cast<long long>(yyjson_get_uint(n));
        return dflt;
    };
    text(e.name, name);
    text(e.id, id);
    text(e.type, type);
    text(e.container, container);
    e.folder = yyjson_get_bool(folder);
    e.size = number(size, -1);
    e.year = static_cast<int>(number(year, 0));
}

// Where the JSON value starting at p ends: after the bracket that closes an
// object or array, or at the ',' or ']' after a scalar. Only a guess for text
// that is not JSON; the value is then read strictly, so a wrong guess fails
// the read and never passes something off.
const char *value_end(const char *p, const char *end)
{
    int depth = 0;
    for (const char *q = p; q < end; q++) {
        switch (*q) {
        case '"':
            // To the closing quote: the next quote not escaped by an odd
            // run of backslashes before it.
            for (;;) {
                q = static_cast<const char *>(memchr(q + 1, '"', static_cast<size_t>(end - q - 1)));
                if (!q)
                    return nullptr;
                const char *b = q;
                while (b[-1] == '\\')
                    b--;
                if ((q - b) % 2 == 0)
                    break;
            }
            break;
        case '{':
        case '[':
            depth++;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return q;
            if (--depth == 0)
                return q + 1;
            break;
        case ',':
            if (depth == 0)
                return q;
            break;
        default:
            break;
        }
    }
    return depth == 0 ? end : nullptr;
}

// The library's form read one entry at a time, each handed to visit. Text
// that is "{\"items\":[" and "]}" around values with single commas between
// them, each value valid JSON, is exactly a valid document of that form, so
// this accepts what reading the whole document accepts, and visits the same
// entries; false (after visiting some, maybe) for any other text.
template <typename Visit> bool visit_entries(std::string_view json, Visit &&visit)
{
    constexpr std::string_view kOpen = "{\"items\":[", kClose = "]}";
    if (json.size() < kOpen.size() + kClose.size() || json.substr(0, kOpen.size()) != kOpen ||
        json.substr(json.size() - kClose.size()) != kClose)
        return false;
    const char *p = json.data() + kOpen.size();
    const char *end = json.data() + json.size() - kClose.size();
    // Every entry is read into the same small block; a larger one (a long
    // title) goes to the heap.
    std::vector<char> pool(64 * 1024);
    yyjson_alc alc;
    yyjson_alc_pool_init(&alc, pool.data(), pool.size());
    entry e;
    // Mostly an entry is in the library's exact form and read by the
    // purpose-built scanner; any other is read here as JSON.
    // The library writes every entry as {"name":...}; the text "},{\"name\":"
    // cannot stand inside a string (a quote there is escaped), so it is
    // where one entry ends and the next begins, found fast. Where it is
    // not there (an entry of another form), the value's end is sought.
    constexpr std::string_view kNext = "},{\"name\":";
    while (p < end) {
        if (const char *q = scan_entry(p, end, e)) {
            visit(e);
            p = q;
            if (p < end && (*p != ',' || ++p == end))
                return false;
            continue;
        }
        const char *q = nullptr;
        if (static_cast<size_t>(end - p) > kNext.size() && p[0] == '{' && p[1] == '"') {
            q = static_cast<const char *>(
                memmem(p, static_cast<size_t>(end - p), kNext.data(), kNext.size()));
            q = q ? q + 1 : (end[-1] == '}' ? end : nullptr);
        }
        if (!q)
            q = value_end(p, end);
        if (!q || q == p)
            return false;
        size_t n = static_cast<size_t>(q - p);
        char *text = const_cast<char *>(p);
        yyjson_doc *d = yyjson_read_opts(text, n, 0, &alc, nullptr);
        if (!d)
            d = yyjson_read_opts(text, n, 0, nullptr, nullptr);
        if (!d)
            return false;
        fill_entry(e, yyjson_doc_get_root(d));
        yyjson_doc_free(d);
        visit(e);
        p = q;
        if (p < end && (*p != ',' || ++p == end))
            return false;
    }
    return true;
}

// Every entry of a listing handed to visit, in order: false when json is no
// listing. When the entry-by-entry reading gives up part way, restart() is
// called and the whole document is read instead.
template <typename Visit, typename Restart>
bool each_entry(std::string_view json, Visit &&visit, Restart &&restart)
{
    if (visit_entries(json, visit))
        return true;
    restart();
    json_doc doc(json);
    yyjson_val *items = yyjson_obj_get(doc.root(), "items");
    if (!yyjson_is_arr(items))
        return false;
    size_t i, max;
    yyjson_val *it;
    entry e;
    yyjson_arr_foreach(items, i, max, it)
    {
        fill_entry(e, it);
        visit(e);
    }
    return true;
}

// The listing table: each row's cells made once, straight into one text
// where they are kept end to end (a listing of 100000 entries as half a
// million strings would be several times its size), with their lengths and
// the widths the layout needs; the column widths and counts kept as rows come.
class table {
public:
    table() { add_header(); }
    // For a listing of json_size bytes: room for its cells and rows taken
    // at once, so they are not copied as they grow. It is address space
    // only until the rows are written (cells are far shorter than their
    // entries, and no entry of the library's is shorter than 256 bytes).
    explicit table(size_t json_size) : table()
    {
        cells_.reserve(json_size / 2);
        rows_.reserve(json_size / 256 + 1);
    }

    void add(const entry &e)
    {
        row r;
        size_t at = cells_.size();
        // NAME: shown, cut, and a folder's marked.
        append_visible(cells_, e.name);
        r.w0 = cut_to(at, kNameMax);
        if (e.folder) {
            cells_ += '/';
            r.w0++;
        }
        r.len[0] = cells_.size() - at;
        // KIND: the server's type, else what the entry is.
        at = cells_.size();
        if (!e.type.empty())
            append_visible(cells_, e.type);
        else
            cells_ += e.folder ? "folder" : "file";
        r.w1 = cut_to(at, kKindMax);
        r.len[1] = cells_.size() - at;
        // YEAR and SIZE are ASCII: as wide as they are long.
        at = cells_.size();
        if (e.year)
            cells_ += std::to_string(e.year);
        else
            cells_ += '-';
        r.len[2] = cells_.size() - at;
        at = cells_.size();
        if (e.folder)
            cells_ += '-';
        else
            cells_ += human_size(e.size);
        r.len[3] = cells_.size() - at;
        at = cells_.size();
        append_visible(cells_, e.id);
        r.len[4] = cells_.size() - at;
        keep(r);
        entries_++;
        if (e.folder) {
            folders_++;
        } else {
            files_++;
            if (e.size > 0)
                total_ += e.size;
        }
    }

    // The whole table into out; with write, handed to it in pieces as out
    // fills, so the table is never held whole. false once write refused.
    bool render(std::string &out, const std::function<bool(std::string_view)> *write) const
    {
        constexpr size_t kPiece = 64 * 1024;
        const char *at = cells_.data();
        for (const row &r : rows_) {
            put_row(out, r, at);
            if (write && out.size() >= kPiece) {
                if (!(*write)(out))
                    return false;
                out.clear();
            }
        }
        out += std::to_string(entries_) + (entries_ == 1 ? " entry: " : " entries: ") +
               std::to_string(folders_) + (folders_ == 1 ? " folder, " : " folders, ") +
               std::to_string(files_) + (files_ == 1 ? " file" : " files");
        if (files_)
            out += " (" + human_size(total_) + ")";
        out += "\n";
        if (write) {
            if (!(*write)(out))
                return false;
            out.clear();
        }
        return true;
    }

    void clear() { *this = table(); }

private:
    // A row's cell lengths in bytes, and the display widths of the two
    // cells that can hold more than ASCII and are padded (the ID, last,
    // never is).
    struct row {
        size_t len[5];
        size_t w0, w1;
    };

    void add_header()
    {
        constexpr std::string_view kHead[5] = {"NAME", "KIND", "YEAR", "SIZE", "ID"};
        row r;
        for (size_t c = 0; c < 5; c++) {
            cells_ += kHead[c];
            r.len[c] = kHead[c].size();
        }
        r.w0 = r.len[0];
        r.w1 = r.len[1];
        keep(r);
    }

    void keep(const row &r)
    {
        width_[0] = std::max(width_[0], r.w0);
        width_[1] = std::max(width_[1], r.w1);
        width_[2] = std::max(width_[2], r.len[2]);
        width_[3] = std::max(width_[3], r.len[3]);
        rows_.push_back(r);
    }

    // The cell from at to the end of cells_ (shown text, so well-formed
    // UTF-8) cut to at most max columns, ending in "…" when it was cut;
    // its width after.
    size_t cut_to(size_t at, size_t max)
    {
        size_t cols = 0, keep_to = 0;
        for (size_t i = at; i < cells_.size(); i++) {
            if ((static_cast<unsigned char>(cells_[i]) & 0xC0) == 0x80)
                continue;
            if (++cols == max)
                keep_to = i; // where the last column the cut keeps ends
        }
        if (cols <= max)
            return cols;
        cells_.resize(keep_to);
        cells_ += "\xE2\x80\xA6";
        return max;
    }

    void put_row(std::string &out, const row &r, const char *&at) const
    {
        auto cell = [&](size_t k) {
            std::string_view c(at, r.len[k]);
            at += r.len[k];
            return c;
        };
        out += cell(0);
        out.append(width_[0] - r.w0 + 2, ' ');
        out += cell(1);
        out.append(width_[1] - r.w1 + 2, ' ');
        out += cell(2);
        out.append(width_[2] - r.len[2] + 2, ' ');
        out.append(width_[3] - r.len[3], ' '); // sizes align right
        out += cell(3);
        out += "  ";
        out += cell(4);
        out += '\n';
    }

    std::string cells_;
    std::vector<row> rows_;
    size_t width_[4] = {};
    size_t entries_ = 0, folders_ = 0, files_ = 0;
    long long total_ = 0;
};

} // namespace

bool parse_listing(std::string_view json, std::vector<entry> *out)
{
    size_t had = out->size();
    bool ok = each_entry(
        json, [&](const entry &e) { out->push_back(e); }, [&] { out->resize(had); });
    if (!ok)
        out->resize(had);
    return ok;
}

std::string format_listing(const std::vector<entry> &items)
{
    table t;
    for (const auto &e : items)
        t.add(e);
    std::string out;
    t.render(out, nullptr);
    return out;
}

bool visit_listing(std::string_view json, const std::function<void(const entry &)> &visit,
                   const std::function<void()> &restart)
{
    return each_entry(json, visit, restart);
}

bool print_listing(std::string_view json, const std::function<bool(std::string_view)> &write)
{
    table t(json.size());
    if (!each_entry(json, [&](const entry &e) { t.add(e); }, [&] { t.clear(); }))
        return false;
    std::string out;
    t.render(out, &write);
    return true;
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
