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
RIG_DIR=$BUILD_DIR/rig
stm32_cleanup() {
  stop_peer  # the chip saves its flash on SIGTERM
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

# start_peer_sim ARGS...: the chip for stm32flash, which runs at 8N1 (a pty takes no parity
# from it).
start_peer_sim() {
  start_sim com10 --parity none "$@"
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
  expect 0 "chip: STM32F10x medium-density (ID 0x410), bootloader 2.2, 128 KiB flash (by its flash-size register), Erase (0x43)" \
    "written: $1 bytes at 0x08000000" "verified: $1 bytes at 0x08000000"
  expect_absent "repairing"  # a clean chip on a clean line needs none
  expected_flash "$work/image.bin" "$2" $F1_FLASH
  expect_flash "$work/expected.bin"
}

# stm32flash_peer MODEL FLASH_SIZE IMAGE_SIZE: stm32flash erases, writes with verify, reads
# back and starts the code, as on a real chip.
stm32flash_peer() {
  make_image "$work/old.bin" "$2"
  cp "$work/old.bin" "$work/flash.bin"
  start_peer_sim --model "$1" --mass-erase-ms 2000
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

# leave_inside_write: as an interrupted run would, syncs the chip on com8 from COM7's end of the
# cable and leaves it inside a Write Memory: its address given, 10 bytes of a 256-byte block sent.
leave_inside_write() {
  local line=$BUILD_DIR/rig/com7
  # The chip's frame, 115200 8E1, as uartlink -stm32 sets COM7: a pty keeps what the last
  # program left, and the cable garbles between ends set differently.
  stty -F "$line" 115200 raw -echo inpck -parodd || fail "cannot set COM7's end of the line"
  perl -e '
    open(my $line, "+<:raw", $ARGV[0]) or die "cannot open $ARGV[0]\n";
    sub acked {
      my $ready = "";
      vec($ready, fileno($line), 1) = 1;
      select($ready, undef, undef, 2) or die "no answer\n";
      sysread($line, my $byte, 1);
      $byte eq "\x79" or die sprintf("answer 0x%02X, not ACK\n", ord $byte);
    }
    for my $bytes ("\x7f", "\x31\xce", "\x08\x00\x00\x00\x08") {
      syswrite($line, $bytes);
      acked();
    }
    syswrite($line, "\xff" . ("\x00" x 10));
  ' "$line" || fail "could not leave the chip inside a write"
}

# expect_two_ranges: the outcome of flashing a.bin (300 bytes at 0x08000102) and b.bin (1000
# at 0x08001BF0, across pages 6 and 7) with Go to 0x08000103 into an F1 holding 0x55: only pages
# 0, 6 and 7 erased, each holding its range and erased cells around it, every other page keeping
# its content, and the chip started at the entry.
expect_two_ranges() {
  expect 0 "erased: pages 0, 6 to 7 (3072 bytes)" \
    "verified: 1300 bytes in 2 ranges from 0x08000102 to 0x08001FD7" \
    "started: the chip runs the code at 0x08000103"
  sleep 0.2
  grep -q "go 0x08000103" "$work/sim.log" || fail "the chip did not start at the entry"
  {
    fill 377 258; cat "$work/a.bin"; fill 377 $((1024 - 258 - 300))
    fill 125 $((5 * 1024))
    fill 377 $((0x3F0)); cat "$work/b.bin"; fill 377 $((2048 - 0x3F0 - 1000))
    fill 125 $((F1_FLASH - 8 * 1024))
  } >"$work/expected.bin"
  expect_flash "$work/expected.bin"
}

# run_image_flash ARGS...: stm32_image_flash.exe on COM7 with the ARGS, as uartlink is run.
run_image_flash() {
  "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$BUILD_DIR/bin/stm32_image_flash.exe" COM7 "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
}

# count_lines TEXT: how many lines of the output hold TEXT.
count_lines() {
  cat "$work/out" "$work/err" | tr '\r' '\n' | grep -cF -- "$1"
}

# stm32flash_word EXPECTED_STATUS ADDRESS: stm32flash writes one word of zeros at ADDRESS
# without erasing, and succeeds or not.
stm32flash_word() {
  stm32flash_run -e 0 -w "$work/word.bin" -S "$2"
  if [ "$1" = ok ]; then
    expect 0
  else
    [ "$status" -ne 0 ] || fail "stm32flash wrote the word at $2"
  fi
}

# expect_refused_beyond_flash RANGE: uartlink refused RANGE of the image as beyond the F1's flash
# before erasing anything; the chip holds expected.bin still.
expect_refused_beyond_flash() {
  expect 4 "uartlink: the image's $1 lie outside the 131072 bytes of flash"
  expect_absent "erased"
  expect_flash "$work/expected.bin"
}

# refuse_bin_past_flash: a raw binary a.bin (300 bytes) at a -bin-address written with
# upper-case hex digits, 6 bytes past the F1's flash, refused so.
refuse_bin_past_flash() {
  start_sim com8
  uartlink -p COM7 -stm32 "$work/a.bin" -bin-address 0x0801FEDA
  expect_refused_beyond_flash "300 bytes at 0x0801FEDA"
}

need_cable() {
  [ -x "$CABLE" ] || fail "$case_name needs the rig's cable ($CABLE)"
  need_cable_control
}

cable() {
  "$CABLE" ctl "$BUILD_DIR/rig/cable7.sock" "$@" >/dev/null || fail "the cable refused: $*"
}

case "$case_name" in
  usage)
    uartlink -p COM7 -stm32 "$work/x" -f "$work/x"
    expect 2 "-f and -stm32 exclude each other"
    uartlink -p COM7 -ping -go
    expect 2 "-go goes with -stm32 or -uboot"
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
    start_peer_sim
    stm32flash_run -e 0 -w "$work/image.bin"
    [ "$status" -ne 0 ] || fail "stm32flash wrote over programmed cells"
    expect "$status" "Failed to write memory at address 0x08000000"
    grep -q "the cell at 0x08000000 is not erased, NACK" "$work/sim.log" || fail "no refusal"
    expect_flash <(fill 125 $F1_FLASH)
    start_peer_sim --dirty-writes and
    stm32flash_run -e 0 -w "$work/image.bin"
    expect 0
    perl -e 'binmode STDIN; binmode STDOUT; local $/; print(<STDIN> & ("\x55" x 2048))' \
      <"$work/image.bin" >"$work/expected.bin"
    fill 125 $((F1_FLASH - 2048)) >>"$work/expected.bin"
    expect_flash "$work/expected.bin"
    ;;
  size_0)
    # An empty image is refused before the port opens, -go or not: nothing to erase or start.
    : >"$work/empty.bin"
    uartlink -p COM7 -stm32 "$work/empty.bin" -go
    expect 4 "the file $work/empty.bin is empty: nothing to load"
    expect_absent "erased" "verified" "started"
    expect_one_failure_line
    ;;
  size_1) flash_size 1 1024 ;;
  size_255) flash_size 255 1024 ;;
  size_256) flash_size 256 1024 ;;
  size_257) flash_size 257 1024 ;;
  size_64k) flash_size 65536 65536 ;;
  hex_not_text)
    # An Intel HEX file is flashed as the bytes it describes, never as its text.
    fill 000 $F1_FLASH >"$work/flash.bin"
    start_sim com8
    make_image "$work/image.bin" 3000
    srec_cat "$work/image.bin" -binary -offset 0x08000000 -o "$work/app.hex" -intel ||
      fail "srec_cat made no HEX file"
    uartlink -p COM7 -stm32 "$work/app.hex"
    expect 0 "written: 3000 bytes at 0x08000000" "verified: 3000 bytes at 0x08000000"
    expected_flash "$work/image.bin" 3072 $F1_FLASH
    expect_flash "$work/expected.bin"
    ;;
  hex_two_ranges)
    # srec_cat's Intel HEX file of the two ranges expect_two_ranges checks, with its start
    # address (record 05) for -go.
    fill 125 $F1_FLASH >"$work/flash.bin"
    start_sim com8
    make_image "$work/pool.bin" 1300
    head -c 300 "$work/pool.bin" >"$work/a.bin"
    tail -c 1000 "$work/pool.bin" >"$work/b.bin"
    srec_cat "$work/a.bin" -binary -offset 0x08000102 "$work/b.bin" -binary -offset 0x08001BF0 \
      -execution-start-address=0x08000103 -o "$work/app.hex" -intel ||
      fail "srec_cat made no HEX file"
    uartlink -p COM7 -stm32 "$work/app.hex" -go
    expect_two_ranges
    # A range of the file beyond flash is refused before anything is erased.
    srec_cat "$work/a.bin" -binary -offset 0x08000000 "$work/b.bin" -binary -offset 0x0801FF00 \
      -o "$work/over.hex" -intel
    start_sim com8
    uartlink -p COM7 -stm32 "$work/over.hex"
    expect_refused_beyond_flash "1000 bytes at 0x0801FF00"
    refuse_bin_past_flash
    ;;
  f4_sectors)
    # 80 KiB: the four sectors of 16 KiB and the one of 64 KiB, ending inside it.
    fill 000 $F4_FLASH >"$work/flash.bin"
    start_sim com8 --model f4
    make_image "$work/image.bin" 81921
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "chip: STM32F40x/41x (ID 0x413), bootloader 3.1, 1024 KiB flash (by its flash-size register), Extended Erase (0x44)" \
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
    # Bit 5 of 0x08000123 stays 1; the image has it 0 there. Reading its block back finds it,
    # right after its write: the run ends there, the blocks after it unwritten, Go not sent.
    start_sim com8 --stuck-bit 0x08000123:5
    fill 000 2048 >"$work/image.bin"
    uartlink -p COM7 -stm32 "$work/image.bin" -go
    expect 1 \
      "uartlink: verification failed: the first difference is at 0x08000123, where the chip holds 0x20 and the image 0x00"
    expect_absent "written: " "verified" "started"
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
    expect 4 "uartlink: the image's 131073 bytes at 0x08000000 lie outside the 131072 bytes of flash of the STM32F10x medium-density (0x08000000 to 0x0801FFFF)"
    expect_absent "erased" "written" "verified"
    ;;
  silent_chip)
    make_image "$work/image.bin" 1024
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: no valid answer to the sync byte 0x7F on COM7 in 3 attempts, nor to filler bytes (0 garbled): check BOOT0 and the wiring"
    expect_absent "written" "verified"
    ;;
  garbled_answers)
    # Every 541st byte from the chip is spoilt: ACKs, answers to Get and Get ID, read data.
    # Resync leaves the chip holding no filler: the only pairs it refuses are of fillers.
    flashes_through "garbling" --garble-every 541
    ! grep "without its complement" "$work/sim.log" | grep -v "0xFF 0xFF," ||
      fail "a command met a filler the chip still held"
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
    expect 1 "uartlink: no valid answer to the sync byte 0x7F on COM7 in 6 attempts, nor to filler bytes (" \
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
  f4_mass_erase)
    # An F4 mass erase takes up to 32 s at x8 parallelism: the chip answers only then.
    fill 000 $F4_FLASH >"$work/flash.bin"
    start_sim com8 --model f4
    make_image "$work/image.bin" 1000
    uartlink -p COM7 -stm32 "$work/image.bin" -mass-erase
    expect 0 "erased: all 1024 KiB of flash" "verified: 1000 bytes"
    grep -q "Extended Erase: 12 pages, 32000 ms" "$work/sim.log" || fail "no mass erase of 32 s"
    expected_flash "$work/image.bin" $F4_FLASH $F4_FLASH
    expect_flash "$work/expected.bin"
    ;;
  whole_flash)
    # An image exactly the size of the F1's flash: all 128 pages erased (5.1 s at 40 ms a page)
    # in one command, written and verified to the last byte.
    fill 000 $F1_FLASH >"$work/flash.bin"
    start_sim com8
    make_image "$work/image.bin" $F1_FLASH
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "erased: pages 0 to 127 (131072 bytes)" "verified: $F1_FLASH bytes at 0x08000000"
    expect_absent "repairing"
    expect_flash "$work/image.bin"
    ;;
  f1_high_density)
    # 2 KiB pages: 5000 bytes cover pages 0 to 2, and the zeros beyond 6 KiB stay.
    fill 000 524288 >"$work/flash.bin"
    start_sim com8 --model f1hd
    make_image "$work/image.bin" 5000
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "chip: STM32F10x high-density (ID 0x414), bootloader 2.2, 512 KiB flash" \
      "erased: pages 0 to 2 (6144 bytes)" "verified: 5000 bytes"
    expected_flash "$work/image.bin" 6144 524288
    expect_flash "$work/expected.bin"
    ;;
  g0)
    # A newer family: 2 KiB pages, Extended Erase, flash size at 0x1FFF75E0.
    fill 000 131072 >"$work/flash.bin"
    start_sim com8 --model g0
    make_image "$work/image.bin" 4100
    uartlink -p COM7 -stm32 "$work/image.bin" -go
    expect 0 "chip: STM32G07x/08x (ID 0x460), bootloader 11.3, 128 KiB flash (by its flash-size register), Extended Erase (0x44)" \
      "erased: pages 0 to 2 (6144 bytes)" "verified: 4100 bytes" "started:"
    expected_flash "$work/image.bin" 6144 131072
    expect_flash "$work/expected.bin"
    ;;
  smaller_member)
    # An STM32F103x8 shares the ID 0x410 with 64 KiB of flash: its flash-size register says so.
    start_sim com8 --flash-kib 64
    make_image "$work/image.bin" 65540
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 4 "64 KiB flash (by its flash-size register)" \
      "uartlink: the image's 65540 bytes at 0x08000000 lie outside the 65536 bytes of flash"
    expect_absent "erased"
    ;;
  unknown_part)
    start_sim com8 --product-id 0x499
    make_image "$work/image.bin" 3000
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: the chip reports the product ID 0x499, a part uartlink does not know: -page-size BYTES flashes it with pages of that size"
    expect_absent "erased"
    uartlink -p COM7 -stm32 "$work/image.bin" -page-size 1024
    expect 0 "uartlink: warning: the product ID 0x499 is not in uartlink's part table: pages of 1024 bytes" \
      "erased: pages 0 to 2 (3072 bytes)" "verified: 3000 bytes"
    uartlink -p COM7 -stm32 "$work/image.bin" -page-size 1000
    expect 2 "-page-size 1000: give the page size in bytes, a power of two from 128 to 262144"
    ;;
  stuck_bit_last_block)
    # The last block of the image holds the stuck bit: verify must read it too.
    start_sim com8 --stuck-bit 0x080003E0:2
    fill 000 1000 >"$work/image.bin"
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: verification failed: the first difference is at 0x080003E0, where the chip holds 0x04 and the image 0x00 (after 3 repairs)"
    expect_absent "verified"
    ;;
  repair_bound)
    # A bit that stays 1 through its cell's first 3 writes needs 3 repairs, the most a run makes;
    # one that stays through 4 fails after them.
    start_sim com8 --stuck-bit 0x08000123:5:3
    fill 000 2048 >"$work/image.bin"
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "verified: 2048 bytes"
    [ "$(count_lines "repairing: the chip holds 0x20 at 0x08000123")" -eq 3 ] ||
      fail "not 3 repairs"
    stop_peer
    rm -f "$work/flash.bin"
    start_sim com8 --stuck-bit 0x08000123:5:4
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: verification failed: the first difference is at 0x08000123, where the chip holds 0x20 and the image 0x00 (after 3 repairs)"
    ;;
  differing_first_answers)
    # The first answers to Get and Get ID name another bootloader and part (0x412, 32 KiB),
    # which the flash-size register (128 KiB) contradicts: they are asked again, and only two
    # answers in a row that agree count, also when a later one is spoilt too (the third).
    make_image "$work/image.bin" 40000
    for spoilt in 1 1,3; do
      rm -f "$work/flash.bin"
      start_sim com8 --spoilt-answers "$spoilt"
      uartlink -p COM7 -stm32 "$work/image.bin"
      expect 0 "chip: STM32F10x medium-density (ID 0x410), bootloader 2.2," "verified: 40000 bytes"
      expect_image_then_erased 40000
    done
    ;;
  silent_mid_flash)
    # The chip falls silent in the middle of writing: the run names where, within seconds.
    start_sim com8 --silent-after 30000
    make_image "$work/image.bin" 65536
    started=$SECONDS
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: the chip stopped answering at 0x0800"
    expect_absent "written" "verified"
    [ $((SECONDS - started)) -lt 30 ] || fail "$((SECONDS - started)) s to see a silent chip"
    ;;
  left_inside_write)
    # A chip left inside a Write Memory by an interrupted run takes sync bytes as data: fillers
    # end the block, and the sync that follows finds the chip.
    start_sim com8
    leave_inside_write
    make_image "$work/image.bin" 3000
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "verified: 3000 bytes"
    expect_image_then_erased 3000
    ;;
  ctrl_c_then_synced_chip)
    # Ctrl-C while writing ends the command in progress and exits 6: the chip refused nothing
    # (no command was cut short). The next run's first sync bytes meet a chip already synced,
    # which takes two of them for a command and answers NACK: that counts as synced.
    start_sim com8
    make_image "$work/image.bin" 65536
    uartlink_background -p COM7 -stm32 "$work/image.bin"
    for _ in $(seq 200); do
      grep -q "Erase: 64 pages" "$work/sim.log" && break
      sleep 0.05
    done
    sleep 1
    kill -INT "$tool_pid"
    uartlink_wait
    expect 6 "uartlink: interrupted: stopped before the write of 256 bytes at 0x080"
    expect_absent "written"
    ! grep -q "NACK" "$work/sim.log" || fail "the chip refused a command cut short"
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "verified: 65536 bytes"
    grep -q "a code without its complement, NACK" "$work/sim.log" ||
      fail "the chip was not found synced"
    expect_image_then_erased 65536
    ;;
  read_protected)
    # A read-protected chip refuses reads: named, and nothing erased. -readout-unprotect has the
    # chip erase all flash and reset; the flash follows.
    fill 000 $F1_FLASH >"$work/flash.bin"
    start_sim com8 --read-protection on
    make_image "$work/image.bin" 2000
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: the chip refuses to read its flash: read protection is probably on. -readout-unprotect removes it, and the chip then erases all its flash"
    expect_absent "erased"
    uartlink -p COM7 -stm32 "$work/image.bin" -readout-unprotect
    expect 0 "Readout Unprotect: asked for" \
      "unprotected: read protection removed and all flash erased; the chip has reset" \
      "verified: 2000 bytes"
    grep -q "stm32sim: reset" "$work/sim.log" || fail "the chip did not reset"
    expect_image_then_erased 2000
    ;;
  write_unprotect)
    start_sim com8 --protect 0x08000800:0x400
    make_image "$work/image.bin" 4096
    uartlink -p COM7 -stm32 "$work/image.bin" -write-unprotect
    expect 0 "unprotected: write protection removed; the chip has reset" "verified: 4096 bytes"
    expect_image_then_erased 4096
    ;;
  sim_refuses_rewrites)
    # Flash takes one write between two erases, even of the value a cell holds; write
    # protection holds from its first byte to its last, and not a byte beyond.
    make_image "$work/image.bin" 1024
    start_peer_sim --protect 0x08000800:0x400
    stm32flash_run -w "$work/image.bin"
    expect 0
    stm32flash_run -e 0 -w "$work/image.bin"
    [ "$status" -ne 0 ] || fail "stm32flash wrote the same bytes twice"
    grep -q "the cell at 0x08000000 is not erased, NACK" "$work/sim.log" || fail "no refusal"
    fill 000 4 >"$work/word.bin"
    stm32flash_word ok 0x080007FC
    stm32flash_word refused 0x08000800
    stm32flash_word refused 0x08000BFC
    stm32flash_word ok 0x08000C00
    ;;
  image_ranges)
    # Three ranges of one image into an F1 holding 0x55: 300 bytes at 0x08000102 (not word
    # aligned), 50 at 0x08000280 (82 bytes after it, within one block: the gap stays erased), and 1000 at 0x08001BF0, across pages 6 and 7. Only pages 0, 6 and 7 are erased;
    # each holds its ranges and erased cells around them; every other page keeps its content.
    # Go goes to the image's entry point.
    fill 125 $F1_FLASH >"$work/flash.bin"
    start_sim com8
    make_image "$work/a.bin" 300
    make_image "$work/c.bin" 50
    make_image "$work/b.bin" 1000
    run_image_flash -go -entry 0x08000103 0x08000102:"$work/a.bin" 0x08000280:"$work/c.bin" \
      0x08001BF0:"$work/b.bin"
    expect 0 "erased: pages 0, 6 to 7 (3072 bytes)" \
      "verified: 1350 bytes in 3 ranges from 0x08000102 to 0x08001FD7" \
      "started: the chip runs the code at 0x08000103"
    sleep 0.2
    grep -q "go 0x08000103" "$work/sim.log" || fail "the chip did not start at the entry"
    {
      fill 377 258; cat "$work/a.bin"; fill 377 82; cat "$work/c.bin"
      fill 377 $((1024 - 0x280 - 50))
      fill 125 $((5 * 1024))
      fill 377 $((0x3F0)); cat "$work/b.bin"; fill 377 $((2048 - 0x3F0 - 1000))
      fill 125 $((F1_FLASH - 8 * 1024))
    } >"$work/expected.bin"
    expect_flash "$work/expected.bin"
    # A range beyond flash is refused before anything is erased.
    start_sim com8
    run_image_flash 0x08000000:"$work/a.bin" 0x0801FF00:"$work/b.bin"
    expect_refused_beyond_flash "1000 bytes at 0x0801FF00"
    refuse_bin_past_flash
    ;;
  slow_rates)
    # At 1200 and 2400 baud every wait for an answer counts the line time of what its command
    # moved at that rate: the flash goes through without a filler byte, on the paced cable.
    need_cable
    cable pace on
    for rate_size in 1200:256 2400:2048; do
      rate=${rate_size%:*}
      size=${rate_size#*:}
      rm -f "$work/flash.bin"
      start_sim com8 --baud "$rate"
      make_image "$work/image.bin" "$size"
      uartlink -p "COM7,$rate,8E1" -stm32 "$work/image.bin"
      expect 0 "written: $size bytes" "verified: $size bytes"
      ! grep -q "NACK" "$work/sim.log" || fail "fillers at $rate baud: $(grep -m 1 NACK "$work/sim.log")"
      expect_image_then_erased "$size"
    done
    cable reset
    ;;
  erase_answer_lost)
    # The chip's answer to an erase is lost: it is back at its command loop (it refuses a pair
    # of fillers), so the erase goes once more, and the flash goes on; an F4's Extended Erase
    # the same. A chip still erasing long past the budget is not asked again.
    # Spoilt instead, it brings a resync; the chip is left holding no filler, so the erase
    # that follows is taken at once (only fillers are refused).
    make_image "$work/image.bin" 3000
    for fate in lost garbled; do
      rm -f "$work/flash.bin"
      start_sim com8 --final-ack "0x43:$fate"
      uartlink -p COM7 -stm32 "$work/image.bin"
      expect 0 "verified: 3000 bytes"
      grep -q "final ACK of command 0x43 $fate" "$work/sim.log" || fail "the chip spoilt no answer"
      [ "$(grep -c "Erase: 3 pages" "$work/sim.log")" -eq 2 ] || fail "not erased twice"
      ! grep "without its complement" "$work/sim.log" | grep -v "0xFF 0xFF," ||
        fail "a command met a filler the chip still held"
      expect_image_then_erased 3000
    done
    rm -f "$work/flash.bin"
    start_sim com8 --model f4 --final-ack 0x44:lost
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "verified: 3000 bytes"
    grep -q "final ACK of command 0x44 lost" "$work/sim.log" || fail "the F4 lost no answer"
    stop_peer
    rm -f "$work/flash.bin"
    start_sim com8 --page-erase-ms 6000
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: the chip did not answer the erase of pages 0 to 2 within 1.2 s"
    [ "$(grep -c "Erase: 3 pages" "$work/sim.log")" -eq 1 ] || fail "a busy chip was sent the erase again"
    ;;
  erase_within_margin)
    # 32 pages of an F1 take 82 ms each, 2.6 s: past the datasheet's worst case (40 ms a page,
    # 1.3 s) and a second, within half of it again (2.9 s).
    start_sim com8 --page-erase-ms 82
    make_image "$work/image.bin" 32768
    uartlink -p COM7 -stm32 "$work/image.bin"
    expect 0 "erased: pages 0 to 31" "verified: 32768 bytes"
    expect_image_then_erased 32768
    ;;
  size_register_blank)
    # A flash-size register never programmed (0xFFFF) or 0 is no size: the part table's.
    for value in 0xFFFF 0x0000; do
      rm -f "$work/flash.bin"
      start_sim com8 --size-register "$value"
      make_image "$work/image.bin" 3000
      uartlink -p COM7 -stm32 "$work/image.bin"
      expect 0 "128 KiB flash (as the part table gives it; the chip's flash-size register holds $value)" \
        "verified: 3000 bytes"
      expect_image_then_erased 3000
    done
    ;;
  unprotect_unconfirmed)
    # The chip's answer once it has lifted the protection is lost, or spoilt: not a confirmation.
    for fate in lost garbled; do
      start_sim com8 --protect 0x08000000:0x400 --final-ack "0x73:$fate"
      make_image "$work/image.bin" 1024
      uartlink -p COM7 -stm32 "$work/image.bin" -write-unprotect
      expect 1 "uartlink: the chip did not confirm Write Unprotect within"
      expect_absent "unprotected:" "written"
      stop_peer
      start_sim com8 --read-protection on --final-ack "0x92:$fate"
      uartlink -p COM7 -stm32 "$work/image.bin" -readout-unprotect
      expect 1 "uartlink: the chip did not confirm Readout Unprotect within"
      expect_absent "unprotected:" "written"
      stop_peer
    done
    ;;
  write_protect_edges)
    # A write that straddles the start or the end of the write-protected range is refused.
    make_image "$work/image.bin" 256
    for address in 0x08000400 0x08000500; do
      rm -f "$work/flash.bin"
      start_sim com8 --protect 0x08000480:0x100
      uartlink -p COM7 -stm32 "$work/image.bin" -bin-address "$address"
      expect 1 "uartlink: the chip refused the write of 256 bytes at $address (NACK, 10 attempts)"
      grep -q "is write-protected, NACK" "$work/sim.log" || fail "refused for another reason"
      stop_peer
    done
    ;;
  talking_far_end)
    # A far end that never stops talking ('A's, at the chip's 8E1): no answer to the sync byte
    # counts, and the job ends within the sync's bounded attempts.
    need_cable
    start_talker 115200 inpck -parodd
    make_image "$work/image.bin" 1000
    uartlink_within 10 -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: no valid answer to the sync byte 0x7F on COM7 in 6 attempts"
    expect_absent "erased" "written"
    stop_peer
    cable reset  # the 'A's still on the line
    # ACKs trickling without end (one each 80 ms): each drain of what the chip says ends at its
    # bound too (a wait for quiet restarted by each byte held it for 1032 bytes, 80 s), and Get's
    # answer never comes whole.
    TALKER_BYTES='\x79' TALKER_PAUSE=0.08 start_talker 115200 inpck -parodd
    uartlink_within 30 -p COM7 -stm32 "$work/image.bin"
    expect 1 "uartlink: no valid answer to the Get command in 10 attempts"
    expect_absent "erased" "written"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
