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
# on the Linux side of the host's end within 8 s: ATmegaBOOT starts the program only after its
# own time-out of about a second once programming mode is left, longer on a loaded machine).
expect_program_line() {
  local end
  end=$(readlink -f "$HOST_END")
  # Wine may hold the port a moment after uartlink ended: it would read the line's bytes too.
  for _ in $(seq 100); do
    held_by_a_program "$end" || break
    sleep 0.05
  done
  stty -F "$HOST_END" 115200 raw -echo || fail "cannot set the host's end"
  timeout 8 grep -a -m 1 -F -- "$1" "$HOST_END" >"$work/line" 2>/dev/null ||
    fail_board "the program wrote no line \"$1\""
}


# avr_flash ARGS...: uartlink -p COM14,RATE -avr ARGS (RATE the bootloader's: $RATE), the reset
# button pressed when it asks; its status in $status, its output in out and err.
avr_flash() {
  : >"$work/out"
  reset_when_asked
  uartlink -p "COM14,$RATE" "$@"
  stop_reset_watch
}

# Ends the reset watch of a run that did not ask for the reset.
stop_reset_watch() {
  kill "$reset_pid" 2>/dev/null
  wait "$reset_pid" 2>/dev/null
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
# never erased cells, and an erased EEPROM; the board burns its bootloader into its own section.
board_holding() {
  "${BOARD[@]}" down "$BUILD_DIR"
  rm -f "$EEPROM"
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

# expect_flash_unchanged: the board's flash is as board_holding left it (the bootloader's
# section aside).
expect_flash_unchanged() {
  cmp -n $((SIZE - BOOT)) "$work/before" "$FLASH" || fail_board "the board's flash changed"
}

# count_lines TEXT: how many lines of the output hold TEXT.
count_lines() {
  cat "$work/out" "$work/err" | tr '\r' '\n' | grep -cF -- "$1"
}

# expect_one_failure STATUS TEXT: the run failed with STATUS and one line on standard error,
# "uartlink: ..." holding TEXT, and claimed no verified flash.
expect_one_failure() {
  expect "$1" "$2"
  [ "$(grep -c . "$work/err")" -eq 1 ] && grep -q "^uartlink: " "$work/err" ||
    fail "not one line \"uartlink: ...\" on standard error"
  expect_absent "verified: flash"
}

cable() {
  bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 14 "$@" >/dev/null || fail "the cable refused: $*"
}

# noisy_flash BOOTLOADER: bits flipped both ways (one byte in 20000) while 16 KiB are flashed: the run
# ends verified with the image in flash, or fails in one line; a spoiled page never passes.
noisy_flash() {
  setup "$1"
  board_holding
  make_image "$work/image.bin" 16384
  cable flip both 0.00005
  avr_flash -avr "$work/image.bin" -avr-protocol "$PROTOCOL" -wait 5
  cp "$BUILD_DIR/rig/cable14.status" "$work/cable.status"
  cable reset
  if [ "$status" -eq 0 ]; then
    expect 0 "verified: flash, 16384 bytes"
    expect_image_flash "$work/image.bin"
  else
    expect_one_failure 1 "uartlink: "
  fi
  grep -q "^a2b.flipped=0$" "$work/cable.status" && fail "the cable flipped nothing"
  cat "$work/err"; echo "noisy_flash $1: status $status; $(grep -c repairing "$work/out") repairs, $(grep -c recovered "$work/out") recoveries"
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
  usage)
    uartlink -p COM14 -avr "$work/x" -avr-protocol v3
    expect 2 "-avr-protocol v3: give v1 (ATmegaBOOT, optiboot) or v2 (the Mega's bootloader)"
    uartlink -p COM14 -avr "$work/x" -boot-size 4k
    expect 2 "-boot-size 4k: give bytes from 0 to 65536"
    uartlink -p COM14 -avr "$work/x" -wait 0
    expect 2 "-wait 0: give whole seconds from 1 to 3600"
    uartlink -p COM14 -ping -eeprom "$work/x"
    expect 2 "-eeprom goes with -avr"
    uartlink -avr "$work/x"
    expect 2 "-avr needs the port: -p PORT[,RATE[,FRAME]]"
    uartlink -p COM14 -avr "$work/missing.hex"
    expect 4 "missing.hex"
    ;;
  sizes_stk500v2)
    setup stk500v2
    flash_sizes 1 $((PAGE - 1)) $PAGE $((PAGE + 1)) $((SIZE - BOOT))
    ;;
  hex_gaps)
    # Two ranges with a gap: 100 bytes at 0x0010, 300 at 0x1F80 (pages 63 to 65). Only the
    # three pages... and page 0 are written; every other page keeps its bytes.
    setup optiboot
    board_holding
    make_image "$work/pool.bin" 400
    head -c 100 "$work/pool.bin" >"$work/a.bin"
    tail -c 300 "$work/pool.bin" >"$work/b.bin"
    srec_cat "$work/a.bin" -binary -offset 0x10 "$work/b.bin" -binary -offset 0x1F80 \
      -o "$work/app.hex" -intel || fail "srec_cat made no HEX file"
    avr_flash -avr "$work/app.hex" -avr-protocol v1
    expect 0 "written: flash, 512 bytes in 4 pages" "verified: flash, 400 bytes of the image in 4 pages"
    {
      head -c 16 /dev/zero | tr '\0' '\377'; cat "$work/a.bin"; head -c 12 /dev/zero | tr '\0' '\377'
      head -c $((0x1F80)) "$work/before" | tail -c +129
      cat "$work/b.bin"; head -c $((0x2100 - 0x1F80 - 300)) /dev/zero | tr '\0' '\377'
      tail -c +$((0x2100 + 1)) "$work/before" | head -c $((SIZE - BOOT - 0x2100))
    } >"$work/expected.flash"
    cmp -n $((SIZE - BOOT)) "$work/expected.flash" "$FLASH" || fail_board "the board's flash differs"
    ;;
  elf_eeprom)
    # avr-gcc's ELF holds the EEPROM's bytes at 0x810000: refused without -eeprom (nothing is
    # left out unsaid), written with -eeprom naming the same ELF; the program shows them.
    setup atmegaboot
    board_holding
    avr_flash -avr "$PROGRAMS/hello-$MCU.elf"
    expect_one_failure 4 "the image's 13 bytes at 0x810000 lie in avr-gcc's EEPROM space (0x810000): -eeprom FILE writes them"
    expect_flash_unchanged
    avr_flash -avr "$PROGRAMS/hello-$MCU.elf" -eeprom "$PROGRAMS/hello-$MCU.elf"
    expect 0 "verified: flash" "verified: EEPROM, 13 bytes of the image"
    expect_program_line "hello from the $NAME; EEPROM: from the ELF"
    ;;
  eeprom_hex)
    # A HEX file of text for the EEPROM at 0x101 (odd, inside a block): the bytes around it
    # stay as the EEPROM held them.
    setup atmegaboot
    board_holding
    head -c 1024 /dev/zero | tr '\0' 'x' >"$EEPROM.old"
    "${BOARD[@]}" down "$BUILD_DIR"
    cp "$EEPROM.old" "$EEPROM"
    board_up atmegaboot
    printf 'hello EEPROM' >"$work/text.bin"
    srec_cat "$work/text.bin" -binary -offset 0x101 -o "$work/text.hex" -intel
    avr_flash -avr "$PROGRAMS/hello-$MCU.hex" -eeprom "$work/text.hex"
    expect 0 "verified: EEPROM, 12 bytes of the image"
    { head -c 257 "$EEPROM.old"; cat "$work/text.bin"; tail -c +270 "$EEPROM.old"; } >"$work/expected.eeprom"
    cmp "$work/expected.eeprom" "$EEPROM" || fail_board "the EEPROM differs"
    printf 'from a HEX\0' >"$work/text.bin"
    srec_cat "$work/text.bin" -binary -o "$work/text.hex" -intel
    avr_flash -avr "$PROGRAMS/hello-$MCU.hex" -eeprom "$work/text.hex"
    expect 0 "verified: EEPROM, 11 bytes of the image"
    expect_program_line "hello from the $NAME; EEPROM: from a HEX"
    ;;
  eeprom_optiboot)
    # Arduino's optiboot 4.4 would write EEPROM pages into flash: refused before anything.
    setup optiboot
    board_holding
    printf 'text' >"$work/text.bin"
    make_image "$work/image.bin" 300
    avr_flash -avr "$work/image.bin" -eeprom "$work/text.bin" -boot-size 512
    expect_one_failure 1 "optiboot (firmware 4.4) has no EEPROM access: it reads and writes EEPROM pages as flash; nothing was written"
    expect_flash_unchanged
    # Nor can it read the EEPROM to compare: it would read flash.
    avr_flash -avr "$work/image.bin" -eeprom "$work/text.bin" -boot-size 512 -verify-only
    expect_one_failure 1 "optiboot (firmware 4.4) has no EEPROM access"
    ;;
  refused_images)
    # Past the end of flash, into the default boot section (the largest the part allows), into
    # optiboot's own 512 bytes: refused before anything is written.
    setup optiboot
    board_holding
    make_image "$work/image.bin" $((SIZE + 1))
    avr_flash -avr "$work/image.bin"
    expect_one_failure 4 "the image's 32769 bytes at 0x0000 reach past the 32768 bytes of flash of the ATmega328P"
    make_image "$work/image.bin" 28673
    avr_flash -avr "$work/image.bin"
    expect_one_failure 4 "the image's 28673 bytes at 0x0000 reach into the boot section, where the bootloader lives (the top 4096 bytes, from 0x7000; -boot-size BYTES sets its size)"
    make_image "$work/image.bin" 32257
    avr_flash -avr "$work/image.bin" -boot-size 512
    expect_one_failure 4 "(the top 512 bytes, from 0x7E00;"
    avr_flash -avr "$work/image.bin" -boot-size 500
    expect_one_failure 2 "-boot-size 500: the boot section of the ATmega328P is whole pages of 128 bytes"
    expect_absent "written:"
    expect_flash_unchanged
    ;;
  silent_board)
    # Nobody presses the reset button: the board runs its program (or nothing), and uartlink
    # asks once and gives up after -wait; found by what answers, it tries v2 for the second half.
    setup optiboot
    board_holding
    make_image "$work/image.bin" 1000
    started=$SECONDS
    uartlink -p COM14 -avr "$work/image.bin" -avr-protocol v1 -wait 3
    expect_one_failure 1 "no bootloader answered STK500 v1's sync on COM14 within 3 s (the port runs at 115200 baud; optiboot and the Mega's bootloader answer at 115200, ATmegaBOOT at 57600)"
    [ "$(count_lines "press the board's reset button")" -eq 1 ] || fail "not asked once for the reset"
    [ $((SECONDS - started)) -lt 15 ] || fail "$((SECONDS - started)) s for a wait of 3 s"
    uartlink -p COM14 -avr "$work/image.bin" -wait 4
    expect_one_failure 1 "no bootloader answered STK500 v1's sync nor v2's sign-on on COM14 within 4 s"
    expect "$status" "no STK500 v1 answer: trying STK500 v2 (the Mega's bootloader); press the board's reset button again"
    expect_flash_unchanged
    ;;
  wrong_rate)
    # optiboot at 115200, uartlink at 57600: the cable garbles every character both ways.
    setup optiboot
    board_holding
    make_image "$work/image.bin" 1000
    RATE=57600 avr_flash -avr "$work/image.bin" -avr-protocol v1 -wait 3
    expect_one_failure 1 "within 3 s (the port runs at 57600 baud; optiboot and the Mega's bootloader answer at 115200, ATmegaBOOT at 57600)"
    expect_flash_unchanged
    ;;
  noisy_atmegaboot | noisy_optiboot | noisy_stk500v2)
    noisy_flash "${case_name#noisy_}"
    ;;
  ctrl_c_then_second_run)
    # Ctrl-C while writing stops between two pages (exit 6); the next run, reset pressed when
    # asked, flashes the whole image.
    setup atmegaboot
    board_holding
    make_image "$work/image.bin" 20000
    : >"$work/out"
    reset_when_asked
    uartlink_background -p COM14,57600 -avr "$work/image.bin" -avr-protocol v1
    for _ in $(seq 400); do
      grep -q "writing:  30%" "$work/out" && break
      sleep 0.05
    done
    kill -INT "$tool_pid"
    uartlink_wait
    stop_reset_watch
    expect_one_failure 6 "interrupted: stopped before the page at 0x"
    expect "$status" "no page left half sent"
    avr_flash -avr "$work/image.bin" -avr-protocol v1
    expect 0 "verified: flash, 20000 bytes"
    expect_image_flash "$work/image.bin"
    ;;
  avrdude_peer)
    # What uartlink writes, avrdude verifies; what avrdude writes, uartlink verifies (and finds
    # a byte that differs).
    for bootloader in optiboot atmegaboot stk500v2; do
      setup $bootloader
      part=m328p
      [ $MCU = atmega2560 ] && part=m2560
      board_holding
      make_image "$work/image.bin" 5000
      avr_flash -avr "$work/image.bin" -avr-protocol $PROTOCOL
      expect 0 "verified: flash, 5000 bytes"
      avrdude_run $part $RATE -U "flash:v:$work/image.bin:r"
      expect 0 "5000 bytes of flash verified"
      make_image "$work/seed.bin" 7001
      tail -c 6000 "$work/seed.bin" >"$work/other.bin"
      avrdude_run $part $RATE -U "flash:w:$work/other.bin:r"
      expect 0 "6000 bytes of flash verified"
      avr_flash -avr "$work/other.bin" -avr-protocol $PROTOCOL -verify-only
      expect 0 "verified: flash, 6000 bytes of the image"
      expect_absent "written:"
      avr_flash -avr "$work/image.bin" -avr-protocol $PROTOCOL -verify-only
      expect_one_failure 1 "the board holds other bytes: 0x0000 holds"
      "${BOARD[@]}" down "$BUILD_DIR"
    done
    ;;
  console_progress)
    # On a console, writing and verifying are each one line rewritten in place. ATmegaBOOT stays
    # in its bootloader after power-on: no reset needed.
    setup atmegaboot
    board_holding
    make_image "$work/image.bin" 5000
    uartlink_on_console -p COM14,57600 -avr "$work/image.bin" -avr-protocol v1
    [ "$status" -eq 0 ] || fail "exit status $status: $(tail -c 300 "$work/out")"
    expect_console_line writing 5120
    expect_console_line verifying 5120
    expect_image_flash "$work/image.bin"
    ;;
  talking_far_end)
    # A far end that never stops talking ('A's on COM7's cable, no board): no sync counts as
    # answered, each attempt waits out its time, and the job ends after -wait, in one line.
    for protocol in v1 v2; do
      start_talker 115200 -inpck
      make_image "$work/image.bin" 1000
      uartlink_within 4 -p COM7 -avr "$work/image.bin" -avr-protocol $protocol -wait 4
      expect_one_failure 1 "no bootloader answered STK500 $protocol's"
      stop_peer
      bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7 reset >/dev/null
    done
    ;;
  find_v2)
    # No protocol named: the Mega's bootloader ignores v1's syncs and answers v2's sign-on in
    # the second half of the wait; its ELF with EEPROM.
    setup stk500v2
    board_holding
    avr_flash -avr "$PROGRAMS/hello-$MCU.elf" -eeprom "$PROGRAMS/hello-$MCU.elf" -wait 8
    expect 0 "no STK500 v1 answer: trying STK500 v2" "bootloader: STK500 v2 (AVRISP_2) on COM14 at 115200 baud" \
      "part: ATmega2560 (signature 1E 98 01)" "verified: EEPROM, 13 bytes of the image" "started:"
    expect_program_line "hello from the ATmega2560; EEPROM: from the ELF"
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
