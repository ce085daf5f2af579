#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# measure-list.sh [N [RUNS]] - time and peak memory of "lcjelly ls --json"
# over a folder of N items (default 100000) served by the stand-in server on
# loopback, with /usr/bin/time -v; with RUNS (default 1) above 1, the wall
# times of every run (after one untimed warm-up) and their median. LCJELLY names the binary to measure
# (default: the release preset's build).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
n=${1:-100000}
runs=${2:-1}
lcjelly=${LCJELLY:-build/release/tools/lcjelly}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(umask 077; echo wonderland > "$tmp/pw")
coproc SRV { exec python3 tests/integration/standin_server.py --exit-with-stdin --big "$n"; }
read -r line <&"${SRV[0]}"
base="http://127.0.0.1:${line#listening }"
login=(--server "$base" --user alice --password-file "$tmp/pw")
big=$("$lcjelly" ls --json "${login[@]}" |
      python3 -c 'import json,sys; print([i["id"] for i in json.load(sys.stdin)["items"] if i["name"] == "Big"][0])')
walls=()
# With several runs, one untimed run first: the stand-in then serves every
# page from memory and the figures are the client's.
if [ "$runs" -gt 1 ]; then
  "$lcjelly" ls --json "$big" "${login[@]}" > /dev/null
fi
for ((r = 0; r < runs; r++)); do
  /usr/bin/time -v "$lcjelly" ls --json "$big" "${login[@]}" > "$tmp/out.json" 2> "$tmp/time"
  walls+=("$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tmp/time")")
done
grep -E 'Elapsed|User time|System time|Maximum resident' "$tmp/time"
python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["items"]), "items,", end=" ")' "$tmp/out.json"
stat -c '%s bytes of JSON' "$tmp/out.json"
if [ "$runs" -gt 1 ]; then
  printf '%s\n' "${walls[@]}" | python3 -c '
import statistics, sys
secs = [sum(float(p) * 60 ** i for i, p in enumerate(reversed(w.split(":")))) for w in sys.stdin.read().split()]
print("wall times:", " ".join(f"{s:.2f}" for s in secs), "s; median", f"{statistics.median(secs):.2f} s")'
fi
