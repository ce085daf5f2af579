// SPDX-License-Identifier: MIT
// Fuzz target: the readers of the server's answers (single item, items pages
// into one accumulator, sign-in, server information, playback information,
// the details beside the stream, search and shelf answers as a page and as
// a bare array), the entry id of a host's entry JSON and the text as a
// search query, and the listing JSON written from what was read. Every
// reader runs on the same input; pages are cut at "\n---\n".
// What the library writes must be one JSON document that says what was read,
// and a listing's pages read as their answers arrive in pieces must read as
// they do whole.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lcjelly.h"
#include "lcjelly_doors.h"
#include "lcjelly_json.h"

namespace {

// Messages are compared whole with strcmp, so a reader's wording and the lists passed here have to
// change together.
bool one_of(const char *msg, std::initializer_list<const char *> all)
{
    for (const char *m : all)
        if (strcmp(msg, m) == 0)
            return true;
    return false;
}

// Shared by the single-item, page and search checks. A name has to serve as one path component:
// not empty, no slash or control byte, and neither "." nor "..".
void check_item_record(const lcjelly_item &e)
{
    FUZZ_CHECK(lcjelly_id_ok(e.id));
    FUZZ_CHECK(e.name && *e.name);
    // The bytes are read as unsigned because UTF-8 bytes above 0x7f would be negative in a signed
    // char and fail the 0x20 test.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(e.name); *p; p++)
        FUZZ_CHECK(*p != '/' && *p >= 0x20 && *p != 0x7f);
    FUZZ_CHECK(strcmp(e.name, ".") != 0 && strcmp(e.name, "..") != 0);
    FUZZ_CHECK(e.is_folder == 0 || e.is_folder == 1);
    // Year 0 stands for no year; check_entry then expects JSON null in its place.
    FUZZ_CHECK(e.year == 0 || (e.year >= 1800 && e.year <= 9999));
    FUZZ_CHECK(e.size >= -1);
}

// Optional text member: the record's text, or JSON null for none.
void check_text(yyjson_val *o, const char *key, const char *want)
{
    // A missing key gives a null pointer, which yyjson_is_null does not accept, so a member that
    // was left out fails here just as a wrong value does.
    yyjson_val *v = yyjson_obj_get(o, key);
    if (!want) {
        FUZZ_CHECK(yyjson_is_null(v));
        return;
    }
    FUZZ_CHECK(yyjson_is_str(v));
    // The length comes first: it keeps memcmp inside the member's text and catches a NUL within
    // the JSON string, where strlen(want) would stop early.
    FUZZ_CHECK(yyjson_get_len(v) == strlen(want) && memcmp(yyjson_get_str(v), want, strlen(want)) == 0);
}

// One entry object of the listing JSON against the record it came from.
void check_entry(yyjson_val *o, const lcjelly_item &e)
{
    FUZZ_CHECK(yyjson_is_obj(o));
    // Thirteen of the sixteen members are compared below. A member added to the writer changes
    // this count, and also the 17 in check_found, which has "in" on top.
    FUZZ_CHECK(yyjson_obj_size(o) == 16);
    check_text(o, "name", e.name);
    check_text(o, "path", e.id);
    check_text(o, "id", e.id);
    check_text(o, "parent_id", e.parent_id);
    check_text(o, "title", e.title);
    check_text(o, "type", e.type);
    check_text(o, "media_type", e.media_type);
    check_text(o, "container", e.container);
    check_text(o, "imdb", e.imdb);
    check_text(o, "tmdb", e.tmdb);
    FUZZ_CHECK(yyjson_get_bool(yyjson_obj_get(o, "folder")) == (e.is_folder != 0));
    FUZZ_CHECK(yyjson_get_sint(yyjson_obj_get(o, "size")) == e.size);
    yyjson_val *year = yyjson_obj_get(o, "year");
    FUZZ_CHECK(e.year ? yyjson_get_sint(year) == e.year : yyjson_is_null(year));
}

// Reads one item, then renders it and compares the JSON with the record. A failed read has to
// leave the record's pointers empty, so that path returns without freeing.
void check_single(std::string_view body)
{
    char msg[256] = {0};
    lcjelly_item e{};
    int rc = lcjelly_parse_item(body.data(), body.size(), &e, msg, sizeof msg);
    if (rc != 0) {
        FUZZ_CHECK(rc == LCRCH_E_PROTOCOL);
        FUZZ_CHECK(!e.id && !e.name && !e.title);
        FUZZ_CHECK(one_of(msg, {"item answer is not a JSON object", "item answer has no valid Id"}));
        return;
    }
    check_item_record(e);
    lcjelly_buf b{};
    FUZZ_CHECK(lcjelly_item_json(&b, &e) == 0);
    FUZZ_CHECK(fuzz::one_document(std::string_view(b.p, b.n)));
    // yyjson_read copies its input, so the document stays usable after the buffer it was parsed
    // from is freed.
    fuzz::json doc(std::string_view(b.p, b.n));
    check_entry(doc.root(), e);
    lcjelly_buf_free(&b);
    lcjelly_item_free(&e);
}

// Reads the pages into one accumulator and returns the listing rendered from it. A page that fails
// does not end the loop: what was gathered must stay consistent, and later pages still add to it.
std::string check_pages(const std::vector<std::string> &pages)
{
    lcjelly_items acc{};
    lcjelly_items_guard g{&acc};
    for (const std::string &p : pages) {
        char msg[256] = {0};
        size_t page_n = 99;
        long long total = 99;
        size_t before = acc.n;
        int rc = lcjelly_parse_items_page(p.data(), p.size(), &acc, &page_n, &total, msg, sizeof msg);
        FUZZ_CHECK(acc.n >= before);
        // An upper bound, not an equality: the accumulator holds an id once, so a page that
        // repeats one may add fewer entries than it counts.
        FUZZ_CHECK(acc.n - before <= page_n);
        FUZZ_CHECK(total >= -1);
        if (rc != 0) {
            FUZZ_CHECK(rc == LCRCH_E_PROTOCOL);
            FUZZ_CHECK(one_of(msg, {"/Items answered something that is not a JSON object",
                                    "/Items answer has no Items array",
                                    "folder has more than 100000 items"}));
        }
    }
    FUZZ_CHECK(acc.n <= acc.cap && acc.n <= LCJELLY_MAX_ITEMS);
    // The hash table is a power of two and at least twice the entries. With 5 entries it needs 10
    // slots, so 16 is the smallest that passes: 16 & 15 is 0, while 12 & 11 is 8.
    FUZZ_CHECK(acc.n == 0 || (acc.hcap >= 2 * acc.n && (acc.hcap & (acc.hcap - 1)) == 0));
    std::set<std::string> ids;
    for (size_t i = 0; i < acc.n; i++) {
        check_item_record(acc.v[i]);
        // insert reports false for an id already in the set, so a duplicate across pages fails
        // here.
        FUZZ_CHECK(ids.insert(acc.v[i].id).second);
    }
    lcjelly_buf b{};
    FUZZ_CHECK(lcjelly_items_json(&b, &acc) == 0);
    std::string out(b.p, b.n);
    lcjelly_buf_free(&b);
    FUZZ_CHECK(fuzz::one_document(out));
    fuzz::json doc(out);
    yyjson_val *items = yyjson_obj_get(doc.root(), "items");
    FUZZ_CHECK(yyjson_obj_size(doc.root()) == 1 && yyjson_is_arr(items));
    // The sizes must agree before the loop below, which uses the array's index on acc.v.
    FUZZ_CHECK(yyjson_arr_size(items) == acc.n);
    size_t i = 0, max;
    yyjson_val *el;
    yyjson_arr_foreach(items, i, max, el) check_entry(el, acc.v[i]);
    return out;
}

// A listing's pages read whole, and read as their answers arrive in pieces
// (of several sizes): the same result, message, count and total, and on
// success the same listing.
struct page_outcome {
    int rc;
    std::string msg;
    size_t page_n;
    long long total;
    // Comparing all four fields lets whole vectors be compared with ==, so a run that stopped at
    // another page differs by length as well.
    bool operator==(const page_outcome &) const = default;
};

// Renders the pages as one listing, with piece as the number of bytes delivered at a time and 0
// for a whole page in one call. Each page read is recorded in got, the failing one included; any
// failure returns an empty string.
std::string listed(const std::vector<std::string> &pages, size_t piece, std::vector<page_outcome> *got)
{
    lcjelly_items seen{};
    lcjelly_items_guard g{&seen};
    lcjelly_buf b{};
    // Open, pages and close all write to the same buffer in this order; together they make up the
    // document.
    FUZZ_CHECK(lcjelly_listing_open(&b) == 0);
    bool ok = true;
    for (const std::string &p : pages) {
        // Both ways of reading start from the same 99s, so a count left unwritten on failure still
        // compares equal.
        page_outcome o{0, "", 99, 99};
        char msg[256] = {0};
        // The reader gets a writable copy with kInsituPad zero bytes behind the text, and pages
        // stays unchanged for the next piece size.
        std::vector<char> w(p.size() + wire::kInsituPad, '\0');
        if (piece == 0) {
            memcpy(w.data(), p.data(), p.size());
            o.rc = lcjelly_listing_page(w.data(), p.size(), &seen, &b, &o.page_n, &o.total, msg, sizeof msg);
        } else {
            lcjelly_page_stream ps;
            lcjelly_page_stream_start(&ps, &seen, &b);
            size_t n = 0;
            // Drops the bytes the reader has used and moves the rest to the front. With n 10 and
            // used 7, bytes 7 to 9 move to 0 to 2 and n becomes 3. The padding is zeroed again
            // because old text still lies behind the new end.
            auto take = [&](size_t used) {
                FUZZ_CHECK(used <= n);
                memmove(w.data(), w.data() + used, n - used);
                n -= used;
                memset(w.data() + n, 0, wire::kInsituPad);
            };
            for (size_t off = 0; off < p.size(); off += piece) {
                // The last piece may be short: 10 bytes in pieces of 3 arrive as 3, 3, 3 and 1.
                // Unused bytes plus the new piece never exceed the page, so w is large enough.
                size_t k = std::min(piece, p.size() - off);
                memcpy(w.data() + n, p.data() + off, k);
                n += k;
                take(lcjelly_page_stream_feed(&ps, w.data(), n, false));
            }
            // The closing call also runs for an empty page, where the loop above does not. After
            // it nothing may be left over, even if the page is malformed.
            take(lcjelly_page_stream_feed(&ps, w.data(), n, true));
            FUZZ_CHECK(n == 0 && ps.fed == p.size());
            o.rc = lcjelly_page_stream_end(&ps, &o.page_n, &o.total, msg, sizeof msg);
        }
        o.msg = msg;
        got->push_back(o);
        // Reading stops at the first failed page, unlike in check_pages, which goes on.
        if (o.rc != 0) {
            ok = false;
            break;
        }
    }
    // A failed listing is not closed, but its buffer is freed all the same.
    std::string out = ok && lcjelly_listing_close(&b) == 0 ? std::string(b.p, b.n) : std::string();
    lcjelly_buf_free(&b);
    return out;
}

void check_streamed(const std::vector<std::string> &pages)
{
    std::vector<page_outcome> want;
    const std::string whole = listed(pages, 0, &want);
    // Pieces of one byte put a cut at every position; with 1 MiB, a page up to that size arrives
    // in a single feed.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{1} << 20}) {
        std::vector<page_outcome> got;
        FUZZ_CHECK(listed(pages, piece, &got) == whole);
        FUZZ_CHECK(got == want);
    }
}

