#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-symbols.sh SO SYMBOLS
# Fails unless the Debian symbols file SYMBOLS has one " (symver)NODE X.Y.0"
# line for each version node NODE (named ..._X.Y) the shared object defines,
# and none for a node it does not define: a host built against a node's
# names then depends on the package version that brought them.
set -euo pipefail
so=$1 symbols=$2
fail=0
err() { printf 'symbols: %s\n' "$*" >&2; fail=1; }

defined=$(readelf -W -V "$so" | awk '
  /^Version definition section/ { on = 1; next }
  /^Version (needs|symbols) section/ { on = 0 }
  on && /Name:/ && !/Flags: BASE/ { print $NF }')
[ -n "$defined" ] || err "$(basename "$so") defines no version node"
listed=$(sed -n 's/^ (symver)\([^ ]*\) \([^ ]*\)$/\1 \2/p' "$symbols")

for node in $defined; do
  if ! [[ $node =~ _([0-9]+)\.([0-9]+)$ ]]; then
    err "version node $node does not end in _X.Y"
    continue
  fi
  want="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.0"
  have=$(printf '%s\n' "$listed" | awk -v n="$node" '$1 == n { print $2 }')
  if [ "$(printf '%s\n' "$have" | grep -c .)" -gt 1 ]; then
    err "$symbols has $(printf '%s\n' "$have" | grep -c .) lines for $node"
  elif [ -z "$have" ]; then
    err "$symbols lacks ' (symver)$node $want' for the names $(basename "$so") exports in $node"
  elif [ "$have" != "$want" ]; then
    err "$symbols gives $node version $(echo $have), not $want"
  fi
done
while read -r node _; do
  [ -z "$node" ] && continue
  grep -qxF "$node" <<< "$defined" ||
    err "$symbols names $node, which $(basename "$so") does not define"
done <<< "$listed"

[ $fail -eq 0 ] && echo "symbols: $(echo $defined) each with its version in $(basename "$symbols")"
exit $fail
