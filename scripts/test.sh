#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds libuart.dll and its tests for 32-bit
# Windows and runs them under Wine, then builds the portable units natively with sanitizers
# and runs the same tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

# Whatever happens, leave no rig process behind (the board's QEMU and cable included).
trap 'bash rig/board/board.sh down build/windows >/dev/null 2>&1 || true
      bash scripts/rig.sh down build/windows >/dev/null 2>&1 || true' EXIT

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
