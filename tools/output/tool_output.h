// SPDX-License-Identifier: MIT
// What the tool writes and how: the console its commands write to, the
// escaping of server text for a terminal, and the human renderings of the
// library's JSON answers (the listing as aligned columns, read entry by entry;
// the validation and stream answers as labelled lines).
#pragma once

#include <stdio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_cmdline.h"

namespace lcjelly_cli {

// ---- where the settings came from ----------------------------------------
// A value of the run's settings, as a message names what set it: the flag
// ("--server", "--api-key-file k.txt"), the key of the settings file
// ("FullUrl"), the saved login, or nothing (the value is missing).
struct value_origin {
    enum from { none, flag, file, login } kind = none;
    std::string name; // flag: the flag (and its file); file: the key
};
// build_settings fills it; the hints (hints.cpp) name from it the flag, key
// or saved login a failing value came from.
struct settings_origins {
    std::string file;   // --settings FILE, "" without
    std::string login;  // the saved login, "" without
    std::string cacert; // --cacert FILE, "" for the system's store
    value_origin address, port; // FullUrl (or ServerUrl / HostName); its port
    value_origin user, api_key, device_id, user_id, runtime;
};

// Where a command writes: answers to out, messages and progress to err.
struct console {
    FILE *out = stdout;
    FILE *err = stderr;
    bool progress = false; // draw a progress line on err (a terminal)
    int out_errno = 0;     // set by the first write to out that failed
    bool out_reported = false;
    // Requests the installed transport has sent so far (for the limit of
    // "tree"); empty when it cannot tell.
    std::function<unsigned long()> requests;
    // The saved login the run's settings came from ("" for flags): a token
    // the server refuses is then that login's, to be made again.
    std::string saved_login;
    // Where the run's settings came from, and the 2xx answers the installed
    // transport has had so far (empty when it cannot tell): what the hints
    // of a failure go by.
    settings_origins origins;
    std::function<unsigned long()> answered;
};

// Writes s to out; false once any write or flush of out has failed (later
// writes are not attempted). A listing on a full disk must not "succeed".
bool put(console &c, std::string_view s);
bool flush_out(console &c);
// Says once on err that the output could not be written; kExitLocal.
int output_error(console &c);
// Flushes out and closes it when it is standard output; the status to exit
// with: st, or kExitLocal when out could not be written and st was 0.
int finish_output(console &c, int st);

// "-" for a negative size, "512 B", "1.5 KiB", "700.0 MiB", "2.3 GiB", ...
std::string human_size(long long bytes);

// Milliseconds as the library writes seconds ("7947.52", "0.005", "12"), and
// as a clock of whole seconds ("2:12:27", "0:00:05"); ms >= 0.
std::string seconds_text(long long ms);
std::string clock_text(long long ms);

// A sum of sizes as a server reports them, each up to 2^63-1: it stops at
// the largest it can hold instead of wrapping, and remembers that it did.
struct byte_total {
    long long bytes = 0; // saturated at LLONG_MAX
    bool over = false;   // the true sum is larger than bytes
    void add(long long size); // negative sizes (unknown) count nothing
    void add(const byte_total &t);
    // human_size of the sum, or "more than 8 EiB".
    std::string human() const;
};

// s with every control and format character escaped, so that a text from a
// server cannot drive the terminal: C0 and DEL as \xHH, C1 and Unicode format
// characters (bidi overrides and isolates, marks, zero-width characters, the
// line and paragraph separators, ...) as \uXXXX or \UXXXXXXXX, and bytes that
// are not UTF-8 as \xHH; a backslash as \\, so that a name holding the text
// "\x1B" cannot pass for an escaped ESC. Everything else stays as it is.
std::string visible(std::string_view s);
// visible(s) appended to out.
void append_visible(std::string &out, std::string_view s);

// Display width of a UTF-8 text in terminal cells: two for the wide and
// fullwidth characters of East Asian scripts (and emoji shown wide), none for
// combining marks, one for everything else (a byte that is not UTF-8
// included).
size_t display_width(std::string_view s);
// The cells one code point takes: 0, 1 or 2.
int cell_width(char32_t cp);
// The code point of the UTF-8 sequence at s[i] and its length; 0 for a byte
// that does not start a well-formed sequence (overlong forms, surrogates and
// values past U+10FFFF included).
size_t utf8_at(std::string_view s, size_t i, char32_t *cp);

// One entry of a listing, as the tool uses it.
struct entry {
    std::string name, id, type, container;
    std::string in; // a search hit's series or album ("in"), else ""
    bool folder = false;
    long long size = -1;
    int year = 0;
};

// The entries of a listing JSON, appended to *out; false (nothing appended)
// when it is not one. The library's own form, {"items":[...]} with commas
// alone between the entries, is read one entry at a time, so a listing of
// many thousands never becomes one document.
bool parse_listing(std::string_view json, std::vector<entry> *out);

// Every entry of a listing JSON handed to visit in order, none kept: false
// when json is not a listing. When the entry-by-entry reading gives up part
// way (a text not in the library's own form), restart() is called and the
// entries are visited again from the first, out of the whole document.
bool visit_listing(std::string_view json, const std::function<void(const entry &)> &visit,
                   const std::function<void()> &restart);

// The listing as a table (NAME, KIND, YEAR, SIZE, ID) with a count line.
std::string format_listing(const std::vector<entry> &items);
// The same table of a listing JSON handed to write in pieces as it is made,
// without holding its entries; false (nothing written) when json is not a
// listing. Once write returns false, nothing more is handed to it.
bool print_listing(std::string_view json, const std::function<bool(std::string_view)> &write);

// The entries an ambiguous name could mean (the first of total), one
// indented line each: name, kind, year and id in columns, and "... and N
// more" for the rest.
std::string format_choices(const std::vector<entry> &shown, size_t total);

// The answer of a search as the same table with an IN column (the series
// or album of each hit) before the ID; false (nothing written) when json is
// not a listing.
bool print_found(std::string_view json, const std::function<bool(std::string_view)> &write);

// Labelled lines for the validation and stream answers; the JSON itself
// when it does not look as expected.
std::string format_validate(const std::string &json);
std::string format_stream(const std::string &json);

// One saved login as "logins" shows it: nothing secret.
struct login_line {
    std::string name, user, server, address;
};
// The saved logins as a table (NAME, USER, SERVER, ADDRESS), server texts
// made visible.
std::string format_logins(const std::vector<login_line> &rows);

// ---- hints: a failure in the words of the tool's flags (hints.cpp) ---------

// What the tool says of a library call that failed with rc and the library's
// message. A setting the library refused: a message of the tool's own in its
// place, naming the flag, the settings file's key or the saved login that set
// the value, with the next step. A connection, TLS or certificate failure, or
// an address where no Jellyfin or Emby server answers: the library's message
// stays, and a next step follows on a line of its own. answered: the 2xx
// answers of the run so far (failures at the first request get the hints
// about the address; ULONG_MAX when unknown: none of those).
struct failure_words {
    std::string message; // in place of the library's message; "" keeps it
    std::string hint;    // a line after it; "" for none
    int exit = 0;        // the exit status
};
failure_words explain_failure(int rc, std::string_view message, const settings_origins &o,
                              unsigned long answered);

// The transport's creation error as the tool says it: a --cacert the
// transport refused named with the option; any other text as it is.
std::string transport_error_text(std::string_view error, const std::string &cacert);

// ---- doctor's checks, as lines and as JSON (checks.cpp) ----------------------

struct check_line {
    enum status { ok, warning, failed, skipped };
    std::string name;   // "address", "reachability", "tls", "server", "round_trip",
                        // "account", "playback"
    status st = skipped;
    std::string found;  // what the check found, one line, server texts made visible
    std::string advice; // the next step; "" when there is none
    // The check's values for --json: each a key and its JSON text (see
    // json_value_text below).
    std::vector<std::pair<std::string, std::string>> values;
};
// "ok", "warning", "failed", "skipped".
const char *status_word(check_line::status st);
// One line: the mark, the check's name, what it found and, for anything
// not ok with a next step, "; next: " and the step.
std::string format_check(const check_line &c);
// {"checks":[{"name","status","found","values":{...},"advice"},...],"exit":N}
// and a line end.
std::string checks_json(const std::vector<check_line> &checks, int exit);
// JSON texts of values: a string (made visible first, so that any server
// text is valid JSON and safe), a whole number, a number of milliseconds
// (three decimals), a boolean; "null" for none.
std::string json_text(std::string_view s);
std::string json_text(long long n);
std::string json_ms(double ms);
std::string json_bool(bool b);

// The next steps the tool gives, one table for the hints above and for
// doctor's checks (the same case says the same thing everywhere), each said
// where the address came from (origins) and naming --cacert when it was
// given. detail: the base path of no_server_at_path, the address to give
// of base_path_is.
enum class next_step {
    cert_self_signed, cert_unknown_ca, cert_other_name, cert_expired, cert_not_yet_valid,
    cert_expires_soon, no_ca_store, try_http, try_https, nothing_answers, name_unresolved,
    no_answer_in_time, no_route, no_handshake, no_server, no_server_at_path, base_path_is,
    web_server,
};
std::string next_step_text(next_step step, const settings_origins &o, std::string_view detail = {});

} // namespace lcjelly_cli
