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

# start_scripted ARGUMENTS...: the scripted peer (ymodem_peer.pl) on the line.
start_scripted() {
  resume_output
  perl "$SOURCE_DIR/tests/host/ymodem_peer.pl" "$LINE" "$@" 2>"$work/peer.log" &
  peer_pid=$!
}

# start_strict ARGUMENTS...: the strict peer (ymodem_strict_peer.pl) on the line: a batch
# sender, an XMODEM sender of EOT bytes, a receiver that refuses a block out of order.
start_strict() {
  resume_output
  perl "$SOURCE_DIR/tests/host/ymodem_strict_peer.pl" "$LINE" "$@" 2>"$work/peer.log" &
  peer_pid=$!
}

# expect_padded ORIGINAL COPY: the copy is the original, then SUB bytes up to a whole block.
expect_padded() {
  local size
  size=$(stat -c %s "$1")
  head -c "$size" "$2" | cmp - "$1" || fail "the copy's first $size bytes differ"
  [ -z "$(tail -c +"$((size + 1))" "$2" | tr -d '\032')" ] || fail "the padding is not SUB"
  [ $(($(stat -c %s "$2") % 128)) -eq 0 ] || fail "the copy is not whole blocks"
}

# peer_data LENGTH FILE: what the scripted sender sends, LENGTH bytes.
peer_data() {
  perl "$SOURCE_DIR/tests/host/ymodem_peer.pl" -data "$1" >"$2"
}

# expect_peer_said TEXT...: each text in a line the scripted peer reported.
expect_peer_said() {
  for text in "$@"; do
    grep -qF -- "peer: $text" "$work/peer.log" || fail "the peer did not report \"$text\""
  done
}

# expect_resends_reported: the sender's verdict counts its resends, each one answering a NAK or
# a silence; their number lands in $resent.
expect_resends_reported() {
  local counts naks silences
  counts=$(sed -nE 's/.*, ([0-9]+) blocks sent again \(([0-9]+) NAKs, ([0-9]+) silences\).*/\1 \2 \3/p' \
    "$work/out")
  [ -n "$counts" ] || fail "no count of the blocks sent again"
  read -r resent naks silences <<<"$counts"
  [ "$resent" -eq $((naks + silences)) ] ||
    fail "$resent blocks sent again, but $naks NAKs and $silences silences"
}

