#!/usr/bin/env bash
# Flashing STM32 chips through their UART bootloader, against stm32sim, the simulated chip, on
# the Linux end of the rig's cables. One case per run:
#   stm32_cases.sh CASE BUILD_DIR STM32SIM
# uartlink.exe runs under Wine on COM7 against stm32sim on BUILD_DIR/rig/com8; stm32flash, the
# peer host, runs on BUILD_DIR/rig/com9 against stm32sim on BUILD_DIR/rig/com10. Cases with line
# faults drive the rig's cable (rig/cable) through its control socket.
# With STM32_OWN_CABLE=1 (the native build: no Wine, no rig) the stm32flash cases run over a
# socat pty pair of their own.
set -uo pipefail
case_name=$1
BUILD_DIR=$2
STM32SIM=$3
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
CABLE=$BUILD_DIR/uartcable/uartcable
F1_FLASH=131072
F4_FLASH=1048576

socat_pid=""
cable_used=""
RIG_DIR=$BUILD_DIR/rig
stm32_cleanup() {
  stop_peer  # the chip saves its flash on SIGTERM
  [ -n "$cable_used" ] && "$CABLE" ctl "$BUILD_DIR/rig/cable7.sock" reset >/dev/null 2>&1
  if [ -n "$socat_pid" ]; then
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
  fi
  cleanup
}
trap stm32_cleanup EXIT

if [ "${STM32_OWN_CABLE:-}" = 1 ]; then
  RIG_DIR=$work
  socat "pty,raw,echo=0,link=$work/com9" "pty,raw,echo=0,link=$work/com10" </dev/null \
    >/dev/null 2>&1 &
  socat_pid=$!
  for _ in $(seq 100); do
    [ -e "$work/com9" ] && [ -e "$work/com10" ] && break
    sleep 0.05
  done
fi

# start_sim LINK_END ARGS...: stm32sim on RIG_DIR/LINK_END with its flash in
# $work/flash.bin (read first when it exists), its line set as its host's: 115200 baud, 8E1 as
# uartlink -stm32 sets it on com8, 8N1 as stm32flash -m 8n1 on com10 (ARGS may say otherwise).
start_sim() {
  local end=$1 parity=none
  shift
  [ "$end" = com8 ] && parity=even
  start_ready sim.log "stm32sim: ready" \
    "$STM32SIM" --port "$RIG_DIR/$end" --flash "$work/flash.bin" --baud 115200 \
    --parity "$parity" "$@"
}

stm32flash_run() {
  stm32flash -m 8n1 -b 115200 "$@" "$RIG_DIR/com9" >"$work/out" 2>"$work/err"
  status=$?
}

fill() {  # fill BYTE COUNT: COUNT bytes of the octal BYTE
  head -c "$2" /dev/zero | tr '\0' "\\$1"
}

# The flash the chip saved once stopped equals the file.
expect_flash() {
  stop_peer
  cmp "$1" "$work/flash.bin" || fail "the chip's flash differs from $1"
}

# expect_image_then_erased SIZE: the saved F1 flash holds the image's SIZE bytes, 0xFF beyond.
expect_image_then_erased() {
  { cat "$work/image.bin"; fill 377 $((F1_FLASH - $1)); } >"$work/expected.bin"
  expect_flash "$work/expected.bin"
}

# flashes_through SIGN SIM_OPTIONS...: 16 KiB flashed and verified through a chip that spoils
# its line as the options say; its log shows SIGN, so the fault really happened.
flashes_through() {
  local sign=$1
  shift
  start_sim com8 "$@"
  make_image "$work/image.bin" 16384
  uartlink -p COM7 -stm32 "$work/image.bin"
  expect 0 "verified: 16384 bytes"
  grep -q "$sign" "$work/sim.log" || fail "the chip spoilt nothing (no \"$sign\" in its log)"
  expect_image_then_erased 16384
}

# expected_flash IMAGE ERASED_END TOTAL: what a chip that held zeros holds after uartlink flashed
# IMAGE, having erased the pages up to ERASED_END.
expected_flash() {
  local size
  size=$(stat -c %s "$1")
  { cat "$1"; fill 377 $(($2 - size)); fill 000 $(($3 - $2)); } >"$work/expected.bin"
}

