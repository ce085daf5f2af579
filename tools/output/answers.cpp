// SPDX-License-Identifier: MIT
// The validation and stream answers as labelled lines (no state), the stream
// details with them; the JSON itself when it does not look as expected.
#include "tool_json.h"
#include "tool_output.h"

namespace lcjelly_cli {

// Turns a JSON answer into labelled lines, one function for each kind of answer. Both parse the
// text first and fall back to showing it whole when the root is not an object. Strings taken from
// the answer pass through visible before they join the output, while numbers are formatted from
// integers. format_stream serves two shapes of answer and tells them apart by whether "subtitles"
// is present.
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

namespace {

// "2:12:27 (7947.52 s)", or "-" for an unknown (negative) length.
std::string length_text(long long ms)
{
    // Zero is a known length and is written as a time; only negatives give the dash.
    return ms < 0 ? std::string("-") : clock_text(ms) + " (" + seconds_text(ms) + " s)";
}

// One subtitle of the details answer: what it is, then its address.
std::string subtitle_line(yyjson_val *t)
{
    // The title names the line, then the language, then a dash. Title English, language eng,
    // format srt and a true default give "English (eng, srt, default): " and the address.
    std::string title = visible(str_member(t, "title")), lang = visible(str_member(t, "language"));
    std::string out = "Subtitle:   " + (title.empty() ? lang.empty() ? std::string("-") : lang : title);
    std::string facts = lang.empty() ? std::string() : lang + ", ";
    facts += visible(str_member(t, "format"));
    // Only a JSON true counts, so a missing flag, a 1 or the string "true" adds nothing. Of the
    // three names just hearing_impaired starts with h, which is why one letter picks the spelling
    // without the underscore.
    for (const char *flag : {"default", "forced", "hearing_impaired"})
        if (yyjson_is_true(yyjson_obj_get(t, flag)))
            facts += std::string(", ") + (flag[0] == 'h' ? "hearing impaired" : flag);
    return out + " (" + facts + "): " + visible(str_member(t, "url")) + "\n";
}

} // namespace

std::string format_stream(const std::string &json)
{
    json_doc doc(json);
    yyjson_val *r = doc.root();
    if (!yyjson_is_obj(r))
        return visible(json) + "\n";
    std::string out, name = visible(str_member(r, "name"));
    // The fallbacks mark unknown values: year 0 leaves out the parentheses, and size -1 is shown
    // as a dash by human_size.
    long long year = int_member(r, "year", 0), size = int_member(r, "size", -1);
    out += "Name:       " + (name.empty() ? std::string("-") : name);
    if (year)
        out += " (" + std::to_string(year) + ")";
    out += "\n";
    out += "Id:         " + visible(str_member(r, "id")) + "\n";
    std::string container = visible(str_member(r, "container"));
    out += "Container:  " + (container.empty() ? std::string("-") : container) + "\n";
    out += "Size:       " + human_size(size);
    // Below 1024 human_size already shows the exact count, as in "512 B". 1536 gives "1.5 KiB
    // (1536 bytes)".
    if (size >= 1024)
        out += " (" + std::to_string(size) + " bytes)";
    out += "\n";
    // The details answer's members; the stream answer has none of them.
    bool details = yyjson_obj_get(r, "subtitles") != nullptr;
    if (details) {
        out += "Duration:   " + length_text(ms_member(r, "duration")) + "\n";
        long long resume = ms_member(r, "resume");
        // An explicit null is tested on the member itself, before the number is looked at, to keep
        // "no user" apart from a position of 0, "not started".
        out += "Resume:     " + (yyjson_is_null(yyjson_obj_get(r, "resume"))
                                     ? std::string("- (a session without a user has none)")
                                 : resume == 0 ? std::string("not started")
                                               : length_text(resume)) +
               "\n";
        std::string image = visible(str_member(r, "image"));
        out += "Poster:     " + (image.empty() ? std::string("-") : image) + "\n";
    }
    out += "URL:        " + visible(str_member(r, "url")) + "\n";
    // Without "headers" the inner lookup gives null, which str_member accepts, so the text is just
    // empty.
    std::string auth = visible(str_member(yyjson_obj_get(r, "headers"), "Authorization"));
    out += "Header:     Authorization: " + auth + "\n";
    yyjson_val *subs = yyjson_obj_get(r, "subtitles");
    size_t n = 0, max = 0;
    yyjson_val *t;
    // The macro sets max to the array's length, and to 0 when subs is null. The closing note reads
    // max after the loop, so a missing and an empty list get the same wording.
    yyjson_arr_foreach(subs, n, max, t)
        out += subtitle_line(t);
    if (max == 0)
        out += "(send the header with every request for the URL; both carry the access token)\n";
    else
        out += "(send the header with every request for the URL and the subtitles; all of them "
               "carry the access token)\n";
    return out;
}

} // namespace lcjelly_cli
