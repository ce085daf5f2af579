// SPDX-License-Identifier: MIT
// Threads listing their own 10000-item folders at once through the flat
// door: once over the built-in scripted transport (one lock around its
// route table, and a copy of each answer made under it), once over an
// in-bench HTTP interface that answers from a per-thread table with no lock
// and no copy. Throughput is items per second of all threads together.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "lcjelly.h"

namespace {

constexpr int kMaxThreads = 8;
constexpr size_t kItems = 10000;

const bench::Folder &own(int thread) { return bench::folder(10 + static_cast<unsigned>(thread), kItems); }

std::vector<const bench::Folder *> all()
{
    std::vector<const bench::Folder *> v;
    for (int i = 0; i < kMaxThreads; i++)
        v.push_back(&own(i));
    return v;
}

const bench::Table &table(int thread)
{
    static const std::vector<bench::Table> tables = [] {
        std::vector<bench::Table> t(kMaxThreads);
        for (int i = 0; i < kMaxThreads; i++) {
            bench::add_common(t[static_cast<size_t>(i)]);
            bench::add_folder(t[static_cast<size_t>(i)], own(i));
        }
        return t;
    }();
    return tables[static_cast<size_t>(thread)];
}

void run(benchmark::State &state)
{
    const bench::Folder &f = own(state.thread_index());
    const std::string &s = bench::settings();
    int failed = 0;
    for (auto _ : state)
        failed += lcjelly_list(s.c_str(), f.id.c_str(), nullptr, 0) != 0;
    if (failed)
        state.SkipWithError("a listing failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.page_bytes));
}

// The set-up runs on the first thread before the timed loop, whose start
// waits for every thread.
void BM_ThreadsScripted(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        bench::script_builtin(all());
        lcjelly_use_fake();
        lcjelly_list(bench::settings().c_str(), own(0).id.c_str(), nullptr, 0);
    }
    run(state);
}

void BM_ThreadsLocal(benchmark::State &state)
{
    bench::use_table(&table(state.thread_index()));
    if (state.thread_index() == 0) {
        lcjelly_set_io(bench::local_io());
        lcjelly_list(bench::settings().c_str(), own(0).id.c_str(), nullptr, 0);
    }
    run(state);
}

} // namespace

BENCHMARK(BM_ThreadsScripted)->ThreadRange(1, kMaxThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadsLocal)->ThreadRange(1, kMaxThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
