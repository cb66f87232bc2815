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

# start_scripted ARGUMENTS...: the scripted peer (zmodem_peer.py) on the line, its end at
# LINE_RATE (115200 unless set).
start_scripted() {
  stty -F "$LINE" "${LINE_RATE:-115200}" raw -echo -inpck
  python3 "$SOURCE_DIR/tests/host/zmodem_peer.py" "$LINE" "$@" 2>"$work/peer.log" &
  peer_pid=$!
  sleep 0.3
}

# carried DIR: the bytes the cable has carried one way (a2b: from uartlink, b2a: towards it).
carried() {
  sed -n "s/^$1.bytes=//p" "$STATUS"
}

# await_drained: the cable holds nothing more towards the Linux end (the abort sequence a
# failed uartlink sent to a killed peer would reach the next one). A reader holds the end open
# meanwhile: with no program on it, the pty takes nothing and the cable keeps what it queued.
await_drained() {
  cat "$LINE" >/dev/null 2>&1 &
  local reader=$!
  for _ in $(seq 200); do
    if [ "$(sed -n 's/^a2b.queued=//p' "$STATUS")" = 0 ]; then
      kill "$reader" 2>/dev/null
      wait "$reader" 2>/dev/null
      return 0
    fi
    sleep 0.05
  done
  kill "$reader" 2>/dev/null
  fail "the cable did not drain"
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
    expect 2 "-overwrite goes with -yreceive, -xreceive, -kreceive, -zreceive or -console"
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
    expect 2 "-zresume goes with -zsend"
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
    expect_same_sizes "$work/dst" $BATCH
    [ "$(ls -A "$work/dst" | wc -l)" -eq 8 ] || fail "other files: $(ls -A "$work/dst")"
    ;;
  zreceive_batch)
    make_files "$work/src" $BATCH
    LINE_RATE=921600 zreceive_from_sz "-b"
    expect 0 "received $work/dst/f0.bin" "received $work/dst/f1048576.bin" "done by ZMODEM (CRC-32"
    [ "$(grep -c "^received " "$work/out")" -eq 8 ] || fail "not 8 files received"
    expect_peer_ok sz
    expect_same_sizes "$work/dst" $BATCH
    [ "$(ls -A "$work/dst" | wc -l)" -eq 8 ] || fail "other files: $(ls -A "$work/dst")"
    ;;
  zsend_options)
    # rz asking for every control character escaped (ESCCTL), and uartlink's own -zescape all
    # (with ZSINIT asking the same of rz); rz with a window (-w), on the paced cable.
    need_paced_cable
    BATCH="1 1024 65536"
    make_files "$work/src" $BATCH
    LINE_RATE=921600 zsend_into_rz "-e"
    expect 0 "sent f65536.bin: 65536 bytes" "every control character escaped"
    expect_peer_ok "rz -e"
    expect_same_sizes "$work/dst" $BATCH
    rm -f "$work/dst"/*
    LINE_RATE=921600 zsend_into_rz "" -zescape all
    expect 0 "sent f65536.bin: 65536 bytes" "every control character escaped"
    expect_peer_ok rz
    expect_same_sizes "$work/dst" $BATCH
    rm -f "$work/dst"/*
    LINE_RATE=921600 zsend_into_rz "-w 4096"
    expect 0 "sent f65536.bin: 65536 bytes"
    expect_peer_ok "rz -w 4096"
    expect_same_sizes "$work/dst" $BATCH
    ;;
  zreceive_options)
    # sz escaping every control character (-e), with 8 KiB subpackets (-8), windowed (-w), and
    # uartlink's -zescape all, on the paced cable.
    need_paced_cable
    BATCH="1 8192 8193 65536"
    make_files "$work/src" $BATCH
    for options in "-e" "-8" "-w 4096" "-b -- -zescape all"; do
      rm -f "$work/dst"/*
      sz_options=${options%% -- *}
      extra=""
      [ "$sz_options" = "$options" ] || extra=${options#* -- }
      # shellcheck disable=SC2086 # the options are words on purpose
      LINE_RATE=921600 zreceive_from_sz "$sz_options" $extra
      expect 0 "received $work/dst/f65536.bin"
      expect_peer_ok "sz $sz_options"
      expect_same_sizes "$work/dst" $BATCH
    done
    ;;
  zreceive_existing)
    # A file that stands in the folder is skipped (ZSKIP), the others come; the job fails once
    # the batch is through. With -overwrite it is replaced.
    BATCH="1024 1025"
    make_files "$work/src" $BATCH
    echo "keep me" >"$work/dst/f1024.bin"
    zreceive_from_sz ""
    expect 4 "skipped $work/dst/f1024.bin: the file exists (give -overwrite)" \
      "received $work/dst/f1025.bin" "uartlink: 1 file(s) skipped"
    [ "$(cat "$work/dst/f1024.bin")" = "keep me" ] || fail "the existing file was changed"
    expect_same_sizes "$work/dst" 1025
    [ "$(ls -A "$work/dst" | wc -l)" -eq 2 ] || fail "other files: $(ls -A "$work/dst")"
    zreceive_from_sz "" -overwrite
    expect 0 "received $work/dst/f1024.bin"
    expect_same_sizes "$work/dst" $BATCH
    ;;
  zsend_existing)
    # rz skips a file it has (ZSKIP): uartlink says so and sends the next.
    BATCH="1024 1025"
    make_files "$work/src" $BATCH
    echo "keep me" >"$work/dst/f1024.bin"
    zsend_into_rz ""
    expect 0 "skipped f1024.bin: the receiver did not take it (ZSKIP)" "sent f1025.bin: 1025 bytes"
    [ "$(cat "$work/dst/f1024.bin")" = "keep me" ] || fail "rz changed its file"
    expect_same_sizes "$work/dst" 1025
    ;;
  resume_into_uartlink)
    # sz killed half way: uartlink gives up and keeps the part file under NAME.part, never
    # under the name; sz -r then resumes, and only the rest crosses the cable.
    need_paced_cable
    BATCH=262144
    make_files "$work/src" 262144
    uartlink_background -p COM7 -zreceive "$work/dst" -answer-wait 3
    start_peer "$work/src" sz f262144.bin
    wait_carried 7 100000 b2a
    kill_peer
    uartlink_wait
    expect 1 "uartlink: no data of f262144.bin came within 3 s"
    [ ! -e "$work/dst/f262144.bin" ] || fail "the cut file stands under its name"
    kept=$(stat -c %s "$work/dst/f262144.bin.part") || fail "no part file kept"
    [ "$kept" -gt 0 ] || fail "an empty part file"
    cmp -n "$kept" "$work/src/f262144.bin" "$work/dst/f262144.bin.part" || fail "the part differs"
    await_drained
    before=$(carried b2a)
    zreceive_from_sz "-r"
    expect 0 "received $work/dst/f262144.bin (resumed after its first $kept bytes, checked by CRC-32)"
    expect_peer_ok "sz -r"
    expect_same_sizes "$work/dst" 262144
    crossed=$(($(carried b2a) - before))
    rest=$((262144 - kept))
    echo "kept $kept bytes; $crossed crossed the cable for the $rest left"
    [ "$crossed" -lt $((rest + rest / 10 + 4096)) ] || fail "$crossed bytes crossed for $rest"
    [ ! -e "$work/dst/f262144.bin.part" ] || fail "the part file stayed"
    ;;
  resume_into_rz)
    # rz killed half way keeps what it has; uartlink -zresume then sends only the rest.
    need_paced_cable
    BATCH=262144
    make_files "$work/src" 262144
    start_peer "$work/dst" rz
    sleep 0.3
    uartlink_background -p COM7 -zsend "$work/src/f262144.bin" -answer-wait 3
    wait_carried 7 100000 a2b
    kill_peer
    uartlink_wait
    expect 1 "uartlink: the receiver did not answer the data of f262144.bin within 3 s"
    expect_absent "sent f262144.bin"
    kept=$(stat -c %s "$work/dst/f262144.bin") || fail "rz kept nothing"
    await_drained
    before=$(carried a2b)
    zsend_into_rz "" -zresume
    expect 0 "sent f262144.bin: 262144 bytes (the receiver held the first $kept)"
    expect_peer_ok rz
    expect_same_sizes "$work/dst" 262144
    crossed=$(($(carried a2b) - before))
    rest=$((262144 - kept))
    echo "rz kept $kept bytes; $crossed crossed the cable for the $rest left"
    [ "$crossed" -lt $((rest + rest / 10 + 4096)) ] || fail "$crossed bytes crossed for $rest"
    ;;
  resume_part_differs)
    # A part file whose bytes are not the sender's (its CRC-32 differs) is not gone on from:
    # the file comes whole from its start. Without recovery asked, a part file is replaced.
    BATCH=65536
    make_files "$work/src" 65536
    head -c 30000 /dev/zero >"$work/dst/f65536.bin.part"
    zreceive_from_sz "-r"
    expect 0 "received $work/dst/f65536.bin"
    expect_absent "resumed"
    expect_peer_ok "sz -r"
    expect_same_sizes "$work/dst" 65536
    rm "$work/dst/f65536.bin"
    head -c 30000 "$work/src/f65536.bin" >"$work/dst/f65536.bin.part"
    zreceive_from_sz ""
    expect 0 "received $work/dst/f65536.bin"
    expect_absent "resumed"
    expect_same_sizes "$work/dst" 65536
    [ "$(ls -A "$work/dst")" = f65536.bin ] || fail "other files: $(ls -A "$work/dst")"
    ;;
  zsend_receiver_terms)
    # What the receiver offers decides the subpacket ends (the scripted receiver checks them):
    # neither full duplex with overlapped I/O nor a buffer, each subpacket waits for its ZACK
    # (ZCRCW); a buffer of 2048 bytes, ZCRCQ windows never holding more.
    make_files "$work/src" 20000
    while IFS='|' read -r flags buffer verdict; do
      rm -f "$work/dst/copy.bin"
      uartlink_background -p COM7 -zsend "$work/src/f20000.bin"
      start_scripted receive "$flags" "$buffer" "$work/dst/copy.bin"
      uartlink_wait
      wait_peer
      expect 0 "sent f20000.bin: 20000 bytes" "$verdict"
      [ "$peer_status" -eq 0 ] || fail "the receiver's terms were broken: $(cat "$work/peer.log")"
      cmp "$work/src/f20000.bin" "$work/dst/copy.bin" || fail "the copy differs ($flags)"
      grep "ends" "$work/peer.log"
    done <<'TERMS'
0x20|0|each subpacket acknowledged (ZCRCW)
0x21|0|each subpacket acknowledged (ZCRCW)
0x23|2048|windows of up to 2048 bytes (ZCRCQ)
TERMS
    ;;
  zreceive_names)
    # Hostile names as the scripted sender announces them, byte for byte: refused, the abort
    # sequence on the line, nothing written.
    while IFS='|' read -r name reason; do
      start_scripted name "$name" 100
      uartlink -p COM7 -zreceive "$work/dst"
      wait_peer
      expect 4 "\": it has $reason"
      expect_absent "received"
      [ "$peer_status" -eq 3 ] || fail "the sender was not aborted for $name ($peer_status)"
      [ -z "$(ls -A "$work/dst")" ] || fail "$name left $(ls -A "$work/dst")"
    done <<'NAMES'
../up.txt|a ".." part
/etc/passwd|an absolute path
C:\Windows\x.dll|a drive letter
CON|a Windows device name
what?.txt|a character that file names cannot hold
NAMES
    start_scripted name 'sub\folder\kept.bin' 3000
    uartlink -p COM7 -zreceive "$work/dst"
    wait_peer
    expect 0 "received $work/dst/kept.bin"
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(3000)))" |
      cmp - "$work/dst/kept.bin" || fail "kept.bin differs"
    ;;
  zreceive_lies)
    # A length beyond what a folder holds is refused before anything is written; more data
    # than announced fails the file; a sender that streams garbage where its data should be
    # ends the job within the give-up bound. Nothing stands under the file's name.
    start_scripted name big.bin 5000000000
    uartlink -p COM7 -zreceive "$work/dst"
    wait_peer
    expect 4 "uartlink: refused $work/dst/big.bin: 5000000000 bytes is too large"
    [ -z "$(ls -A "$work/dst")" ] || fail "a file was left: $(ls -A "$work/dst")"
    start_scripted overlong 1000
    uartlink -p COM7 -zreceive "$work/dst"
    wait_peer
    expect 1 "uartlink: more data came for x.bin than the 1000 bytes announced"
    [ ! -e "$work/dst/x.bin" ] || fail "x.bin stands under its name"
    start_scripted garbage
    start=$(date +%s)
    uartlink -p COM7 -zreceive "$work/dst" -answer-wait 3
    expect 1 "uartlink: no data of x.bin came within 3 s"
    [ $(($(date +%s) - start)) -lt 20 ] || fail "it took longer than 20 s"
    [ ! -e "$work/dst/x.bin" ] || fail "x.bin stands under its name"
    ;;
  noisy_zsend_1e-4 | noisy_zsend_1e-3 | noisy_zreceive_1e-4 | noisy_zreceive_1e-3)
    # Noise bytes on the paced cable both ways: the file arrives whole, or the job fails with
    # one line and nothing stands under the file's name.
    need_paced_cable
    rate=${case_name##*_}
    "${CABLE[@]}" noise both "$rate" >/dev/null
    BATCH=262144
    [ "$rate" = 1e-3 ] && BATCH=65536
    make_files "$work/src" $BATCH
    if [ "${case_name#noisy_zsend}" != "$case_name" ]; then
      LINE_RATE=921600 zsend_into_rz ""
      done_text="sent f$BATCH.bin"
    else
      LINE_RATE=921600 zreceive_from_sz ""
      done_text="received $work/dst/f$BATCH.bin"
    fi
    if [ "$status" -eq 0 ]; then
      expect 0 "$done_text"
      expect_same_sizes "$work/dst" $BATCH
    else
      grep -q "^uartlink: " "$work/err" || fail "exit $status without a message"
      [ "$(grep -c . "$work/err")" -eq 1 ] || fail "more than one line: $(cat "$work/err")"
      expect_absent "$done_text"
      [ "${case_name#noisy_zsend}" != "$case_name" ] || [ ! -e "$work/dst/f$BATCH.bin" ] ||
        fail "a file stands under its name"
    fi
    echo "$case_name: exit $status $(cat "$work/err"), $(grep -o "[0-9]* ZRPOS[^(]*([^)]*)" "$work/out"), noise: $(grep noise= "$STATUS" | tr '\n' ' ')"
    tr '\r' '\n' <"$work/peer.log" | grep -v "^Bytes" | tail -n 5
    ;;
  sender_killed | receiver_killed)
    # The far end killed mid-file: uartlink gives up within its bound (-answer-wait 5).
    need_paced_cable
    make_files "$work/src" 1048576
    if [ "$case_name" = sender_killed ]; then
      uartlink_background -p COM7 -zreceive "$work/dst" -answer-wait 5
      start_peer "$work/src" sz f1048576.bin
      wait_carried 7 50000 b2a
      text="uartlink: no data of f1048576.bin came within 5 s"
    else
      start_peer "$work/dst" rz
      sleep 0.3
      uartlink_background -p COM7 -zsend "$work/src/f1048576.bin" -answer-wait 5
      wait_carried 7 50000 a2b
      text="uartlink: the receiver did not answer the data of f1048576.bin within 5 s"
    fi
    kill_peer
    uartlink_wait_within 20
    expect 1 "$text"
    [ ! -e "$work/dst/f1048576.bin" ] || [ "$case_name" = receiver_killed ] ||
      fail "the cut file stands under its name"
    ;;
  ctrl_c)
    # Ctrl-C (SIGINT to the Windows console program under Wine) while receiving from sz: the
    # abort sequence goes on the line, sz stops, exit 6.
    need_paced_cable
    make_files "$work/src" 1048576
    uartlink_background -p COM7 -zreceive "$work/dst"
    start_peer "$work/src" sz f1048576.bin
    wait_carried 7 30000 b2a
    kill -INT "$tool_pid"
    uartlink_wait
    wait_peer
    expect 6 "uartlink: interrupted: the transfer is cancelled (CANs sent)"
    [ "$peer_status" -ne 0 ] || fail "sz saw success"
    grep -q "Got ZCAN" "$work/peer.log" || fail "sz did not see the abort: $(tail -c 300 "$work/peer.log")"
    [ ! -e "$work/dst/f1048576.bin" ] || fail "the cut file stands under its name"
    ;;
  command_refused)
    # sz -c asks the receiver to run a command: uartlink refuses it and says so.
    uartlink_background -p COM7 -zreceive "$work/dst"
    start_peer "$work/src" sz -c "touch $work/ran"
    uartlink_wait
    wait_peer
    expect 0 "refused the sender's command \"touch $work/ran\": uartlink runs no command"
    [ ! -e "$work/ran" ] || fail "the command ran"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
