#!/usr/bin/env bash
# measure-list.sh [N] - time and peak memory of "lcjelly ls --json" over a
# folder of N items (default 100000) served by the stand-in server on
# loopback, with /usr/bin/time -v. Expects the release preset to be built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
n=${1:-100000}
lcjelly=build/release/tools/lcjelly
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(umask 077; echo wonderland > "$tmp/pw")
coproc SRV { exec python3 tests/integration/standin_server.py --big "$n"; }
read -r line <&"${SRV[0]}"
base="http://127.0.0.1:${line#listening }"
login=(--server "$base" --user alice --password-file "$tmp/pw")
big=$("$lcjelly" ls --json "${login[@]}" |
      python3 -c 'import json,sys; print([i["id"] for i in json.load(sys.stdin)["items"] if i["name"] == "Big"][0])')
/usr/bin/time -v "$lcjelly" ls --json "$big" "${login[@]}" > "$tmp/out.json" 2> "$tmp/time"
grep -E 'Elapsed|User time|System time|Maximum resident' "$tmp/time"
python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["items"]), "items,", end=" ")' "$tmp/out.json"
stat -c '%s bytes of JSON' "$tmp/out.json"
