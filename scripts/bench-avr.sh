#!/usr/bin/env bash
# Flash and verify the same image into the same emulated Arduino board (rig/avrboard, Arduino's
# real bootloaders in simavr) with uartlink.exe -avr (under Wine, on COM14) and with avrdude
# (on the Linux side of the same end of the same cable, BUILD_DIR/rig/com14), runs alternated:
#   a 30 KiB image into the ATmega328P through optiboot (STK500 v1, avrdude -c arduino) and
#   a 200 KiB image into the ATmega2560 through its stk500v2 bootloader (STK500 v2, avrdude
#   -c wiring -D, as Arduino's IDE runs it),
# both at 115200 baud on the board's cable, paced. The board has no reset line: each run
# presses its reset button, for avrdude just before it starts (as its DTR pulse would), for
# uartlink when it asks. Each run flashes over the other image, so that every page is written.
# Prints the median times, their ratio and each as a share of the line-rate bound: the image
# written and read back once, 10 bits a byte. Builds in build/bench with its own Wine prefix and
# cables and leaves no process behind.
# A benchmark, not a test: it prints figures and judges nothing, but a run that fails (a tool's
# error, another image in the board) ends it with status 1.
# LATENCY=MS (default 0) gives both of the board cable's receiving ends a USB-serial adapter's
# latency timer, as the other benchmarks do.
#   [RUNS=3] [LATENCY=MS] bench-avr.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$PWD/build/bench
RUNS=${RUNS:-3}
LATENCY=${LATENCY:-0}
RATE=115200
BITS_PER_BYTE=10
. scripts/bench-helpers.sh

bench_build uart uartlink uartcable avrboard
BOARD=(bash rig/avrboard/avrboard.sh)
work=$(mktemp -d)
RUN_DIR=$work
fail_logs=("$BUILD_DIR/rig/avrboard.log")
at_exit 'rm -rf "$work"'
at_exit '"${BOARD[@]}" down "$BUILD_DIR"'
rig_up

# uartlink_run ARGS...: uartlink.exe, the reset button pressed once it asks.
uartlink_run() {
  : >"$work/tool.log"
  (
    for _ in $(seq 400); do
      grep -q "press the board's reset button" "$work/tool.log" && exec "${BOARD[@]}" reset "$BUILD_DIR"
      sleep 0.02
    done
  ) &
  local watch=$!
  uartlink_exe "$@" >"$work/tool.log" 2>&1
  local status=$?
  kill "$watch" 2>/dev/null || true
  wait "$watch" 2>/dev/null || true
  return $status
}

# one_run TOOL BOOTLOADER IMAGE: flashes IMAGE; prints the seconds it took.
one_run() {
  local tool=$1 bootloader=$2 image=$3 start end
  start=$(date +%s.%N)
  if [ "$tool" = uartlink ]; then
    uartlink_run -p COM14,$RATE -avr "$image" -avr-protocol "$PROTOCOL" -boot-size "$BOOT" ||
      fail "uartlink -avr failed"
  else
    "${BOARD[@]}" reset "$BUILD_DIR"
    avrdude -q -q "${AVRDUDE[@]}" -P "$BUILD_DIR/rig/com14" -b $RATE -U "flash:w:$image:r" \
      >"$work/tool.log" 2>&1 || fail "avrdude failed"
  fi
  end=$(date +%s.%N)
  cmp -n "$(stat -c %s "$image")" "$image" "$work/flash.bin" >/dev/null ||
    fail "$tool left another image in the board"
  echo "$end - $start" | bc -l
}

echo "machine: $(machine), avrdude $(avrdude -v 2>&1 | grep -m 1 -o "[0-9][0-9.]*" | head -n 1), paced at $RATE baud, adapter latency $LATENCY ms each way"
for board in "optiboot 30720 512 v1 -p m328p -c arduino" "stk500v2 204800 8192 v2 -p m2560 -c wiring -D"; do
  read -r bootloader size BOOT PROTOCOL rest <<<"$board"
  read -r -a AVRDUDE <<<"$rest"
  make_image "$work/a.bin" "$size"
  tr '\000-\377' '\001-\377\000' <"$work/a.bin" >"$work/b.bin"
  rm -f "$work/flash.bin" "$work/eeprom.bin"
  "${BOARD[@]}" up "$BUILD_DIR" "$bootloader" "$work/flash.bin" "$work/eeprom.bin"
  cable 14 latency both "$LATENCY"
  : >"$work/uartlink.times"
  : >"$work/avrdude.times"
  image=a
  for _ in $(seq "$RUNS"); do
    for tool in uartlink avrdude; do
      one_run $tool "$bootloader" "$work/$image.bin" >>"$work/$tool.times"
      image=$([ $image = a ] && echo b || echo a)
    done
  done
  "${BOARD[@]}" down "$BUILD_DIR"
  bound=$(echo "2 * $size * $BITS_PER_BYTE / $RATE" | bc -l)
  echo "$((size / 1024)) KiB flash + verify through $bootloader ($PROTOCOL), $RUNS alternated runs each, medians; line-rate bound $(printf '%.2f' "$bound") s"
  for tool in uartlink avrdude; do
    time=$(median <"$work/$tool.times")
    printf '  %-9s %8.2f s  %5.1f %% of the bound\n' $tool "$time" "$(echo "100 * $bound / $time" | bc -l)"
    echo "$time" >"$work/$tool.median"
  done
  printf '  ratio uartlink / avrdude: %.3f\n' \
    "$(echo "$(cat "$work/uartlink.median") / $(cat "$work/avrdude.median")" | bc -l)"
done
