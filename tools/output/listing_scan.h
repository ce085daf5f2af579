// SPDX-License-Identifier: MIT
// A reader for one entry of the listing exactly as the library writes it
// (members in its fixed order, its own escapes), much cheaper than a general
// JSON reading of the entry. Anything else it declines, and the caller reads
// that entry the general way, so it never decides what is valid JSON.
#pragma once

#include "tool_output.h"

namespace lcjelly_cli {

// The entry object starting at p read into e: where the object ends (past
// its '}'), or nullptr when the text is not an entry of the library's form
// (e is then left in any state). What it accepts is a valid JSON object,
// read to the same entry as a general reading would make of it.
const char *scan_entry(const char *p, const char *end, entry &e);

} // namespace lcjelly_cli