# The paced cable at 921600 baud both ways, a bit flipped in about one byte of 5000, and a
# 256 KiB file to move over it.
noisy_line() {
  need_paced_cable
  "${CABLE[@]}" flip both 0.0002 >/dev/null
  LINE_RATE=921600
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
    LINE_RATE=921600 start_peer "$work/dst" rb -b
    uartlink_wait
    wait_peer
    # rb may refuse a block now and then when the machine is busy: what matters is that every
    # file arrives whole and the resends, if any, are reported.
    expect 0 "sent f0.bin: 0 bytes" "sent f1025.bin: 1025 bytes" "sent f307200.bin: 307200 bytes" \
      "batch done by YMODEM (CRC-16), " " s from the first block, " \
      " s of it waiting for the receiver's requests and its answers to the ends, " \
      " s on the sendings refused or unanswered"
    expect_resends_reported
    [ "$peer_status" -eq 0 ] || fail "rb ended with $peer_status"
    expect_same_sizes "$work/dst" $SIZES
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
    expect_resends_reported
    expect_same_sizes "$work/dst" 65536
    ;;
  yreceive_batch)
    make_files "$work/src" 0 1 128 1025 307200
    LINE_RATE=921600 start_peer "$work/src" sb -k f0.bin f1.bin f128.bin f1025.bin f307200.bin
    uartlink -p COM7,1M -yreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst" "f307200.bin" "batch done by YMODEM, 0 blocks refused"
    [ "$(grep -c "^received " "$work/out")" -eq 5 ] || fail "not 5 files received"
    expect_same_sizes "$work/dst" 0 1 128 1025 307200
    [ "$(ls -A "$work/dst" | wc -l)" -eq 5 ] || fail "other files in the folder: $(ls -A "$work/dst")"
    [ "$peer_status" -eq 0 ] || fail "sb ended with $peer_status"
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
    expect_same_sizes "$work/dst" 1025
    ;;
  xreceive)
    make_files "$work/src" 3000
    start_peer "$work/src" sx -k f3000.bin
    uartlink -p COM7 -xreceive "$work/dst/copy.bin"
    wait_peer
    expect 0 "received $work/dst/copy.bin" "done by XMODEM"
    expect_padded "$work/src/f3000.bin" "$work/dst/copy.bin"
    # sx ends with an error when its last EOT goes unanswered.
    [ "$peer_status" -eq 0 ] || fail "sx ended with $peer_status"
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
    peer_data 2500 "$work/sent.bin"
    cmp "$work/sent.bin" "$work/dst/spoiled.bin" || fail "spoiled.bin is not what was sent"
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
    resume_output  # the line read below at uartlink's rate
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
    expect_resends_reported
    [ "$resent" -gt 0 ] || fail "no resends reported"
    expect_same_sizes "$work/dst" 262144
    ;;
  noisy_yreceive)
    noisy_line
    start_peer "$work/src" sb -k f262144.bin
    uartlink -p COM7,921600 -yreceive "$work/dst"
    wait_peer
    expect 0 "received"
    grep -qE "[1-9][0-9]* blocks refused and received again" "$work/out" || fail "no refusals reported"
    expect_same_sizes "$work/dst" 262144
    ;;
  unplug_ysend)
    # The Windows side's port goes away mid-transfer: "the line is gone", exit 7, in bounded time.
    need_cable_control
    start_big_load
    "${CABLE[@]}" unplug a >/dev/null
    uartlink_wait_within 30
    expect 7 "uartlink: the line is gone"
    expect_absent "sent f2097152.bin"
    ;;
  unplug_far_end)
    # The far end's side goes away: to uartlink the line falls silent; it gives up in bounded time.
    need_cable_control
    start_big_load
    "${CABLE[@]}" unplug b >/dev/null
    uartlink_wait_within 45
    expect 1 "uartlink: the receiver did not accept the block of bytes" "no answer for 30 s"
    expect_absent "sent f2097152.bin"
    ;;
  xreceive_lost_start)
    # Block 4 comes without its SOH: its number (0x04) and its data of EOT bytes must not pass for
    # an end of file. The receiver NAKs once the line is quiet, and keeps all 8 blocks.
    start_strict -xsend lose-start
    uartlink -p COM7 -xreceive "$work/dst/copy.bin"
    wait_peer
    expect 0 "received $work/dst/copy.bin" "done by XMODEM, 1 blocks refused and received again"
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    [ "$(stat -c %s "$work/dst/copy.bin")" -eq 1024 ] && [ -z "$(tr -d '\004' <"$work/dst/copy.bin")" ] ||
      fail "copy.bin is not 1024 bytes of 0x04"
    ;;
  noisy_xreceive)
    # sx into -xreceive on the paced cable, bits flipped and bytes dropped from sx's side: the
    # file arrives whole, and no noise passes for its end. The file is mostly EOT bytes, so a
    # damaged start byte leaves EOTs in the noise it makes; the seed makes the run repeatable.
    need_paced_cable
    "${CABLE[@]}" seed 3 >/dev/null  # a run in which a start byte among the EOTs is hit
    "${CABLE[@]}" flip b2a 0.001 >/dev/null
    "${CABLE[@]}" drop b2a 0.0001 >/dev/null
    make_image "$work/src/mixed.bin" 16384
    head -c 49152 /dev/zero | tr '\000' '\004' >>"$work/src/mixed.bin"
    LINE_RATE=921600 start_peer "$work/src" sx mixed.bin
    uartlink -p COM7,921600 -xreceive "$work/dst/copy.bin"
    wait_peer
    expect 0 "received $work/dst/copy.bin"
    grep -qE "[1-9][0-9]* blocks refused and received again" "$work/out" || fail "no refusals reported"
    expect_padded "$work/src/mixed.bin" "$work/dst/copy.bin"
    ;;
  xreceive_commit_fails)
    # The file cannot be stored under its name (one appeared there meanwhile): the sender must
    # get CAN CAN, not the ACK of its end of file. The line is paced at 2400 baud from the sender,
    # so the file takes some 5 s to come.
    need_paced_cable
    uartlink_background -p COM7,2400 -xreceive "$work/dst/copy.bin"
    LINE_RATE=2400 start_strict -xsend
    for _ in $(seq 200); do
      [ -e "$work/dst/copy.bin.part" ] && break
      sleep 0.05
    done
    echo "appeared" >"$work/dst/copy.bin"
    uartlink_wait
    wait_peer
    expect 4 "refused to overwrite the existing file $work/dst/copy.bin"
    expect_absent "received"
    grep -q cancelled "$work/peer.log" || fail "the sender got no CAN CAN"
    [ "$peer_status" -eq 1 ] || fail "the scripted sender ended with $peer_status: it was told the file arrived"
    [ "$(cat "$work/dst/copy.bin")" = "appeared" ] || fail "the file that appeared was changed"
    ;;
  ysend_repeated_prompt)
    # A receiver that asks with "CC": one header, then blocks 1, 2, ... each once.
    make_files "$work/src" 5000
    uartlink_background -p COM7 -ysend "$work/src/f5000.bin"
    start_strict -receive "$work/copy.bin" cc-start
    uartlink_wait
    wait_peer
    expect 0 "sent f5000.bin: 5000 bytes"
    [ "$peer_status" -eq 0 ] || fail "the scripted receiver ended with $peer_status"
    cmp "$work/src/f5000.bin" "$work/copy.bin" || fail "the copy differs"
    ;;
  yreceive_huge_header)
    # 4 GiB and more announced: refused before any data, with CAN CAN, nothing left behind.
    for length in 4294967296 18446744073709551615; do
      start_scripted big.bin "$length" 1
      uartlink -p COM7 -yreceive "$work/dst"
      wait_peer
      expect 4 "refused $work/dst/big.bin: $length bytes is too large (at most 4294967295)"
      expect_absent "received"
      grep -q cancelled "$work/peer.log" || fail "no CAN CAN reached the sender"
      [ -z "$(ls -A "$work/dst")" ] || fail "files were left: $(ls -A "$work/dst")"
    done
    ;;
  ysend_too_large)
    # A file this 32-bit process cannot hold: exit 4, one line, before the port is used (COM11
    # is no serial line: reaching it would fail with 3).
    truncate -s 3G "$work/src/sparse.bin"
    uartlink -p COM11 -ysend "$work/src/sparse.bin"
    expect 4 "cannot read the file $work/src/sparse.bin: 3221225472 bytes is more than this process can hold"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line on standard error"
    truncate -s 5G "$work/src/sparse.bin"
    uartlink -p COM11 -ysend "$work/src/sparse.bin"
    expect 4 "cannot read the file $work/src/sparse.bin: 5368709120 bytes is too large (at most 4294967295)"
    ;;
  ysend_read_error)
    # A read that fails (Linux's /proc/self/mem at offset 0: EIO) must not go out as a short file.
    uartlink -p COM11 -ysend /proc/self/mem
    expect 4 "cannot read the file /proc/self/mem"
    ;;
  non_ascii_names)
    # Names and folders outside ASCII: a UTF-8 name from sb, a Latin-1 one from the scripted
    # sender, both stored as café.bin (UTF-8 on Linux) in the folder José; and sent back by
    # -ysend, announced in UTF-8.
    folder="$work/José"
    mkdir -p "$folder" "$work/src/é"
    make_image "$work/src/é/café.bin" 3000
    start_peer "$work/src/é" sb -k café.bin
    uartlink -p COM7 -yreceive "$folder"
    wait_peer
    expect 0 "received $work/Jos" "batch done by YMODEM"
    cmp "$work/src/é/café.bin" "$folder/café.bin" || fail "café.bin from sb is not in José"
    rm "$folder/café.bin"
    start_scripted "$(printf 'caf\351.bin')" 2000 2
    uartlink -p COM7 -yreceive "$folder"
    wait_peer
    expect 0 "batch done by YMODEM"
    [ "$(stat -c %s "$folder/café.bin")" -eq 2000 ] || fail "the Latin-1 name did not become café.bin"
    [ "$(ls -A "$folder")" = "café.bin" ] || fail "other files in José: $(ls -A "$folder")"
    uartlink_background -p COM7 -ysend "$work/src/é/café.bin"
    start_peer "$work/dst" rb -b
    uartlink_wait
    wait_peer
    expect 0 "batch done by YMODEM"
    cmp "$work/src/é/café.bin" "$work/dst/café.bin" || fail "rb did not get café.bin under its UTF-8 name"
    ;;
  yreceive_same_name_twice)
    # Two files of one name in a batch (folder parts stripped, case aside): the second is refused
    # even with -overwrite, and the first, stored and reported, stays.
    start_strict -batch 3000 3 a/x.bin b/X.BIN
    uartlink -p COM7 -yreceive "$work/dst" -overwrite
    wait_peer
    expect 4 "received $work/dst/x.bin" "refused to write $work/dst/X.BIN again: a file of that name came before in this batch"
    [ "$(ls -A "$work/dst")" = "x.bin" ] || fail "not x.bin alone: $(ls -A "$work/dst")"
    [ "$(stat -c %s "$work/dst/x.bin")" -eq 3000 ] || fail "x.bin is not 3000 bytes"
    ;;
  yreceive_long_name)
    # Names of 251 to 255 bytes are legal: the part file's name must fit too.
    for length in 251 255; do
      name=$(head -c $((length - 4)) /dev/zero | tr '\000' n).bin
      start_scripted "$name" 1500 2
      uartlink -p COM7 -yreceive "$work/dst"
      wait_peer
      expect 0 "received $work/dst/$name"
      [ "$(stat -c %s "$work/dst/$name")" -eq 1500 ] || fail "the $length-byte name did not arrive"
      rm "$work/dst/$name"
      [ -z "$(ls -A "$work/dst")" ] || fail "files were left: $(ls -A "$work/dst")"
    done
    ;;
  yreceive_verdict_per_file)
    # The batch fails at its second file: the first is stored and said so.
    start_strict -batch 100 1 first.bin ../second.bin
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 4 "received $work/dst/first.bin" "refused the file name \"../second.bin\""
    expect_absent "batch done"
    [ "$(ls -A "$work/dst")" = "first.bin" ] || fail "not first.bin alone: $(ls -A "$work/dst")"
    ;;
  give_up_bound)
    # The far end falls silent: uartlink gives up after -answer-wait seconds of silence, sending
    # and receiving, and says so.
    make_files "$work/src" 65536
    uartlink_background -p COM7 -ysend "$work/src/f65536.bin" -answer-wait 3
    start_strict -receive "$work/copy.bin" vanish
    start=$(date +%s)
    uartlink_wait
    expect 1 "the receiver did not accept the block of bytes 0 to 1023 of f65536.bin: no answer for 3 s"
    [ $(($(date +%s) - start)) -lt 15 ] || fail "sending, it took longer than 15 s"
    stop_peer
    start_strict slow.bin 1048576 3 vanish
    start=$(date +%s)
    uartlink -p COM7 -yreceive "$work/dst" -answer-wait 4
    expect 1 "gave up on block 4 of slow.bin: the sender was silent for 4 s"
    [ $(($(date +%s) - start)) -lt 20 ] || fail "receiving, it took longer than 20 s"
    [ -z "$(ls -A "$work/dst")" ] || fail "a half file was left: $(ls -A "$work/dst")"
    ;;
  ysend_comma_name)
    # ",," is a comma in a name; a single comma separates files.
    make_image "$work/src/a,b.bin" 700
    make_files "$work/src" 1
    uartlink_background -p COM7 -ysend "$work/src/a,,b.bin,$work/src/f1.bin"
    start_peer "$work/dst" rb -b
    uartlink_wait
    wait_peer
    expect 0 "sent a,b.bin: 700 bytes" "sent f1.bin: 1 bytes"
    cmp "$work/src/a,b.bin" "$work/dst/a,b.bin" || fail "a,b.bin did not arrive"
    expect_same_sizes "$work/dst" 1
    ;;
  usage_combinations)
    # Modifiers the transfer asked for would not use are refused before the port opens (COM11
    # is no serial line: reaching it would fail with 3).
    while IFS='|' read -r arguments message; do
      # shellcheck disable=SC2086
      uartlink -p COM11 $arguments
      expect 2 "$message"
    done <<'COMBINATIONS'
