#!/usr/bin/env bash
# uartlink.exe's ZMODEM transfers under Wine on COM7, against lrzsz's sz and rz on the Linux end
# of the rig's first cable (BUILD_DIR/rig/com8). One case per run:
#   zmodem_cases.sh CASE BUILD_DIR
set -uo pipefail
case_name=$1
BUILD_DIR=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
PEER_WAIT_SECONDS=60
LINE=$BUILD_DIR/rig/com8
CABLE=(bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7)
STATUS=$BUILD_DIR/rig/cable7.status
mkdir -p "$work/src" "$work/dst"

# start_peer DIR PROGRAM ARGS...: sz or rz in DIR, the Linux end of the cable as its standard
# input and output, at LINE_RATE (115200 unless set), raw, nothing queued, output running
# (lrzsz suspends the line's output at times, and one that was killed may leave it so).
start_peer() {
  local dir=$1
  shift
  stty -F "$LINE" "${LINE_RATE:-115200}" raw -echo -inpck
  perl -MPOSIX -e 'open(my $l, "+<", $ARGV[0]) or die; my $fd = fileno($l);
    POSIX::tcflush($fd, POSIX::TCIOFLUSH); POSIX::tcflow($fd, POSIX::TCOON)' "$LINE"
  (cd "$dir" && exec "$@" <"$LINE" >"$LINE" 2>"$work/peer.log") &
  peer_pid=$!
}

# A case that fails leaves no uartlink behind to hold COM7 for the next.
tool_pid=""
stop_tool() {
  [ -z "$tool_pid" ] || { kill "$tool_pid" 2>/dev/null; wait "$tool_pid" 2>/dev/null; }
}
trap 'stop_tool; cleanup' EXIT

# The cable's faults and pacing, reset before the case and again after it.
need_cable_control() {
  "${CABLE[@]}" reset >/dev/null || fail "the cable refused reset"
  trap 'stop_tool; "${CABLE[@]}" reset >/dev/null 2>&1; cleanup' EXIT
}

# make_files DIR SIZE...: f<SIZE>.bin of each size, deterministic bytes.
make_files() {
  local dir=$1 size
  shift
  for size in "$@"; do
    make_image "$dir/f$size.bin" "$size"
  done
}

# file_list DIR SIZE...: the files f<SIZE>.bin in DIR, comma-separated.
file_list() {
  local dir=$1 size list=""
  shift
  for size in "$@"; do
    list+="${list:+,}$dir/f$size.bin"
  done
  echo "$list"
}

# expect_same DIR SIZE...: each f<SIZE>.bin arrived in DIR byte for byte.
expect_same() {
  local dir=$1 size
  for size in "${@:2}"; do
    cmp "$work/src/f$size.bin" "$dir/f$size.bin" || fail "f$size.bin differs or is missing"
  done
}

# carried DIR: the bytes the cable has carried one way (a2b: from uartlink, b2a: towards it).
carried() {
  sed -n "s/^$1.bytes=//p" "$STATUS"
}

# await_carried DIR BYTES: the cable has carried BYTES one way: the transfer is under way.
await_carried() {
  for _ in $(seq 600); do
    [ "$(carried "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "the transfer did not get under way"
}

# expect_peer_ok NAME: the peer ended with status 0.
expect_peer_ok() {
  [ "$peer_status" -eq 0 ] || fail "$1 ended with $peer_status: $(tail -n 3 "$work/peer.log")"
}

# zsend_into_rz RZ_OPTIONS [-- UARTLINK_OPTIONS...]: the batch into rz.
zsend_into_rz() {
  local rz_options=$1
  shift
  # shellcheck disable=SC2086 # the options are words on purpose
  start_peer "$work/dst" rz $rz_options
  sleep 0.3
  uartlink -p "COM7,${LINE_RATE:-115200}" -zsend "$(file_list "$work/src" $BATCH)" "$@"
  wait_peer
}

# zreceive_from_sz SZ_OPTIONS [UARTLINK_OPTIONS...]: the batch from sz into uartlink.
zreceive_from_sz() {
  local sz_options=$1
  shift
  uartlink_background -p "COM7,${LINE_RATE:-115200}" -zreceive "$work/dst" "$@"
  # shellcheck disable=SC2086 # the options and names are words on purpose
  start_peer "$work/src" sz $sz_options $(for size in $BATCH; do echo "f$size.bin"; done)
  uartlink_wait
  wait_peer
}

BATCH="0 1 1023 1024 1025 8192 8193 1048576"

case "$case_name" in
  usage)
    uartlink -p COM7 -zsend a.bin -zreceive "$work/dst"
    expect 2 "-zsend and -zreceive exclude each other: give one"
    uartlink -p COM7 -zsend a.bin -overwrite
    expect 2 "-overwrite goes with -zreceive"
    uartlink -p COM7 -zreceive "$work/dst" -zresume
    expect 2 "-zresume goes with -zsend"
    uartlink -p COM7 -zreceive "$work/dst" -zescape some
    expect 2 "-zescape some: give all"
    uartlink -p COM7 -zreceive "$work/dst" -answer-wait 0
    expect 2 "-answer-wait 0: give whole seconds from 1 to 3600"
    uartlink -zsend a.bin
    expect 2 "-zsend needs the port: -p PORT"
    uartlink -p COM7 -zsend "$work/absent.bin"
    expect 4 "cannot read"
    uartlink -p COM7 -zreceive "$work/absent"
    expect 4 "the folder $work/absent for received files does not exist"
    uartlink -p COM7 -ysend a.bin -zresume
    expect 2 "-zresume goes with -zsend or -zreceive"
    uartlink -h
    expect 0 "-zsend FILE[,FILE...]" "-zreceive FOLDER" "-zescape all"
    ;;
  zsend_batch)
    # Empty, one byte, the subpacket edges, 1 MiB, at 921600 into rz (full duplex, overlapped
    # I/O, CRC-32): streamed.
    make_files "$work/src" $BATCH
    LINE_RATE=921600 zsend_into_rz ""
    expect 0 "sent f0.bin: 0 bytes" "sent f1.bin: 1 bytes" "sent f1048576.bin: 1048576 bytes" \
      "done by ZMODEM (CRC-32, streaming (ZCRCG)), 0 ZRPOS"
    expect_peer_ok rz
    expect_same "$work/dst" $BATCH
    [ "$(ls -A "$work/dst" | wc -l)" -eq 8 ] || fail "other files: $(ls -A "$work/dst")"
    ;;
  zreceive_batch)
    make_files "$work/src" $BATCH
    LINE_RATE=921600 zreceive_from_sz "-b"
    expect 0 "received $work/dst/f0.bin" "received $work/dst/f1048576.bin" "done by ZMODEM (CRC-32"
    [ "$(grep -c "^received " "$work/out")" -eq 8 ] || fail "not 8 files received"
    expect_peer_ok sz
    expect_same "$work/dst" $BATCH
    [ "$(ls -A "$work/dst" | wc -l)" -eq 8 ] || fail "other files: $(ls -A "$work/dst")"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
