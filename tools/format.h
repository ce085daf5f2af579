// Human-readable renderings of the library's JSON answers: the listing as
// aligned columns, the validation and stream answers as labelled lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace lcjelly_cli {

// "-" for a negative size, "512 B", "1.5 KiB", "700.0 MiB", "2.3 GiB", ...
std::string human_size(long long bytes);

// Display width of a UTF-8 text in terminal columns (one per code point).
size_t display_width(std::string_view s);

// One entry of a listing, as the tool uses it.
struct entry {
    std::string name, id, type, container;
    bool folder = false;
    long long size = -1;
    int year = 0;
};

// The entries of a listing JSON, appended to *out; false (nothing appended)
// when it is not one. The library's own form, {"items":[...]} with commas
// alone between the entries, is read one entry at a time, so a listing of
// many thousands never becomes one document.
bool parse_listing(std::string_view json, std::vector<entry> *out);

// The listing as a table (NAME, KIND, YEAR, SIZE, ID) with a count line.
std::string format_listing(const std::vector<entry> &items);
// The same table of a listing JSON written to f as it is made, without
// holding its entries; false (nothing written) when json is not a listing.
bool print_listing(std::string_view json, FILE *f);

// Labelled lines for the validation and stream answers; the JSON itself
// when it does not look as expected.
std::string format_validate(const std::string &json);
std::string format_stream(const std::string &json);

} // namespace lcjelly_cli
