#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fuzz.sh [-t SECONDS] [-j JOBS] [-d DIR] [TARGET...] - a fuzzing campaign on
# demand: builds the fuzz preset, then runs every named target (default: all
# that were built) at the same time for SECONDS each (default 600) with JOBS
# worker processes each (default 1), and prints the executions per target.
#
# The growing corpus of each target is kept in DIR/<target> (default
# build/fuzz-campaign, which git ignores; or $LCJELLY_FUZZ_DIR), started from
# fuzz/corpus/<target>; crashes land in DIR/<target>-artifacts. Copy a crash
# into fuzz/regress/<target>/ once the fault is mended, so the ordinary test
# suite replays it for good. Mind the machine: targets times JOBS cores.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

secs=600 jobs=1 dir=${LCJELLY_FUZZ_DIR:-build/fuzz-campaign}
usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while getopts t:j:d:h o; do
  case $o in t) secs=$OPTARG ;; j) jobs=$OPTARG ;; d) dir=$OPTARG ;; *) usage ;; esac
done
shift $((OPTIND - 1))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${LCJELLY_JOBS:-4}"
bin=build/fuzz/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$bin"/fuzz_*; do [ -x "$f" ] && targets+=("${f##*/fuzz_}"); done
fi

mkdir -p "$dir"
pids=()
for t in "${targets[@]}"; do
  [ -x "$bin/fuzz_$t" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  mkdir -p "$dir/$t" "$dir/$t-artifacts"
  "$bin/fuzz_$t" -fork="$jobs" -max_total_time="$secs" -dict="fuzz/dict/$t.dict" \
    -artifact_prefix="$dir/$t-artifacts/" "$dir/$t" "fuzz/corpus/$t" >"$dir/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done

printf '%-10s %14s %8s %8s  %s\n' target executions seconds crashes log
for t in "${targets[@]}"; do
  execs=$(grep -aoE '^#[0-9]+' "$dir/$t.log" | tail -1 | tr -d '#')
  took=$(grep -aoE 'time: [0-9]+s' "$dir/$t.log" | tail -1 | grep -oE '[0-9]+')
  crashes=$(find "$dir/$t-artifacts" -type f | wc -l)
  printf '%-10s %14s %8s %8s  %s\n' "$t" "${execs:-0}" "${took:-0}" "$crashes" "$dir/$t.log"
  [ "$crashes" -eq 0 ] || status=1
done
exit $status
