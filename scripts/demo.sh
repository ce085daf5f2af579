#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# demo.sh - configure and build the lcjelly tool alone (the demo preset: a
# release build without the test suites, in build/demo), then run its demo:
# every command against the built-in demo library, no server needed. Expects
# scripts/setup.sh to have run. Extra arguments go to the demo (for example
# --json). LCJELLY_JOBS sets the parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${LCJELLY_JOBS:-4}
echo "demo: building the tool in build/demo" >&2
cmake --preset demo >/dev/null
cmake --build --preset demo --target lcjelly_tool -j "$jobs" >/dev/null
exec build/demo/tools/lcjelly demo "$@"
