#!/usr/bin/env bash
# uartlink.exe's Kermit transfers under Wine on COM7, against C-Kermit (kermit, run from a take
# file) and a scripted sender (kermit_peer.py) on the Linux end of the rig's first cable
# (BUILD_DIR/rig/com8). One case per run:
#   kermit_cases.sh CASE BUILD_DIR
set -uo pipefail
case_name=$1
BUILD_DIR=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
PEER_WAIT_SECONDS=60  # C-Kermit and the scripted sender take their time to give up
LINE=$BUILD_DIR/rig/com8
CABLE=(bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7)
mkdir -p "$work/src" "$work/dst"

# start_kermit DIR RATE COMMAND...: C-Kermit in the background as the peer, in DIR, on the Linux
# end at RATE, running the commands (one a word), then leaving with its status.
start_kermit() {
  local dir=$1 rate=$2
  shift 2
  {
    echo "set line $LINE"
    echo "set speed $rate"
    echo "set carrier-watch off"
    echo "set flow-control none"
    echo "set file type binary"
    echo "set file names literal"
    echo "set file collision overwrite"
    echo "cd $dir"
    printf '%s\n' "$@"
    echo 'exit \v(status)'
  } >"$work/take.ksc"
  flush_line
  kermit -Y -C "take $work/take.ksc" </dev/null >"$work/peer.log" 2>&1 &
  peer_pid=$!
}

# The Linux end as a fresh peer needs it: nothing queued that a killed peer left unread.
flush_line() {
  python3 -c "import sys, termios; f = open(sys.argv[1], 'rb+', 0); termios.tcflush(f, termios.TCIOFLUSH)" "$LINE"
}

# start_scripted send|receive ARGS...: the scripted peer on the line (see kermit_peer.py).
start_scripted() {
  flush_line
  python3 "$SOURCE_DIR/tests/host/kermit_peer.py" "$LINE" "$@" 2>"$work/peer.log" &
  peer_pid=$!
}

# make_plain DIR SIZE...: p<SIZE>.txt of each size, printable bytes that need no prefix and make
# no runs, so that each packet carries exactly as many bytes as its data field has room for.
make_plain() {
  local dir=$1 size
  shift
  for size in "$@"; do
    python3 -c "import sys; sys.stdout.buffer.write(bytes(0x30 + i % 78 for i in range($size)))" \
      >"$dir/p$size.txt"
  done
}

# start_big_ksend: 2 MiB by -ksend into C-Kermit's receive on the paced cable, under way.
start_big_ksend() {
  need_paced_cable
  make_files "$work/src" 2097152
  start_kermit "$work/dst" 115200 receive
  sleep 0.5
  uartlink_background -p COM7 -ksend "$work/src/f2097152.bin"
  wait_carried 7 30000 a2b
}

# expect_noisy_outcome TEXT...: with bits flipped and noise, the transfer either completed intact
# (checked by the caller) or failed with a line of its own and no verdict of success.
expect_noisy_outcome() {
  if [ "$status" -ne 0 ]; then
    grep -q "^uartlink: " "$work/err" || fail "exit $status without a message"
    expect_absent "$@"
    return 1
  fi
  return 0
}