-ysend a.bin -1k|-1k goes with -xsend
-yreceive . -1k|-1k goes with -xsend
-xreceive x.bin -1k|-1k goes with -xsend
-ysend a.bin -overwrite|-overwrite goes with -yreceive, -xreceive, -kreceive, -zreceive or -console
-xsend a.bin -1k -overwrite|-overwrite goes with -yreceive, -xreceive, -kreceive, -zreceive or -console
-yreceive . -answer-wait 0|-answer-wait 0: give whole seconds from 1 to 3600
-ping -answer-wait 5|-answer-wait goes with -ysend, -xsend, -yreceive, -xreceive, -zsend or -zreceive
COMBINATIONS
    ;;
  ysend_falls_back)
    # Refused blocks, and the block sizes that follow (BLOCK:BYTES as the receiver kept them):
    # - a receiver that NAKs each 1K block twice, as a noisy line would: after block 1, 128-byte
    #   blocks, 1K blocks again once 32 of those passed at their first sending (block 34);
    # - one that NAKs block 10 (128 bytes) once too: the count of clean ones starts again there,
    #   so 1K blocks come back only at block 43;
    # - a 'C' after a block, as U-Boot's loady refuses one, is a NAK: the block goes again at
    #   once (with -answer-wait 2, waiting for the answer time-out instead would give up).
    # The data arrives whole each time.
    make_files "$work/src" 10000
    while IFS='|' read -r mode options blocks; do
      # shellcheck disable=SC2086
      uartlink_background -p COM7 -ysend "$work/src/f10000.bin" $options
      start_strict -receive "$work/copy.bin" "$mode"
      uartlink_wait
      wait_peer
      expect 0 "sent f10000.bin: 10000 bytes"
      [ "$peer_status" -eq 0 ] || fail "$mode: the scripted receiver ended with $peer_status"
      cmp "$work/src/f10000.bin" "$work/copy.bin" || fail "$mode: the copy differs"
      for block in $blocks; do
        grep -qx "block ${block/:/ }" "$work/peer.log" || fail "$mode: no block ${block/:/ } bytes long"
      done
    done <<'REFUSALS'
