#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-layers.sh [SRC] - holds the plug-in's sources to their layering, beyond
# what the include paths already refuse: a file of a layer includes the public
# headers, yyjson, its own folder's headers, and the one main header of each
# layer below it (base also offers lcjelly_json.h); never a lower layer's
# private header, never a path that climbs out of its folder. The support
# layer includes public headers and its own folder's only. The tool's rooms
# (tools/) follow the same rule in their own order, with the tool's main file
# above them all; the tool never includes a header of the plug-in's sources.
set -euo pipefail
src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}
layers=(base settings request wire client doors)
pub=$(cd "$src/../include" && ls *.h)
bad=0
allowed_below() { # layer index -> the main headers of the layers below it
  local i=$1 k out=""
  for ((k = 0; k < i; k++)); do out+=" lcjelly_${layers[k]}.h"; done
  [ "$i" -gt 0 ] && out+=" lcjelly_json.h"
  echo "$out"
}
check() { # file, allowed names
  local f=$1; shift
  local allowed=" $* "
  while IFS= read -r inc; do
    if [[ $inc == */* ]]; then
      echo "layering: $f includes \"$inc\" through a path"; bad=1
    elif [[ $allowed != *" $inc "* ]]; then
      echo "layering: $f includes \"$inc\", which its layer may not use"; bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
}
for i in "${!layers[@]}"; do
  dir="$src/plugin/${layers[i]}"
  own=$(cd "$dir" && ls *.h 2>/dev/null || true)
  for f in "$dir"/*.cpp "$dir"/*.h; do
    [ -e "$f" ] || continue
    check "$f" $pub yyjson.h $own $(allowed_below "$i")
  done
done
support_own=$(cd "$src/support" && ls *.h 2>/dev/null || true)
for f in "$src"/support/*.cpp "$src"/support/*.h; do
  [ -e "$f" ] || continue
  check "$f" $pub $support_own
done

# The tool: cmdline -> output -> settings -> transport -> commands, then main.
tools=$(cd "$src/../tools" && pwd)
rooms=(cmdline output settings transport commands)
room_below() { # room index -> the main headers of the rooms below it
  local i=$1 k out=""
  for ((k = 0; k < i; k++)); do out+=" tool_${rooms[k]}.h"; done
  [ "$i" -gt 1 ] && out+=" tool_json.h"
  echo "$out"
}
for i in "${!rooms[@]}"; do
  dir="$tools/${rooms[i]}"
  own=$(cd "$dir" && ls *.h 2>/dev/null || true)
  for f in "$dir"/*.cpp "$dir"/*.h; do
    [ -e "$f" ] || continue
    check "$f" $pub yyjson.h $own $(room_below "$i")
  done
done
for f in "$tools"/*.cpp; do
  [ -e "$f" ] || continue
  check "$f" $pub $(room_below "${#rooms[@]}")
done
[ "$bad" -eq 0 ] && echo "layering: every include points down"
exit "$bad"
