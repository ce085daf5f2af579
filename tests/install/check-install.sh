#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-install.sh (--debs DEB_DIR | --build BUILD_DIR) C_COMPILER SANITIZE HOST_SOURCE...
# Installs the built Debian packages into a scratch root (dpkg -x, no root
# needed), or BUILD_DIR into a temporary prefix with cmake --install, checks
# what landed there, then builds each HOST_SOURCE (C11) against the installed
# tree twice, once with pkg-config and once with the CMake package, and runs
# the hosts and the installed lcjelly tool.
set -euo pipefail
mode=$1 from=$2 cc=$3 sanitize=$4
shift 4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d /tmp/lcjelly-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }
. "$here/install-tree.sh"

install_tree "$mode" "$from" "$tmp"

libdir=$(cd "$prefix" && dirname "$(find . -name 'libkorvane-lumacast-jellyfin-client.so' -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "plug-in not installed"
for f in "$libdir/libkorvane-lumacast-jellyfin-client.so" "$libdir/libkorvane-support.a" \
         "$libdir/pkgconfig/lcjelly.pc" "$libdir/cmake/lcjelly/lcjellyConfig.cmake" \
         "$libdir/cmake/lcjelly/lcjellyConfigVersion.cmake" "$libdir/cmake/lcjelly/lcjellyTargets.cmake" \
         bin/lcjelly include/lcjelly/lcjelly.h include/lcjelly/lcrch.h include/lcjelly/korvane-io.h \
         include/lcjelly/korvane-http.h include/lcjelly/korvane-http-util.h \
         include/lcjelly/korvane-http-exports.h; do
  [ -e "$prefix/$f" ] || fail "$f is missing"
done
# The shells' completion, where each shell looks.
for f in share/bash-completion/completions/lcjelly share/zsh/vendor-completions/_lcjelly \
         share/fish/vendor_completions.d/lcjelly.fish; do
  [ -f "$prefix/$f" ] || fail "$f is missing"
done
# The manual page and the host documents (compressed in the packages).
docs=(share/man/man1/lcjelly.1 README.md)
for d in "$src"/docs/*.md; do docs+=("$(basename "$d")"); done
for d in "${docs[@]}"; do
  found=$(find "$prefix/share" \( -path "*/${d}" -o -path "*/${d}.gz" \) -print -quit)
  [ -n "$found" ] || fail "$d is not installed"
done

flags=(-std=c11 -Wall -Wextra -Werror)
ldflags=() libs=()
if [ -n "$sanitize" ]; then
  # A sanitized support layer carries C++ checks; a C link needs their runtime.
  flags+=("-fsanitize=$sanitize" -fno-omit-frame-pointer)
  ldflags+=("-fsanitize=$sanitize" -fsanitize-link-c++-runtime)
  libs+=(-lstdc++)
fi

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for host in "$@"; do
  name=$(basename "$host" .c)
  # pkg-config
  read -r -a pc <<< "$(pkg-config --cflags --libs lcjelly)"
  "$cc" "${flags[@]}" "${ldflags[@]}" "$host" "${pc[@]}" "${libs[@]}" \
       -Wl,-rpath,"$prefix/$libdir" -o "$tmp/$name-pc"
  "$tmp/$name-pc" >/dev/null || fail "$name built with pkg-config failed"

  # CMake package
  cmake -S "$here/consumer" -B "$tmp/consumer-$name" -G Ninja -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$host" \
        -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]} ${libs[*]}" >/dev/null
  cmake --build "$tmp/consumer-$name" >/dev/null
  "$tmp/consumer-$name/host" >/dev/null || fail "$name built with the CMake package failed"
done

# A tool with a run path finds its plug-in through it; the packaged one has
# none (the plug-in lies in the system's library directory), so outside the
# system the loader is told where that is.
run=()
grep -q RUNPATH <<< "$(readelf -d "$prefix/bin/lcjelly")" || run=(env LD_LIBRARY_PATH="$prefix/$libdir")
"${run[@]}" "$prefix/bin/lcjelly" --help >/dev/null || fail "the installed lcjelly does not run"
"${run[@]}" "$prefix/bin/lcjelly" demo >/dev/null || fail "the installed lcjelly demo failed"
echo "install: ${mode#--} tree, $# hosts with pkg-config and CMake, and the tool all good"
