#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run.sh [REPETITIONS [BENCHMARK FLAGS...]] - build the bench preset, run both benchmark programs
# with repetitions and print the medians and ratios (JSON kept in
# build/bench/results/).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
reps=${1:-5}
[ $# -gt 0 ] && shift
cmake --preset bench >/dev/null
cmake --build --preset bench -j 4 >/dev/null
out=build/bench/results
mkdir -p "$out"
common=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true)
build/bench/bench/bench_lcjelly "${common[@]}" --benchmark_out="$out/lcjelly.json" \
  --benchmark_out_format=json "$@" >/dev/null 2>&1
build/bench/bench/bench_heap --benchmark_out="$out/heap.json" --benchmark_out_format=json \
  >/dev/null 2>&1
echo "cores: $(nproc)"
python3 bench/summarize.py "$out/lcjelly.json" "$out/heap.json"
