#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# setup.sh [--tests] - one-time (and idempotent) preparation of a Debian 12
# machine: the packages from the system's own apt sources, and the yyjson
# 0.10.0 sources taken from Debian's trixie suite.
#
# Without --tests it installs what building the library and the tool takes
# (a compiler, CMake, Ninja, libcurl); --tests adds what the test suite runs
# (GoogleTest, clang and its sanitizers, the packaging tools, the players).
# apt's own output goes to a log, named on the way; one line per step here.
#
# yyjson is fetched through apt with a throw-away configuration (its own source
# list, list directory and cache) so the system's apt state is never changed.
# The mirror is whatever the machine's apt sources already name; no host name is
# written anywhere. The orig tarball is verified against a fixed checksum.
set -euo pipefail

tests=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    -h|--help) sed -n '3,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) printf 'setup: unknown argument %s (see --help)\n' "$arg" >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest="${LCJELLY_YYJSON_DIR:-$here/third_party/yyjson}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lcjelly"
tarball=yyjson_0.10.0+ds.orig.tar.xz
sha=ae6fde69a193e10afab426ef13f113d6903446405f9db9ee98bfb572bd6c961a
mkdir -p "$cache"
logfile="$cache/setup.log"

log() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    log "need root to run: $*"; return 1; fi
}

# Runs a step with its output in the log; on failure the log's end is shown.
quiet() {
  if ! "$@" >>"$logfile" 2>&1; then
    log "failed: $* (the end of $logfile follows)"
    tail -n 30 "$logfile" >&2
    return 1
  fi
}

# ---- packages --------------------------------------------------------------
# What the library and the tool build with.
build_pkgs=(build-essential cmake ninja-build pkg-config xz-utils ca-certificates
            libcurl4-openssl-dev)
# What the test suite, the sanitizer presets, the package checks and the
# player tests run with.
test_pkgs=(clang lld llvm libclang-rt-14-dev libgtest-dev libgmock-dev googletest
           libbenchmark-dev openssl nghttp2-server python3 file binutils dpkg-dev
           debhelper devscripts lintian man-db groff-base
           ffmpeg mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
           gstreamer1.0-libav)
pkgs=("${build_pkgs[@]}")
[ "$tests" -eq 1 ] && pkgs+=("${test_pkgs[@]}")
missing=()
for p in "${pkgs[@]}"; do
  st=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$st" = installed ] || missing+=("$p")
done
what=$([ "$tests" -eq 1 ] && echo "build and test" || echo "build")
if [ ${#missing[@]} -gt 0 ]; then
  : > "$logfile"
  log "installing ${#missing[@]} $what packages (apt's output: $logfile)"
  export DEBIAN_FRONTEND=noninteractive
  quiet as_root apt-get update -qq || log "apt-get update failed; trying with the lists at hand"
  quiet as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  log "installed: ${missing[*]}"
else
  log "$what packages present"
fi

# ---- yyjson sources --------------------------------------------------------
if [ -f "$dest/src/yyjson.c" ] && [ -f "$dest/.lcjelly-sha256" ] &&
   [ "$(cat "$dest/.lcjelly-sha256")" = "$sha" ]; then
  log "yyjson present in $dest"
  exit 0
fi

have_ok() { [ -f "$cache/$tarball" ] && echo "$sha  $cache/$tarball" | sha256sum -c --status; }

if ! have_ok; then
  # The first deb line (or URIs: entry) of the machine's own apt sources.
  mirror=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ { print $2; exit }' "$f")
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ]; then
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; exit } }' "$f")
      [ -n "$mirror" ] && break
    done
  fi
  [ -n "$mirror" ] || { log "no apt mirror found in the system's sources"; exit 1; }
  # A security or updates archive is not where the source lives.
  mirror=${mirror%-security}

  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/work"
  # Integrity comes from the checksum below, not from the release signature
  # (the machine's keyring may predate the suite's key).
  printf 'deb-src [trusted=yes] %s trixie main\n' "$mirror" > "$tmp/sources.list"
  aopts=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o "Dir::Etc::SourceParts=$tmp/none"
         -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache"
         -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1" -qq)
  log "fetching the yyjson sources (apt's output: $logfile)"
  quiet apt-get "${aopts[@]}" update
  # The .dsc and .debian.tar.xz may be gone from the pool; only the orig
  # tarball is needed, so a partial fetch is fine as long as it arrived.
  (cd "$tmp/work" && apt-get "${aopts[@]}" source --download-only yyjson >/dev/null 2>&1) || true
  [ -f "$tmp/work/$tarball" ] || { log "could not fetch $tarball"; exit 1; }
  cp "$tmp/work/$tarball" "$cache/$tarball.part"
  mv "$cache/$tarball.part" "$cache/$tarball"
fi
have_ok || { log "checksum mismatch for $tarball"; rm -f "$cache/$tarball"; exit 1; }

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
tar -xJf "$cache/$tarball" -C "$dest.tmp" --strip-components=1
echo "$sha" > "$dest.tmp/.lcjelly-sha256"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
log "yyjson 0.10.0 ready in $dest"
