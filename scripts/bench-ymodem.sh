#!/usr/bin/env bash
# YMODEM throughput: a 1 MiB file loaded into lrzsz's rb on the Linux end of the first cable, at
# 115200 and 921600 baud, by uartlink -ysend (YMODEM-1K, under Wine on COM7) and by lrzsz's
# `sb -k` from the same side (the Linux end of the COM7 pty, while Wine leaves it alone). The
# two alternate, RUNS times each (default 3); the table gives medians, uartlink's time over sb's
# and each one's payload rate as a fraction of the line-rate bound (10 bits a byte). The frame
# protocol's load (uartlink -f into linktarget) is measured the same way for comparison.
#
# Each YMODEM time is rb's, from its start to its end, so that Wine's start-up is not counted:
# the sender is ready and waiting before rb starts. The frame load's time is uartlink's whole
# run. The rig's cable is paced, both ends at the rate measured. Builds in build/bench-ymodem
# with its own Wine prefix and cable, leaves no process behind. A benchmark, not a test: it
# prints figures and judges nothing, but a run that fails (a tool's error, a copy that differs)
# ends it with status 1.
#
# LATENCY=MS (default 0) gives both of the cable's receiving ends a USB-serial adapter's latency
# timer of MS milliseconds (16 is the common converters' default): each side's received bytes
# reach its program in packets, a part packet at the timer's tick. SIZE=BYTES sets the file's
# size (default 1 MiB).
#
# NOISE=RATE (e.g. 0.001) flips a bit in that share of the bytes both ways: then 256 KiB by
# uartlink -ysend alone, whose 1K blocks fall back to 128 bytes while they are refused (sb -k
# keeps 1K blocks and does not get through such a line).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] || { echo "usage: [RUNS=N] [RATES=...] [NOISE=RATE] bench-ymodem.sh" >&2; exit 2; }
BUILD_DIR=$PWD/build/bench-ymodem
RUN_DIR=$BUILD_DIR/bench-run
RUNS=${RUNS:-3}
RATES=${RATES:-115200 921600}
NOISE=${NOISE:-}
LATENCY=${LATENCY:-0}
SIZE=${SIZE:-$([ -n "$NOISE" ] && echo 262144 || echo 1048576)}
. scripts/bench-helpers.sh

bench_build uart uartlink linktarget uartcable
rig_up
paced_cable 7
[ -z "$NOISE" ] || cable 7 flip both "$NOISE"
fresh_run_dir
make_image "$RUN_DIR/image.bin" "$SIZE"

# record SENDER RATE START END: the run's seconds, a line of RUN_DIR/SENDER.RATE.times.
record() {
  echo "$4 - $3" | bc >>"$RUN_DIR/$1.$2.times"
}

# Runs rb until it has received the file, the sender being ready; rb's copy must be whole.
# Sets rb_start and rb_end.
run_rb() {
  local dir=$RUN_DIR/rb
  rm -rf "$dir"
  mkdir -p "$dir"
  rb_start=$(now)
  (cd "$dir" && exec rb -b -q <"$LINE" >"$LINE" 2>"$RUN_DIR/rb.log") || fail "rb failed"
  rb_end=$(now)
  cmp -s "$RUN_DIR/image.bin" "$dir/image.bin" || fail "rb's copy differs"
}

run_uartlink() {
  local rate=$1
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$rate" \
    -ysend "$RUN_DIR/image.bin" >"$RUN_DIR/uartlink.log" 2>&1 &
  peer_pids=($!)
  wait_port_open "$rate" "${peer_pids[0]}" || fail "uartlink -ysend did not open COM7"
  run_rb
  wait "${peer_pids[0]}" || fail "uartlink -ysend failed"
  peer_pids=()
  record uartlink "$rate" "$rb_start" "$rb_end"
}

