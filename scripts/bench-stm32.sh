#!/usr/bin/env bash
# Flash and verify the same 64 KiB image into the same simulated STM32F1 (stm32sim) with
# uartlink.exe (under Wine, on COM7) and with stm32flash -w FILE -v (on the same side of the same
# cable, BUILD_DIR/rig/com7), runs alternated, each into a freshly erased chip. Prints the median
# times, their ratio, and each as a fraction of the line-rate bound of the bytes it moved (as the
# chip counted them, both ways, 10 bits a byte at 115200 baud, 8N1 for both: stm32flash over a
# pty takes no parity), on the rig's cable paced at 115200. Each run is timed twice: the whole
# run (Wine's start of uartlink.exe included, some 0.6 s here) and the session as the chip saw it,
# from the first byte it received to the last it sent (stm32sim's stop line), which counts
# neither program's start; the ratio on the chip's times is the one held to at most 1.00.
# Builds in build/bench with its own Wine prefix and cable and leaves no process behind.
# A benchmark, not a test: it prints figures and judges nothing, but a run that fails (a tool's
# error, another image in the chip) ends it with status 1.
# LATENCY=MS (default 0) gives both of the cable's receiving ends a USB-serial adapter's latency
# timer of MS milliseconds (16 is the common converters' default).
# Usage: [RUNS=N] [LATENCY=MS] bench-stm32.sh (RUNS alternated runs each, default 5), as every
# benchmark takes it.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] || { echo "usage: [RUNS=N] [LATENCY=MS] bench-stm32.sh" >&2; exit 2; }
BUILD_DIR=$PWD/build/bench
RUNS=${RUNS:-5}
LATENCY=${LATENCY:-0}
RATE=115200
BITS_PER_BYTE=10
. scripts/bench-helpers.sh

bench_build uart uartlink stm32sim uartcable
work=$(mktemp -d)
RUN_DIR=$work

sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
at_exit 'rm -rf "$work"'
at_exit stop_sim
rig_up
cable 7 reset
paced_cable 7

make_image "$work/image.bin" 65536

# Waits (5 s at most) for the simulated chip's ready line.
wait_sim_ready() {
  for _ in $(seq 250); do
    grep -q "stm32sim: ready" "$work/sim.log" && return 0
    kill -0 "$sim_pid" 2>/dev/null || fail "stm32sim ended before it was ready"
    sleep 0.02
  done
  fail "stm32sim was not ready within 5 s"
}

# one_run TOOL: flashes the image into a fresh chip; prints "SECONDS BYTES_MOVED".
one_run() {
  rm -f "$work/flash.bin"
  "$BUILD_DIR/stm32sim/stm32sim" --port "$BUILD_DIR/rig/com8" --flash "$work/flash.bin" \
    --baud $RATE --parity none 2>"$work/sim.log" &
  sim_pid=$!
  wait_sim_ready
  local start end
  start=$(date +%s.%N)
  if [ "$1" = uartlink ]; then
    scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p COM7,115200,8N1 \
      -stm32 "$work/image.bin" >"$work/tool.log" 2>&1 || fail "uartlink -stm32 failed"
  else
    stm32flash -m 8n1 -b $RATE -w "$work/image.bin" -v "$BUILD_DIR/rig/com7" \
      >"$work/tool.log" 2>&1 || fail "stm32flash failed"
  fi
  end=$(date +%s.%N)
  stop_sim
  cmp "$work/image.bin" <(head -c 65536 "$work/flash.bin") >/dev/null ||
    fail "$1 left another image in the chip"
  local moved
  moved=$(sed -n 's/.*received \([0-9]*\) bytes, sent \([0-9]*\) bytes, \([0-9.]*\) s from.*/\1 \2 \3/p' \
    "$work/sim.log")
  [ -n "$moved" ] || fail "stm32sim reported no session"
  echo "$(echo "$end - $start" | bc -l) $moved"
}

: >"$work/uartlink.times"
: >"$work/stm32flash.times"
for run in $(seq "$RUNS"); do
  for tool in uartlink stm32flash; do
    one_run $tool >>"$work/$tool.times"
  done
done

echo "machine: $(machine), paced at $RATE baud, adapter latency $LATENCY ms each way"
echo "64 KiB flash + verify into the simulated STM32F103, $RUNS alternated runs each, medians"
printf '%-11s %9s %9s %14s %14s %12s %9s\n' tool run "chip's" "to the chip" "from the chip" \
  "line bound" fraction
for tool in uartlink stm32flash; do
  time=$(cut -d' ' -f1 "$work/$tool.times" | median)
  chip=$(cut -d' ' -f4 "$work/$tool.times" | median)
  read -r _ received sent _ <"$work/$tool.times"
  bound=$(echo "($received + $sent) * $BITS_PER_BYTE / $RATE" | bc -l)
  printf '%-11s %8.3fs %8.3fs %8d bytes %8d bytes %11.3fs %9.3f\n' $tool "$time" "$chip" \
    "$received" "$sent" "$bound" "$(echo "$bound / $chip" | bc -l)"
  echo "$time" >"$work/$tool.median"
  echo "$chip" >"$work/$tool.chip"
done
printf 'ratio uartlink / stm32flash: %.3f on the chip'"'"'s times (target at most 1.00), %.3f on the whole runs\n' \
  "$(echo "$(cat "$work/uartlink.chip") / $(cat "$work/stm32flash.chip")" | bc -l)" \
  "$(echo "$(cat "$work/uartlink.median") / $(cat "$work/stm32flash.median")" | bc -l)"
