#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-curl-host.sh (--debs DEB_DIR | --build BUILD_DIR) HOST_SOURCE C_COMPILER PYTHON STANDIN
#                    [SANITIZE]
# Installs the built Debian packages into a scratch root, or BUILD_DIR into a
# temporary prefix (install-tree.sh), builds the libcurl host example
# (C11) against the installed tree with pkg-config (lcjelly-curl) and with the
# CMake package (lcjelly::korvane_http_curl), and runs both against the
# stand-in server on loopback: over plain http, and over TLS with a
# self-signed certificate named as the CA file.
set -euo pipefail
mode=$1 from=$2 host=$3 cc=$4 python=$5 standin=$6 sanitize=${7:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d /tmp/lcjelly-curl-host-XXXXXX)
srv_pids=()
cleanup() {
  for p in "${srv_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "curl host: $*" >&2; exit 1; }
. "$here/install-tree.sh"

install_tree "$mode" "$from" "$tmp"
libdir=$(cd "$prefix" && dirname "$(find . -name 'libkorvane-http-curl.a' -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "libkorvane-http-curl.a not installed"
for f in "$libdir/pkgconfig/lcjelly-curl.pc" include/lcjelly/korvane-http-curl.h; do
  [ -e "$prefix/$f" ] || fail "$f is missing"
done

flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
ldflags=() libs=()
if [ -n "$sanitize" ]; then
  # A sanitized build carries C++ checks; a C link needs their runtime.
  flags+=("-fsanitize=$sanitize" -fno-omit-frame-pointer)
  ldflags+=("-fsanitize=$sanitize" -fsanitize-link-c++-runtime)
  libs+=(-lstdc++)
fi

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
read -r -a pc <<< "$(pkg-config --cflags --libs lcjelly-curl)"
"$cc" "${flags[@]}" "${ldflags[@]}" "$host" "${pc[@]}" "${libs[@]}" -Wl,-rpath,"$prefix/$libdir" \
     -o "$tmp/host-pc"

cmake -S "$here/curl-consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$host" \
      -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]} ${libs[*]}" >/dev/null
cmake --build "$tmp/consumer" >/dev/null

# start_server NAME ARGS...: a stand-in whose port lands in $port. It runs
# until its standard input, held open by this shell, closes with it.
start_server() {
  local name=$1 fd; shift
  mkfifo "$tmp/$name.in" "$tmp/$name.out"
  "$python" "$standin" --exit-with-stdin "$@" < "$tmp/$name.in" > "$tmp/$name.out" 2>/dev/null &
  srv_pids+=($!)
  exec {fd}> "$tmp/$name.in"
  read -r line < "$tmp/$name.out"
  port=${line#listening }
}

echo wonderland > "$tmp/pw"
start_server plain
plain=$port
for h in "$tmp/host-pc" "$tmp/consumer/curl_host"; do
  out=$("$h" "http://127.0.0.1:$plain" alice "$tmp/pw") || fail "$h over http failed"
  grep -q '^stream ' <<< "$out" || fail "$h printed no stream: $out"
  if grep -q 'tok[0-9]' <<< "$out"; then fail "$h printed the access token"; fi
done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=standin -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$tmp/cert.key" -out "$tmp/cert.pem" 2>/dev/null
start_server tls --tls-cert "$tmp/cert.pem" --tls-key "$tmp/cert.key"
"$tmp/host-pc" "https://127.0.0.1:$port" alice "$tmp/pw" "$tmp/cert.pem" >/dev/null ||
  fail "the pkg-config host over TLS failed"
if "$tmp/host-pc" "https://127.0.0.1:$port" alice "$tmp/pw" >/dev/null 2>&1; then
  fail "an unknown certificate was accepted"
fi
echo "curl host: pkg-config and CMake hosts listed and streamed over http and TLS"
