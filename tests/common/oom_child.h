// SPDX-License-Identifier: MIT
// Makes allocations fail in a forked test child by capping its address space
// a little above what it already uses. Sanitizer runtimes reserve their own
// shadow memory and die rather than return NULL, so the cap is only used in
// plain builds.
#ifndef LCJELLY_OOM_CHILD_H
#define LCJELLY_OOM_CHILD_H

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LCJELLY_OOM_CHILD 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define LCJELLY_OOM_CHILD 0
#endif
#endif
#ifndef LCJELLY_OOM_CHILD
#define LCJELLY_OOM_CHILD 1
#endif

// Leaves `headroom` bytes of address space beyond the current size; exits
// the child with 99 when the cap cannot be set.
inline void oom_child_limit(unsigned long headroom)
{
    unsigned long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%lu", &pages) != 1)
        _exit(99);
    fclose(f);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    if (setrlimit(RLIMIT_AS, &lim) != 0)
        _exit(99);
}

#endif
