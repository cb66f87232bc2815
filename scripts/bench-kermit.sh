#!/usr/bin/env bash
# Kermit throughput: the same 256 KiB file into C-Kermit's `receive` on the Linux end of the
# first cable at 115200 baud, paced, sent by uartlink -ksend (under Wine on COM7) with its
# default prefixing (what a raw 8-bit line can lose or misread) and with -kprefix all, and by
# C-Kermit's `send` from the same side (the Linux end of the COM7 pty, while Wine leaves it
# alone), with its defaults and with `set prefixing all`. The senders alternate,
# RUNS times each (default 3); the table gives medians, each one's time over C-Kermit's, and the
# payload rate as a share of the line-rate bound (10 bits a byte).
#
# Each time is the receiver's own count of the transfer, the elapsed time of C-Kermit's
# `statistics` (to the millisecond), so that Wine's start-up is not counted. Every run's copy
# must equal the file, and every peer must succeed, or the benchmark fails. Each run's figures
# are kept in build/bench-kermit/bench-run/times/. Builds in build/bench-kermit with its own Wine
# prefix and cable, leaves no process behind. A benchmark, not a test: it prints figures and
# judges nothing.
#
# LATENCY=MS (default 0, `receive` only) gives both of the cable's receiving ends a USB-serial
# adapter's latency timer of MS milliseconds (16 is the common converters' default).
#
# Usage: [RUNS=N] [LATENCY=MS] bench-kermit.sh [receive|loadb|noise]; `receive` (the default) is
# the above.
# `bench-kermit.sh loadb` loads the same file into Debian's U-Boot in QEMU's riscv64 board
# (rig/board/board.sh) by `loadb`, on the board's cable paced at 115200: by uartlink -uboot
# -load loadb (under Wine on COM12) and by C-Kermit's `send` from the Linux end of the COM12 pty
# (`robust`, `set prefixing all`: loadb refuses raw 7-bit control characters), alternated, RUNS
# times each. Every run must end with U-Boot reporting the file's size and its crc32 the file's
# CRC-32. Each time runs from U-Boot's "## Ready for binary (kermit) download" to the end:
# uartlink's own figure on its "loaded" line (up to U-Boot's "## Total Size"), C-Kermit's run
# from then to its exit. Figures in build/bench-kermit/loadb-run/times/ and results.txt.
#
# `[SEEDS="1 2 3"] [FLIP=0.00005] [DROP=0.00005] bench-kermit.sh noise` counts outcomes on a
# noisy line instead of timing: the cable paced at 115200 flips FLIP and drops DROP of the
# bytes both ways (one byte in 10000 in all by default), from each seed in turn, and the same
# file goes each way between uartlink and C-Kermit (-ksend into its receive, -kreceive from its
# send) and between two C-Kermits on the same two ends, alternated. Each run counts as whole
# (exit 0 and the copy equal), wrong (success claimed without the copy equal, or a failed
# receiver under test that left a file) or failed (what C-Kermit's receive keeps of a failed
# send is its own). Outcomes in build/bench-kermit/noise-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$PWD/build/bench-kermit
MODE=${1:-receive}
case $MODE in
  receive) RUN_DIR=$BUILD_DIR/bench-run ;;
  loadb) RUN_DIR=$BUILD_DIR/loadb-run ;;
  noise) RUN_DIR=$BUILD_DIR/noise-run ;;
  *) echo "usage: [RUNS=N] bench-kermit.sh [receive|loadb|noise]" >&2; exit 2 ;;
esac
RUNS=${RUNS:-3}
LATENCY=${LATENCY:-0}
RATE=115200
SIZE=262144
ADDRESS=0x80200000
. scripts/bench-helpers.sh

bench_build uart uartlink uartcable
at_exit 'bash rig/board/board.sh down "$BUILD_DIR"'
rig_up
paced_cable 7
fresh_run_dir times
make_image "$RUN_DIR/image.bin" "$SIZE"
HOST_END=$BUILD_DIR/rig/com12
. scripts/uboot-bench.sh

# take_file FILE LINE COMMAND...: a C-Kermit take file for the line at the rate.
take_file() {
  local file=$1 line=$2
  shift 2
  {
    echo "set line $line"
    echo "set speed $RATE"
    echo "set carrier-watch off"
    echo "set flow-control none"
    echo "set file type binary"
    echo "set file names literal"
    echo "set file collision overwrite"
    printf '%s\n' "$@"
    echo 'exit \v(status)'
  } >"$file"
}

# C-Kermit's receive in the background, its defaults otherwise; it writes its transfer time.
start_receiver() {
  rm -rf "$RUN_DIR/received"
  mkdir -p "$RUN_DIR/received"
  take_file "$RUN_DIR/receive.ksc" "$LINE" "cd $RUN_DIR/received" receive statistics
  kermit -Y -C "take $RUN_DIR/receive.ksc" </dev/null >"$RUN_DIR/receiver.log" 2>&1 &
  receiver_pid=$!
  peer_pids+=("$receiver_pid")
  sleep 0.5
}

