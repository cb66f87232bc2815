#!/usr/bin/env bash
# One command to a cable of the rig of BUILD_DIR: prints its answer, fails when it refuses.
#   cable.sh BUILD_DIR PAIR COMMAND [ARGS...]    PAIR is 7 (COM7<->com8) or 9 (COM9<->com10)
# e.g. `cable.sh build/windows 7 status`, `cable.sh build/windows 7 flip a2b 0.001`,
# `cable.sh build/windows 7 reset`.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: cable.sh BUILD_DIR PAIR COMMAND [ARGS...]" >&2
  exit 2
fi
BUILD_DIR=$1
PAIR=$2
shift 2
exec "$BUILD_DIR/uartcable/uartcable" ctl "$BUILD_DIR/rig/cable$PAIR.sock" "$@"
