#!/usr/bin/env bash
# uartlink.exe's XMODEM and YMODEM transfers under Wine on COM7, against lrzsz (rb, rx, sb) on the
# Linux end of the rig's first cable (BUILD_DIR/rig/com8). One case per run:
#   modem_cases.sh CASE BUILD_DIR
set -uo pipefail
case_name=$1
BUILD_DIR=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
LINE=$BUILD_DIR/rig/com8
CABLE=(bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7)
SIZES="0 1 127 128 129 1023 1024 1025 307200"
mkdir -p "$work/src" "$work/dst"

# start_peer DIR PROGRAM ARGS...: an lrzsz program in DIR, the Linux end of the cable as its
# standard input and output.
start_peer() {
  local dir=$1
  shift
  resume_output
  (cd "$dir" && exec "$@" <"$LINE" >"$LINE" 2>"$work/peer.log") &
  peer_pid=$!
}

# The Linux end as a fresh peer needs it: raw, nothing queued, output running. lrzsz suspends
# the line's output at times (tcflow); one that was stopped leaves it suspended, and the next
# would wait for ever for its output to drain.
resume_output() {
  stty -F "$LINE" raw -echo
  perl -MPOSIX -e 'open(my $l, "+<", $ARGV[0]) or die; my $fd = fileno($l);
    POSIX::tcflush($fd, POSIX::TCIOFLUSH); POSIX::tcflow($fd, POSIX::TCOON)' "$LINE"
}

# start_scripted ARGUMENTS...: the scripted peer (ymodem_peer.pl) on the line.
start_scripted() {
  resume_output
  perl "$SOURCE_DIR/tests/host/ymodem_peer.pl" "$LINE" "$@" 2>"$work/peer.log" &
  peer_pid=$!
}

# Waits for the peer to end (30 s at most); its status lands in $peer_status.
wait_peer() {
  for _ in $(seq 300); do
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$peer_pid" 2>/dev/null; then
    stop_peer
    peer_status=124
  else
    wait "$peer_pid"
    peer_status=$?
    peer_pid=""
  fi
}

# make_files DIR SIZE...: f<SIZE>.bin of each size, deterministic bytes.
make_files() {
  local dir=$1 size
  shift
  for size in "$@"; do
    make_image "$dir/f$size.bin" "$size"
  done
}

# A comma list of the files f<SIZE>.bin in DIR.
file_list() {
  local dir=$1 size list=""
  shift
  for size in "$@"; do
    list+="${list:+,}$dir/f$size.bin"
  done
  echo "$list"
}

# expect_same_files FROM TO SIZE...: each f<SIZE>.bin arrived byte for byte under its name.
expect_same_files() {
  local size
  for size in "${@:3}"; do
    cmp "$1/f$size.bin" "$2/f$size.bin" || fail "f$size.bin differs or is missing"
  done
}

# expect_padded ORIGINAL COPY: the copy is the original, then SUB bytes up to a whole block.
expect_padded() {
  local size
  size=$(stat -c %s "$1")
  head -c "$size" "$2" | cmp - "$1" || fail "the copy's first $size bytes differ"
  [ -z "$(tail -c +"$((size + 1))" "$2" | tr -d '\032')" ] || fail "the padding is not SUB"
  [ $(($(stat -c %s "$2") % 128)) -eq 0 ] || fail "the copy is not whole blocks"
}

# The cable's faults and pacing, reset before the case and again after it.
need_cable_control() {
  "${CABLE[@]}" reset >/dev/null || fail "the cable refused reset"
  trap '"${CABLE[@]}" reset >/dev/null 2>&1; cleanup' EXIT
}

# The paced cable at 921600 baud both ways, a bit flipped in about one byte of 5000, and a
# 256 KiB file to move over it.
noisy_line() {
  need_cable_control
  "${CABLE[@]}" pace on >/dev/null
  "${CABLE[@]}" flip both 0.0002 >/dev/null
  stty -F "$LINE" 921600 raw -echo
  make_files "$work/src" 262144
}

