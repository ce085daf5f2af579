#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test.sh [PRESET...] - configure, build and run the test suite for each preset
# (default: release). Expects scripts/setup.sh to have run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${LCJELLY_JOBS:-$(nproc)}
[ $# -gt 0 ] || set -- release
for preset in "$@"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
