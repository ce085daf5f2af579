#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_output.sh LCJELLY DATA CLIENT_ID - the demo's human and JSON output
# (validate, ls, ls FOLDER, tree, stream over the scripted library), byte for
# byte as recorded in DATA. A change of what the tool prints shows here as a
# diff; a change that means it is recorded anew with the change.
set -euo pipefail
tool=$1 data=$2 client=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
compare() { # name, args...
  local name=$1; shift
  "$tool" "$@" > "$tmp/$name" 2>&1 || { echo "output: lcjelly $* exited $?"; fail=1; }
  # The recorded answers were made with the default client identifier.
  sed "s/Client=\\(\\\\\\?\\)\"com\\.korvane\\.lumacast/Client=\\1\"${client//[\/&]/\\&}/" "$data/$name" > "$tmp/$name.want"
  if ! cmp -s "$tmp/$name.want" "$tmp/$name"; then
    echo "output: lcjelly $* differs from $data/$name:"
    diff "$tmp/$name.want" "$tmp/$name" | head -40
    fail=1
  fi
}
compare demo.out demo
compare demo-json.out demo --json
[ "$fail" -eq 0 ] && echo "output: the demo prints what was recorded"
exit "$fail"