# flash_size SIZE ERASED_END: uartlink flashes SIZE bytes into an F1 holding zeros, erasing only
# the 1 KiB pages the image covers.
flash_size() {
  fill 000 $F1_FLASH >"$work/flash.bin"
  start_sim com8
  make_image "$work/image.bin" "$1"
  uartlink -p COM7 -stm32 "$work/image.bin"
  expect 0 "chip: STM32F10x medium-density (ID 0x410), bootloader 2.2, 128 KiB flash, Erase (0x43)" \
    "written: $1 bytes at 0x08000000" "verified: $1 bytes at 0x08000000"
  expected_flash "$work/image.bin" "$2" $F1_FLASH
  expect_flash "$work/expected.bin"
}

# stm32flash_peer MODEL FLASH_SIZE IMAGE_SIZE: stm32flash erases, writes with verify, reads
# back and starts the code, as on a real chip.
stm32flash_peer() {
  make_image "$work/old.bin" "$2"
  cp "$work/old.bin" "$work/flash.bin"
  start_sim com10 --model "$1"
  stm32flash_run -r "$work/before.bin"
  expect 0
  cmp "$work/old.bin" "$work/before.bin" || fail "stm32flash read other bytes than the chip held"
  stm32flash_run -o
  expect 0
  stm32flash_run -r "$work/erased.bin"
  cmp <(fill 377 "$2") "$work/erased.bin" || fail "the flash is not erased"
  make_image "$work/image.bin" "$3"
  stm32flash_run -w "$work/image.bin" -v
  expect 0
  stm32flash_run -r "$work/back.bin"
  expect 0
  { cat "$work/image.bin"; fill 377 $(($2 - $3)); } >"$work/expected.bin"
  cmp "$work/expected.bin" "$work/back.bin" || fail "the read-back differs from the image"
  stm32flash_run -g 0x0
  expect 0
  sleep 0.2
  grep -q "go 0x08000000" "$work/sim.log" || fail "the chip did not start the code"
  expect_flash "$work/expected.bin"
}

need_cable() {
  [ -x "$CABLE" ] || fail "$case_name needs the rig's cable ($CABLE)"
  cable_used=1
  cable reset
}

cable() {
  "$CABLE" ctl "$BUILD_DIR/rig/cable7.sock" "$@" >/dev/null || fail "the cable refused: $*"
}

