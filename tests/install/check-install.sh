#!/usr/bin/env bash
# check-install.sh BUILD_DIR HOST_SOURCE C_COMPILER [SANITIZE]
# Installs BUILD_DIR into a temporary prefix, checks what landed there, then
# builds HOST_SOURCE (C11) against the installed tree twice, once with
# pkg-config and once with the CMake package, and runs both hosts and the
# installed lcjelly tool.
set -euo pipefail
build=$1 host=$2 cc=$3 sanitize=${4:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d /tmp/lcjelly-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name 'libkorvane-lumacast-jellyfin-client.so' | head -1)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "plug-in not installed"
for f in "$libdir/libkorvane-lumacast-jellyfin-client.so" "$libdir/libkorvane-support.a" \
         "$libdir/pkgconfig/lcjelly.pc" "$libdir/cmake/lcjelly/lcjellyConfig.cmake" \
         "$libdir/cmake/lcjelly/lcjellyConfigVersion.cmake" "$libdir/cmake/lcjelly/lcjellyTargets.cmake" \
         bin/lcjelly include/lcjelly/lcjelly.h include/lcjelly/lcrch.h include/lcjelly/korvane-io.h \
         include/lcjelly/korvane-http.h include/lcjelly/korvane-http-util.h \
         include/lcjelly/korvane-http-exports.h; do
  [ -e "$prefix/$f" ] || fail "$f is missing"
done

flags=(-std=c11 -Wall -Wextra -Werror)
ldflags=() libs=()
if [ -n "$sanitize" ]; then
  # A sanitized support layer carries C++ checks; a C link needs their runtime.
  flags+=("-fsanitize=$sanitize" -fno-omit-frame-pointer)
  ldflags+=("-fsanitize=$sanitize" -fsanitize-link-c++-runtime)
  libs+=(-lstdc++)
fi

# pkg-config
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
read -r -a pc <<< "$(pkg-config --cflags --libs lcjelly)"
"$cc" "${flags[@]}" "${ldflags[@]}" "$host" "${pc[@]}" "${libs[@]}" -Wl,-rpath,"$prefix/$libdir" \
     -o "$tmp/host-pc"
"$tmp/host-pc" || fail "the pkg-config host failed"

# CMake package
cmake -S "$here/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$host" \
      -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]} ${libs[*]}" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/host" || fail "the CMake-package host failed"

# The installed tool finds its plug-in through its run path.
"$prefix/bin/lcjelly" --help >/dev/null || fail "the installed lcjelly does not run"
"$prefix/bin/lcjelly" demo >/dev/null || fail "the installed lcjelly demo failed"
echo "install: prefix, pkg-config host, CMake host and tool all good"
