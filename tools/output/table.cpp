// SPDX-License-Identifier: MIT
// The listing as a table for a terminal (no state): columns padded to their
// widest cell, names and kinds cut, a count line at the end; a search's
// answer with one more column, the series or album of each hit.
#include <algorithm>

#include "listing_read.h"

namespace lcjelly_cli {

namespace {

constexpr size_t kNameMax = 60; // longer names are cut with an ellipsis
// Kinds are cut too: every row is padded to the widest cell of a column, so
// one long type from a server would otherwise widen every row of the table.
constexpr size_t kKindMax = 24;
constexpr size_t kInMax = 40;

// The listing table: each row's cells made once, straight into one text
// where they are kept end to end (a listing of 100000 entries as half a
// million strings would be several times its size), with their lengths and
// the widths the layout needs; the column widths and counts kept as rows come.
class table {
public:
    // with_in: the IN column of a search's answer.
    explicit table(bool with_in = false) : in_(with_in) { add_header(); }
    // For a listing of json_size bytes: room for its cells and rows taken
    // at once, so they are not copied as they grow. It is address space
    // only until the rows are written (cells are far shorter than their
    // entries, and no entry of the library's is shorter than 256 bytes).
    table(size_t json_size, bool with_in) : table(with_in)
    {
        cells_.reserve(json_size / 2);
        rows_.reserve(json_size / 256 + 1);
    }

    void add(const entry &e)
    {
        row r{};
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
        if (in_) {
            if (e.in.empty())
                cells_ += '-';
            else
                append_visible(cells_, e.in);
            r.w4 = cut_to(at, kInMax);
        }
        r.len[4] = cells_.size() - at;
        at = cells_.size();
        append_visible(cells_, e.id);
        r.len[5] = cells_.size() - at;
        keep(r);
        entries_++;
        if (e.folder) {
            folders_++;
        } else {
            files_++;
            total_.add(e.size);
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
            out += " (" + total_.human() + ")";
        out += "\n";
        if (write) {
            if (!(*write)(out))
                return false;
            out.clear();
        }
        return true;
    }

    void clear() { *this = table(in_); }

private:
    // A row's cell lengths in bytes (the IN cell empty without the
    // column), and the widths in terminal cells of the ones that can hold
    // more than ASCII and are padded (the ID, last, never is).
    struct row {
        size_t len[6];
        size_t w0, w1, w4;
    };

    void add_header()
    {
        constexpr std::string_view kHead[6] = {"NAME", "KIND", "YEAR", "SIZE", "IN", "ID"};
        row r;
        for (size_t c = 0; c < 6; c++) {
            std::string_view h = c == 4 && !in_ ? "" : kHead[c];
            cells_ += h;
            r.len[c] = h.size();
        }
        r.w0 = r.len[0];
        r.w1 = r.len[1];
        r.w4 = r.len[4];
        keep(r);
    }

    void keep(const row &r)
    {
        width_[0] = std::max(width_[0], r.w0);
        width_[1] = std::max(width_[1], r.w1);
        width_[2] = std::max(width_[2], r.len[2]);
        width_[3] = std::max(width_[3], r.len[3]);
        width_[4] = std::max(width_[4], r.w4);
        rows_.push_back(r);
    }

    // The cell from at to the end of cells_ (shown text) cut to at most max
    // terminal cells, ending in "…" when it was cut; its width in cells after.
    // A wide character that would cross the edge goes whole, and a combining
    // mark stays with the character it marks.
    size_t cut_to(size_t at, size_t max)
    {
        const std::string_view v(cells_);
        size_t cells = 0, keep_to = at, kept = 0;
        for (size_t i = at; i < v.size();) {
            const auto c = static_cast<unsigned char>(v[i]);
            char32_t cp;
            size_t len = c < 0x80 ? 0 : utf8_at(v, i, &cp);
            cells += len == 0 ? 1 : static_cast<size_t>(cell_width(cp));
            i += len == 0 ? 1 : len;
            if (cells < max) {
                keep_to = i;
                kept = cells;
            }
        }
        if (cells <= max)
            return cells;
        cells_.resize(keep_to);
        cells_ += "\xE2\x80\xA6";
        return kept + 1;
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
        if (in_) {
            out += cell(4);
            out.append(width_[4] - r.w4 + 2, ' ');
        } else {
            cell(4);
        }
        out += cell(5);
        out += '\n';
    }

    bool in_;
    std::string cells_;
    std::vector<row> rows_;
    size_t width_[5] = {};
    size_t entries_ = 0, folders_ = 0, files_ = 0;
    byte_total total_;
};

} // namespace

std::string format_listing(const std::vector<entry> &items)
{
    table t;
    for (const auto &e : items)
        t.add(e);
    std::string out;
    t.render(out, nullptr);
    return out;
}

namespace {

bool print_table(std::string_view json, bool with_in,
                 const std::function<bool(std::string_view)> &write)
{
    table t(json.size(), with_in);
    if (!each_entry(json, [&](const entry &e) { t.add(e); }, [&] { t.clear(); }))
        return false;
    std::string out;
    t.render(out, &write);
    return true;
}

} // namespace

bool print_listing(std::string_view json, const std::function<bool(std::string_view)> &write)
{
    return print_table(json, false, write);
}

bool print_found(std::string_view json, const std::function<bool(std::string_view)> &write)
{
    return print_table(json, true, write);
}

} // namespace lcjelly_cli
