#!/usr/bin/env bash
# uartlink.exe's U-Boot job under Wine on COM12, against Debian's real U-Boot in QEMU's riscv64
# virt board on the far end of the board's own cable (rig/board/board.sh, a CTest fixture),
# paced at the host end's rate. One case per run:
#   uboot_cases.sh CASE BUILD_DIR
# Every case leaves U-Boot at its prompt or at its autoboot countdown (a case that may leave it
# elsewhere resets the board), and the cable as the board's fixture set it up.
set -uo pipefail
case_name=$1
BUILD_DIR=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
PORT=COM12
CABLE=(bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 12)
PROGRAMS=$BUILD_DIR/board
ADDRESS=0x80200000
board_reset_at_end=""

"${CABLE[@]}" reset >/dev/null || fail "the board's cable refused reset"
finish() {
  "${CABLE[@]}" reset >/dev/null 2>&1
  [ -n "$board_reset_at_end" ] && bash "$SOURCE_DIR/rig/board/board.sh" reset "$BUILD_DIR"
  cleanup
}
trap finish EXIT

# The CRC-32 of a file as zlib computes it (not uartlink's code), in the hex of uartlink's messages.
crc_of() {
  python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"
}

# verify_ok FILE ARGS...: what U-Boot holds at the address is FILE, the CRC the one zlib
# computes.
verify_ok() {
  local file=$1
  shift
  uartlink -p "$PORT" -uboot "$file" "$@"
  expect 0 "verified: CRC-32 0x$(crc_of "$file") of $(stat -c %s "$file") bytes at $ADDRESS"
}

# load_ok FILE ARGS...: FILE loaded and verified.
load_ok() {
  verify_ok "$@"
  expect 0 "loaded $(basename "$1"): $(stat -c %s "$1") bytes at $ADDRESS"
}

# load_sizes SIZE... with ARGS after --: each size loaded and verified.
load_sizes() {
  local sizes=() size
  while [ "$1" != -- ]; do sizes+=("$1"); shift; done
  shift
  for size in "${sizes[@]}"; do
    make_image "$work/f$size.bin" "$size"
    load_ok "$work/f$size.bin" "$@"
  done
}

