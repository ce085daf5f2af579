// SPDX-License-Identifier: MIT
// Allocation failure injection for the torture suite. The suite's executable
// is linked with -Wl,--wrap=malloc,--wrap=realloc,--wrap=calloc, so every
// call the library (and yyjson) makes lands in the wrappers of
// alloc_fail.cpp. Only calls of the armed thread are counted, and only while
// it is armed; the Nth of them fails.
#ifndef LCJELLY_ALLOC_FAIL_H
#define LCJELLY_ALLOC_FAIL_H

namespace alloc_fail {

// Counts from `calls_so_far` and fails the call numbered fail_at (0: none).
void arm(unsigned long fail_at, unsigned long calls_so_far);
// Stops counting; returns the number of calls counted so far.
unsigned long disarm();
// Whether the armed run reached its failing call.
bool failed();

} // namespace alloc_fail

#endif
