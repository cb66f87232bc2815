#!/usr/bin/env bash
# The Windows downloads: builds the release and leaves uartlink-VERSION-win32.zip and the
# installer uartlink-VERSION-win32.exe in build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
cpack --config build/windows/CPackConfig.cmake -B build/package >/dev/null
rm -rf build/package/_CPack_Packages
ls -1s --block-size=K build/package/uartlink-*-win32.*
