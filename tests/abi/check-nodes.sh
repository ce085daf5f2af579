#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-nodes.sh SOURCE_DIR CMAKE CC - the version nodes' checks shown on a
# tiny library (probe.c) linked through the plug-in's version script
# generator: check-abi.sh accepts the right lists and refuses a name in the
# wrong node, a missing and an extra name; the generator leaves an empty node
# out and refuses a malformed list; check-symbols.sh refuses a second node
# the Debian symbols file does not know, and a line for a node not built.
set -euo pipefail
src=$1 cmake=$2 cc=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d /tmp/lcjelly-nodes-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { printf 'nodes: %s\n' "$*" >&2; fail=1; }

# list NAME < text: an exports list in the plug-in's form.
list() { cat > "$tmp/$1.exports"; }
# map NAME: the version script the plug-in's generator makes from list NAME.
map() { "$cmake" -DEXPORTS="$tmp/$1.exports" -DMAP="$tmp/$1.map" -P "$src/cmake/LcjellyExports.cmake"; }
# link NAME: the probe library linked with NAME.map, in its own folder.
link() {
  mkdir -p "$tmp/$1"
  "$cc" -shared -fPIC -O1 -o "$tmp/$1/libprobe.so" "$here/probe.c" -Wl,--version-script="$tmp/$1.map" \
        -Wl,-soname,libprobe.so -Wl,-z,now
}
abi() { bash "$src/scripts/check-abi.sh" "$tmp/$1/libprobe.so" "$2" libprobe.so; }
symbols() { bash "$src/scripts/check-symbols.sh" "$tmp/$1/libprobe.so" "$2"; }

# expect pass|fail WHAT FRAGMENT command...: the command's outcome, and a
# fragment of what it printed that shows why.
expect() {
  local want=$1 what=$2 frag=$3 out rc=0
  shift 3
  out=$("$@" 2>&1) || rc=$?
  # CMake folds its messages: match against the text on one line.
  local line
  line=$(printf '%s' "$out" | tr '\n' ' ' | tr -s ' ')
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    bad "$what: refused: $out"
  elif [ "$want" = fail ] && [ $rc -eq 0 ]; then
    bad "$what: accepted: $out"
  elif [[ $line != *"$frag"* ]]; then
    bad "$what: output lacks '$frag': $out"
  else
    echo "ok: $what"
  fi
}

# The probe as the lists say: two names in 1.0, a throwaway one in 1.1.
cp "$here/probe.exports" "$tmp/two.exports"
map two
link two
expect pass "both nodes as listed" "abi: 2 symbols in LCJELLY_1.0, 1 in LCJELLY_1.1" \
  abi two "$tmp/two.exports"

list up <<'EOF'
LCJELLY_1.0:
probe_first
probe_second
probe_throwaway
LCJELLY_1.1:
EOF
expect fail "a 1.1 name listed in 1.0" "< probe_throwaway@@LCJELLY_1.0" abi two "$tmp/up.exports"
list down <<'EOF'
LCJELLY_1.0:
probe_first
LCJELLY_1.1:
probe_second
probe_throwaway
EOF
expect fail "a 1.0 name listed in 1.1" "> probe_second@@LCJELLY_1.0" abi two "$tmp/down.exports"
list unlisted <<'EOF'
LCJELLY_1.0:
probe_first
probe_second
EOF
expect fail "an exported name the list lacks" "> probe_throwaway@@LCJELLY_1.1" \
  abi two "$tmp/unlisted.exports"
list gone <<'EOF'
LCJELLY_1.0:
probe_first
probe_second
LCJELLY_1.1:
probe_throwaway
probe_gone
EOF
expect fail "a listed name the library lacks" "< probe_gone@@LCJELLY_1.1" abi two "$tmp/gone.exports"
expect fail "a list the generator would refuse" "not understood" \
  abi two <(printf 'LCJELLY_1.0:\nprobe_first probe_second\n')

# A second node that does not inherit the first.
printf 'LCJELLY_1.0 {\n  global:\n    probe_first;\n    probe_second;\n  local:\n    *;\n};\n%s\n' \
  'LCJELLY_1.1 { global: probe_throwaway; };' > "$tmp/orphan.map"
