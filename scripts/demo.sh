#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# demo.sh - configure and build the release preset's lcjelly tool, then run
# its demo: every command against the built-in demo library, no server
# needed. Expects scripts/setup.sh to have run. Extra arguments go to the
# demo (for example --json).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${LCJELLY_JOBS:-4}
cmake --preset release >/dev/null
cmake --build --preset release --target lcjelly_tool -j "$jobs" >/dev/null
exec build/release/tools/lcjelly demo "$@"
