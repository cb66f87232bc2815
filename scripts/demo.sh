#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds libuart.dll, uartlink.exe and the
# board's RISC-V program, boots Debian's U-Boot in QEMU's riscv64 board on the far end of a
# virtual null-modem cable paced at 115200 baud, loads a 256 KiB image into U-Boot's memory by
# YMODEM (checked by U-Boot's crc32, its time against the line-rate bound), then loads the
# program, starts it and shows its own line and the rc U-Boot reports; then the program as a
# uImage: loaded, checked, written into the board's flash, the board reset, and booted from
# flash by bootm (U-Boot checks the image's CRC), its line shown. After that, shorter: the
# frame protocol's load into the simulated target (byte for byte), and a YMODEM load into
# lrzsz's rb with a little line noise (rb's copy compared).
#
# It builds in build/demo with its own Wine prefix and cables, so it never meets the test
# command's build/windows, and leaves no process behind. The frame protocol's line runs at
# DEMO_RATE (default 921600 baud). The target spoils a few frames on purpose
# (DEMO_TARGET_FAULTS, default "--corrupt-every 50 --drop-every 400") to show uartlink sending
# them again; set it empty for a clean line.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$SOURCE_DIR/build/demo
RUN_DIR=$BUILD_DIR/demo-run
IMAGE_SIZE=262144
RATE=${DEMO_RATE:-921600}
PORT=COM7,$RATE,8N1
faults=${DEMO_TARGET_FAULTS---corrupt-every 50 --drop-every 400}
. scripts/image.sh
. scripts/port-open.sh

say() { echo "demo: $*"; }

bash scripts/setup.sh

say "building libuart.dll, uartlink.exe, the powershell.exe stand-in, linktarget and the board's program in build/demo"
cmake --preset windows -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target uart uartlink powershell_standin linktarget uartcable board_programs \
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
  bash rig/board/board.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
  bash scripts/rig.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
}
trap stop_all EXIT

say "wiring the null-modem cable COM7 <-> $BUILD_DIR/rig/com8 (uartcable) and starting Wine"
bash scripts/rig.sh up "$BUILD_DIR"
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR"

cable() { scripts/cable.sh "$BUILD_DIR" 7 "$@"; }
cable_value() { cable status | sed -n "s/^$1=//p"; }
board_cable_value() { scripts/cable.sh "$BUILD_DIR" 12 status | sed -n "s/^$1=//p"; }

uartlink() {
  echo "\$ uartlink $*"
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" "$@"
}

now_ns() { date +%s%N; }
# seconds FROM_NS TO_NS, with two decimals.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }
# line_seconds BYTES [BAUD]: how long the line needs for them, 10 bits a character (8N1).
line_seconds() {
  awk -v n="$1" -v baud="${2:-$RATE}" 'BEGIN { printf "%.2f", n * 10 / baud }'
}

UBOOT_RATE=115200
say "booting Debian's U-Boot in QEMU's riscv64 virt board on the cable COM12 <-> $BUILD_DIR/rig/com13, paced at the host end's rate"
bash rig/board/board.sh up "$BUILD_DIR"
make_image "$RUN_DIR/image.bin" "$IMAGE_SIZE"
say "loading the $IMAGE_SIZE-byte image into U-Boot's memory by YMODEM (loady) at $UBOOT_RATE baud, checked by U-Boot's crc32"
started=$(now_ns)
uartlink -p "COM12,$UBOOT_RATE" -uboot "$RUN_DIR/image.bin"
took=$(seconds "$started" "$(now_ns)")
say "uartlink's whole run took $took s (Wine's start, waking U-Boot and its crc32 included); the line-rate bound for $IMAGE_SIZE bytes at $UBOOT_RATE baud is $(line_seconds "$IMAGE_SIZE" "$UBOOT_RATE") s"
say "the cable paced the line at $(board_cable_value a.speed) baud ($(board_cable_value pace_by) end's rate)"
say "loading the board's program $(stat -c %s "$BUILD_DIR/board/hello.bin") bytes by XMODEM (loadx), starting it with go"
uartlink -p "COM12,$UBOOT_RATE" -uboot "$BUILD_DIR/board/hello.bin" -load loadx -go
FLASH=0x22000000
say "the program as a uImage (mkimage): loading it, checking it, writing it into the board's flash at $FLASH"
uartlink -p "COM12,$UBOOT_RATE" -uboot "$BUILD_DIR/board/hello.img" -flash "$FLASH"
say "resetting the board (its flash is the file $BUILD_DIR/rig/flash1.img, kept across resets)"
bash rig/board/board.sh reset "$BUILD_DIR"
say "booting the program from flash: U-Boot's bootm checks the uImage's CRC and starts it"
uartlink -p "COM12,$UBOOT_RATE" -uboot "$BUILD_DIR/board/hello.img" -addr "$FLASH" -verify-only -bootm
bash rig/board/board.sh down "$BUILD_DIR"

say "pacing the frame protocol's cable COM7: each direction at the rate its sender applied, the target's end at $RATE baud"
cable pace on >/dev/null
stty -F "$BUILD_DIR/rig/com8" "$RATE" -inpck  # linktarget keeps its end's rate and frame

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