# finish_receiver NAME RUN: the receiver's end, its copy, and its time in times/NAME.RUN.
finish_receiver() {
  wait "$receiver_pid" || fail "C-Kermit's receive failed in $1 run $2"
  cmp -s "$RUN_DIR/image.bin" "$RUN_DIR/received/image.bin" || fail "the copy differs in $1 run $2"
  sed -n 's/^ *elapsed time *: .*(\([0-9.]*\) sec)$/\1/p' "$RUN_DIR/receiver.log" \
    >"$RUN_DIR/times/$1.$2"
  [ -s "$RUN_DIR/times/$1.$2" ] || fail "no transfer time in $1 run $2"
}

run_uartlink() {
  local name=$1 run=$2
  shift 2
  start_receiver
  uartlink_exe -p "COM7,$RATE" "$@" -ksend "$RUN_DIR/image.bin" >"$RUN_DIR/$name.log" 2>&1 ||
    fail "uartlink failed in $name run $run"
  finish_receiver "$name" "$run"
}

# kermit_send LINE [COMMAND...]: C-Kermit's send of the file on LINE after the commands, in
# this shell so that its pid stays here.
kermit_send() {
  local line=$1 sender_pid
  shift
  take_file "$RUN_DIR/send.ksc" "$line" "cd $RUN_DIR" "$@" "send image.bin"
  kermit -Y -C "take $RUN_DIR/send.ksc" </dev/null >"$RUN_DIR/sender.log" 2>&1 &
  sender_pid=$!
  peer_pids+=("$sender_pid")
  wait "$sender_pid"
}

# run_ckermit NAME RUN [COMMAND...]: C-Kermit's send, after the commands given.
run_ckermit() {
  local name=$1 run=$2
  shift 2
  start_receiver
  kermit_send "$WIN_END" "$@" || fail "C-Kermit's send failed in $name run $run"
  finish_receiver "$name" "$run"
}

# times_median NAME: the median of NAME's runs.
times_median() {
  cat "$RUN_DIR"/times/"$1".* | median
}

# C-Kermit's send into loadb on the board's cable.
send_by_ckermit() { kermit_send "$HOST_END" robust "set file type binary" "set prefixing all"; }

bound=$(line_bound "$SIZE" "$RATE")

# One row: label, median of NAME's runs, over C-Kermit's median, share of the bound.
row() {
  awk -v l="$1" -v t="$(times_median "$2")" -v c="$(times_median "$3")" -v b="$bound" \
    'BEGIN { printf "%-26s %9.2f %12.3f %8.1f%%\n", l, t, t / c, 100 * b / t }'
}

bench_loadb() {
  bash rig/board/board.sh up "$BUILD_DIR"
  for run in $(seq "$RUNS"); do
    uartlink_load "$RUN_DIR/uartlink.log" "$RUN_DIR/times/uartlink.$run" -load loadb
    peer_load loadb "C-Kermit's send" "$RUN_DIR/times/ckermit.$run" send_by_ckermit
    echo "run $run: uartlink $(cat "$RUN_DIR/times/uartlink.$run") s, C-Kermit $(cat "$RUN_DIR/times/ckermit.$run") s"
  done
  {
    echo "machine: $(machine), $(qemu-system-riscv64 --version | head -n 1)"
    echo "$SIZE bytes into U-Boot by loadb at $RATE baud, $RUNS alternated runs each, medians"
    grep -h "^loaded" "$RUN_DIR/uartlink.log" || true
    printf '%-26s %9s %12s %9s\n' sender seconds vs_ckermit of_bound
    row "uartlink -load loadb" uartlink ckermit
    row "C-Kermit send, robust" ckermit ckermit
    printf '%-26s %9.2f\n' "line-rate bound" "$bound"
  } | tee "$RUN_DIR/results.txt"
}

