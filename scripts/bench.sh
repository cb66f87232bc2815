#!/usr/bin/env bash
# The plug-in against the raw Win32 calls on one virtual null-modem cable (bench/uart_bench.cpp):
# round trips of 1 and 64 bytes against an echo on the far end, then 8 MiB out against a far
# end that answers one byte per 8 MiB. Builds in build/bench with its own Wine prefix and cable
# and leaves no process behind. A benchmark, not a test: it prints figures and judges nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$PWD/build/bench
BULK_SIZE=8388608

bash scripts/setup.sh
cmake --preset windows -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target uart uart_bench linktarget uartcable >/dev/null

peer_pid=""
stop_peer() {
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    peer_pid=""
  fi
}
trap 'stop_peer; bash scripts/rig.sh down "$BUILD_DIR" >/dev/null 2>&1 || true' EXIT
bash scripts/rig.sh up "$BUILD_DIR"
# linktarget keeps its end's rate and frame: the benchmark's, 115200 baud 8N1.
stty -F "$BUILD_DIR/rig/com8" 115200 -inpck

# run_with_peer PEER-OPTION... -- BENCH-ARGUMENT: the benchmark against linktarget in that mode.
run_with_peer() {
  local peer=()
  while [ "$1" != "--" ]; do
    peer+=("$1")
    shift
  done
  "$BUILD_DIR/linktarget/linktarget" --port "$BUILD_DIR/rig/com8" "${peer[@]}" 2>/dev/null &
  peer_pid=$!
  sleep 0.3
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uart_bench.exe" "$2" COM7
  stop_peer
}

echo "machine: $(nproc) cores, Debian $(cat /etc/debian_version), $(wine --version)"
run_with_peer --echo -- roundtrip
run_with_peer --absorb "$BULK_SIZE" -- bulk
