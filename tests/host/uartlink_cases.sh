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

# A command to the rig's first cable (scripts/cable.sh).
cable() {
  "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7 "$@" >"$work/cable.out" 2>&1 ||
    fail "cable $*: $(cat "$work/cable.out")"
}

# One value of the cable's status, e.g. `cable_value a2b.flipped`.
cable_value() {
  cable status
  sed -n "s/^$1=//p" "$work/cable.out"
}

# The cable paced at RATE both ways: COM7's direction at the rate uartlink applies, the
# target's at RATE set on its end.
pace_at() {
  cable pace on
  stty -F "$BUILD_DIR/rig/com8" "$1"
}

# uartlink -f IMAGE on COM7 at 115200 in the background; `fault_mid_load N COMMAND...` gives the
# cable the command once N bytes went out, and waits for uartlink, at most BOUND seconds.
fault_mid_load() {
  local after=$1
  shift
  make_image "$work/image.bin" 65536
  local started=$SECONDS
  uartlink -p COM7,115k -f "$work/image.bin" &
  local load_pid=$!
  wait_carried 7 "$after"
  cable "$@"
  wait "$load_pid"
  status=$?
  elapsed=$((SECONDS - started))
}

# The target's copy equals the image byte for byte.
expect_copy() {
  cmp "$1" "$work/copy.bin" || fail "the target's copy differs from $1"
}

# No verdict of success on standard output: a line starting "verified", "written" or
# "received".
expect_no_verdict() {
  ! tr -d '\r' <"$work/out" | grep -qE '^(verified|written|received)' ||
    fail "a failed run printed a verdict of success"
}

# digest_of FILE: "LENGTH bytes, CRC-8 0xHH, CRC-32 0xHHHHHHHH", as uartlink describes an
# image, computed here on its own (CRC-8 poly 0x1D init 0xFF; zlib's CRC-32).
digest_of() {
  perl -MCompress::Zlib -e '
    local $/; open my $in, "<:raw", $ARGV[0] or die; my $data = <$in>;
    my $crc = 0xFF;
    for my $byte (unpack "C*", $data) {
      $crc ^= $byte;
      $crc = $crc & 0x80 ? (($crc << 1) ^ 0x1D) & 0xFF : ($crc << 1) & 0xFF for 1 .. 8;
    }
    printf "%d bytes, CRC-8 0x%02X, CRC-32 0x%08X", length $data, $crc, crc32($data);' "$1"
}

# A load the target ACKs whole but stores changed (linktarget FAULT 5): uartlink names both
# digests in one line, exits 1 and prints no verdict.
expect_wrong_copy() {
  start_target "$1" 5
  make_image "$work/image.bin" 8192
  uartlink -p COM7 -f "$work/image.bin"
  [ -e "$work/copy.bin" ] || fail "the target kept no copy"
  expect 1 "uartlink: verification failed: the target received $(digest_of "$work/copy.bin"), the file has $(digest_of "$work/image.bin")"
  expect_no_verdict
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
    uartlink -p COM7,9601 -ping
    expect 2 "uartlink: -p COM7,9601: the baud rate must be one of 1200, 2400, 4800, 9600"
    ;;
  bad_frame)
    uartlink -p COM7,115k,8X1 -ping
    expect 2 "the frame must be data bits 5 to 8, parity N, E or O"
    ;;
  missing_port)
    uartlink -ping
    expect 2 "-ping needs the port: -p PORT"
    ;;
  missing_value)
    uartlink -f
    expect 2 "option -f needs a value"
    ;;
  unknown_option)
    uartlink -p COM7 -ping -fast
    expect 2 "unknown option -fast"
    ;;
  goes_with)
    # A modifier given without a job that takes it names every job that does, before the port
    # opens (COM11 is no serial line).
    while IFS='|' read -r arguments message; do
      # shellcheck disable=SC2086
      uartlink -p COM11 $arguments
      expect 2 "uartlink: $message"
    done <<'COMBINATIONS'