# noise_run PAIR DIRECTION SEED: one transfer on the noisy line; its outcome (whole, failed or
# wrong) appended to outcomes.txt. uartlink's end is COM7; a C-Kermit in its place uses the
# Linux end of the COM7 pty.
noise_run() {
  local pair=$1 direction=$2 seed=$3 status=0 into outcome
  cable 7 reset
  cable 7 pace on
  cable 7 seed "$seed"
  cable 7 flip both "${FLIP:-0.00005}"
  cable 7 drop both "${DROP:-0.00005}"
  rm -rf "$RUN_DIR/received"
  mkdir -p "$RUN_DIR/received"
  into=$RUN_DIR/received/image.bin
  if [ "$direction" = send ]; then
    take_file "$RUN_DIR/receive.ksc" "$LINE" "cd $RUN_DIR/received" receive
    timeout 400 kermit -Y -C "take $RUN_DIR/receive.ksc" </dev/null >"$RUN_DIR/peer.log" 2>&1 &
    receiver_pid=$!
    peer_pids+=("$receiver_pid")
    sleep 0.5
    if [ "$pair" = uartlink ]; then
      timeout 400 scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$RATE" \
        -ksend "$RUN_DIR/image.bin" >"$RUN_DIR/tool.log" 2>&1 || status=$?
    else
      take_file "$RUN_DIR/send.ksc" "$WIN_END" "cd $RUN_DIR" "send image.bin"
      timeout 400 kermit -Y -C "take $RUN_DIR/send.ksc" </dev/null >"$RUN_DIR/tool.log" 2>&1 ||
        status=$?
    fi
    wait "$receiver_pid" || status=${status/#0/1}
  else
    take_file "$RUN_DIR/send.ksc" "$LINE" "cd $RUN_DIR" "send image.bin"
    if [ "$pair" = uartlink ]; then
      timeout 400 scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$RATE" \
        -kreceive "$RUN_DIR/received" >"$RUN_DIR/tool.log" 2>&1 &
    else
      take_file "$RUN_DIR/receive.ksc" "$WIN_END" "cd $RUN_DIR/received" receive
      timeout 400 kermit -Y -C "take $RUN_DIR/receive.ksc" </dev/null >"$RUN_DIR/tool.log" 2>&1 &
    fi
    receiver_pid=$!
    peer_pids+=("$receiver_pid")
    sleep 2
    timeout 400 kermit -Y -C "take $RUN_DIR/send.ksc" </dev/null >"$RUN_DIR/peer.log" 2>&1 || true
    wait "$receiver_pid" || status=$?
  fi
  if [ "$status" -eq 0 ] && cmp -s "$RUN_DIR/image.bin" "$into"; then
    outcome=whole
  elif [ "$status" -eq 0 ] || { [ "$direction" = receive ] && [ -e "$into" ]; }; then
    outcome=wrong
  else
    outcome=failed
  fi
  echo "$pair $direction seed $seed: $outcome (exit $status) $(tail -n 1 "$RUN_DIR/tool.log" | tr -d '\r')"
  echo "$pair $direction $seed $outcome" >>"$RUN_DIR/outcomes.txt"
}

bench_noise() {
  : >"$RUN_DIR/outcomes.txt"
  for seed in ${SEEDS:-1 2 3}; do
    for direction in send receive; do
      noise_run uartlink "$direction" "$seed"
      noise_run ckermit "$direction" "$seed"
    done
  done
  cable 7 reset
  {
    echo "machine: $(machine); the cable paced"
    echo "256 KiB at $RATE baud, flips ${FLIP:-0.00005} and drops ${DROP:-0.00005} both ways, seeds ${SEEDS:-1 2 3}"
    printf '%-34s %6s %7s %6s\n' transfer whole failed wrong
    for label in "uartlink send:uartlink -ksend into C-Kermit" \
      "ckermit send:C-Kermit into C-Kermit (that way)" \
      "uartlink receive:uartlink -kreceive from C-Kermit" \
      "ckermit receive:C-Kermit from C-Kermit (that way)"; do
      awk -v key="${label%%:*}" -v l="${label#*:}" \
        '$1 " " $2 == key { n[$4]++ } END { printf "%-34s %6d %7d %6d\n", l, n["whole"], n["failed"], n["wrong"] }' \
        "$RUN_DIR/outcomes.txt"
    done
  } | tee "$RUN_DIR/results.txt"
}

if [ "$MODE" = loadb ]; then
  bench_loadb
  exit 0
fi
if [ "$MODE" = noise ]; then
  bench_noise
  exit 0
fi

for run in $(seq "$RUNS"); do
  run_uartlink uartlink "$run"
  run_ckermit ckermit "$run"
  run_ckermit ckermit_all "$run" "set prefixing all"
  run_uartlink all "$run" -kprefix all
done

echo "machine: $(machine); the cable paced, adapter latency $LATENCY ms each way"
echo "256 KiB into C-Kermit's receive at $RATE baud, $RUNS alternated runs each, medians"
grep -h "^done by" "$RUN_DIR/uartlink.log" "$RUN_DIR/all.log" || true
printf '%-26s %9s %12s %9s\n' sender seconds vs_ckermit of_bound
row "uartlink -ksend" uartlink ckermit
row "uartlink -kprefix all" all ckermit
row "C-Kermit send" ckermit ckermit
row "C-Kermit, prefixing all" ckermit_all ckermit
printf '%-26s %9.2f\n' "line-rate bound" "$bound"
