#!/usr/bin/env bash
# check-deb.sh BUILD_DIR - builds the Debian package of BUILD_DIR with CPack in
# a temporary directory and checks its contents.
set -euo pipefail
build=$1
tmp=$(mktemp -d /tmp/lcjelly-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null)
deb=$(ls "$tmp"/*.deb)
list=$(dpkg-deb -c "$deb")
for f in libkorvane-lumacast-jellyfin-client.so libkorvane-support.a include/lcjelly/lcjelly.h \
         pkgconfig/lcjelly.pc cmake/lcjelly/lcjellyConfig.cmake usr/bin/lcjelly; do
  grep -q "$f" <<< "$list" || { echo "deb: $f missing from $(basename "$deb")" >&2; exit 1; }
done
dpkg-deb -f "$deb" Package Version Depends
echo "deb: $(basename "$deb") holds the plug-in, the support layer, headers and the tool"
