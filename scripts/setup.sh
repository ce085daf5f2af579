#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One-time (and idempotent) preparation of a Debian 12 machine for building and
# testing the library: the toolchain and test packages from the system's own
# apt sources, and the yyjson 0.10.0 sources taken from Debian's trixie suite.
#
# yyjson is fetched through apt with a throw-away configuration (its own source
# list, list directory and cache) so the system's apt state is never changed.
# The mirror is whatever the machine's apt sources already name; no host name is
# written anywhere. The orig tarball is verified against a fixed checksum.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest="${LCJELLY_YYJSON_DIR:-$here/third_party/yyjson}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lcjelly"
tarball=yyjson_0.10.0+ds.orig.tar.xz
sha=ae6fde69a193e10afab426ef13f113d6903446405f9db9ee98bfb572bd6c961a

log() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    log "need root to run: $*"; return 1; fi
}

# ---- packages --------------------------------------------------------------
pkgs=(build-essential cmake ninja-build pkg-config clang lld llvm libclang-rt-14-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev xz-utils ca-certificates
      libcurl4-openssl-dev openssl nghttp2-server python3 file binutils dpkg-dev
      debhelper devscripts lintian man-db groff-base
      ffmpeg mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      gstreamer1.0-libav)
missing=()
for p in "${pkgs[@]}"; do
  st=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$st" = installed ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq || log "apt-get update failed; trying with the lists at hand"
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  log "packages present"
fi

# ---- yyjson sources --------------------------------------------------------
if [ -f "$dest/src/yyjson.c" ] && [ -f "$dest/.lcjelly-sha256" ] &&
   [ "$(cat "$dest/.lcjelly-sha256")" = "$sha" ]; then
  log "yyjson present in $dest"
  exit 0
fi

mkdir -p "$cache"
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
  log "fetching the yyjson source package index"
  apt-get "${aopts[@]}" update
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
