#!/usr/bin/env bash
# ZMODEM throughput: a 1 MiB file over the first cable, paced, at 115200 and 921600 baud, both
# ways, uartlink against lrzsz in one run, alternated RUNS times each (default 3), medians:
#
#   send:    uartlink -zsend (under Wine on COM7) into rz   against   sz on COM7's end into rz
#   receive: sz into uartlink -zreceive (COM7)              against   sz into rz on COM7's end
#
# Each time is the Linux peer's run on the far end (rz's, or sz's), from its start to its end
# (or the sender's, if that comes first: see timed_rz), the other end ready and waiting, so that
# Wine's start-up is not counted. The table gives each
# median, uartlink's over lrzsz's, and the payload rate as a share of the line-rate bound (10
# bits a byte); "of wire" is the same share of the bytes the cable carried (escaping and
# framing included), as its counters tell. NOISE=RATE puts noise bytes on the line both ways
# (e.g. 0.0001).
#
# Builds in build/bench-zmodem with its own Wine prefix and cable, leaves no process behind. A
# benchmark, not a test: it prints figures and judges nothing, but a run that fails (a tool's
# error, a copy that differs) ends it with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$PWD/build/bench-zmodem
RUN_DIR=$BUILD_DIR/bench-run
RUNS=${RUNS:-3}
RATES=${RATES:-115200 921600}
NOISE=${NOISE:-}
SIZE=${SIZE:-1048576}
. scripts/bench-helpers.sh

bench_build uart uartlink uartcable
rig_up
STATUS=$BUILD_DIR/rig/cable7.status
cable 7 pace on
[ -z "$NOISE" ] || cable 7 noise both "$NOISE"
fresh_run_dir src
make_image "$RUN_DIR/src/image.bin" "$SIZE"

# carried: the bytes the cable has carried both ways.
carried() {
  awk -F= '/^(a2b|b2a)\.bytes=/ { n += $2 } END { print n + 0 }' "$STATUS"
}

# record NAME RATE START END BYTES: the run's seconds and the cable's bytes.
record() {
  echo "$4 - $3" | bc >>"$RUN_DIR/$1.$2.times"
  echo "$5" >>"$RUN_DIR/$1.$2.wire"
}

# An end as a fresh peer needs it: at RATE, raw, nothing queued, output running (lrzsz
# suspends the line's output at times).
fresh_end() {
  stty -F "$1" "$2" raw -echo -inpck
  perl -MPOSIX -e 'open(my $l, "+<", $ARGV[0]) or die; my $fd = fileno($l);
    POSIX::tcflush($fd, POSIX::TCIOFLUSH); POSIX::tcflow($fd, POSIX::TCOON)' "$1"
}

# timed NAME RATE DIR COMMAND...: COMMAND on the Linux end in DIR, timed, its copy checked.
timed() {
  local name=$1 rate=$2 dir=$3 start end before
  shift 3
  before=$(carried)
  start=$(now)
  (cd "$dir" && exec "$@" <"$LINE" >"$LINE" 2>"$RUN_DIR/$name-peer.log") || fail "$* failed"
  end=$(now)
  record "$name" "$rate" "$start" "$end" $(($(carried) - before))
}

check_copy() {
  cmp -s "$RUN_DIR/src/image.bin" "$1/image.bin" || fail "$2's copy differs"
}

# The Windows side's program ends by itself once the transfer is through (if it has not been
# waited for already).
await_windows_side() {
  [ "${#peer_pids[@]}" -eq 0 ] || wait "${peer_pids[0]}" || fail "$1 failed"
  peer_pids=()
}

# timed_rz NAME RATE DIR: rz on the Linux end in DIR, timed from its start to its end or the
# sender's (peer_pids), whichever comes first: rz at times waits 30 s for the "OO" that sz has
# sent as it left (with sz, two runs in three), a wait that is no part of the transfer. Its copy
# is checked once it has ended.
timed_rz() {
  local name=$1 rate=$2 dir=$3 start end before rz_pid
  before=$(carried)
  start=$(now)
  (cd "$dir" && exec rz <"$LINE" >"$LINE" 2>"$RUN_DIR/$name-peer.log") &
  rz_pid=$!
  local ended="" status=0
  wait -n -p ended "$rz_pid" "${peer_pids[0]}" || status=$?
  end=$(now)
  record "$name" "$rate" "$start" "$end" $(($(carried) - before))
  if [ "$ended" = "$rz_pid" ]; then
    [ "$status" -eq 0 ] || fail "rz failed"
  else
    [ "$status" -eq 0 ] || fail "the sender failed"
    peer_pids=()
    wait "$rz_pid" || fail "rz failed"
  fi
}