case "$case_name" in
  usage)
    uartlink -p COM7 -ksend a.bin -kreceive "$work/dst"
    expect 2 "-ksend and -kreceive exclude each other: give one"
    uartlink -p COM7 -ksend a.bin -overwrite
    expect 2 "-overwrite goes with -yreceive, -xreceive, -kreceive, -zreceive or -console"
    uartlink -p COM7 -kreceive "$work/dst" -kprefix all
    expect 2 "-kprefix goes with -ksend"
    uartlink -p COM7 -ksend a.bin -kprefix none
    expect 2 "-kprefix none: give all or minimal"
    uartlink -p COM7 -kreceive "$work/dst" -wait 0
    expect 2 "-wait 0: give whole seconds from 1 to 3600"
    uartlink -ksend a.bin
    expect 2 "-ksend needs the port: -p PORT"
    uartlink -p COM7 -ksend "$work/absent.bin"
    expect 4 "cannot read"
    uartlink -p COM7 -kreceive "$work/absent"
    expect 4 "the folder $work/absent for received files does not exist"
    uartlink -h
    expect 0 "-ksend FILE[,FILE...]" "-kreceive FOLDER"
    ;;
  ksend_names)
    # Names outside ASCII and the ANSI code page go on the wire in UTF-8, as -ysend sends them
    # and -kreceive reads them: C-Kermit (names taken literally) stores them so. ",," in the list
    # is a comma in a name, as for -ysend.
    mkdir -p "$work/src/тест"
    make_image "$work/src/тест/café.bin" 700
    make_image "$work/src/тест/ж,ук.bin" 300
    start_kermit "$work/dst" 115200 receive
    sleep 0.5
    uartlink -p COM7 -ksend "$work/src/тест/café.bin,$work/src/тест/ж,,ук.bin"
    wait_peer
    expect 0 "sent café.bin: 700 bytes" "sent ж,ук.bin: 300 bytes"
    [ "$peer_status" -eq 0 ] || fail "C-Kermit ended with $peer_status"
    cmp "$work/src/тест/café.bin" "$work/dst/café.bin" || fail "café.bin is not under its UTF-8 name"
    cmp "$work/src/тест/ж,ук.bin" "$work/dst/ж,ук.bin" || fail "ж,ук.bin is not under its UTF-8 name"
    ;;
  ksend_batch)
    # Into C-Kermit's receive with its longest packets and windows: empty, one byte, 300 KiB.
    make_files "$work/src" 0 1 307200
    start_kermit "$work/dst" 921600 "set receive packet-length 9024" "set window 30" receive
    sleep 0.5
    uartlink -p COM7,921600 -ksend "$work/src/f0.bin,$work/src/f1.bin,$work/src/f307200.bin"
    wait_peer
    expect 0 "sent f0.bin: 0 bytes" "sent f1.bin: 1 bytes" "sent f307200.bin: 307200 bytes" \
      "done by Kermit (block check 3, window 8, repeat counts ~"
    [ "$peer_status" -eq 0 ] || fail "C-Kermit ended with $peer_status"
    expect_same "$work/dst" f0.bin f1.bin f307200.bin
    [ "$(ls "$work/dst" | wc -l)" -eq 3 ] || fail "other files: $(ls "$work/dst")"
    ;;
  ksend_packet_edges)
    # Packets of 94 (LEN) carry 89 bytes with block check 3: a file of one packet less a byte,
    # exactly one, one and a byte, two. Every control character prefixed (all) or only the mark
    # and the end of line (minimal), which is what C-Kermit needs of random bytes.
    make_plain "$work/src" 88 89 90 178
    for prefixing in all minimal; do
      rm -f "$work/dst"/*
      start_kermit "$work/dst" 115200 "set receive packet-length 94" receive
      sleep 0.5
      uartlink -p COM7 -kprefix "$prefixing" \
        -ksend "$work/src/p88.txt,$work/src/p89.txt,$work/src/p90.txt,$work/src/p178.txt"
      wait_peer
      expect 0 "sent p178.txt: 178 bytes" "packets of up to 94 bytes"
      [ "$peer_status" -eq 0 ] || fail "C-Kermit ended with $peer_status"
      expect_same "$work/dst" p88.txt p89.txt p90.txt p178.txt
    done
    make_files "$work/src" 65536
    rm -f "$work/dst"/*
    start_kermit "$work/dst" 115200 "set receive packet-length 94" receive
    sleep 0.5
    uartlink -p COM7 -kprefix minimal -ksend "$work/src/f65536.bin"
    wait_peer
    expect 0 "sent f65536.bin: 65536 bytes"
    expect_same "$work/dst" f65536.bin
    ;;
  kreceive_batch)
    # From C-Kermit's send: empty, one byte, one long packet's worth, 300 KiB, in one batch.
    make_files "$work/src" 0 1 307200
    make_plain "$work/src" 8990
    uartlink_background -p COM7,921600 -kreceive "$work/dst"
    start_kermit "$work/src" 921600 "set window 30" "msend f0.bin f1.bin p8990.txt f307200.bin"
    uartlink_wait
    wait_peer
    expect 0 "received $work/dst/f0.bin" "received $work/dst/f307200.bin" "done by Kermit (block check 3"
    [ "$(grep -c "^received " "$work/out")" -eq 4 ] || fail "not 4 files received"
    [ "$peer_status" -eq 0 ] || fail "C-Kermit ended with $peer_status"
    expect_same "$work/dst" f0.bin f1.bin p8990.txt f307200.bin
    [ "$(ls -A "$work/dst" | wc -l)" -eq 4 ] || fail "other files in the folder: $(ls -A "$work/dst")"
    ;;
  kreceive_names)
    # Hostile names as the scripted sender announces them, byte for byte: refused with an Error
    # packet, nothing written.
    while IFS='|' read -r name reason; do
      start_scripted send "$name" 100
      uartlink -p COM7 -kreceive "$work/dst"
      wait_peer
      expect 4 "\": it has $reason"
      expect_absent "received" "done by Kermit"
      [ "$peer_status" -eq 3 ] || fail "the sender got no Error packet for $name ($peer_status)"
      [ -z "$(ls -A "$work/dst")" ] || fail "$name left $(ls -A "$work/dst")"
    done <<'NAMES'
../up.txt|a ".." part
/etc/passwd|an absolute path
\\server\share\x.txt|an absolute path
C:\Windows\x.dll|a drive letter
CON|a Windows device name
sub/nul.txt|a Windows device name
what?.txt|a character that file names cannot hold
NAMES
    # A folder part is dropped; the data needs 8th-bit prefixing, block check 2.
    start_scripted send 'sub\folder\kept.bin' 3000
    uartlink -p COM7 -kreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst/kept.bin" "block check 2, 8th-bit prefix &"
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 256 for i in range(3000)))" |
      cmp - "$work/dst/kept.bin" || fail "kept.bin differs"
    ;;
  kreceive_existing)
    make_files "$work/src" 1025
    echo "keep me" >"$work/dst/f1025.bin"
    uartlink_background -p COM7 -kreceive "$work/dst"
    start_kermit "$work/src" 115200 "send f1025.bin"
    uartlink_wait
    wait_peer
    expect 4 "uartlink: refused to overwrite the existing file" "(give -overwrite)"
    expect_absent "received"
    [ "$peer_status" -ne 0 ] || fail "C-Kermit saw success"
    [ "$(cat "$work/dst/f1025.bin")" = "keep me" ] || fail "the existing file was changed"
    [ "$(ls -A "$work/dst" | wc -l)" -eq 1 ] || fail "a part file was left: $(ls -A "$work/dst")"
    uartlink_background -p COM7 -kreceive "$work/dst" -overwrite
    start_kermit "$work/src" 115200 "send f1025.bin"
    uartlink_wait
    wait_peer
    expect 0 "received $work/dst/f1025.bin"
    expect_same "$work/dst" f1025.bin
    ;;
  noisy_ksend | noisy_kreceive)
    # Bits flipped both ways on the cable paced at 921600 baud, about one byte in 50000, and as
    # many random bytes put on the line: packets of a window spoiled here and there.
    need_paced_cable
    "${CABLE[@]}" flip both 0.00002 >/dev/null
    "${CABLE[@]}" noise both 0.00002 >/dev/null
    make_files "$work/src" 262144
    if [ "$case_name" = noisy_ksend ]; then
      start_kermit "$work/dst" 921600 "set receive packet-length 9024" "set window 30" receive
      sleep 0.5
      uartlink -p COM7,921600 -ksend "$work/src/f262144.bin"
      wait_peer
      expect_noisy_outcome "sent f262144.bin" "done by Kermit" && expect_same "$work/dst" f262144.bin
    else
      uartlink_background -p COM7,921600 -kreceive "$work/dst"
      start_kermit "$work/src" 921600 "set window 30" "send f262144.bin"
      uartlink_wait
      wait_peer
      expect_noisy_outcome "received" "done by Kermit" && expect_same "$work/dst" f262144.bin
      [ "$status" -eq 0 ] || [ -z "$(ls -A "$work/dst")" ] || fail "a half file was left"
    fi
    [ "$status" -eq 0 ] || tail -n 3 "$work/err"
    echo "$case_name: exit $status, $("${CABLE[@]}" status | grep -E 'flipped|noise=' | tr '\n' ' ')"
    ;;
  ksend_windows)
    # Into the scripted receiver with windows of 8: chosen Data packets of a window taken as
    # broken. The first Data packet is 3 (after the Send-Init, File-header and Attributes), so
    # the first window is 3 to 10. Each NAKed packet must come again at once, and a NAK of the
    # packet after the window must not pass for the ACK of packets still missing.
    make_files "$work/src" 6000
    while IFS='|' read -r damage what; do
      rm -f "$work/dst"/*
      start_scripted receive "$work/dst" --window 8 --damage "$damage"
      uartlink -p COM7 -ksend "$work/src/f6000.bin"
      wait_peer
      [ "$peer_status" -eq 0 ] || fail "$what: the scripted receiver ended with $peer_status"
      expect 0 "sent f6000.bin: 6000 bytes" "window 8"
      expect_same "$work/dst" f6000.bin
    done <<'DAMAGE'
3|the first of a window
10|the last of a window
5,6|two in a row
4x2|a packet and its resend
DAMAGE
    ;;
  ksend_naks)
    # Every packet outside the data NAKed once as it comes whole: each must come again at once,
    # not pass for ACKed (the Send-Init's second offer is not counted as sent again).
    make_files "$work/src" 3000
    start_scripted receive "$work/dst" --nak-once SFAZB
    uartlink -p COM7 -ksend "$work/src/f3000.bin"
    wait_peer
    [ "$peer_status" -eq 0 ] || fail "the scripted receiver ended with $peer_status"
    expect 0 "sent f3000.bin: 3000 bytes" "4 packets sent again (4 NAKs"
    expect_same "$work/dst" f3000.bin
    ;;
  ksend_receiver_limits)
    # What the receiver takes bounds every packet (SEQ to the check, as LEN counts; the
    # scripted receiver refuses one byte more), every Data packet carries data, and the verdict
    # says the length. MAXLX 1, 2 and 4 are floored as MAXL is.
    make_files "$work/src" 5000
    while IFS='|' read -r limits longest; do
      rm -f "$work/dst"/*
      # shellcheck disable=SC2086
      start_scripted receive "$work/dst" $limits
      uartlink -p COM7 -ksend "$work/src/f5000.bin"
      wait_peer
      [ "$peer_status" -eq 0 ] || fail "$limits: the scripted receiver ended with $peer_status"
      expect 0 "sent f5000.bin: 5000 bytes" "packets of up to $longest bytes"
      expect_same "$work/dst" f5000.bin
    done <<'LIMITS'
--maxl 60|60
--maxl 40 --maxlx 1|40
--maxlx 2|94
--maxlx 4|94
--maxlx 500|500
--maxlx 500 --window 4|500
LIMITS
    ;;
  ksend_skip)
    # The receiver asks to skip the first file (X) or the rest of the batch (Z) in the ACK of
    # its second Data packet (4): that file ends with an End-of-file marked D, the next one
    # goes (X) or the Break comes (Z), and the exit names what was not sent.
    make_files "$work/src" 3000 4000
    for window in 1 8; do
      rm -f "$work/dst"/*
      start_scripted receive "$work/dst" --window "$window" --skip X@4
      uartlink -p COM7 -ksend "$work/src/f3000.bin,$work/src/f4000.bin"
      wait_peer
      [ "$peer_status" -eq 0 ] || fail "X, window $window: the scripted receiver ended with $peer_status"
      expect 6 "uartlink: the receiver asked to skip f3000.bin: not sent" "sent f4000.bin: 4000 bytes"
      expect_absent "sent f3000.bin"
      expect_same "$work/dst" f4000.bin
      [ "$(ls -A "$work/dst")" = f4000.bin ] || fail "other files: $(ls -A "$work/dst")"
      rm -f "$work/dst"/*
      start_scripted receive "$work/dst" --window "$window" --skip Z@4
      uartlink -p COM7 -ksend "$work/src/f3000.bin,$work/src/f4000.bin"
      wait_peer
      [ "$peer_status" -eq 0 ] || fail "Z, window $window: the scripted receiver ended with $peer_status"
      expect 6 "uartlink: the receiver asked to skip f3000.bin, f4000.bin: not sent"
      expect_absent "sent f"
      [ -z "$(ls -A "$work/dst")" ] || fail "files kept: $(ls -A "$work/dst")"
    done
    ;;
  kreceive_discard)
    # The sender ends its first file with an End-of-file marked D after two Data packets, with
    # and without its length announced: nothing of it is kept, the second file arrives, and the
    # exit names the file abandoned.
    for attributes in --no-attributes ""; do
      rm -f "$work/dst"/*
      # shellcheck disable=SC2086
      start_scripted send first.bin 3000 second.bin 2000 --discard-after 2 $attributes
      uartlink -p COM7 -kreceive "$work/dst"
      wait_peer
      [ "$peer_status" -eq 0 ] || fail "${attributes:-attributes}: the scripted sender ended with $peer_status"
      expect 6 "uartlink: the sender abandoned first.bin: nothing kept of it" \
        "received $work/dst/second.bin"
      expect_absent "received $work/dst/first.bin"
      [ "$(ls -A "$work/dst")" = second.bin ] || fail "the folder holds: $(ls -A "$work/dst")"
    done
    ;;
  kreceive_announced)
    # A file that ends with fewer bytes than its Attributes announced is not kept; the length
    # of the first file of a batch is announced right and a repeated Send-Init (its answer
    # taken as lost) is answered again.
    start_scripted send short.bin 3000 --announce 3010
    uartlink -p COM7 -kreceive "$work/dst"
    wait_peer
    expect 1 "short.bin was announced with 3010 bytes, but 3000 came"
    [ "$peer_status" -eq 3 ] || fail "the sender got no Error packet ($peer_status)"
    [ -z "$(ls -A "$work/dst")" ] || fail "a file was left: $(ls -A "$work/dst")"
    start_scripted send whole.bin 3000 --lose-init-ack
    uartlink -p COM7 -kreceive "$work/dst"
    wait_peer
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    expect 0 "received $work/dst/whole.bin"
    ;;
  receiver_killed)
    # C-Kermit's receive killed mid-file: to uartlink the line falls silent; it gives up within
    # its 10 attempts of 5 s.
    start_big_ksend
    kill_peer
    uartlink_wait_within 90
    expect 1 "uartlink: the receiver did not accept a data packet of f2097152.bin in 10 attempts"
    expect_absent "sent f2097152.bin"
    ;;
  sender_killed)
    need_paced_cable
    make_files "$work/src" 2097152
    uartlink_background -p COM7 -kreceive "$work/dst"
    start_kermit "$work/src" 115200 "send f2097152.bin"
    wait_carried 7 30000 b2a
    kill_peer
    uartlink_wait_within 90
    expect 1 "uartlink: gave up waiting for packet" "of f2097152.bin: nothing new came for 50 s"
    expect_absent "received "
    [ -z "$(ls -A "$work/dst")" ] || fail "a half file was left: $(ls -A "$work/dst")"
    ;;
  ctrl_c)
    # Ctrl-C reaches a Windows console program under Wine as SIGINT; the far end must get an
    # Error packet. One reader holds the Linux end from before the start to after the end, set
    # to uartlink's 115200 8N1 first (a fresh pty is at 38400, and the cable garbles between
    # ends set differently: the case passed only after one that had left the end so).
    stty -F "$LINE" 115200 raw -echo -inpck || fail "cannot set the line's end"
    flush_line
    timeout 8 dd bs=1 count=300 status=none <"$LINE" >"$work/line.bin" &
    reader=$!
    uartlink_background -p COM7 -kreceive "$work/dst"
    for _ in $(seq 200); do
      [ -s "$work/line.bin" ] && break  # the first NAK: the receiver waits
      sleep 0.05
    done
    kill -INT "$tool_pid"
    uartlink_wait
    wait "$reader"
    expect 6 "uartlink: interrupted: the transfer is cancelled (Error packet sent)"
    grep -qa "E.*interrupted by the user" "$work/line.bin" || fail "no Error packet on the line"
    ;;
  unplug_ksend)
    # The Windows side's port goes away mid-transfer: "the line is gone", exit 7, in bounded time.
    start_big_ksend
    "${CABLE[@]}" unplug a >/dev/null
    uartlink_wait_within 30
    expect 7 "uartlink: the line is gone"
    expect_absent "sent f2097152.bin"
    ;;
  no_receiver)
    make_files "$work/src" 100
    uartlink -p COM7 -ksend "$work/src/f100.bin" -wait 2
    expect 1 "uartlink: no receiver answered the Send-Init within 2 s"
    expect_absent "sent f100.bin"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
