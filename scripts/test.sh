#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test.sh [PRESET...] - configure, build and run the test suite for each preset
# (default: release). Installs what the suite needs first (setup.sh --tests,
# quick when it is all there). LCJELLY_JOBS sets the parallel jobs (default:
# the number of processors).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh --tests
jobs=${LCJELLY_JOBS:-$(nproc)}
[ $# -gt 0 ] || set -- release
for preset in "$@"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