refuse-long-twice||1:1024 2:128 33:128 34:1024 35:128
refuse-short-once||1:1024 2:128 10:128 42:128 43:1024 44:128
c-refuses|-answer-wait 2|1:1024 2:1024 3:1024 10:1024
REFUSALS
    ;;
  console_progress)
    # On a console a received file's progress is one line rewritten in place, as a load's.
    make_files "$work/src" 65536
    LINE_RATE=921600 start_peer "$work/src" sb -k f65536.bin
    uartlink_on_console -p COM7,1M -yreceive "$work/dst"
    wait_peer
    expect 0 "batchdonebyYMODEM"
    expect_console_line receivingf65536.bin 65536
    expect_same_sizes "$work/dst" 65536
    ;;
  yreceive_ack_lost)
    # The sender missed uartlink's ACK of the header, or of block 2, and sends it again: the
    # repeat is ACKed and kept once.
    peer_data 3000 "$work/sent.bin"
    for mode in header-again block-again; do
      start_scripted again.bin 3000 3 "$mode"
      uartlink -p COM7 -yreceive "$work/dst"
      wait_peer
      expect 0 "received $work/dst/again.bin" "1 blocks refused and received again (0 NAKs, 0 silences)"
      [ "$peer_status" -eq 0 ] || fail "$mode: the scripted sender ended with $peer_status"
      cmp "$work/sent.bin" "$work/dst/again.bin" || fail "$mode: again.bin is not what was sent"
      rm "$work/dst/again.bin"
    done
    ;;
  yreceive_short_sender)
    # The sender announces 5000 bytes and ends after 3 blocks (3072): no file is kept.
    start_scripted short.bin 5000 3
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 1 "uartlink: short.bin was announced with 5000 bytes, but only 3072 came"
    expect_absent "received " "batch done"
    expect_peer_said "cancelled while waiting for the second EOT's ACK"
    [ -z "$(ls -A "$work/dst")" ] || fail "a file was left: $(ls -A "$work/dst")"
    ;;
  xreceive_checksum_sender)
    # A sender that knows only checksums passes over uartlink's 'C's: uartlink asks by NAK then.
    start_scripted -xmodem-checksum 20
    uartlink -p COM7 -xreceive "$work/dst/copy.bin" -wait 15
    wait_peer
    expect 0 "received $work/dst/copy.bin" "done by XMODEM"
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    expect_peer_said "'C' passed over"
    peer_data 2560 "$work/sent.bin"
    cmp "$work/sent.bin" "$work/dst/copy.bin" || fail "copy.bin is not the 20 blocks sent"
    ;;
  receiver_gives_up)
    # Block 1 comes spoiled every time: uartlink NAKs it 10 times, its bound, then cancels.
    start_scripted broken.bin 3000 3 spoil-always
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 1 "uartlink: gave up on block 1 of broken.bin after 10 attempts: 10 broken (NAK)"
    expect_absent "received " "batch done"
    expect_peer_said "10 NAKs" "cancelled while waiting for the answer"
    [ -z "$(ls -A "$work/dst")" ] || fail "a file was left: $(ls -A "$work/dst")"
    ;;
  xsend_block_sizes)
    # The blocks as a receiver counts them on the line, for 4200 bytes (4 KiB and 104 bytes):
    # 128-byte blocks without -1k or for a receiver that asks for checksums, else 1K blocks and a
    # short last one.
    make_files "$work/src" 4200
    while read -r flag request soh stx; do
      [ "$flag" = plain ] && flag=""
      uartlink_background -p COM7 -xsend "$work/src/f4200.bin" $flag
      start_scripted -receive xmodem "$request" "$work/copy.bin"
      uartlink_wait
      wait_peer
      expect 0 "sent f4200.bin: 4200 bytes"
      [ "$peer_status" -eq 0 ] || fail "-xsend $flag to $request: the receiver ended with $peer_status"
      [ "$(grep -c '^peer: SOH' "$work/peer.log")" -eq "$soh" ] &&
        [ "$(grep -c '^peer: STX' "$work/peer.log")" -eq "$stx" ] ||
        fail "-xsend $flag to $request: not $soh SOH and $stx STX blocks"
      expect_padded "$work/src/f4200.bin" "$work/copy.bin"
    done <<'SIZES'
