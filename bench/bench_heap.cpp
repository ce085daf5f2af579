// SPDX-License-Identifier: MIT
// Peak heap of a 100000-item listing through the flat door, against the
// size of the listing JSON it produces. The program is linked with
// malloc, calloc, realloc and free wrapped, so every allocation of the
// library (and of the bundled yyjson) is counted by its usable size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <string.h>
#include <string>
#include <thread>

#include "fixture.h"
#include "lcjelly.h"

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t k, size_t n);
void *__real_realloc(void *p, size_t n);
void __real_free(void *p);
void *__wrap_malloc(size_t n);
void *__wrap_calloc(size_t k, size_t n);
void *__wrap_realloc(void *p, size_t n);
void __wrap_free(void *p);
}

namespace {

std::atomic<long long> g_live;
std::atomic<long long> g_peak;

void grew(void *p)
{
    if (!p)
        return;
    long long now = g_live += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void shrank(void *p)
{
    if (p)
        g_live -= static_cast<long long>(malloc_usable_size(p));
}

} // namespace

extern "C" {

void *__wrap_malloc(size_t n)
{
    void *p = __real_malloc(n);
    grew(p);
    return p;
}

void *__wrap_calloc(size_t k, size_t n)
{
    void *p = __real_calloc(k, n);
    grew(p);
    return p;
}

void *__wrap_realloc(void *p, size_t n)
{
    size_t old = p ? malloc_usable_size(p) : 0;
    void *q = __real_realloc(p, n);
    if (q) {
        g_live -= static_cast<long long>(old);
        grew(q);
    } else if (n == 0) {
        g_live -= static_cast<long long>(old);
    }
    return q;
}

void __wrap_free(void *p)
{
    shrank(p);
    __real_free(p);
}

} // extern "C"

namespace {

struct measure {
    long long peak = 0;  // highest live heap during the call, above its start
    size_t json = 0;     // bytes of the listing JSON
    int rc = -1;
};

measure list_once(const bench::Folder &f)
{
    measure m;
    long long start = g_live.load();
    g_peak = start;
    m.rc = lcjelly_list(bench::settings().c_str(), f.id.c_str(), nullptr, 0);
    m.peak = g_peak.load() - start;
    m.json = strlen(lcjelly_result_json());
    return m;
}

// A first listing on a fresh thread (nothing held from an earlier call),
// then a second on the same thread, which still holds the first answer as
// its result string until the second replaces it.
void BM_PeakHeap(benchmark::State &state)
{
    const bench::Folder &f = bench::folder(1, static_cast<size_t>(state.range(0)));
    bench::script_builtin({&f});
    lcjelly_use_fake();
    lcjelly_list(bench::settings().c_str(), f.id.c_str(), nullptr, 0); // warm the token cache
    measure first, second;
    for (auto _ : state) {
        std::thread t([&] {
            first = list_once(f);
            second = list_once(f);
        });
        t.join();
    }
    if (first.rc != 0 || second.rc != 0) {
        state.SkipWithError("listing failed");
        return;
    }
    const double mb = 1024.0 * 1024.0;
    state.counters["json_MiB"] = static_cast<double>(first.json) / mb;
    state.counters["peak_MiB"] = static_cast<double>(first.peak) / mb;
    state.counters["peak_ratio"] = static_cast<double>(first.peak) / static_cast<double>(first.json);
    state.counters["again_peak_MiB"] = static_cast<double>(second.peak) / mb;
    state.counters["again_ratio"] =
        static_cast<double>(second.peak + static_cast<long long>(first.json)) / static_cast<double>(first.json);
}

} // namespace

BENCHMARK(BM_PeakHeap)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
