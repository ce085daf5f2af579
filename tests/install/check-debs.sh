#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-debs.sh DEB_DIR - what package.build left in DEB_DIR is fit to ship:
# lintian reports no error and no warning on any package (information and
# pedantic tags are shown, overrides carry their reasons in debian/), every
# ELF binary shipped passes hardening-check, each package holds its own part,
# the debug symbols are detached and the symbols file has a line for each
# version node the plug-in defines. Prints each package's contents.
set -euo pipefail
dir=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d /tmp/lcjelly-debcheck-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail=0
err() { printf 'debs: %s\n' "$*" >&2; fail=1; }

changes=$(ls "$dir"/*.changes)
lintian --allow-root --fail-on error,warning --display-info --pedantic "$changes" ||
  err "lintian found errors or warnings"

runtime=libkorvane-lumacast-jellyfin-client dev=libkorvane-lumacast-jellyfin-client-dev
deb() { ls "$dir/$1"_*.deb 2>/dev/null || err "no $1 package"; }
for p in "$runtime" "$dev" lcjelly "$runtime-dbgsym" lcjelly-dbgsym; do deb "$p" >/dev/null; done
[ "$fail" -eq 0 ] || exit 1

# Each package's part: a path it must hold, and what none but it may hold.
for d in "$dir"/*.deb; do
  dpkg-deb -c "$d" | awk '{ print $6 }' > "$tmp/$(dpkg-deb -f "$d" Package).list"
done
has() { grep -Eq "$2" "$tmp/$1.list" || err "$1 lacks $2"; }
hasnt() { ! grep -E "$2" "$tmp/$1.list" || err "$1 holds $2"; }
has "$runtime" '/libkorvane-lumacast-jellyfin-client\.so$'
hasnt "$runtime" '/include/|\.a$|\.pc$|/cmake/|/bin/'
has "$dev" '/include/lcjelly/lcjelly\.h$'
has "$dev" '/libkorvane-support\.a$'
has "$dev" '/libkorvane-http-curl\.a$'
has "$dev" '/include/lcjelly/korvane-http-curl\.h$'
has "$dev" '/pkgconfig/lcjelly-curl\.pc$'
has "$dev" '/pkgconfig/lcjelly\.pc$'
has "$dev" '/cmake/lcjelly/lcjellyConfig\.cmake$'
for d in README host-guide architecture; do has "$dev" "/share/doc/$dev/$d\.md"; done
for e in CMakeLists.txt c_host.c curl_host.c; do has "$dev" "/share/doc/$dev/examples/${e//./\\.}$"; done
hasnt "$dev" '\.so$|/bin/'
has lcjelly '^\./usr/bin/lcjelly$'
has lcjelly '/man1/lcjelly\.1\.gz$'
hasnt lcjelly '\.so$|/include/'
for p in "$runtime" "$dev" lcjelly; do
  has "$p" "/share/doc/$p/copyright$"
  has "$p" "/share/doc/$p/changelog\.gz$"
done
# yyjson is built into the plug-in and the tool: its licence goes with them.
dpkg-deb --fsys-tarfile "$(deb "$runtime")" |
  tar -xO --wildcards "*/share/doc/$runtime/copyright" > "$tmp/copyright"
grep -q '^Files: third_party/yyjson/\*' "$tmp/copyright" && grep -q '^License: Expat' "$tmp/copyright" ||
  err "the copyright file lacks yyjson's licence"

# The shipped binaries: stripped, debug symbols in the -dbgsym packages by
# build id, and hardened.
for p in "$runtime" lcjelly; do dpkg -x "$(deb "$p")" "$tmp/root"; done
mapfile -t elves < <(find "$tmp/root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
[ ${#elves[@]} -ge 2 ] || err "found ${#elves[@]} ELF files in the packages"
for e in "${elves[@]}"; do
  file -b "$e" | grep -q ', stripped' || err "${e#"$tmp/root"} is not stripped"
  id=$(readelf -n "$e" | awk '/Build ID:/ { print $3 }')
  cat "$tmp/$runtime-dbgsym.list" "$tmp/lcjelly-dbgsym.list" |
    grep -q "^\./usr/lib/debug/\.build-id/${id:0:2}/${id:2}\.debug$" ||
    err "no detached debug symbols for ${e#"$tmp/root"} (build id $id)"
done
bash "$here/../../scripts/check-hardening.sh" "${elves[@]}" || fail=1
# A host built against a version node's names must depend on the package
# version that brought them: the symbols file has a line for each node.
so=$(find "$tmp/root" -type f -name "$runtime.so")
bash "$here/../../scripts/check-symbols.sh" "$so" "$here/../../debian/$runtime.symbols" || fail=1

for d in "$dir"/*.deb; do
  echo "== $(basename "$d")"
  dpkg-deb -c "$d" | awk '$1 !~ /^d/ { print "   " $3 "\t" $6 ($7 ? " " $7 " " $8 : "") }'
done
[ "$fail" -eq 0 ] && echo "debs: lintian-clean, hardened, stripped, with detached debug symbols"
exit "$fail"