plain C   33 0
plain NAK 33 0
-1k   NAK 33 0
-1k   C   1  4
SIZES
    ;;
  ysend_header_layout)
    # The header as the receiver reads it: the name, NUL, the length and the time in octal, NUL
    # up to 128 bytes, as block 0; the batch ends with block 0 all NUL. Data in 1K blocks, for a
    # receiver of either check.
    make_files "$work/src" 4200
    touch -d @1700000000 "$work/src/f4200.bin"
    header='f4200.bin\x004200 14524770400'
    for request in C NAK; do
      uartlink_background -p COM7 -ysend "$work/src/f4200.bin"
      start_scripted -receive ymodem "$request" "$work/copy.bin"
      uartlink_wait
      wait_peer
      expect 0 "sent f4200.bin: 4200 bytes"
      [ "$peer_status" -eq 0 ] || fail "$request: the receiver ended with $peer_status"
      grep '^peer: S' "$work/peer.log" >"$work/blocks"
      printf 'peer: SOH 0 %s + 102 NUL\n' "$header" >"$work/expected"
      printf 'peer: STX %s\n' 1 2 3 4 >>"$work/expected"
      printf 'peer: SOH 5\npeer: SOH 0  + 128 NUL\n' >>"$work/expected"
      diff "$work/expected" "$work/blocks" >&2 || fail "$request: the blocks differ"
      head -c 4200 "$work/copy.bin" | cmp - "$work/src/f4200.bin" || fail "$request: the data differ"
    done
    ;;
  existing_refused_first)
    # An existing file is refused at the header, before any data: the sender is cancelled
    # waiting for the header's ACK. XMODEM's target is refused before a request goes out: the
    # line carries only the cancel.
    echo "keep me" >"$work/dst/exists.bin"
    start_scripted exists.bin 3000 3
    uartlink -p COM7 -yreceive "$work/dst"
    wait_peer
    expect 4 "uartlink: refused to overwrite the existing file $work/dst/exists.bin"
    expect_peer_said "cancelled while waiting for the header's ACK"
    timeout 4 cat "$LINE" >"$work/line.bin" &
    reader=$!
    uartlink -p COM7 -xreceive "$work/dst/exists.bin" -wait 2
    wait "$reader"
    expect 4 "uartlink: refused to overwrite the existing file $work/dst/exists.bin"
    [ -z "$(tr -d '\030' <"$work/line.bin")" ] ||
      fail "uartlink asked for the file: $(od -An -tx1 "$work/line.bin" | head -n 2)"
    [ "$(cat "$work/dst/exists.bin")" = "keep me" ] || fail "the existing file was changed"
    [ "$(ls -A "$work/dst")" = exists.bin ] || fail "a part file was left: $(ls -A "$work/dst")"
    # A folder where the file would go is named as a folder, -overwrite or not.
    mkdir "$work/dst/folder.bin"
    start_scripted folder.bin 3000 3
    uartlink -p COM7 -yreceive "$work/dst" -overwrite
    wait_peer
    expect 4 "uartlink: refused to write $work/dst/folder.bin: it is a folder"
    uartlink -p COM7 -xreceive "$work/dst/folder.bin" -wait 2 -overwrite
    expect 4 "uartlink: refused to write $work/dst/folder.bin: it is a folder"
    [ -d "$work/dst/folder.bin" ] && [ -z "$(ls -A "$work/dst/folder.bin")" ] ||
      fail "the folder was changed"
    ;;
  wait_bounds)
    # -wait takes 1 to 3600 seconds: 3600 is waited for (the transfer starts and a cancel ends
    # it), 3601 is refused.
    timeout 20 "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" \
      -p COM7 -yreceive "$work/dst" -wait 3601 >"$work/out" 2>"$work/err"
    status=$?  # 124 when it waits instead
    expect 2 "-wait 3601: give whole seconds from 1 to 3600"
    resume_output
    uartlink_background -p COM7 -yreceive "$work/dst" -wait 3600
    timeout 10 head -c 1 "$LINE" >"$work/line.bin"
    [ "$(cat "$work/line.bin")" = C ] || fail "-wait 3600: no request for the transfer"
    printf '\030\030' >"$LINE"
    uartlink_wait
    expect 6 "uartlink: the sender cancelled the transfer (CAN CAN)"
    ;;
  talking_far_end)
    # A far end that never stops talking ('A's): -wait holds whatever comes, for the sender's
    # wait for a request and for the receiver's wait for a first block; one line each.
    make_files "$work/src" 1000
    need_cable_control
    start_talker
    uartlink_within 5 -p COM7 -ysend "$work/src/f1000.bin" -wait 5
    expect 1 "uartlink: no receiver asked for the header of f1000.bin within 5 s"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one line on standard error"
    uartlink_within 5 -p COM7 -yreceive "$work/dst" -wait 5
    expect 1 "uartlink: no sender started the transfer within 5 s (only noise or broken blocks came,"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one line on standard error"
    [ -z "$(ls -A "$work/dst")" ] || fail "the receiver left a file"
    stop_peer
    "${CABLE[@]}" reset >/dev/null  # no 'A' left on the line for the next test
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
