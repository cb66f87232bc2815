#!/usr/bin/env bash
# uartlink.exe's U-Boot job under Wine on COM12, against Debian's real U-Boot in QEMU's riscv64
# virt board on the far end of the board's own cable (rig/board/board.sh, a CTest fixture),
# paced at the host end's rate; the fake_* cases against a scripted U-Boot console
# (uboot_fake_console.py) on the Linux end of the rig's first cable, COM7. One case per run:
#   uboot_cases.sh CASE BUILD_DIR
# Every board case leaves U-Boot at its prompt or at its autoboot countdown (a case that may
# leave it elsewhere resets the board), and the cable as the board's fixture set it up.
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
if [[ $case_name == fake_* ]]; then
  PORT=COM7
  CABLE=(bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7)
fi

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

# start_fake MODE: the scripted console on COM7's far end, misbehaving as MODE says.
start_fake() {
  start_ready peer.log "fake console: ready" \
    python3 "$SOURCE_DIR/tests/host/uboot_fake_console.py" "$BUILD_DIR/rig/com8" "$1"
}

# fake_refuses MODE TEXT ARGS...: uartlink -uboot ARGS against the console in MODE fails with exit
# 1 and TEXT in one line, within BOUND seconds (15 unless set), and prints no verdict (but
# "verified:", with VERIFIED set: the failure comes after the load's check).
fake_refuses() {
  local mode=$1 text=$2 began
  shift 2
  start_fake "$mode"
  began=$SECONDS
  uartlink -p "$PORT" -uboot "$@"
  expect 1 "$text"
  if [ -n "${VERIFIED:-}" ]; then
    expect_one_failure_line "started "
  else
    expect_one_failure_line "verified:" "started "
  fi
  [ $((SECONDS - began)) -le "${BOUND:-15}" ] || fail "uartlink took $((SECONDS - began)) s"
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
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.elf" -addr 0x80300000
    expect 2 "-addr places a raw binary, and $PROGRAMS/hello.elf is ELF"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -go-wait 5
    expect 2 "-go-wait goes with -go or -bootm"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -bootm
    expect 2 "-bootm takes a uImage or a FIT made by mkimage, and $PROGRAMS/hello.bin is neither"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.img" -bootm -go
    expect 2 "-go and -bootm exclude each other"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -run $'echo a\necho b'
    expect 2 "-run takes one command line, without a line end"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -run-wait 5
    expect 2 "-run-wait goes with -run"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -flash 0x22000000 -verify-only
    expect 2 "-flash writes what was loaded: not with -verify-only"
    uartlink -p "$PORT" -uboot "$PROGRAMS/unscripted.elf" -flash 0x22000000
    expect 2 "-flash writes one range, and $PROGRAMS/unscripted.elf has 3"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -go -go-wait soon
    expect 2 "-go-wait soon: give whole seconds"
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
    # The board's output is held back while uartlink starts and the board resets, so that
    # uartlink, however slow its start, cannot find the old prompt before the reset.
    make_image "$work/f4096.bin" 4096
    "${CABLE[@]}" stall b2a on >/dev/null
    uartlink_background -p "$PORT" -uboot "$work/f4096.bin"
    bash "$SOURCE_DIR/rig/board/board.sh" reset "$BUILD_DIR" || fail "the board did not reset"
    sleep 0.3
    "${CABLE[@]}" stall b2a off >/dev/null
    uartlink_wait
    expect 0 "U-Boot stopped its autoboot countdown" "verified: CRC-32 0x$(crc_of "$work/f4096.bin")"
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
  outside_ram)
    # 0x20000000 is the board's flash, outside the RAM bdinfo names: refused before loading.
    make_image "$work/f4096.bin" 4096
    uartlink -p "$PORT" -uboot "$work/f4096.bin" -addr 0x20000000
    expect 4 "the image's 4096 bytes at 0x20000000 to 0x20000FFF lie outside U-Boot's RAM" \
      "(bdinfo: 0x80000000 to 0x8FFFFFFF); nothing was loaded"
    expect_one_failure_line
    # An ELF linked without a script: its first segment, the headers, lies at 0x10000.
    uartlink -p "$PORT" -uboot "$PROGRAMS/unscripted.elf"
    expect 4 "bytes at 0x00010000" "lie outside U-Boot's RAM"
    expect_one_failure_line
    # U-Boot's own memory, at the top of the bank.
    uartlink -p "$PORT" -uboot "$work/f4096.bin" -addr 0x8ff60000
    expect 4 "cover memory U-Boot keeps for itself"
    expect_one_failure_line
    load_ok "$work/f4096.bin" -load loadx
    ;;
  reset_during_go)
    # Zeros are no instruction: the board takes an exception and resets.
    board_reset_at_end=yes
    head -c 64 /dev/zero >"$work/zeros.bin"
    uartlink -p "$PORT" -uboot "$work/zeros.bin" -go
    expect 1 "U-Boot reset (its start-up banner came) while uartlink waited for the program's return"
    expect_one_failure_line "started "
    ;;
  dead_line_bound)
    # The board's output stops reaching COM12 during the load: 3 attempts of a block of 6 s,
    # then 12 s for U-Boot's prompt.
    board_reset_at_end=yes
    make_image "$work/f262144.bin" 262144
    began=$SECONDS
    uartlink_background -p "$PORT" -uboot "$work/f262144.bin"
    wait_carried 12 20000
    "${CABLE[@]}" stall b2a on >/dev/null
    uartlink_wait
    expect 1 "no answer for 18 s (3 attempts" "U-Boot did not come back to its prompt within 12 s"
    expect_one_failure_line
    [ $((SECONDS - began)) -le 45 ] || fail "the dead line took $((SECONDS - began)) s"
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
      "the program at $ADDRESS did not return to U-Boot within 10 s (-go-wait)"
    expect_one_failure_line "started "
    # The program still runs: the board's reset brings U-Boot back.
    bash "$SOURCE_DIR/rig/board/board.sh" reset "$BUILD_DIR" || fail "the board did not reset"
    uartlink -p "$PORT" -uboot "$PROGRAMS/spin.bin" -go -go-wait 0
    expect 0 "started $ADDRESS: U-Boot started the program (-go-wait 0: not waiting"
    expect_absent "rc ="
    ;;
  run_commands)
    # ${loadaddr} and ${filesize} are what was loaded; each command's output passed on, its
    # status U-Boot's $?.
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -run 'cp.b ${loadaddr} 0x81000000 ${filesize}' \
      -run 'cmp.b 0x81000000 ${loadaddr} ${filesize}' -run 'echo size=${filesize}'
    expect 0 'ran `cp.b ${loadaddr} 0x81000000 ${filesize}`: $? = 0' \
      "Total of 94 byte(s) were the same" "size=5e" 'ran `echo size=${filesize}`: $? = 0'
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -verify-only -run 'echo first' -run false \
      -run 'echo never'
    expect 1 'ran `echo first`: $? = 0' 'uartlink: `false` failed in U-Boot ($? = 1)'
    expect_one_failure_line "ran \`false\`" "never"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -verify-only -run 'sleep 5' -run-wait 2
    expect 1 '`sleep 5` did not come back to U-Boot'"'"'s prompt within 2 s'
    expect_one_failure_line "ran "
    # A store past the flash's end: the board resets during the command.
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -verify-only -run 'cp.b ${loadaddr} 0x23fff000 0x2000'
    expect 1 "U-Boot reset (its start-up banner came) while uartlink waited for the end of \`cp.b"
    expect_one_failure_line "ran "
    ;;
  flash_survives_reset)
    # A neighbour in sector 2, then an image over sectors 0 and 1: after the board's reset both
    # are in flash, by U-Boot's crc32.
    board_reset_at_end=yes
    make_image "$work/neighbour.bin" 4096
    uartlink -p "$PORT" -uboot "$work/neighbour.bin" -flash 0x22040000
    expect 0 "flashed 4096 bytes at 0x22040000, sectors 2 to 2 of bank 2 (0x22040000 to 0x2205FFFF)"
    python3 -c "import sys, os; sys.stdout.buffer.write(os.urandom(131172))" >"$work/image.bin"
    uartlink -p "$PORT" -uboot "$work/image.bin" -flash 0x22000000
    expect 0 "flashed 131172 bytes at 0x22000000, sectors 0 to 1 of bank 2 (0x22000000 to 0x2203FFFF), as U-Boot's crc32 reports"
    bash "$SOURCE_DIR/rig/board/board.sh" reset "$BUILD_DIR" || fail "the board did not reset"
    uartlink -p "$PORT" -uboot "$work/image.bin" -verify-only -addr 0x22000000
    expect 0 "verified: CRC-32 0x$(crc_of "$work/image.bin") of 131172 bytes at 0x22000000"
    uartlink -p "$PORT" -uboot "$work/neighbour.bin" -verify-only -addr 0x22040000
    expect 0 "verified: CRC-32 0x$(crc_of "$work/neighbour.bin") of 4096 bytes at 0x22040000"
    # Refused before anything is erased: not flash, and past the bank's end.
    uartlink -p "$PORT" -uboot "$work/image.bin" -flash 0x81000000
    expect 4 "-flash 0x81000000 is not in U-Boot's flash (flinfo: 0x20000000 to 0x20FFFFFF, 0x22000000 to 0x22FFFFFF); nothing was erased"
    expect_one_failure_line
    uartlink -p "$PORT" -uboot "$work/image.bin" -flash 0x22fe0000
    expect 4 "the image's 131172 bytes at 0x22FE0000 run past the end of U-Boot's flash bank 2"
    expect_one_failure_line
    ;;
  bootm_images)
    # A legacy standalone uImage, from RAM and from flash; a FIT whose kernel never returns.
    board_reset_at_end=yes
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.img" -bootm
    expect 0 "loaded hello.img: 158 bytes at 0x801FFFC0" "booted hello at 0x801FFFC0: U-Boot checked" \
      "hello from the rig's RISC-V program" "the program returned to U-Boot"
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.img" -flash 0x22000000 -bootm
    expect 0 "flashed 158 bytes at 0x22000000" "booted hello at 0x22000000" \
      "hello from the rig's RISC-V program"
    # A byte flipped in the data: U-Boot's own check refuses the image.
    cp "$PROGRAMS/hello.img" "$work/bad.img"
    printf '\377' | dd of="$work/bad.img" bs=1 seek=80 conv=notrunc status=none
    uartlink -p "$PORT" -uboot "$work/bad.img" -bootm
    expect 1 "U-Boot refused the image at 0x801FFFC0: " "Bad Data CRC"
    expect_one_failure_line "booted " "started " "hello from"
    # A byte of the FIT's kernel flipped: its sha256 differs.
    cp "$PROGRAMS/spin.itb" "$work/bad.itb"
    python3 - "$work/bad.itb" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[data.find(b"hello from the rig")] ^= 0x01
