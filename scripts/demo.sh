#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds libuart.dll and uartlink.exe,
# wires a virtual null-modem cable, starts the simulated target on its far end, lists the
# adapters, pings the target and loads a 256 KiB image into it, which must arrive byte for byte;
# then loads the same image by YMODEM into lrzsz's rb on the far end at 921600 baud, paced and
# with a little line noise when the rig's cable can do that (uartcable), and compares rb's copy.
#
# It builds in build/demo with its own Wine prefix and cable, so it never meets the test
# command's build/windows, and leaves no process behind. The target spoils a few frames on
# purpose (DEMO_TARGET_FAULTS, default "--corrupt-every 50 --drop-every 400") to show
# uartlink sending them again; set it empty for a clean line.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$SOURCE_DIR/build/demo
RUN_DIR=$BUILD_DIR/demo-run
IMAGE_SIZE=262144
faults=${DEMO_TARGET_FAULTS---corrupt-every 50 --drop-every 400}
. scripts/image.sh

say() { echo "demo: $*"; }

bash scripts/setup.sh

say "building libuart.dll, uartlink.exe, the powershell.exe stand-in and linktarget in build/demo"
cmake --preset windows -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target uart uartlink powershell_standin linktarget \
  >"$BUILD_DIR/demo-build.log" 2>&1 || { tail -n 30 "$BUILD_DIR/demo-build.log"; exit 1; }

target_pid=""
stop_target() {
  if [ -n "$target_pid" ]; then
    kill "$target_pid" 2>/dev/null || true
    wait "$target_pid" 2>/dev/null || true
    target_pid=""
  fi
}
stop_all() {
  stop_target
  [ -z "$cable" ] || "${cable[@]}" reset >/dev/null 2>&1 || true
  bash scripts/rig.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
}
cable=""
trap stop_all EXIT

say "wiring the null-modem cable COM7 <-> $BUILD_DIR/rig/com8 (socat) and starting Wine"
bash scripts/rig.sh up "$BUILD_DIR"
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR"

say "starting linktarget on the far end ${faults:+(told to spoil frames: $faults)}"
# shellcheck disable=SC2086 # the faults are words on purpose
"$BUILD_DIR/linktarget/linktarget" --port "$BUILD_DIR/rig/com8" --copy "$RUN_DIR/copy.bin" \
  $faults 2>"$RUN_DIR/target.log" &
target_pid=$!
for _ in $(seq 100); do
  grep -q "target: ready" "$RUN_DIR/target.log" && break
  sleep 0.05
done
grep -q "target: ready" "$RUN_DIR/target.log" || { cat "$RUN_DIR/target.log"; exit 1; }

uartlink() {
  echo "\$ uartlink $*"
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" "$@"
}

. scripts/wine-env.sh
printf 'Name\n----\nVirtual null-modem cable (COM7)\n' >"$RUN_DIR/adapters.txt"
say "listing the adapters (the powershell.exe stand-in answers for Windows)"
WINEPATH=$(winepath -w "$BUILD_DIR/bin/standins") \
  UART_PNP_LINES=$(winepath -w "$RUN_DIR/adapters.txt") uartlink -list

say "pinging the target"
uartlink -p COM7,115k,8N1 -ping

say "loading a generated image of $IMAGE_SIZE bytes"
make_image "$RUN_DIR/image.bin" "$IMAGE_SIZE"
uartlink -p COM7,115k,8N1 -f "$RUN_DIR/image.bin"

refused=$(grep -c "failed its CRC" "$RUN_DIR/target.log" || true)
dropped=$(grep -c "dropping data frame" "$RUN_DIR/target.log" || true)
say "the target refused $refused frames and ignored $dropped; uartlink sent each again"
cmp "$RUN_DIR/image.bin" "$RUN_DIR/copy.bin"
say "the target's copy equals $RUN_DIR/image.bin byte for byte: verified"

# The YMODEM load: rb on the far end writes the file it receives into rb/.
stop_target
LINE=$BUILD_DIR/rig/com8
YMODEM_RATE=921600
mkdir -p "$RUN_DIR/rb"
if [ -S "$BUILD_DIR/rig/cable7.sock" ]; then
  cable=(bash scripts/cable.sh "$BUILD_DIR" 7)
  "${cable[@]}" reset >/dev/null
  "${cable[@]}" pace on >/dev/null
  "${cable[@]}" flip both "${DEMO_CABLE_FLIPS:-0.00005}" >/dev/null
  line_note="paced at $YMODEM_RATE baud, a bit flipped in a byte with probability ${DEMO_CABLE_FLIPS:-0.00005}"
else
  line_note="not paced: the rig's cable is socat, so the time is Wine's and the pty's, not the line's"
fi
stty -F "$LINE" "$YMODEM_RATE" raw -echo
say "loading $RUN_DIR/image.bin by YMODEM into rb on the far end ($line_note)"
echo "\$ uartlink -p COM7,$YMODEM_RATE -ysend $RUN_DIR/image.bin"
scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$YMODEM_RATE" \
  -ysend "$RUN_DIR/image.bin" &
sender_pid=$!
sleep 1.5  # rb asks once at once, then after some 10 s; let uartlink open the port first
start=$(date +%s.%N)
(cd "$RUN_DIR/rb" && exec rb -b -q <"$LINE" >"$LINE") || { wait "$sender_pid"; exit 1; }
wait "$sender_pid"
end=$(date +%s.%N)
cmp "$RUN_DIR/image.bin" "$RUN_DIR/rb/image.bin"
awk -v s="$start" -v e="$end" -v n="$IMAGE_SIZE" -v r="$YMODEM_RATE" 'BEGIN {
  bound = n * 10 / r
  printf "demo: YMODEM load took %.2f s (rb'"'"'s run, from its start to its end); the line-rate bound for %d bytes at %d baud (10 bits a byte) is %.2f s\n", e - s, n, r, bound }'
say "rb's copy equals $RUN_DIR/image.bin byte for byte: verified"