void check_exported_page(const std::string &body, const std::string *expect)
{
    // The three capacities cover ample room, a buffer that is soon too short, and none at all,
    // where the result is read only through lcjelly_result_json.
    for (int cap : {1 << 20, 8, 0}) {
        // The 0x7f fill shows that a '\0' at the front was written by the call.
        std::vector<char> out(cap > 0 ? static_cast<size_t>(cap) : 1, '\x7f');
        int rc = lcjelly_parse_items(body.c_str(), cap > 0 ? out.data() : nullptr, cap);
        std::string result = lcjelly_result_json();
        if (rc == 0 || rc == LCRCH_E_BUFFER) {
            FUZZ_CHECK(fuzz::one_document(result));
            if (expect)
                FUZZ_CHECK(result == *expect);
            if (rc == 0 && cap > 0)
                FUZZ_CHECK(result == out.data());
            // The terminator counts: 7 bytes of result fit a capacity of 8, and 8 bytes do not.
            // The full result remains available beside the emptied buffer.
            if (rc == LCRCH_E_BUFFER)
                FUZZ_CHECK(cap > 0 && out[0] == '\0' && result.size() + 1 > static_cast<size_t>(cap));
        } else {
            FUZZ_CHECK(rc == LCRCH_E_PROTOCOL);
            FUZZ_CHECK(result.empty() && *lcjelly_last_error());
        }
    }
}

