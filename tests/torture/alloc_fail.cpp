// SPDX-License-Identifier: MIT
// The allocation wrappers of the torture suite (see alloc_fail.h). Other
// threads, and the armed thread outside its armed stretch, allocate as usual.
#include "alloc_fail.h"

#include <stddef.h>

extern "C" void *__real_malloc(size_t n);
extern "C" void *__real_calloc(size_t n, size_t m);
extern "C" void *__real_realloc(void *p, size_t n);

namespace {

thread_local bool t_armed;
thread_local bool t_failed;
thread_local unsigned long t_calls;
thread_local unsigned long t_fail_at;

bool fail_now()
{
    if (!t_armed)
        return false;
    if (++t_calls != t_fail_at)
        return false;
    t_failed = true;
    return true;
}

} // namespace

namespace alloc_fail {

void arm(unsigned long fail_at, unsigned long calls_so_far)
{
    t_fail_at = fail_at;
    t_calls = calls_so_far;
    t_failed = false;
    t_armed = true;
}

unsigned long disarm()
{
    t_armed = false;
    return t_calls;
}

bool failed() { return t_failed; }

} // namespace alloc_fail

extern "C" void *__wrap_malloc(size_t n) { return fail_now() ? nullptr : __real_malloc(n); }

extern "C" void *__wrap_calloc(size_t n, size_t m) { return fail_now() ? nullptr : __real_calloc(n, m); }

extern "C" void *__wrap_realloc(void *p, size_t n) { return fail_now() ? nullptr : __real_realloc(p, n); }