# expect_one_failure_line [VERDICT...]: the run failed with one line on standard error, and
# printed none of the verdicts (by default none at all).
expect_one_failure_line() {
  [ "$status" -ne 0 ] || fail "uartlink succeeded"
  [ "$(grep -c . "$work/err")" -eq 1 ] || fail "not one line on standard error"
  grep -q '^uartlink: ' "$work/err" || fail "no uartlink: line"
  [ $# -gt 0 ] || set -- "loaded " "verified:" "started "
  expect_absent "$@"
}

# cable_value KEY: one value of the cable's status.
cable_value() {
  "${CABLE[@]}" status | sed -n "s/^$1=//p"
}

case "$case_name" in
  usage)
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -load loadq
    expect 2 "-load loadq: give one of loady, loadx"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -addr 0x1234567890
    expect 2 "-addr 0x1234567890: give a 32-bit address"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -load-rate 57600
    expect 2 "-load-rate 57600: give 115200, 460800 or 921600"
    uartlink -p "$PORT" -stm32 "$PROGRAMS/hello.bin" -verify-only
    expect 2 "-verify-only goes with -uboot"
    : >"$work/empty.bin"
    uartlink -p "$PORT" -uboot "$work/empty.bin"
    expect 4 "is empty: nothing to load"
    ;;
  loady_block_edges)
    load_sizes 1 128 129 1024 1025 -- ;;
  loady_256k)
    load_sizes 262144 -- ;;
  loadb_packet_edges)
    # U-Boot's loadb takes block check 1 and long packets; uartlink sends 4096 at most without
    # windows: 4088 bytes of plain text fill one. Then random bytes, every 7-bit control
    # character prefixed.
    for size in 1 4087 4088 4089 8176; do
      python3 -c "import sys; sys.stdout.buffer.write(bytes(0x30 + i % 78 for i in range($size)))" \
        >"$work/p$size.txt"
      load_ok "$work/p$size.txt" -load loadb
      expect 0 "by loadb (Kermit)"
    done
    load_sizes 3000 -- -load loadb ;;
  loadb_256k)
    load_sizes 262144 -- -load loadb ;;
  loadx_block_edges)
    load_sizes 1 127 128 129 1023 1024 1025 -- -load loadx ;;
  loadx_256k)
    load_sizes 262144 -- -load loadx ;;
  loadx_trailing_sub)
    # U-Boot's loadx drops the SUB bytes at the end of what it received (XMODEM fills the last
    # block with them), the file's own with them: it counts less than the file.
    make_image "$work/sub.bin" 200
    printf '\032\032\032' >>"$work/sub.bin"
    uartlink -p "$PORT" -uboot "$work/sub.bin" -load loadx
    expect 1 "U-Boot reports 200 bytes received by loadx, the file has 203"
    expect_one_failure_line
    ;;
  autoboot_and_prompt)
    make_image "$work/f4096.bin" 4096
    uartlink_background -p "$PORT" -uboot "$work/f4096.bin"
    bash "$SOURCE_DIR/rig/board/board.sh" reset "$BUILD_DIR" || fail "the board did not reset"
    uartlink_wait
    expect 0 "U-Boot stopped at its autoboot countdown" "verified: CRC-32 0x$(crc_of "$work/f4096.bin")"
    verify_ok "$work/f4096.bin" -verify-only
    expect 0 "U-Boot at its prompt"
    expect_absent "loaded " "countdown"
    ;;
  no_console)
    # The board's output stops reaching COM12: no prompt comes, whatever uartlink sends.
    "${CABLE[@]}" stall b2a on >/dev/null
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin"
    expect 1 "no U-Boot console on the line: nothing came within 30 s"
    expect_absent "U-Boot at" "U-Boot stopped"
    expect_one_failure_line
    ;;
  unknown_load_command)
    "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$BUILD_DIR/bin/uboot_unknown_load.exe" \
      -p "$PORT" -uboot "$PROGRAMS/hello.bin" >"$work/out" 2>"$work/err"
    status=$?
    expect 1 "this U-Boot has no command loadz (\"Unknown command\")"
    expect_one_failure_line
    ;;
  transfer_cancelled)
    # 0x20000000 is the board's flash: U-Boot cannot write it and cancels the transfer.
    make_image "$work/f4096.bin" 4096
    uartlink -p "$PORT" -uboot "$work/f4096.bin" -addr 0x20000000
    expect 6 "the receiver cancelled the transfer (CAN CAN); U-Boot is back at its prompt" \
      "Flash not Erased"
    expect_one_failure_line
    load_ok "$work/f4096.bin" -load loadx
    ;;
  crc_differs)
    make_image "$work/f4096.bin" 4096
    load_ok "$work/f4096.bin" -load loadx
    verify_ok "$work/f4096.bin" -verify-only
    cp "$work/f4096.bin" "$work/other.bin"
    printf '\377' | dd of="$work/other.bin" bs=1 seek=2000 conv=notrunc status=none
    uartlink -p "$PORT" -uboot "$work/other.bin" -verify-only
    expect 1 "the CRC-32 differs: U-Boot holds 0x$(crc_of "$work/f4096.bin") at $ADDRESS," \
      "the file 0x$(crc_of "$work/other.bin") (4096 bytes)"
    expect_one_failure_line
    ;;
  go_program)
    load_ok "$PROGRAMS/hello.bin" -go
    expect 0 "hello from the rig's RISC-V program" \
      "started $ADDRESS: the program returned, rc = 0x7"
    verify_ok "$PROGRAMS/hello.bin" -verify-only -go
    expect 0 "started $ADDRESS: the program returned, rc = 0x7"
    ;;
  go_no_return)
    board_reset_at_end=yes
    uartlink -p "$PORT" -uboot "$PROGRAMS/spin.bin" -go
    expect 1 "hello from the rig's RISC-V program" \
      "the program at $ADDRESS did not return to U-Boot within 10 s"
    expect_one_failure_line "started "
    ;;
  noisy_line)
    # Bits flipped both ways, about one byte in 20000: the image arrives whole, or the run
    # fails in one line without a verdict, U-Boot back at its prompt.
    "${CABLE[@]}" seed 17 >/dev/null
    "${CABLE[@]}" flip both 0.00005 >/dev/null
    make_image "$work/f65536.bin" 65536
    uartlink -p "$PORT" -uboot "$work/f65536.bin"
    if [ "$status" -eq 0 ]; then
      expect 0 "verified: CRC-32 0x$(crc_of "$work/f65536.bin") of 65536 bytes"
    else
      expect_one_failure_line
    fi
    [ "$(cable_value a2b.flipped)" -gt 0 ] || fail "the cable flipped nothing"
    "${CABLE[@]}" flip both 0 >/dev/null
    make_image "$work/f4096.bin" 4096
    load_ok "$work/f4096.bin"
    ;;
  unplugged)
    board_reset_at_end=yes
    make_image "$work/f262144.bin" 262144
    uartlink_background -p "$PORT" -uboot "$work/f262144.bin"
    wait_carried 12 30000
    "${CABLE[@]}" unplug a >/dev/null
    uartlink_wait
    expect 7 "the line is gone"
    expect_one_failure_line
    ;;
  baud_switch)
    # loady ADDRESS 921600: U-Boot asks to switch and press ENTER, loads at the new rate, asks
    # to switch back and press ESC. The rate uartlink applied shows in the cable's status.
    make_image "$work/f16384.bin" 16384
    (while :; do sed -n 's/^a.speed=//p' "$BUILD_DIR/rig/cable12.status"; sleep 0.1; done) \
      >"$work/rates" 2>/dev/null &
    peer_pid=$!
    load_ok "$work/f16384.bin" -load-rate 921600
    stop_peer
    expect 0 "by loady (YMODEM) at 921600 baud"
    grep -qx 921600 "$work/rates" || fail "uartlink never applied 921600 baud"
    [ "$(tail -n 1 "$work/rates")" = 115200 ] || fail "uartlink did not switch back to 115200"
    load_ok "$work/f16384.bin" -load loadx -load-rate 460800
    expect 0 "by loadx (XMODEM) at 460800 baud"
    ;;
  *) fail "no case $case_name" ;;
esac
exit 0