open(sys.argv[1], "wb").write(data)
PY
    uartlink -p "$PORT" -uboot "$work/bad.itb" -bootm
    expect 1 "U-Boot refused the image at 0x84000000: " "can't get kernel image"
    expect_one_failure_line "booted " "started " "hello from"
    uartlink -p "$PORT" -uboot "$PROGRAMS/spin.itb" -bootm -go-wait 2
    expect 0 "loaded spin.itb" "at 0x84000000" "booted at 0x84000000: U-Boot checked the image" \
      "hello from the rig's RISC-V program" "the kernel runs: 2 s of its output shown"
    ;;
  go_endless_output)
    # A program that prints without end: the bound holds while its lines are passed on.
    board_reset_at_end=yes
    began=$SECONDS
    uartlink -p "$PORT" -uboot "$PROGRAMS/chatter.bin" -go -go-wait 4
    expect 1 "hello from the rig's RISC-V program" \
      "the program at $ADDRESS did not return to U-Boot within 4 s (-go-wait)"
    expect_one_failure_line "started "
    [ "$(grep -c "hello from" "$work/out")" -gt 100 ] || fail "the program's lines were not passed on"
    [ $((SECONDS - began)) -le 12 ] || fail "uartlink took $((SECONDS - began)) s"
    ;;
  fake_endless_go)
    VERIFIED=yes BOUND=12 fake_refuses endless_go "the program at $ADDRESS did not return to U-Boot within 3 s" \
      "$PROGRAMS/hello.bin" -load loads -go -go-wait 3
    expect 1 "the program's line 1" "verified: CRC-32"
    ;;
  fake_endless_loads)
    BOUND=20 fake_refuses endless_loads "U-Boot did not show the end of the load within 10 s" \
      "$PROGRAMS/hello.bin" -load loads
    ;;
  fake_huge_numbers)
    fake_refuses huge_hex_size "U-Boot's answer to \`loads 0\` makes no sense: a number past 64 bits" \
      "$PROGRAMS/hello.bin" -load loads
    stop_peer
    fake_refuses huge_size "U-Boot's answer to \`loads 0\` makes no sense: a number past 64 bits" \
      "$PROGRAMS/hello.bin" -load loads
    stop_peer
    fake_refuses huge_bank "U-Boot's answer to \`bdinfo\` makes no sense: a number past 64 bits" \
      "$PROGRAMS/hello.bin" -load loads
    ;;
  fake_reset_in_load)
    make_image "$work/f4096.bin" 4096
    fake_refuses reset_in_loads "U-Boot reset (its start-up banner came) while uartlink waited for the end of the load" \
      "$work/f4096.bin" -load loads
    ;;
  fake_lying_crc)
    fake_refuses lying_crc "the CRC-32 differs: U-Boot holds 0x" "$PROGRAMS/hello.bin" -load loads
    ;;
  fake_countdown)
    # uartlink comes in during the countdown: it sees the ticks only, and stops it.
    start_fake countdown
    sleep 1
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -load loads
    expect 0 "U-Boot stopped its autoboot countdown" "verified: CRC-32 0x$(crc_of "$PROGRAMS/hello.bin")"
    expect_absent "U-Boot at its prompt"
    ;;
  fake_flash_fails)
    # The write into flash fails: U-Boot's own words and its $?, after protect off and erase.
    VERIFIED=yes fake_refuses flash_timeout '`cp.b 0x80200000 0x22020000 0x0000005E` failed in U-Boot ($? = 1): Copy to Flash... Timeout writing to Flash' \
      "$PROGRAMS/hello.bin" -load loads -flash 0x22020000
    expect_absent "flashed "
    stop_peer
    # The same console writing: the whole flow, sectors as its flinfo lists them.
    start_fake honest
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin" -load loads -flash 0x22020000
    expect 0 "flashed 94 bytes at 0x22020000, sectors 1 to 1 of bank 1 (0x22020000 to 0x2203FFFF)"
    ;;
  fake_cancel)
    start_fake cancel
    uartlink -p "$PORT" -uboot "$PROGRAMS/hello.bin"
    expect 6 "the receiver cancelled the transfer (CAN CAN); U-Boot is back at its prompt" \
      "## Binary (ymodem) download aborted"
    expect_one_failure_line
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
    # The noise may spoil U-Boot's answer before any block goes: count both directions.
    [ $(($(cable_value a2b.flipped) + $(cable_value b2a.flipped))) -gt 0 ] ||
      fail "the cable flipped nothing"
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