link orphan
expect fail "a 1.1 node without its parent" "version definitions are 'LCJELLY_1.0 LCJELLY_1.1'" \
  abi orphan "$tmp/two.exports"

# An empty node is left out: the library defines 1.0 alone, as before there was a 1.1.
list empty <<'EOF'
LCJELLY_1.0:
probe_first
probe_second
probe_throwaway

LCJELLY_1.1:
EOF
map empty
link empty
! grep -q LCJELLY_1.1 "$tmp/empty.map" || bad "the empty node is in the version script"
expect pass "an empty 1.1 node" "abi: 3 symbols in LCJELLY_1.0, needs" abi empty "$tmp/empty.exports"

# Lists the generator refuses.
list early <<'EOF'
probe_first
LCJELLY_1.0:
probe_second
EOF
list twice <<'EOF'
LCJELLY_1.0:
probe_first
LCJELLY_1.1:
probe_first
EOF
list junk <<'EOF'
LCJELLY_1.0:
probe_first;
EOF
list none <<'EOF'
LCJELLY_1.0:
LCJELLY_1.1:
EOF
expect fail "generator: a name before any node" "comes before any version node" map early
expect fail "generator: a name in two nodes" "probe_first is listed twice" map twice
expect fail "generator: a line that is no name" "neither a name" map junk
expect fail "generator: no name at all" "no version node holds a name" map none

# The Debian symbols file: the project's own as it stood before any 1.1 name
# (for the probe's name), then with the 1.1 line the first names bring.
deb="$tmp/probe.symbols"
sed -e 's/^libkorvane-lumacast-jellyfin-client\.so libkorvane-lumacast-jellyfin-client /libprobe.so libprobe /' \
    -e '/^ (symver)/{/^ (symver)LCJELLY_1\.0 /!d}' \
  "$src/debian/libkorvane-lumacast-jellyfin-client.symbols" > "$deb"
grep -qx ' (symver)LCJELLY_1.0 1.0.0' "$deb" || bad "the symbols file has no line for LCJELLY_1.0"
grep -q '^libprobe.so libprobe #MINVER#$' "$deb" || bad "the symbols file's first line is not the library's"
cp "$deb" "$tmp/with11.symbols" && echo ' (symver)LCJELLY_1.1 1.1.0' >> "$tmp/with11.symbols"
cp "$deb" "$tmp/wrong11.symbols" && echo ' (symver)LCJELLY_1.1 1.0.0' >> "$tmp/wrong11.symbols"
expect fail "symbols: a 1.1 name exported, no 1.1 line" "lacks ' (symver)LCJELLY_1.1 1.1.0'" \
  symbols two "$deb"
expect pass "symbols: both nodes listed" "symbols: LCJELLY_1.0 LCJELLY_1.1" symbols two "$tmp/with11.symbols"
expect fail "symbols: 1.1 at the wrong version" "gives LCJELLY_1.1 version 1.0.0, not 1.1.0" \
  symbols two "$tmp/wrong11.symbols"
expect pass "symbols: 1.0 alone" "symbols: LCJELLY_1.0 each" symbols empty "$deb"
expect fail "symbols: a 1.1 line before any 1.1 name" "names LCJELLY_1.1, which libprobe.so does not" \
  symbols empty "$tmp/with11.symbols"

# The package build's own check (dh_makeshlibs at level 4) refuses a symbol
# the file does not cover as well.
if command -v dpkg-gensymbols >/dev/null; then
  gensymbols() {
    dpkg-gensymbols -v1.1.0 -plibprobe -e"$tmp/$1/libprobe.so" -I"$2" -O"$tmp/out.symbols" -c4
  }
  expect fail "package build: a 1.1 name, no 1.1 line" "some new symbols appeared" gensymbols two "$deb"
  expect pass "package build: both nodes listed" "" gensymbols two "$tmp/with11.symbols"
  expect pass "package build: 1.0 alone" "" gensymbols empty "$deb"
else
  echo "skipped: dpkg-gensymbols is not installed"
fi

[ $fail -eq 0 ] && echo "nodes: the ABI and symbols checks hold each node's exact set"
exit $fail