# A 2 MiB load into rb under way: rb has begun writing the file.
start_big_load() {
  make_files "$work/src" 2097152
  uartlink_background -p COM7 -ysend "$work/src/f2097152.bin"
  start_peer "$work/dst" rb -b
  for _ in $(seq 200); do
    [ -s "$work/dst/f2097152.bin" ] && return 0
    sleep 0.05
  done
  fail "rb did not begin"
}

case "$case_name" in
  ysend_batch)
    make_files "$work/src" $SIZES
    uartlink_background -p COM7,1M -ysend "$(file_list "$work/src" $SIZES)"
    start_peer "$work/dst" rb -b
    uartlink_wait
    wait_peer
    expect 0 "sent f0.bin: 0 bytes" "sent f1025.bin: 1025 bytes" "sent f307200.bin: 307200 bytes" \
      "batch done by YMODEM (CRC-16), 0 blocks sent again"
    [ "$peer_status" -eq 0 ] || fail "rb ended with $peer_status"
    expect_same_files "$work/src" "$work/dst" $SIZES
    [ "$(ls "$work/dst" | wc -l)" -eq 9 ] || fail "rb wrote other files: $(ls "$work/dst")"
    ;;
  xsend_crc)
    make_files "$work/src" 5000
    uartlink_background -p COM7 -xsend "$work/src/f5000.bin" -1k
    start_peer "$work/dst" rx -c -b copy.bin
    uartlink_wait
    wait_peer
    expect 0 "sent f5000.bin: 5000 bytes" "done by XMODEM (CRC-16)"
    expect_padded "$work/src/f5000.bin" "$work/dst/copy.bin"
    ;;
  xsend_checksum)
    make_files "$work/src" 1025
    uartlink_background -p COM7 -xsend "$work/src/f1025.bin" -1k
    start_peer "$work/dst" rx -b copy.bin
    uartlink_wait
    wait_peer
    expect 0 "sent f1025.bin: 1025 bytes" "done by XMODEM (checksum)"
    expect_padded "$work/src/f1025.bin" "$work/dst/copy.bin"
    # Checksum receivers get 128-byte blocks only, whatever -1k asks.
    [ "$(stat -c %s "$work/dst/copy.bin")" -eq 1152 ] || fail "not 9 blocks of 128 bytes"
    ;;
  ysend_rb_errors)
    # rb --errors N spoils its own reading every N bytes; the blocks hit come again.
    make_files "$work/src" 65536
    uartlink_background -p COM7 -ysend "$work/src/f65536.bin"
    start_peer "$work/dst" rb -b --errors 20000
    uartlink_wait
    wait_peer
    expect 0 "sent f65536.bin: 65536 bytes"
    grep -qE "batch done by YMODEM \(CRC-16\), [1-9][0-9]* blocks sent again \([1-9][0-9]* NAKs" \
      "$work/out" || fail "no resends reported"
    expect_same_files "$work/src" "$work/dst" 65536
    ;;
  yreceive_batch)
    make_files "$work/src" 0 1 128 1025 307200
    start_peer "$work/src" sb -k f0.bin f1.bin f128.bin f1025.bin f307200.bin
    uartlink -p COM7,1M -yreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst" "f307200.bin" "batch done by YMODEM, 0 blocks refused"
    [ "$(grep -c "^received " "$work/out")" -eq 5 ] || fail "not 5 files received"
    expect_same_files "$work/src" "$work/dst" 0 1 128 1025 307200
    [ "$(ls -A "$work/dst" | wc -l)" -eq 5 ] || fail "other files in the folder: $(ls -A "$work/dst")"
    ;;
  yreceive_names)
    # sb -f announces the name as given: a folder part is stripped, unsafe names refused.
    mkdir -p "$work/src/sub"
    echo data >"$work/src/sub/kept.txt"
    start_peer "$work/src" sb -f sub/kept.txt
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst"
    cmp "$work/src/sub/kept.txt" "$work/dst/kept.txt" || fail "sub/kept.txt not received as kept.txt"
    rm "$work/dst/kept.txt"
    # Hostile names as the scripted sender announces them, byte for byte.
    while IFS='|' read -r name reason; do
      start_scripted "$name" 5 1
      uartlink -p COM7 -yreceive "$work/dst"
      wait_peer
      expect 4 "\": it has $reason"
      expect_absent "received" "batch done"
      [ -z "$(ls -A "$work/dst")" ] || fail "$name left $(ls -A "$work/dst")"
    done <<'NAMES'
