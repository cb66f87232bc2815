#!/usr/bin/env bash
# Flashing Arduino boards through their own bootloaders: uartlink.exe under Wine on COM14 and
# avrdude on the Linux side of the same end (BUILD_DIR/rig/com14), against Arduino's real
# bootloaders running in simavr's ATmega on the far end of the board's own paced cable
# (rig/avrboard/avrboard.sh). One case per run:
#   avr_cases.sh CASE BUILD_DIR
# Each case starts the board with the bootloader it needs, its flash and EEPROM in the case's
# work folder, and stops it at the end. The board has no reset line to the host: a case presses
# its reset button through avrboard.sh, as a user would once uartlink asks for it.
set -uo pipefail
case_name=$1
BUILD_DIR=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
BOARD=(bash "$SOURCE_DIR/rig/avrboard/avrboard.sh")
PROGRAMS=$BUILD_DIR/avrprograms
HOST_END=$BUILD_DIR/rig/com14
FLASH=$work/flash.bin
EEPROM=$work/eeprom.bin

avr_finish() {
  "${BOARD[@]}" down "$BUILD_DIR"
  cleanup
}
trap avr_finish EXIT

fail_board() {
  echo "--- avrboard.log:" >&2
  tail -n 20 "$BUILD_DIR/rig/avrboard.log" >&2
  fail "$@"
}

# board_up BOOTLOADER: the board with that bootloader, its flash and EEPROM in the work folder.
board_up() {
  "${BOARD[@]}" up "$BUILD_DIR" "$1" "$FLASH" "$EEPROM" || fail "the board did not start"
}

press_reset() {
  "${BOARD[@]}" reset "$BUILD_DIR" || fail_board "the board took no reset"
}

# reset_when_asked: in the background, presses the reset button once uartlink asks for it (in
# $work/out, within 20 s), as a user does; $reset_pid is its job. uartlink asks only when its
# first sync goes unanswered: a bootloader that is still running needs no reset.
reset_when_asked() {
  (
    for _ in $(seq 400); do
      if grep -q "press the board's reset button" "$work/out" 2>/dev/null; then
        "${BOARD[@]}" reset "$BUILD_DIR"
        exit
      fi
      sleep 0.05
    done
  ) &
  reset_pid=$!
}

# avrdude_run PART RATE ARGS...: avrdude on the Linux side of the host's end, its output in out
# and err, its status in $status. avrdude resets a real board through DTR as it starts; on the
# rig the case presses the reset button just before.
avrdude_run() {
  local part=$1 rate=$2 programmer=arduino extra=()
  shift 2
  # The Mega's bootloader refuses the chip erase: Arduino's IDE runs avrdude with -D for it.
  [ "$part" = m2560 ] && programmer=wiring extra=(-D)
  press_reset
  avrdude -q -p "$part" -c "$programmer" -P "$HOST_END" -b "$rate" "${extra[@]}" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
}

# flash_of HEX SIZE: the flash an erased part of SIZE bytes holds once HEX is written, in
# $work/expected.flash (the bootloader's section left out: compare with app_section).
flash_of() {
  avr-objcopy -I ihex -O binary --gap-fill 0xFF "$1" "$work/expected.part" ||
    fail "avr-objcopy cannot read $1"
  { cat "$work/expected.part"
    head -c $(($2 - $(stat -c %s "$work/expected.part"))) /dev/zero | tr '\0' '\377'
  } >"$work/expected.flash"
}

# expect_app_section BYTES: the board's flash holds $work/expected.flash in its first BYTES.
expect_app_section() {
  cmp -n "$1" "$work/expected.flash" "$FLASH" || fail_board "the board's flash differs"
}

# expect_program_line TEXT: the program the board runs writes TEXT on its line at 115200 (read
# on the Linux side of the host's end within 3 s).
expect_program_line() {
  stty -F "$HOST_END" 115200 raw -echo || fail "cannot set the host's end"
  timeout 3 cat "$HOST_END" >"$work/line" 2>/dev/null
  grep -qF -- "$1" "$work/line" || fail_board "the program's line is not \"$1\": $(head -c 200 "$work/line")"
}


# avr_flash ARGS...: uartlink -p COM14,RATE -avr ARGS (RATE the bootloader's: $RATE), the reset
# button pressed when it asks; its status in $status, its output in out and err.
avr_flash() {
  : >"$work/out"
  reset_when_asked
  uartlink -p "COM14,$RATE" "$@"
  wait "$reset_pid"
}