case "$case_name" in
  usage)
    uartlink -p COM7 -stm32 "$work/x" -f "$work/x"
    expect 2 "-f and -stm32 exclude each other"
    uartlink -p COM7 -ping -go
    expect 2 "-go goes with -stm32"
    uartlink -stm32 "$work/x"
    expect 2 "-stm32 needs the port: -p PORT[,RATE[,FRAME]]"
    ;;
  stm32flash_f1)
    stm32flash_peer f1 $F1_FLASH 65536
    ;;
  stm32flash_f4)
    stm32flash_peer f4 $F4_FLASH 150000
    ;;
  stm32flash_dirty_writes)
    # stm32flash -e 0 writes without erasing: over cells holding 0x55 the chip refuses, or with
    # --dirty-writes and keeps the AND of old and new bits, as flash does.
    fill 125 $F1_FLASH >"$work/flash.bin"
    make_image "$work/image.bin" 2048
    start_sim com10
    stm32flash_run -e 0 -w "$work/image.bin"
    [ "$status" -ne 0 ] || fail "stm32flash wrote over programmed cells"
    expect "$status" "Failed to write memory at address 0x08000000"
    grep -q "the cell at 0x08000000 is not erased, NACK" "$work/sim.log" || fail "no refusal"
    expect_flash <(fill 125 $F1_FLASH)
    start_sim com10 --dirty-writes and
    stm32flash_run -e 0 -w "$work/image.bin"
    expect 0
    perl -e 'binmode STDIN; binmode STDOUT; local $/; print(<STDIN> & ("\x55" x 2048))' \
      <"$work/image.bin" >"$work/expected.bin"
    fill 125 $((F1_FLASH - 2048)) >>"$work/expected.bin"
    expect_flash "$work/expected.bin"
    ;;
  size_0) flash_size 0 0 ;;
  size_1) flash_size 1 1024 ;;
  size_255) flash_size 255 1024 ;;
  size_256) flash_size 256 1024 ;;
  size_257) flash_size 257 1024 ;;
  size_64k) flash_size 65536 65536 ;;
  f4_sectors)
    # 80 KiB: the four sectors of 16 KiB and the one of 64 KiB, ending inside it.
    fill 000 $F4_FLASH >"$work/flash.bin"
    start_sim com8 --model f4
    make_image "$work/image.bin" 81921
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "chip: STM32F40x/41x (ID 0x413), bootloader 3.1, 1024 KiB flash, Extended Erase (0x44)" \
      "erased: sectors 0 to 4 (131072 bytes)" "verified: 81921 bytes"
    expected_flash "$work/image.bin" 131072 $F4_FLASH
    expect_flash "$work/expected.bin"
    ;;
  mass_erase_and_go)
    fill 000 $F1_FLASH >"$work/flash.bin"
    start_sim com8
    make_image "$work/image.bin" 3000
    uartlink -p COM7 -stm32 "$work/image.bin" -mass-erase -go
    expect 0 "erased: all 128 KiB of flash" "verified: 3000 bytes" \
      "started: the chip runs the code at 0x08000000"
    sleep 0.2
    grep -q "go 0x08000000" "$work/sim.log" || fail "the chip did not start the code"
    expected_flash "$work/image.bin" $F1_FLASH $F1_FLASH
    expect_flash "$work/expected.bin"
    ;;
  stuck_bit)
    # Bit 5 of 0x08000123 stays 1; the image has it 0 there. Verify finds it, Go is not sent.
    start_sim com8 --stuck-bit 0x08000123:5
    fill 000 2048 >"$work/image.bin"
    uartlink -p COM7 -stm32 "$work/image.bin" -go
    expect 1 "written: 2048 bytes" \
      "uartlink: verification failed: the first difference is at 0x08000123, where the chip holds 0x20 and the image 0x00"
    expect_absent "verified" "started"
    ! grep -q "go 0x" "$work/sim.log" || fail "Go was sent after a failed verify"
    ;;
  write_protected)
    start_sim com8 --protect 0x08000800:0x400
    make_image "$work/image.bin" 4096
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: the chip refused the write of 256 bytes at 0x08000800 (NACK, 10 attempts): the flash there is write-protected or not erased"
    expect_absent "written" "verified"
    ;;
  too_large)
    start_sim com8
    make_image "$work/image.bin" $((F1_FLASH + 1))
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 4 "uartlink: the image has 131073 bytes, more than the 131072 bytes of flash of the STM32F10x medium-density"
    expect_absent "erased" "written" "verified"
    ;;
  silent_chip)
    make_image "$work/image.bin" 1024
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: no valid answer to the sync byte 0x7F on COM7 in 5 attempts (0 garbled): check BOOT0 and the wiring"
    expect_absent "written" "verified"
    ;;
  garbled_answers)
    # Every 541st byte from the chip is spoilt: ACKs, answers to Get and Get ID, read data.
    flashes_through "garbling" --garble-every 541
    ;;
  lost_bytes)
    # Every 1999th byte to the chip is lost: a command, address or block the chip goes on waiting
    # for, which filler bytes end.
    flashes_through "losing received byte" --lose-every 1999
    ;;
  garbled_always)
    start_sim com8 --garble-every 1
    make_image "$work/image.bin" 1024
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: no valid answer to the sync byte 0x7F on COM7 in 5 attempts (" \
      "garbled): check BOOT0 and the wiring"
    expect_absent "written" "verified"
    ;;
  trace)
    start_sim com8
    printf 'abcd' >"$work/image.bin"
    uartlink -p COM7 -stm32 "$work/image.bin" -trace
    # 8E1 unless the frame says otherwise; the sync, Get, and the write of the one word.
    expect 0 "s: set parity to 2" "st: 7f" "sr: 79" "st: 00 ff" "st: 31 ce" "st: 03 61 62 63 64 07"
    ;;
  noisy_line)
    # Bits flipped and bytes dropped both ways: the flash completes, or fails clearly; it never
    # claims a verified copy the chip does not hold. (Against a relay flipping 0.001 and
    # dropping 0.0005 of the bytes, unpaced, 16 KiB completed in 14 to 44 s.)
    need_cable
    start_sim com8 --baud 115200 --parity even
    cable pace on
    cable flip both 0.0005
    cable drop both 0.0002
    make_image "$work/image.bin" 8192
    uartlink -p COM7 -stm32 "$work/image.bin"
    cable reset
    if [ "$status" -eq 0 ]; then
      expect 0 "verified: 8192 bytes"
      expect_image_then_erased 8192
    else
      expect 1 "uartlink: "
      expect_absent "verified"
    fi
    ;;
  line_gone)
    need_cable
    start_sim com8 --baud 115200 --parity even
    cable pace on
    make_image "$work/image.bin" 65536
    ( sleep 3; "$CABLE" ctl "$BUILD_DIR/rig/cable7.sock" unplug a >/dev/null ) &
    unplug_pid=$!
    uartlink -p COM7 -stm32 "$work/image.bin"
    wait "$unplug_pid"
    expect 7 "uartlink: the line is gone"
    expect_absent "verified"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