-ysend a.bin -go|-go goes with -stm32 or -uboot
-ksend a.bin -overwrite|-overwrite goes with -yreceive, -xreceive, -kreceive, -zreceive or -console
-ping -wait 5|-wait goes with -ysend, -xsend, -yreceive, -xreceive, -ksend, -kreceive, -zsend, -zreceive or -avr
-xreceive x.bin -kprefix all|-kprefix goes with -ksend
-list -verify-only|-verify-only goes with -uboot or -avr
-ksend a.bin -answer-wait 5|-answer-wait goes with -ysend, -xsend, -yreceive, -xreceive, -zsend or -zreceive
-ping -echo|-echo goes with -console
COMBINATIONS
    uartlink -p COM11
    expect 2 "nothing to do: give -ping, -f, -stm32, " "-ksend, -kreceive, -zsend, -zreceive, -avr, -console or -list (see -h)"
    ;;
  help)
    # The help comes from the jobs' own options: every option has its text, no line is wider
    # than 80 columns, and the synopsis in docs/protocols.md is the help's.
    uartlink -h
    expect 0 "-load loady|loadx|loadb|loads" "with -stm32: starts the code" \
      "with -uboot: then starts the program"
    tr -d '\r' <"$work/out" >"$work/help"
    ! awk 'length($0) > 80' "$work/help" | grep . || fail "help lines wider than 80 columns"
    # An option's help begins in column 27, on its line or, after a long option, on the next;
    # a modifier's goes on after the jobs it goes with ("with -uboot:").
    awk '/^options:$/ { on = 1; next }
         on && /:$/ { bad = 1 }
         on && pending {
           if (substr($0, 1, 26) !~ /^ *$/ || substr($0, 27, 1) ~ /^ ?$/) bad = 1
           pending = 0
         }
         on && /^  -/ { pending = length($0) <= 26 || substr($0, 25, 2) != "  " }
         END { exit bad || pending }' "$work/help" || fail "options without their help"
    sed -n '/^JOB is one of:$/,/^options:$/p' "$work/help" | sed '1d;$d' >"$work/synopsis"
    [ -s "$work/synopsis" ] || fail "no job synopsis in the help"
    while IFS= read -r line; do
      grep -qxF -- "  $line" "$SOURCE_DIR/docs/protocols.md" ||
        fail "docs/protocols.md lacks the help's synopsis line: $line"
    done <"$work/synopsis"
    ;;
  missing_image)
    uartlink -p COM7 -f "$work/absent.bin"
    expect 4 "cannot read the file $work/absent.bin: No such file"
    # A folder given as a file says so, for every job that reads one, before the port opens
    # (COM11 is no serial line).
    for job in -f -stm32 -uboot -ysend -xsend -ksend; do
      uartlink -p COM11 "$job" "$work"
      expect 4 "uartlink: cannot read the file $work: it is a folder, not a file"
    done
    ;;
  file_names)
    # Names outside the ANSI code page reach the file calls whole (the command line is read in
    # UTF-16) and come back in the messages in UTF-8: the file is found and read.
    mkdir -p "$work/тест"
    printf ':00000001FF\n' >"$work/тест/жук.hex"
    uartlink -p COM11 -stm32 "$work/тест/жук.hex"
    expect 4 "uartlink: $work/тест/жук.hex: the image is empty: the file places no data"
    uartlink -p COM11 -ysend "$work/тест/café,,€.bin"
    expect 4 "uartlink: cannot read the file $work/тест/café,€.bin: No such file"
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
  ping_at_every_rate)
    # Rates the plug-in's option text does not take reach the line too: the target answers only
    # at the rate and parity its end is set to.
    for line in 1200,N 9600,E 57600,N 230400,E 921600,N; do
      rate=${line%,*}
      parity=none
      [ "${line#*,}" = E ] && parity=even
      RATE=$rate PARITY=$parity start_target
      uartlink -p "COM7,$rate,8${line#*,}1" -ping
      expect 0 "target on COM7 answered: uartlink-target 1"
      stop_peer
    done
    ;;
  ping_at_another_rate)
    # The target's end at 57600: at 115200 uartlink's frames arrive garbled and nothing answers.
    need_cable_control
    RATE=57600 start_target
    uartlink -p COM7,115200 -ping
    expect 1 "uartlink: the target did not accept the ping in 5 attempts"
    [ "$(cable_value a2b.garbled)" -gt 0 ] || fail "the cable garbled nothing"
    ;;
  trace)
    PARITY=even RATE=460800 start_target
    uartlink -p COM7,460.8k,8E1 -ping -trace
    expect 0 "st: a5 50 00 00 00" "sr: a5" "s: set baudrate to 460800" "s: set parity to 2" \
      "s: set timeout to 100"
    ;;
  good_load)
    RATE=921600 start_target
    make_image "$work/image.bin" 307200
    uartlink -p COM7,1M,8N1 -f "$work/image.bin"
    expect 0 "loading: 100% (307200 of 307200 bytes)" "verified: 307200 bytes"
    expect_copy "$work/image.bin"
    # In a file, progress is a plain line at every tenth, as scripts read it: 1200 frames of 256
    # bytes reach each tenth exactly.
    for tenth in $(seq 0 10 100); do
      printf 'loading: %3d%% (%d of 307200 bytes)\n' "$tenth" $((tenth * 3072))
    done >"$work/plain"
    tr -d '\r' <"$work/out" | grep '^loading' | cmp -s - "$work/plain" ||
      fail "plain progress lines differ: $(tr -d '\r' <"$work/out" | grep '^loading' | head -n 3)"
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
    expect_no_verdict
    ;;
  stored_flipped)
    expect_wrong_copy --store-flipped
    [ "$(stat -c %s "$work/copy.bin")" -eq 8192 ] || fail "the copy changed its length"
    ;;
  stored_short)
    expect_wrong_copy --store-short
    [ "$(stat -c %s "$work/copy.bin")" -eq 8191 ] || fail "the copy is not one byte short"
    ;;
  stored_same_crc8)
    # Length and CRC-8 agree with the file: only the CRC-32 tells the wrong copy.
    expect_wrong_copy --store-same-crc8
    [ "$(digest_of "$work/copy.bin" | cut -d, -f1,2)" = "$(digest_of "$work/image.bin" | cut -d, -f1,2)" ] ||
      fail "the copy's length or CRC-8 differs from the file's"
    ! cmp -s "$work/image.bin" "$work/copy.bin" || fail "the copy equals the file"
    ;;
  target_vanishes)
    start_target --vanish-after 40
    make_image "$work/image.bin" 65536
    uartlink -p COM7 -f "$work/image.bin"
    expect 1 "uartlink: the target did not accept the data frame of bytes 9984 to 10239 in 5 attempts: 0 refused (NAK), 5 without an answer within 500 ms"
    expect_no_copy
    expect_no_verdict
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
    # PowerShell writes in the OEM code page (0x82: é in 437 and 850), the plug-in hands the
    # description over in the ANSI code page, and uartlink shows it in UTF-8, as every name.
    printf 'Name\n----\nP\202riph\202rique s\202rie USB (COM9)\n' >"$work/lines"
    list_with_standin
    expect 0 "COM9     Périphérique série USB"
    ;;
  no_adapters)
    printf 'Name\n----\n\n' >"$work/lines"
    list_with_standin
    expect 0 "no serial adapters found"
    ;;
  noisy_line)
    # Bits flipped both ways at random: refused and unanswered frames go again until every one
    # is through, and uartlink says how many it resent.
    need_cable_control
    cable seed 7
    cable flip both 0.0002
    RATE=921600 start_target
    make_image "$work/image.bin" 131072
    uartlink -p COM7,1M -f "$work/image.bin"
    expect 0 "verified: 131072 bytes" "resent "
    expect_copy "$work/image.bin"
    resent=$(sed -n 's/^resent \([0-9]*\) frames.*/\1/p' "$work/out")
    flipped=$(($(cable_value a2b.flipped) + $(cable_value b2a.flipped)))
    [ "${resent:-0}" -ge 1 ] && [ "$flipped" -ge "$resent" ] ||
      fail "$flipped bytes flipped, $resent frames resent"
    ;;
  stalled_line)
    # The line stops carrying uartlink's bytes for longer than all the attempts take.
    need_cable_control
    start_target
    pace_at 115200
    fault_mid_load 8192 stall a2b on
    expect 1 "in 5 attempts: 0 refused (NAK), 5 without an answer within 500 ms"
    [ "$elapsed" -lt 30 ] || fail "the failure took $elapsed s"
    expect_no_copy
    ;;
  unplugged_mid_load)
    # The adapter of COM7 pulled during the load: its calls fail, uartlink ends at once.
    need_cable_control
    start_target
    pace_at 115200
    fault_mid_load 8192 unplug a
    expect 7 "uartlink: the line is gone: cannot"
    [ "$elapsed" -lt 30 ] || fail "the failure took $elapsed s"
    expect_no_copy
    ;;
  ctrl_c)
    # Ctrl-C during the load ends it between two frames, exit 6; the target stores nothing.
    need_cable_control
    start_target
    pace_at 115200
    make_image "$work/image.bin" 65536
    uartlink_background -p COM7,115k -f "$work/image.bin"
    wait_for_load 8192
    kill -INT "$tool_pid"  # wine-run.sh has become the program's process
    uartlink_wait
    expect 6 "uartlink: interrupted: the load stopped between two frames after "
    expect_absent "verified"
    expect_no_copy
    ;;
  terminal_progress)
    # On a console the load's progress is one line rewritten in place with the bytes done of
    # all, the rate and the time left. The cable paced at 115200 baud makes the load last some
    # 6 s, long enough for drawings on the way.
    need_cable_control
    start_target
    pace_at 115200
    make_image "$work/image.bin" 65536
    started=$(date +%s.%N)
    uartlink_on_console -p COM7 -f "$work/image.bin"
    elapsed=$(echo "$(date +%s.%N) - $started" | bc)
    expect 0 "verified:65536bytes"
    expect_console_line loading 65536
    # Each time left is what the bytes to go take at the rate shown (rounded to its last digit);
    # the rate is no less than the image over the whole run, Wine's start included, and no more
    # than the line carries: 11520 bytes a second at 10 bits a byte.
    awk -F'[%,]' -v elapsed="$elapsed" '
      NR > 1 {
        split($2, counts, "of"); done = counts[1]
        rate = $3; sub(/\/s$/, "", rate)
        unit = 1; rounding = 0.5
        if (sub(/MiB$/, "", rate)) { unit = 1048576; rounding = 0.05 }
        else if (sub(/KiB$/, "", rate)) { unit = 1024; rounding = 0.05 }
        else sub(/B$/, "", rate)
        left = $4; sub(/left/, "", left); split(left, clock, ":"); left = clock[1] * 60 + clock[2]
        to_go = 65536 - done
        low = to_go / ((rate + rounding) * unit); high = to_go / ((rate - rounding) * unit)
        if (left < int(low) || left > int(high) + 1) { print "time left " $0; bad = 1 }
        if (left > 0) timed++
        if (done == 65536 && rate * unit < 65536 / elapsed) { print "rate " $0; bad = 1 }
        if ((rate - rounding) * unit > 11520) { print "rate " $0; bad = 1 }
      }
      END { if (!timed) print "no drawing before the end"; exit bad || !timed }' \
      "$work/drawings" >"$work/wrong" || fail "$(cat "$work/wrong")"
    ;;
  talking_far_end)
    # A far end that never stops talking ('A's): each attempt's wait for an answer ends at its
    # bound, and the job after its 5 attempts (half a second each, and the line time).
    need_cable_control
    start_talker
    uartlink_within 4 -p COM7 -ping
    expect 1 "uartlink: the target did not accept the ping in 5 attempts"
    make_image "$work/image.bin" 1000
    uartlink_within 4 -p COM7 -f "$work/image.bin"
    expect 1 "uartlink: the target did not accept the start frame in 5 attempts"
    stop_peer
    cable reset  # the 'A's still on the line
    # Frame headers announcing 256 bytes, trickling (one each 80 ms): the wait for the rest of a
    # frame ends at the attempt's bound too (a read of the whole rest lasted 4 s).
    TALKER_BYTES='\xa5D\x00\x00\x01' TALKER_PAUSE=0.08 start_talker
    uartlink_within 4 -p COM7 -ping
    expect 1 "uartlink: the target did not accept the ping in 5 attempts"
    stop_peer
    cable reset  # nothing left on the line for the next test
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