. scripts/wine-env.sh
printf 'Name\n----\nVirtual null-modem cable (COM7)\n' >"$RUN_DIR/adapters.txt"
say "listing the adapters (the powershell.exe stand-in answers for Windows)"
WINEPATH=$(winepath -w "$BUILD_DIR/bin/standins") \
  UART_PNP_LINES=$(winepath -w "$RUN_DIR/adapters.txt") uartlink -list

# The frame load's bound, at the cable's bits per character.
frame_line_seconds() {
  awk -v n="$1" -v bits="$(cable_value a.bits_per_char)" -v baud="$RATE" \
    'BEGIN { printf "%.2f", n * bits / baud }'
}

say "pinging the target"
uartlink -p "$PORT" -ping

say "loading a generated image of $IMAGE_SIZE bytes at $RATE baud"
carried_before=$(cable_value a2b.bytes)
started=$(now_ns)
uartlink -p "$PORT" -f "$RUN_DIR/image.bin"
took=$(seconds "$started" "$(now_ns)")
carried=$(($(cable_value a2b.bytes) - carried_before))
say "the load took $took s at $RATE baud, $(cable_value a.bits_per_char) bits a character"
say "the line-rate bound (bytes x bits per character / baud): $(frame_line_seconds "$IMAGE_SIZE") s for the image's $IMAGE_SIZE bytes, $(frame_line_seconds "$carried") s for the $carried bytes sent with frames and resends"

refused=$(grep -c "failed its CRC" "$RUN_DIR/target.log" || true)
dropped=$(grep -c "dropping data frame" "$RUN_DIR/target.log" || true)
say "the target refused $refused frames and ignored $dropped; uartlink sent each again"
cmp "$RUN_DIR/image.bin" "$RUN_DIR/copy.bin"
say "the target's copy equals $RUN_DIR/image.bin byte for byte: verified"

# The YMODEM load: rb on the far end writes the file it receives into rb/.
stop_target
LINE=$BUILD_DIR/rig/com8
YMODEM_RATE=921600
FLIPS=${DEMO_CABLE_FLIPS:-0.00005}
mkdir -p "$RUN_DIR/rb"
cable reset >/dev/null
cable pace on >/dev/null
cable flip both "$FLIPS" >/dev/null
stty -F "$LINE" "$YMODEM_RATE" raw -echo -inpck
say "loading $RUN_DIR/image.bin by YMODEM into rb on the far end (paced at $YMODEM_RATE baud, a bit flipped in a byte with probability $FLIPS)"
echo "\$ uartlink -p COM7,$YMODEM_RATE -ysend $RUN_DIR/image.bin"
scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$YMODEM_RATE" \
  -ysend "$RUN_DIR/image.bin" > >(tee "$RUN_DIR/ysend.log") 2>&1 &
sender_pid=$!
# rb asks once at once, then only after some 10 s: uartlink has the port open and set up first.
wait_port_open "$YMODEM_RATE" "$sender_pid" || { wait "$sender_pid"; exit 1; }
started=$(now_ns)
(cd "$RUN_DIR/rb" && exec rb -b -q <"$LINE" >"$LINE") || { wait "$sender_pid"; exit 1; }
wait "$sender_pid"
took=$(seconds "$started" "$(now_ns)")
cmp "$RUN_DIR/image.bin" "$RUN_DIR/rb/image.bin"
# uartlink's own figures: the transfer from its first block, and the sendings rb refused or left
# unanswered (from each to rb's NAK, which rb sends only after a pause of its own).
own=$(sed -n 's/.*; \([0-9.]*\) s from the first block, \([0-9.]*\) s of it waiting for the receiver.s requests and its answers to the ends, \([0-9.]*\) s on the sendings refused.*/\1 \2 \3/p' "$RUN_DIR/ysend.log")
read -r from_first awaiting on_refused <<<"${own:-0 0 0}"
resent=$(grep -o '[0-9]* blocks sent again' "$RUN_DIR/ysend.log" | grep -o '^[0-9]*' || echo "?")
say "the YMODEM transfer took $from_first s from its first block ($took s of rb's run, from its start to its end, with rb's own start)"
say "rb's waits cost $(echo "$awaiting + $on_refused" | bc) s of it: $awaiting s for its requests and its answers to the ends (rb pauses about 0.9 s before each), $on_refused s on the $resent blocks it refused or left unanswered (its pause before it asks again); the rest, $(echo "$from_first - $awaiting - $on_refused" | bc) s, is the blocks' own time on this line"
say "the line-rate bound for $IMAGE_SIZE bytes at $YMODEM_RATE baud, $(cable_value a.bits_per_char) bits a character, is $(RATE=$YMODEM_RATE frame_line_seconds "$IMAGE_SIZE") s"
say "the cable flipped $(cable_value a2b.flipped) bytes towards rb and $(cable_value b2a.flipped) back"
say "rb's copy equals $RUN_DIR/image.bin byte for byte: verified"