# start_uartlink RATE LOG JOB...: uartlink's JOB on COM7 in the background, the far end fresh;
# returns once it has the port open and set up.
start_uartlink() {
  local rate=$1 log=$2
  shift 2
  fresh_end "$LINE" "$rate"
  uartlink_exe -p "COM7,$rate" "$@" >"$RUN_DIR/$log" 2>&1 &
  peer_pids=($!)
  wait_port_open "$rate" "${peer_pids[0]}" || fail "uartlink $1 did not open COM7"
}

# start_on_com7_end RATE DIR LOG COMMAND...: lrzsz's COMMAND in DIR on the Linux side of COM7's
# pty, in uartlink's place, both ends fresh; returns once it has set its line up.
start_on_com7_end() {
  local rate=$1 dir=$2 log=$3
  shift 3
  fresh_end "$WIN_END" "$rate"
  fresh_end "$LINE" "$rate"
  (cd "$dir" && exec "$@" <"$WIN_END" >"$WIN_END" 2>"$RUN_DIR/$log") &
  peer_pids=($!)
  sleep 1
}

# empty_dir NAME: RUN_DIR/NAME, emptied.
empty_dir() {
  rm -rf "${RUN_DIR:?}/$1" && mkdir -p "$RUN_DIR/$1" && echo "$RUN_DIR/$1"
}

send_uartlink() {
  local dir
  dir=$(empty_dir rz)
  start_uartlink "$1" uartlink-send.log -zsend "$RUN_DIR/src/image.bin"
  timed_rz send-uartlink "$1" "$dir"
  await_windows_side "uartlink -zsend"
  check_copy "$dir" rz
}

send_sz() {
  local dir
  dir=$(empty_dir rz)
  start_on_com7_end "$1" "$RUN_DIR/src" sz.log sz image.bin
  timed_rz send-sz "$1" "$dir"
  await_windows_side "sz"
  check_copy "$dir" rz
}

receive_uartlink() {
  local dir
  dir=$(empty_dir uartlink)
  start_uartlink "$1" uartlink-receive.log -zreceive "$dir"
  timed receive-uartlink "$1" "$RUN_DIR/src" sz image.bin
  await_windows_side "uartlink -zreceive"
  check_copy "$dir" uartlink
}

receive_rz() {
  local dir
  dir=$(empty_dir rz-win)
  start_on_com7_end "$1" "$dir" rz.log rz -q
  timed receive-rz "$1" "$RUN_DIR/src" sz image.bin
  await_windows_side "rz"
  check_copy "$dir" rz
}

echo "machine: $(machine); the cable paced${NOISE:+, noise $NOISE both ways}"
echo "$((SIZE / 1024)) KiB, $RUNS alternated runs each, medians"
printf '%-8s %-26s %9s %9s %9s %9s\n' rate transfer seconds vs_lrzsz of_bound of_wire
for rate in $RATES; do
  for _ in $(seq "$RUNS"); do
    send_uartlink "$rate"
    send_sz "$rate"
    receive_uartlink "$rate"
    receive_rz "$rate"
  done
  bound=$(line_bound "$SIZE" "$rate")
  for pair in "send-uartlink send-sz" "receive-uartlink receive-rz"; do
    read -r ours theirs <<<"$pair"
    for name in $ours $theirs; do
      awk -v r="$rate" -v n="$name" -v t="$(median <"$RUN_DIR/$name.$rate.times")" \
        -v ref="$(median <"$RUN_DIR/$theirs.$rate.times")" -v b="$bound" \
        -v w="$(median <"$RUN_DIR/$name.$rate.wire")" 'BEGIN {
        if (n == "send-uartlink") label = "uartlink -zsend -> rz"
        else if (n == "send-sz") label = "sz -> rz"
        else if (n == "receive-uartlink") label = "sz -> uartlink -zreceive"
        else label = "sz -> rz (on COM7 end)"
        printf "%-8d %-26s %9.2f %9.3f %8.1f%% %8.1f%%\n", r, label, t, t / ref, 100 * b / t,
               100 * (w * 10 / r) / t }'
    done
  done
  printf '%-8d %-26s %9.2f\n' "$rate" "bound" "$bound"
done
