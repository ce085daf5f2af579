#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-debs.sh SOURCE_DIR OUT_DIR [JOBS] - builds the binary Debian packages
# the way Debian does (dpkg-buildpackage over debian/) from a copy of
# SOURCE_DIR, yyjson's prepared tree included, and leaves the .deb files, the
# .changes and the .buildinfo in OUT_DIR (emptied first).
#
# The test suite is left out of the package build (nocheck): the presets run
# it; this checks what ships.
set -euo pipefail
src=$1 out=$2 jobs=${3:-4}
[ -f "$src/debian/control" ] || { echo "debs: no debian/ in $src" >&2; exit 1; }
[ -f "$src/third_party/yyjson/src/yyjson.c" ] ||
  { echo "debs: yyjson not prepared in $src (run scripts/setup.sh)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/lcjelly-debs-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# dpkg-buildpackage writes its results next to the source tree, so the tree
# is a copy: build directories and the repository stay behind.
mkdir "$tmp/src"
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' \
    --exclude=./debian/.debhelper -cf - . | tar -C "$tmp/src" -xf -

start=$(date +%s)
if ! (cd "$tmp/src" &&
      DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc -Pnocheck \
        >"$tmp/build.log" 2>&1); then
  tail -n 60 "$tmp/build.log" >&2
  echo "debs: dpkg-buildpackage failed" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out"
cp "$tmp"/*.deb "$tmp"/*.changes "$tmp"/*.buildinfo "$out"/
echo "debs: built in $(( $(date +%s) - start ))s:"
for deb in "$out"/*.deb; do
  echo "  $(basename "$deb") ($(stat -c %s "$deb") bytes)"
done
