#!/usr/bin/env bash
# Runs a Windows program of the build tree under Wine: the cross-compiling emulator of CTest.
# Usage: wine-run.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
BUILD_DIR=$1
shift
. "$(dirname "$0")/wine-env.sh"
wine_prefix_ready
exec wine "$@"
