#!/usr/bin/env bash
# uartlink.exe run as a user runs it, under Wine on COM7, against linktarget on the Linux end of
# the rig's first cable (BUILD_DIR/rig/com8). One case per run:
#   uartlink_cases.sh CASE BUILD_DIR LINKTARGET
set -uo pipefail
case_name=$1
BUILD_DIR=$2
LINKTARGET=$3
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"

start_target() {
  "$LINKTARGET" --port "$BUILD_DIR/rig/com8" --copy "$work/copy.bin" "$@" 2>"$work/target.log" &
  peer_pid=$!
  for _ in $(seq 100); do
    grep -q "target: ready" "$work/target.log" && return 0
    sleep 0.05
  done
  fail "linktarget did not start"
}

# The target's copy equals the image byte for byte.
expect_copy() {
  cmp "$1" "$work/copy.bin" || fail "the target's copy differs from $1"
}

expect_no_copy() {
  [ ! -e "$work/copy.bin" ] || fail "the target finished an image it should not have"
}

# uartlink -list, with the powershell.exe stand-in printing the lines of $work/lines.
list_with_standin() {
  (
    . "$SOURCE_DIR/scripts/wine-env.sh"
    WINEPATH=$(winepath -w "$BUILD_DIR/bin/standins")
    UART_PNP_LINES=$(winepath -w "$work/lines")
    export WINEPATH UART_PNP_LINES
    uartlink -list
    exit "$status"
  )
  status=$?
}

case "$case_name" in
  bad_rate)
    uartlink -p COM7,9600 -ping
    expect 2 "uartlink: -p COM7,9600: SBL_INVALID_ARGUMENT: the baud rate must be"
    ;;
  bad_frame)
    uartlink -p COM7,115k,8X1 -ping
    expect 2 "the frame must be data bits 5 to 8, parity N, E or O"
    ;;
  missing_port)
    uartlink -ping
    expect 2 "-ping and -f need the port"
    ;;
  missing_value)
    uartlink -f
    expect 2 "option -f needs a value"
    ;;
  unknown_option)
    uartlink -p COM7 -ping -fast
    expect 2 "unknown option -fast"
    ;;
  missing_image)
    uartlink -p COM7 -f "$work/absent.bin"
    expect 4 "cannot read the image file $work/absent.bin: No such file"
    ;;
  absent_port)
    uartlink -p COM5 -ping
    expect 3 "cannot open port COM5: no such port"
    ;;
  ping)
    start_target
    uartlink -p COM7,115k,8N1 -ping
    expect 0 "target on COM7 answered: uartlink-target 1"
    ;;
  trace)
    start_target
    uartlink -p COM7,460.8k,8E1 -ping -trace
    expect 0 "st: a5 50 00 00 00" "sr: a5" "s: set baudrate to 460800" "s: set parity to 2" \
      "s: set timeout to 100"
    ;;
  good_load)
    start_target
    make_image "$work/image.bin" 307200
    uartlink -p COM7,1M,8N1 -f "$work/image.bin"
    expect 0 "loading: 100% (307200 of 307200 bytes)" "verified: 307200 bytes"
    expect_copy "$work/image.bin"
    ;;
  empty_image)
    start_target
    : >"$work/empty.bin"
    uartlink -p COM7 -f "$work/empty.bin"
    expect 0 "verified: 0 bytes"
    expect_copy "$work/empty.bin"
    ;;
  retried_load)
    start_target --corrupt-every 7 --drop-every 150
    make_image "$work/image.bin" 262144
    uartlink -p COM7 -f "$work/image.bin"
    expect 0 "verified: 262144 bytes"
    expect_copy "$work/image.bin"
    grep -q "failed its CRC, NAK" "$work/target.log" || fail "no frame was refused"
    grep -q "dropping data frame" "$work/target.log" || fail "no frame was dropped"
    ;;
  late_answers)
    # Each late ACK arrives after uartlink has sent the frame again; the target ACKs the repeat
    # without storing it twice, and uartlink passes over the ACK it no longer waits for.
    start_target --slow-every 25
    make_image "$work/image.bin" 32768
    uartlink -p COM7 -f "$work/image.bin"
    expect 0 "verified: 32768 bytes"
    expect_copy "$work/image.bin"
    grep -q "answering data frame 25 late" "$work/target.log" || fail "no answer came late"
    ;;
  nak_every_frame)
    start_target --corrupt-every 1
    make_image "$work/image.bin" 4096
    uartlink -p COM7 -f "$work/image.bin"
    expect 1 "uartlink: the target did not accept the data frame of bytes 0 to 255 in 5 attempts: 5 refused (NAK), 0 without an answer"
    expect_no_copy
    ;;
  target_vanishes)
    start_target --vanish-after 40
    make_image "$work/image.bin" 65536
    uartlink -p COM7 -f "$work/image.bin"
    expect 1 "uartlink: the target did not accept the data frame of bytes 9984 to 10239 in 5 attempts: 0 refused (NAK), 5 without an answer within 500 ms"
    expect_no_copy
    ;;
  silent_line)
    uartlink -p COM7 -ping
    expect 1 "uartlink: the target did not accept the ping in 5 attempts: 0 refused (NAK), 5 without an answer"
    ;;
  list_adapters)
    printf 'Name\n----\nUSB Serial Port (COM10)\nVirtual null-modem cable (COM7)\n' >"$work/lines"
    list_with_standin
    expect 0 "COM7     Virtual null-modem cable"
    [ "$(tr -d '\r' <"$work/out")" = "$(printf 'COM7     Virtual null-modem cable\nCOM10    USB Serial Port')" ] ||
      fail "adapters not listed by port"
    ;;
  no_adapters)
    printf 'Name\n----\n\n' >"$work/lines"
    list_with_standin
    expect 0 "no serial adapters found"
    ;;
  terminal_progress)
    start_target
    make_image "$work/image.bin" 65536
    # `script` gives uartlink a terminal as its standard output. Wine draws on a terminal with
    # control sequences (blanks become cursor moves), so compare the text without them.
    script -qec "'$SOURCE_DIR/scripts/wine-run.sh' '$BUILD_DIR' '$BUILD_DIR/bin/uartlink.exe' -p COM7 -f '$work/image.bin'" \
      /dev/null </dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' \r\n' >"$work/out"
    status=${PIPESTATUS[0]}
    expect 0 "verified:65536bytes" "loading[$(printf '#%.0s' $(seq 40))]100%"
    ! grep -q "loading:" "$work/out" || fail "plain progress lines on a terminal"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
