// SPDX-License-Identifier: MIT
// Listing one folder through the flat door (no output buffer) and through
// the handler table (a buffer large enough), each beside the unavoidable
// work on the same page bytes: one yyjson parse of every page. The parse is
// timed in the same iterations, interleaved with the listing, so the ratio
// sees the same machine state; it is also run alone for its own rates.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"
#include "lcjelly.h"
#include "lcjelly_doors.h"
#include "lcrch.h"

namespace {

using clk = std::chrono::steady_clock;

double secs(clk::duration d) { return std::chrono::duration<double>(d).count(); }

// Minor page faults of the process so far: first touches of fresh memory,
// which cost this library's listings (their answer and items are new
// memory each time) and not the baseline (its buffers are reused).
long faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Scripts the folder, warms the token cache and checks that the listing
// answers every item (a benchmark of an error path would measure nothing).
const bench::Folder *prepare(benchmark::State &state)
{
    const bench::Folder &f = bench::folder(1, static_cast<size_t>(state.range(0)));
    bench::script_builtin({&f});
    lcjelly_use_fake();
    int rc = lcjelly_list(bench::settings().c_str(), f.id.c_str(), nullptr, 0);
    long n = bench::entries(lcjelly_result_json());
    if (rc != 0 || n != static_cast<long>(f.items)) {
        state.SkipWithError(("listing failed: " + std::string(lcjelly_last_error())).c_str());
        return nullptr;
    }
    return &f;
}

void report(benchmark::State &state, const bench::Folder &f, double list_s, double base_s,
            long list_faults, long base_faults)
{
    double its = static_cast<double>(state.iterations());
    state.counters["faults"] = benchmark::Counter(static_cast<double>(list_faults) / its);
    state.counters["baseline_faults"] = benchmark::Counter(static_cast<double>(base_faults) / its);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.items));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.page_bytes));
    state.counters["ratio"] = base_s > 0 ? list_s / base_s : 0;
    state.counters["baseline_ms"] =
        benchmark::Counter(base_s * 1e3 / static_cast<double>(state.iterations()));
    state.counters["ns_per_item"] =
        benchmark::Counter(list_s * 1e9 / static_cast<double>(state.iterations() * f.items));
}

template <typename Call> void timed(benchmark::State &state, const bench::Folder &f, Call call)
{
    double list_s = 0, base_s = 0;
    long list_faults = 0, base_faults = 0;
    for (auto _ : state) {
        long f0 = faults();
        auto t0 = clk::now();
        int rc = call();
        auto t1 = clk::now();
        long f1 = faults();
        size_t values = bench::parse_pages(f);
        auto t2 = clk::now();
        list_faults += f1 - f0;
        base_faults += faults() - f1;
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(values);
        state.SetIterationTime(secs(t1 - t0));
        list_s += secs(t1 - t0);
        base_s += secs(t2 - t1);
    }
    report(state, f, list_s, base_s, list_faults, base_faults);
}

void BM_ListFlat(benchmark::State &state)
{
    const bench::Folder *f = prepare(state);
    if (!f)
        return;
    timed(state, *f, [&] { return lcjelly_list(bench::settings().c_str(), f->id.c_str(), nullptr, 0); });
}

void BM_ListHandler(benchmark::State &state)
{
    const bench::Folder *f = prepare(state);
    if (!f)
        return;
    // Room for the whole answer: the listing JSON of a track is under 600
    // bytes.
    std::vector<char> out(f->items * 600 + 4096);
    const lcrch_handler *h = lcrch_get();
    const korvane_io *io = lcjelly_io_fake();
    int rc = h->list(io, bench::settings().c_str(), f->id.c_str(), out.data(), static_cast<int>(out.size()));
    if (rc != 0) {
        state.SkipWithError("handler listing failed");
        return;
    }
    timed(state, *f, [&] {
        return h->list(io, bench::settings().c_str(), f->id.c_str(), out.data(), static_cast<int>(out.size()));
    });
}

void BM_Baseline(benchmark::State &state)
{
    const bench::Folder &f = bench::folder(1, static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::parse_pages(f));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.items));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.page_bytes));
    state.counters["page_bytes"] = static_cast<double>(f.page_bytes);
}

} // namespace

BENCHMARK(BM_Baseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFlat)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListHandler)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
