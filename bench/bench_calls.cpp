// SPDX-License-Identifier: MIT
// Small operations on a warm token cache, through the flat door with a
// buffer: validation, stream resolution (with and without its details) and
// one-page listings. Each is
// timed beside a yyjson parse of the server answers that call reads, in the
// same iterations; the ratio says how much the library adds around them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"
#include "lcjelly.h"

namespace {

using clk = std::chrono::steady_clock;

double secs(clk::duration d) { return std::chrono::duration<double>(d).count(); }

const bench::Folder &album() { return bench::folder(2, 12); }
const bench::Folder &shelf() { return bench::folder(2, 500); }

void prepare()
{
    bench::script_builtin({&album(), &shelf()});
    lcjelly_use_fake();
    // Fills the token cache.
    lcjelly_list(bench::settings().c_str(), album().id.c_str(), nullptr, 0);
}

template <typename Call>
void timed(benchmark::State &state, const std::vector<const std::string *> &answers, Call call)
{
    std::vector<char> out(1 << 20);
    int first = call(out.data(), static_cast<int>(out.size()));
    if (first != 0) {
        state.SkipWithError(("call failed: " + std::string(lcjelly_last_error())).c_str());
        return;
    }
    double call_s = 0, base_s = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        int rc = call(out.data(), static_cast<int>(out.size()));
        auto t1 = clk::now();
        size_t values = bench::parse_answers(answers);
        auto t2 = clk::now();
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(values);
        state.SetIterationTime(secs(t1 - t0));
        call_s += secs(t1 - t0);
        base_s += secs(t2 - t1);
    }
    size_t bytes = 0;
    for (const std::string *a : answers)
        bytes += a->size();
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["baseline_us"] =
        benchmark::Counter(base_s * 1e6 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = base_s > 0 ? call_s / base_s : 0;
}

void BM_Validate(benchmark::State &state)
{
    prepare();
    // Validation always checks the account: server info, then a sign-in.
    timed(state, {&bench::info_answer(), &bench::auth_answer()}, [](char *out, int cap) {
        return lcjelly_validate(bench::settings().c_str(), out, cap);
    });
}

void BM_StreamUrl(benchmark::State &state)
{
    prepare();
    const std::string entry = bench::movie_entry();
    timed(state, {&bench::movie_answer(), &bench::playback_answer()}, [&](char *out, int cap) {
        return lcjelly_stream_url(bench::settings().c_str(), entry.c_str(), out, cap);
    });
}

// The same two answers read for the run time, resume point, poster and
// subtitles too (each read a second time for them).
void BM_StreamDetails(benchmark::State &state)
{
    prepare();
    const std::string entry = bench::movie_entry();
    timed(state, {&bench::movie_answer(), &bench::playback_answer()}, [&](char *out, int cap) {
        return lcjelly_stream_details(nullptr, bench::settings().c_str(), entry.c_str(), out, cap);
    });
}

void BM_ListOnePage(benchmark::State &state)
{
    prepare();
    const bench::Folder &f = state.range(0) == 12 ? album() : shelf();
    timed(state, {&f.lookup, &f.pages[0]}, [&](char *out, int cap) {
        return lcjelly_list(bench::settings().c_str(), f.id.c_str(), out, cap);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.items));
}

} // namespace

BENCHMARK(BM_Validate)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamUrl)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamDetails)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListOnePage)->Arg(12)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);
