#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-examples.sh (--debs DEB_DIR | --build BUILD_DIR) C_COMPILER PYTHON STANDIN [SANITIZE]
# The worked hosts as a user gets them: installs the built Debian packages
# into a scratch root, or BUILD_DIR into a temporary prefix (install-tree.sh),
# checks that the examples shipped under share/doc/.../examples are the
# source tree's, builds them there with their own CMakeLists.txt under
# AddressSanitizer and UBSan, and runs them with the inputs a careless copy
# gets wrong: a 2100-byte address, a 2100-byte user, an empty password file
# (an account without a password signs in), a password holding quotes, a
# backslash and a would-be key, and a password line too long for the
# example's buffer. curl_host talks to the stand-in server on loopback.
# SANITIZE names the sanitizers the installed libraries were built with, if
# any; they must be address,undefined or none.
set -euo pipefail
mode=$1 from=$2 cc=$3 python=$4 standin=$5 sanitize=${6:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d /tmp/lcjelly-examples-XXXXXX)
srv_pids=()
cleanup() {
  for p in "${srv_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "examples: $*" >&2; exit 1; }
. "$here/install-tree.sh"

install_tree "$mode" "$from" "$tmp"
list=$(find "$prefix/share/doc" -path '*/examples/CMakeLists.txt')
[ -n "$list" ] || fail "no examples/CMakeLists.txt installed"
ex=$(dirname "$(head -1 <<< "$list")")
for f in CMakeLists.txt c_host.c curl_host.c; do
  cmp -s "$ex/$f" "$src/examples/$f" || fail "${ex#"$prefix"/}/$f is not the source tree's"
done

flags=(-g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
ldflags=(-fsanitize=address,undefined)
libs=()
if [ -n "$sanitize" ]; then
  # Sanitized libraries carry C++ checks; a C link needs their runtime.
  ldflags+=(-fsanitize-link-c++-runtime)
  libs+=(-lstdc++)
fi
cmake -S "$ex" -B "$tmp/build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="${flags[*]} -Werror" -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]} ${libs[*]}" \
      >/dev/null
cmake --build "$tmp/build" >/dev/null
c_host=$tmp/build/c_host curl_host=$tmp/build/curl_host
[ -x "$curl_host" ] || fail "the shipped CMakeLists.txt built no curl_host"

# Every report stops the program with a status of its own.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87

# start_server NAME ARGS...: a stand-in whose port lands in $port. It runs
# until its standard input, held open by this shell, closes with it.
start_server() {
  local name=$1 fd line; shift
  mkfifo "$tmp/$name.in" "$tmp/$name.out"
  "$python" "$standin" --exit-with-stdin "$@" < "$tmp/$name.in" > "$tmp/$name.out" 2>/dev/null &
  srv_pids+=($!)
  exec {fd}> "$tmp/$name.in"
  read -r line < "$tmp/$name.out"
  port=${line#listening }
}
start_server alice
alice=http://127.0.0.1:$port
start_server nopw --user bob --password ""
nopw=http://127.0.0.1:$port
quoted='pa"ss\wo","APIKey":"rd'
start_server quoted --user carol --password "$quoted"
quoted_srv=http://127.0.0.1:$port

# long PREFIX N: PREFIX padded with "a" to N bytes.
long() { local s=$1; while [ ${#s} -lt "$2" ]; do s+=aaaaaaaaaaaaaaaa; done; printf %s "${s:0:$2}"; }
long_address=$(long "$alice/" 2100)
long_user=$(long alice 2100)
[ ${#long_address} -eq 2100 ] && [ ${#long_user} -eq 2100 ] || fail "padding went wrong"
echo wonderland > "$tmp/pw"
printf '%s\n' "$quoted" > "$tmp/quoted"
: > "$tmp/empty"
long "" 5000 > "$tmp/long-pw"

n=0
# expect NAME STATUS PATTERN COMMAND...: COMMAND exits with STATUS, prints an
# output line matching PATTERN (an extended regular expression), and neither
# a sanitizer report nor an access token.
expect() {
  local name=$1 want=$2 pattern=$3 st=0
  shift 3
  "$@" > "$tmp/out" 2>&1 || st=$?
  if grep -Eq 'Sanitizer|runtime error' "$tmp/out"; then
    cat "$tmp/out" >&2
    fail "$name: a sanitizer report"
  fi
  [ "$st" -eq "$want" ] || fail "$name: exit status $st, not $want: $(head -c 2000 "$tmp/out")"
  grep -Eq -- "$pattern" "$tmp/out" || fail "$name: no line like '$pattern' in: $(head -c 2000 "$tmp/out")"
  if grep -q 'tok[0-9]' "$tmp/out"; then fail "$name printed an access token"; fi
  n=$((n + 1))
}

too_long='FullUrl is longer than 2048 bytes'
expect "c_host" 0 'all steps answered' "$c_host"
expect "c_host, 2100-byte address" 1 "$too_long" "$c_host" "$long_address" carol "$tmp/pw"
expect "c_host, 2100-byte user" 0 'all steps answered' "$c_host" http://media.local:8096 "$long_user" "$tmp/pw"
expect "c_host, empty password file" 0 'all steps answered' "$c_host" http://media.local:8096 carol "$tmp/empty"
expect "c_host, password with quotes and a key" 0 'all steps answered' "$c_host" http://media.local:8096 carol "$tmp/quoted"
expect "c_host, long password line" 1 'password file' "$c_host" http://media.local:8096 carol "$tmp/long-pw"
expect "c_host, no password file" 1 'password file' "$c_host" http://media.local:8096 carol "$tmp/missing"

expect "curl_host" 0 '^stream ' "$curl_host" "$alice" alice "$tmp/pw"
expect "curl_host, 2100-byte address" 1 "$too_long" "$curl_host" "$long_address" alice "$tmp/pw"
expect "curl_host, 2100-byte user" 1 'HTTP 401' "$curl_host" "$alice" "$long_user" "$tmp/pw"
expect "curl_host, empty password file" 0 '^stream ' "$curl_host" "$nopw" bob "$tmp/empty"
expect "curl_host, empty password file for a password" 1 'HTTP 401' "$curl_host" "$alice" alice "$tmp/empty"
expect "curl_host, password with quotes and a key" 0 '^stream ' "$curl_host" "$quoted_srv" carol "$tmp/quoted"
expect "curl_host, long password line" 1 'password file' "$curl_host" "$alice" alice "$tmp/long-pw"
expect "curl_host, no password file" 1 'password file' "$curl_host" "$alice" alice "$tmp/missing"
echo "examples: the shipped c_host and curl_host ran $n cases clean under ASan and UBSan"