// The first three readers take the body with its length; the entry id reader takes a C string and
// so sees the text only up to its first NUL.
void check_others(std::string_view body, const std::string &text)
{
    char msg[256] = {0};
    char *token = nullptr, *uid = nullptr;
    if (lcjelly_parse_auth(body.data(), body.size(), &token, &uid, msg, sizeof msg) == 0) {
        FUZZ_CHECK(token && *token && lcjelly_id_ok(uid));
        for (const char *p = token; *p; p++)
            FUZZ_CHECK((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                       (*p >= '0' && *p <= '9') || *p == '-' || *p == '.' || *p == '_');
    } else {
        FUZZ_CHECK(!token && !uid);
    }
    free(token);
    free(uid);

    lcjelly_info info{};
    // Success promises an id and a version; name and product may still be absent.
    if (lcjelly_parse_info(body.data(), body.size(), &info, msg, sizeof msg) == 0)
        FUZZ_CHECK(info.id && *info.id && info.version && *info.version);
    else
        FUZZ_CHECK(!info.id && !info.name && !info.version && !info.product);
    lcjelly_info_free(&info);

    lcjelly_playback pb{};
    int rc = lcjelly_parse_playback(body.data(), body.size(), &pb, msg, sizeof msg);
    FUZZ_CHECK(pb.sources >= 0 && pb.size >= -1);
    if (rc != 0)
        FUZZ_CHECK(pb.sources == 0 && !pb.container && !pb.source_id);
    lcjelly_playback_free(&pb);

    char *id = nullptr;
    rc = lcjelly_entry_id(text.c_str(), &id, msg, sizeof msg);
    if (rc == 0) {
        FUZZ_CHECK(lcjelly_id_ok(id));
    } else {
        FUZZ_CHECK(rc == LCRCH_E_NOTFOUND && !id);
        FUZZ_CHECK(one_of(msg, {"entry is NULL", "entry has no Emby item id (\"id\", \"path\" or \"Key\")"}));
    }
    free(id);
}

// A search or shelf answer in either form, kept to at most `most` entries;
// its listing JSON with "in" says exactly what was read.
void check_found(std::string_view body)
{
    // The same body is read in both forms, so a body that suits one is also tried as the wrong
    // kind for the other.
    for (lcjelly_found_form form : {LCJELLY_FOUND_PAGE, LCJELLY_FOUND_ARRAY}) {
        constexpr size_t kMost = 5;
        lcjelly_found f{};
        lcjelly_found_guard g{&f};
        char msg[256] = {0};
        // "shelf" is the label the reader puts at the front of its messages, as the texts compared
        // below show.
        int rc = lcjelly_parse_found(body.data(), body.size(), form, kMost, "shelf", &f, msg, sizeof msg);
        FUZZ_CHECK(f.items.n <= kMost);
        if (rc != 0) {
            FUZZ_CHECK(rc == LCRCH_E_PROTOCOL);
            FUZZ_CHECK(one_of(msg, {"shelf answered something that is not a JSON object",
                                    "shelf answered something that is not a JSON array",
                                    "shelf answer has no Items array"}));
            FUZZ_CHECK(f.items.n == 0);
            continue;
        }
        std::set<std::string> ids;
        for (size_t i = 0; i < f.items.n; i++) {
            check_item_record(f.items.v[i]);
            FUZZ_CHECK(ids.insert(f.items.v[i].id).second);
            // in runs parallel to items.v; an entry without a value holds null, not an empty
            // string.
            FUZZ_CHECK(!f.in[i] || *f.in[i]);
        }
        lcjelly_buf b{};
        FUZZ_CHECK(lcjelly_found_json(&b, &f, true) == 0);
        std::string out(b.p, b.n);
        lcjelly_buf_free(&b);
        fuzz::json doc(out);
        yyjson_val *items = yyjson_obj_get(doc.root(), "items");
        FUZZ_CHECK(yyjson_is_arr(items) && yyjson_arr_size(items) == f.items.n);
        size_t i = 0, max;
        yyjson_val *el;
        yyjson_arr_foreach(items, i, max, el)
        {
            FUZZ_CHECK(yyjson_obj_size(el) == 17);
            check_text(el, "in", f.in[i]);
            check_text(el, "id", f.items.v[i].id);
        }
    }
}

// The text as a host's search query: what is accepted is fit for a request.
void check_query(const std::string &text)
{
    lcjelly_search_query q{};
    char msg[256] = {0};
    int rc = lcjelly_search_query_parse(text.c_str(), &q, msg, sizeof msg);
    if (rc != 0) {
        FUZZ_CHECK(rc == LCRCH_E_CONFIG && !q.text && !q.folder && !q.kinds);
        return;
    }
    size_t n = strlen(q.text);
    FUZZ_CHECK(n >= 1 && n <= 1024);
    FUZZ_CHECK(!q.folder || lcjelly_id_ok(q.folder));
    FUZZ_CHECK(q.limit >= 1 && q.limit <= 1000);
    std::set<std::string> kinds;
    // Walks the comma-separated list. For "a,b" the first round takes one byte and steps over two;
    // the second finds no comma and stops at the terminator. Null kinds skip the loop.
    for (const char *k = q.kinds; k && *k;) {
        const char *end = strchr(k, ',');
        size_t kn = end ? static_cast<size_t>(end - k) : strlen(k);
        FUZZ_CHECK(lcjelly_item_kind(k, kn) >= 0);
        FUZZ_CHECK(kinds.insert(std::string(k, kn)).second);
        k += kn + (end ? 1 : 0);
        // After a comma another kind has to follow, so a trailing comma fails.
        FUZZ_CHECK(!end || *k);
    }
    lcjelly_search_query_free(&q);
}

// Seconds from ticks: a JSON number of whole milliseconds, at most three
// decimals, no trailing zero, that reads back as the ticks' milliseconds.
void check_seconds(long long ticks)
{
    // For 15000000 ticks the text is "1.5": whole is "1", frac "5" is padded to "500", and 1 *
    // 1000 + 500 equals 15000000 / 10000. Callers pass no negative ticks, since a minus sign would
    // fail the digit check.
    lcjelly_buf b{};
    FUZZ_CHECK(lcjelly_buf_seconds(&b, ticks) == 0);
    std::string t(b.p, b.n);
    lcjelly_buf_free(&b);
    size_t dot = t.find('.');
    std::string whole = t.substr(0, dot), frac = dot == std::string::npos ? "" : t.substr(dot + 1);
    // Twelve digits are enough for the largest long long of ticks, which is 922337203685 whole
    // seconds.
    FUZZ_CHECK(!whole.empty() && whole.size() <= 12 && (whole == "0" || whole[0] != '0'));
    FUZZ_CHECK(frac.size() <= 3 && (dot == std::string::npos || (!frac.empty() && frac.back() != '0')));
    // The digits are checked before std::stoll, which would throw on text that is not a number.
    for (char c : whole + frac)
        FUZZ_CHECK(c >= '0' && c <= '9');
    long long ms = std::stoll(whole) * 1000 + (frac.empty() ? 0 : std::stoll((frac + "00").substr(0, 3)));
    FUZZ_CHECK(ms == ticks / 10000);
}

// The details beside the stream, read as a look-up answer (both forms) and
// as a playback answer: counts are ticks or none, a poster is an id and a
// tag, the subtitles at most 64 with an index and a known format.
void check_details(std::string_view body)
{
    char msg[256] = {0};
    lcjelly_item e{};
    // The fixed id serves when the body is not an item. Otherwise the item's own id is used, so
    // the look-up below can match; it is copied into the string before the item is freed.
    std::string id = "856ca382f09d9481464c88baca4862f0";
    if (lcjelly_parse_item(body.data(), body.size(), &e, msg, sizeof msg) == 0)
        id = e.id;
    lcjelly_item_free(&e);
    for (bool page : {false, true}) {
        lcjelly_item_details d;
        // The fill makes sure the reader sets its results itself: an image_id left untouched would
        // begin with 'U' and not look empty.
        memset(&d, 0x55, sizeof d);
        // The call returns 0 for whatever body it gets; missing details show as -1 or empty text,
        // not as an error.
        FUZZ_CHECK(lcjelly_parse_item_details(body.data(), body.size(), id.c_str(), page, &d, msg, sizeof msg) == 0);
        FUZZ_CHECK(d.ticks >= -1 && d.position >= -1);
        if (d.image_id[0]) {
            FUZZ_CHECK(lcjelly_id_ok(d.image_id));
            FUZZ_CHECK(lcjelly_tag_ok(d.image_tag, strlen(d.image_tag)));
        } else {
            FUZZ_CHECK(!d.image_tag[0]);
        }
        for (long long t : {d.ticks, d.position})
            if (t >= 0)
                check_seconds(t);
    }
    lcjelly_source_details src;
    memset(&src, 0x55, sizeof src);
    FUZZ_CHECK(lcjelly_parse_source_details(body.data(), body.size(), &src, msg, sizeof msg) == 0);
    FUZZ_CHECK(src.ticks >= -1 && src.n <= LCJELLY_MAX_SUBTITLES);
    for (size_t i = 0; i < src.n; i++) {
        const lcjelly_subtitle &t = src.subs[i];
        FUZZ_CHECK(t.index >= 0);
        FUZZ_CHECK(one_of(t.format, {"srt", "ass", "ssa", "vtt"}));
        FUZZ_CHECK(!t.language || *t.language);
        FUZZ_CHECK(!t.title || *t.title);
        // One test covers all three flags: a flag of 2 would make the combined value at least 2.
        FUZZ_CHECK((t.is_default | t.forced | t.hearing_impaired) <= 1);
    }
    if (src.ticks >= 0)
        check_seconds(src.ticks);
    lcjelly_source_details_free(&src);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view body(reinterpret_cast<const char *>(data), size);
    std::string text(body);
    check_single(body);
    std::vector<std::string> pages = fuzz::split(body, "\n---\n");
    std::string listing = check_pages(pages);
    check_streamed(pages);
    // The exported reader takes a C string and a single page, so its result is comparable only if
    // the input has no separator and no NUL.
    bool plain = pages.size() == 1 && strlen(text.c_str()) == text.size();
    // One page that reads without failing renders the same listing.
    lcjelly_items probe{};
    char msg[256];
    // check_pages returns a listing even when a page failed, so this extra read decides whether
    // the exported reader has to produce the same one.
    bool whole = plain && lcjelly_parse_items_page(text.data(), text.size(), &probe, nullptr,
                                                   nullptr, msg, sizeof msg) == 0;
    lcjelly_items_free(&probe);
    check_exported_page(text, whole ? &listing : nullptr);
    check_others(body, text);
    check_details(body);
    check_found(body);
    check_query(text);
    return 0;
}