../up.txt|a ".." part
sub/../../up.txt|a ".." part
/etc/passwd|an absolute path
\\server\share\x.txt|an absolute path
C:\Windows\x.dll|a drive letter
CON|a Windows device name
sub/nul.txt|a Windows device name
COM1.log|a Windows device name
what?.txt|a character that file names cannot hold
NAMES
    start_scripted 'sub\folder\kept.bin' 3000 3
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst/kept.bin"
    [ "$(stat -c %s "$work/dst/kept.bin")" -eq 3000 ] || fail "kept.bin is not cut to 3000 bytes"
    ;;
  yreceive_existing)
    make_files "$work/src" 1025
    echo "keep me" >"$work/dst/f1025.bin"
    start_peer "$work/src" sb -k f1025.bin
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 4 "uartlink: refused to overwrite the existing file" "(give -overwrite)"
    expect_absent "received"
    [ "$(cat "$work/dst/f1025.bin")" = "keep me" ] || fail "the existing file was changed"
    [ "$(ls -A "$work/dst" | wc -l)" -eq 1 ] || fail "a part file was left: $(ls -A "$work/dst")"
    start_peer "$work/src" sb -k f1025.bin
    uartlink -p COM7 -yreceive "$work/dst" -overwrite
    wait_peer
    expect 0 "received"
    expect_same_files "$work/src" "$work/dst" 1025
    ;;
  xreceive)
    make_files "$work/src" 3000
    start_peer "$work/src" sx -k f3000.bin
    uartlink -p COM7 -xreceive "$work/dst/copy.bin"
    wait_peer
    expect 0 "received $work/dst/copy.bin" "done by XMODEM"
    expect_padded "$work/src/f3000.bin" "$work/dst/copy.bin"
    ;;
  receiver_cancels)
    make_files "$work/src" 65536
    uartlink_background -p COM7 -ysend "$work/src/f65536.bin"
    start_scripted -receive-and-cancel
    uartlink_wait
    wait_peer
    expect 6 "uartlink: the receiver cancelled the transfer (CAN CAN)"
    expect_absent "sent f65536.bin" "batch done"
    ;;
  sender_cancels)
    start_scripted big.bin 1048576 5 cancel
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 6 "uartlink: the sender cancelled the transfer (CAN CAN)"
    expect_absent "received " "batch done"
    [ -z "$(ls -A "$work/dst")" ] || fail "a half file was left: $(ls -A "$work/dst")"
    ;;
  receiver_refuses_all)
    make_files "$work/src" 5000
    uartlink_background -p COM7 -ysend "$work/src/f5000.bin"
    start_scripted -refuse-all
    uartlink_wait
    stop_peer
    expect 1 "uartlink: the receiver did not accept the header of f5000.bin in 10 attempts: 10 refused (NAK), 0 without an answer"
    expect_absent "sent f5000.bin" "batch done"
    ;;
  yreceive_spoiled_block)
    # A block that fails its CRC is NAKed, comes again and is kept once.
    start_scripted spoiled.bin 2500 3 spoil-first
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst/spoiled.bin" "1 blocks refused and received again (1 NAKs, 0 silences)"
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    [ "$(tr -d 'Z' <"$work/dst/spoiled.bin" | wc -c)" -eq 0 ] && [ "$(stat -c %s "$work/dst/spoiled.bin")" -eq 2500 ] ||
      fail "spoiled.bin is not 2500 bytes of Z"
    ;;
  no_receiver)
    make_files "$work/src" 100
    start=$(date +%s)
    uartlink -p COM7 -ysend "$work/src/f100.bin" -wait 2
    expect 1 "uartlink: no receiver asked for the header of f100.bin within 2 s"
    expect_absent "sent f100.bin"
    [ $(($(date +%s) - start)) -lt 30 ] || fail "it took longer than 30 s"
    ;;
  no_sender)
    uartlink -p COM7 -yreceive "$work/dst" -wait 2
    expect 1 "uartlink: no sender started the transfer within 2 s"
    expect_absent "received"
    ;;
  ctrl_c)
    # Ctrl-C reaches a Windows console program under Wine as SIGINT. The far end must see CAN CAN.
    uartlink_background -p COM7 -yreceive "$work/dst"
    timeout 10 head -c 1 "$LINE" >/dev/null  # the first 'C': the transfer runs
    timeout 3 dd bs=1 count=64 status=none <"$LINE" >"$work/line.bin" &
    reader=$!
    kill -INT "$tool_pid"  # wine-run.sh has become the program's process
    uartlink_wait
    wait "$reader"
    expect 6 "uartlink: interrupted: the transfer is cancelled (CAN CAN sent)"
    grep -q "$(printf '\030\030')" "$work/line.bin" || fail "no CAN CAN on the line"
    expect_absent "received"
    ;;
  usage)
    uartlink -p COM7 -ysend a.bin -yreceive "$work/dst"
    expect 2 "-ysend and -yreceive exclude each other: give one"
    uartlink -p COM7 -yreceive "$work/dst" -wait 0
    expect 2 "-wait 0: give whole seconds from 1 to 3600"
    uartlink -ysend a.bin
    expect 2 "-ysend needs the port: -p PORT"
    uartlink -p COM7 -ysend "$work/absent.bin"
    expect 4 "cannot read the file $work/absent.bin"
    uartlink -p COM7 -yreceive "$work/absent"
    expect 4 "the folder $work/absent for received files does not exist"
    ;;
  noisy_ysend)
    # Bits flipped both ways on the paced cable: the transfer completes intact, resends reported.
    noisy_line
    uartlink_background -p COM7,921600 -ysend "$work/src/f262144.bin"
    start_peer "$work/dst" rb -b
    uartlink_wait
    wait_peer
    expect 0 "sent f262144.bin: 262144 bytes"
    grep -qE "[1-9][0-9]* blocks sent again" "$work/out" || fail "no resends reported"
    expect_same_files "$work/src" "$work/dst" 262144
    ;;
  noisy_yreceive)
    noisy_line
    start_peer "$work/src" sb -k f262144.bin
    uartlink -p COM7,921600 -yreceive "$work/dst"
    wait_peer
    expect 0 "received"
    grep -qE "[1-9][0-9]* blocks refused and received again" "$work/out" || fail "no refusals reported"
    expect_same_files "$work/src" "$work/dst" 262144
    ;;
  unplug_ysend)
    # The Windows side's port goes away mid-transfer: "the line is gone", exit 7, in bounded time.
    need_cable_control
    start_big_load
    "${CABLE[@]}" unplug a >/dev/null
    start=$(date +%s)
    uartlink_wait
    expect 7 "uartlink: the line is gone"
    expect_absent "sent f2097152.bin"
    [ $(($(date +%s) - start)) -lt 30 ] || fail "it took longer than 30 s"
    ;;
  unplug_far_end)
    # The far end's side goes away: to uartlink the line falls silent; it gives up in bounded time.
    need_cable_control
    start_big_load
    "${CABLE[@]}" unplug b >/dev/null
    uartlink_wait
    expect 1 "uartlink: the receiver did not accept the block of bytes" "10 without an answer"
    expect_absent "sent f2097152.bin"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