# sb may wait long for the last ACK, which rb drops as it leaves; its file is in rb's hands.
stop_sb() {
  local pid=${peer_pids[0]}
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  sleep 0.2
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  peer_pids=()
  stty -F "$WIN_END" raw -echo  # and may leave the line's output suspended
  perl -MPOSIX -e 'open(my $l, "+<", $ARGV[0]) or die; POSIX::tcflow(fileno($l), POSIX::TCOON)' "$WIN_END"
}

run_sb() {
  local rate=$1
  stty -F "$WIN_END" "$rate" raw -echo -inpck
  (cd "$RUN_DIR" && exec sb -k -q image.bin <"$WIN_END" >"$WIN_END" 2>"$RUN_DIR/sb.log") &
  peer_pids=($!)
  sleep 1  # sb sets its line up before rb's first 'C', which rb repeats only after some 10 s
  run_rb
  stop_sb
  record sb "$rate" "$rb_start" "$rb_end"
}

run_frame_load() {
  local rate=$1 start end
  "$BUILD_DIR/linktarget/linktarget" --port "$LINE" --copy "$RUN_DIR/copy.bin" \
    2>"$RUN_DIR/linktarget.log" &
  peer_pids=($!)
  sleep 0.3
  start=$(now)
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$rate" \
    -f "$RUN_DIR/image.bin" >"$RUN_DIR/uartlink-f.log" 2>&1 || fail "uartlink -f failed"
  end=$(now)
  kill "${peer_pids[0]}" 2>/dev/null || true
  wait "${peer_pids[0]}" 2>/dev/null || true
  peer_pids=()
  cmp -s "$RUN_DIR/image.bin" "$RUN_DIR/copy.bin" || fail "the target's copy differs"
  record frame "$rate" "$start" "$end"
}

echo "machine: $(machine); the cable paced, adapter latency $LATENCY ms each way"
echo "$((SIZE / 1024)) KiB into rb, $RUNS alternated runs each, medians"
printf '%-8s %-14s %9s %8s %10s\n' rate sender seconds vs_sb of_bound
for rate in $RATES; do
  # linktarget and rb keep the rate of their end, as sb does once it is set.
  stty -F "$LINE" "$rate" raw -echo -inpck
  if [ -n "$NOISE" ]; then
    for _ in $(seq "$RUNS"); do
      run_uartlink "$rate"
      grep -o '[0-9]* blocks sent again' "$RUN_DIR/uartlink.log" >&2
    done
    awk -v r="$rate" -v u="$(median <"$RUN_DIR/uartlink.$rate.times")" -v n="$NOISE" \
      -v b="$(echo "scale=6; $SIZE * 10 / $rate" | bc)" 'BEGIN {
      printf "%-8d %-14s %9.2f %8s %9.1f%%  (a bit flipped in %s of the bytes)\n", r, "uartlink", u, "-", 100 * b / u, n }'
    continue
  fi
  for _ in $(seq "$RUNS"); do
    run_uartlink "$rate"
    run_sb "$rate"
    run_frame_load "$rate"
  done
  bound=$(echo "scale=6; $SIZE * 10 / $rate" | bc)
  ours=$(median <"$RUN_DIR/uartlink.$rate.times")
  theirs=$(median <"$RUN_DIR/sb.$rate.times")
  frames=$(median <"$RUN_DIR/frame.$rate.times")
  awk -v r="$rate" -v u="$ours" -v s="$theirs" -v f="$frames" -v b="$bound" 'BEGIN {
    printf "%-8d %-14s %9.2f %8.3f %9.1f%%\n", r, "uartlink", u, u / s, 100 * b / u
    printf "%-8d %-14s %9.2f %8.3f %9.1f%%\n", r, "sb -k", s, 1, 100 * b / s
    printf "%-8d %-14s %9.2f %8s %9.1f%%\n", r, "frame load", f, "-", 100 * b / f
    printf "%-8d %-14s %9.2f\n", r, "bound", b }'
done