# setup BOOTLOADER: what the cases need to know of the board: RATE, SIZE (flash), PAGE, BOOT
# (the bootloader's own section, which uartlink is told with -boot-size), MCU, NAME, PROTOCOL.
setup() {
  BOOTLOADER=$1
  case "$1" in
    optiboot) RATE=115200 SIZE=32768 PAGE=128 BOOT=512 MCU=atmega328p NAME=ATmega328P PROTOCOL=v1 ;;
    atmegaboot) RATE=57600 SIZE=32768 PAGE=128 BOOT=2048 MCU=atmega328p NAME=ATmega328P PROTOCOL=v1 ;;
    stk500v2) RATE=115200 SIZE=262144 PAGE=256 BOOT=8192 MCU=atmega2560 NAME=ATmega2560 PROTOCOL=v2 ;;
  esac
}

# board_holding: the board up with a flash that holds pseudo-random bytes (in $work/before),
# never erased cells; the board burns its bootloader into its own section.
board_holding() {
  "${BOARD[@]}" down "$BUILD_DIR"
  make_image "$work/seed.bin" "$SIZE"
  tr '\000-\377' '\001-\377\000' <"$work/seed.bin" >"$work/before"
  cp "$work/before" "$FLASH"
  board_up "$BOOTLOADER"
}

# expect_image_flash IMAGE: the application section holds the binary IMAGE from 0, the rest of
# the pages it touches erased, every other byte as before.
expect_image_flash() {
  local size pages app=$((SIZE - BOOT))
  size=$(stat -c %s "$1")
  pages=$(((size + PAGE - 1) / PAGE * PAGE))
  { cat "$1"; head -c $((pages - size)) /dev/zero | tr '\0' '\377'
    tail -c +$((pages + 1)) "$work/before" | head -c $((app - pages)); } >"$work/expected.flash"
  cmp -n "$app" "$work/expected.flash" "$FLASH" || fail_board "the board's flash differs"
}

# flash_sizes SIZE...: each size of pseudo-random bytes flashed over a flash that holds other
# bytes, verified, and the board's flash checked.
flash_sizes() {
  local size
  for size in "$@"; do
    board_holding
    make_image "$work/image.bin" "$size"
    avr_flash -avr "$work/image.bin" -avr-protocol "$PROTOCOL" -boot-size "$BOOT"
    expect 0 "part: $NAME" \
      "verified: flash, $size bytes of the image in $(((size + PAGE - 1) / PAGE)) pages" \
      "started: programming mode left"
    expect_image_flash "$work/image.bin"
  done
}

case "$case_name" in
  board_smoke)
    # avrdude, the reference, writes and verifies the program through each bootloader; the
    # board's flash file holds it, and the program runs and writes its line.
    for board in "optiboot m328p 115200 atmega328p 32768 ATmega328P" \
                 "atmegaboot m328p 57600 atmega328p 32768 ATmega328P" \
                 "stk500v2 m2560 115200 atmega2560 262144 ATmega2560"; do
      read -r bootloader part rate mcu size name <<<"$board"
      rm -f "$FLASH" "$EEPROM"
      board_up "$bootloader"
      avrdude_run "$part" "$rate" -U "flash:w:$PROGRAMS/hello-$mcu.hex:i"
      expect 0
      flash_of "$PROGRAMS/hello-$mcu.hex" "$size"
      expect_app_section 4096
      expect_program_line "hello from the $name; EEPROM: "
      "${BOARD[@]}" down "$BUILD_DIR"
    done
    ;;
  sizes_optiboot | sizes_atmegaboot)
    # 1, a page less one, a page, a page and one, and the whole application section.
    setup "${case_name#sizes_}"
    flash_sizes 1 $((PAGE - 1)) $PAGE $((PAGE + 1)) $((SIZE - BOOT))
    ;;
  program_line)
    # The program's HEX as Arduino's build leaves it, through each v1 bootloader: the board runs
    # it once programming mode is left, and it writes its line.
    for bootloader in optiboot atmegaboot; do
      setup $bootloader
      board_holding
      avr_flash -avr "$PROGRAMS/hello-$MCU.hex"
      expect 0 "bootloader: STK500 v1 (" "part: $NAME (signature 1E 95 0F)" "started:"
      expect_program_line "hello from the $NAME; EEPROM: "
    done
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
