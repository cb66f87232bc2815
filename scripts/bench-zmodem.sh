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
SOURCE_DIR=$PWD
BUILD_DIR=$SOURCE_DIR/build/bench-zmodem
RUN_DIR=$BUILD_DIR/bench-run
RUNS=${RUNS:-3}
RATES=${RATES:-115200 921600}
NOISE=${NOISE:-}
SIZE=${SIZE:-1048576}
. scripts/image.sh
. scripts/port-open.sh

bash scripts/setup.sh
cmake --preset windows -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target uart uartlink uartcable >/dev/null

# The peers of the run under way; the EXIT trap stops whatever is left of them.
peer_pids=()
stop_all() {
  for pid in "${peer_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bash scripts/rig.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
}
trap stop_all EXIT
bash scripts/rig.sh up "$BUILD_DIR"
WIN_END=$BUILD_DIR/rig/com7
LINE=$BUILD_DIR/rig/com8
STATUS=$BUILD_DIR/rig/cable7.status
bash scripts/cable.sh "$BUILD_DIR" 7 pace on >/dev/null
[ -z "$NOISE" ] || bash scripts/cable.sh "$BUILD_DIR" 7 noise both "$NOISE" >/dev/null
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR/src"
make_image "$RUN_DIR/src/image.bin" "$SIZE"

now() { date +%s.%N; }

fail() {
  echo "bench: $*" >&2
  for log in "$RUN_DIR"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; tr '\r' '\n' <"$log" | tail -n 5 >&2; }
  done
  exit 1
}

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

send_uartlink() {
  local rate=$1 dir=$RUN_DIR/rz
  rm -rf "$dir" && mkdir -p "$dir"
  fresh_end "$LINE" "$rate"
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$rate" \
    -zsend "$RUN_DIR/src/image.bin" >"$RUN_DIR/uartlink-send.log" 2>&1 &
  peer_pids=($!)
  wait_port_open "$rate" "${peer_pids[0]}" || fail "uartlink -zsend did not open COM7"
  timed_rz send-uartlink "$rate" "$dir"
  await_windows_side "uartlink -zsend"
  check_copy "$dir" rz
}

send_sz() {
  local rate=$1 dir=$RUN_DIR/rz
  rm -rf "$dir" && mkdir -p "$dir"
  fresh_end "$WIN_END" "$rate"
  fresh_end "$LINE" "$rate"
  (cd "$RUN_DIR/src" && exec sz image.bin <"$WIN_END" >"$WIN_END" 2>"$RUN_DIR/sz.log") &
  peer_pids=($!)
  sleep 1
  timed_rz send-sz "$rate" "$dir"
  await_windows_side "sz"
  check_copy "$dir" rz
}

receive_uartlink() {
  local rate=$1 dir=$RUN_DIR/uartlink
  rm -rf "$dir" && mkdir -p "$dir"
  fresh_end "$LINE" "$rate"
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM7,$rate" \
    -zreceive "$dir" >"$RUN_DIR/uartlink-receive.log" 2>&1 &
  peer_pids=($!)
  wait_port_open "$rate" "${peer_pids[0]}" || fail "uartlink -zreceive did not open COM7"
  timed receive-uartlink "$rate" "$RUN_DIR/src" sz image.bin
  await_windows_side "uartlink -zreceive"
  check_copy "$dir" uartlink
}

receive_rz() {
  local rate=$1 dir=$RUN_DIR/rz-win
  rm -rf "$dir" && mkdir -p "$dir"
  fresh_end "$WIN_END" "$rate"
  fresh_end "$LINE" "$rate"
  (cd "$dir" && exec rz -q <"$WIN_END" >"$WIN_END" 2>"$RUN_DIR/rz.log") &
  peer_pids=($!)
  sleep 1
  timed receive-rz "$rate" "$RUN_DIR/src" sz image.bin
  await_windows_side "rz"
  check_copy "$dir" rz
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) cores, Debian $(cat /etc/debian_version), $(wine --version); the cable paced${NOISE:+, noise $NOISE both ways}"
echo "$((SIZE / 1024)) KiB, $RUNS alternated runs each, medians"
printf '%-8s %-26s %9s %9s %9s %9s\n' rate transfer seconds vs_lrzsz of_bound of_wire
for rate in $RATES; do
  for _ in $(seq "$RUNS"); do
    send_uartlink "$rate"
    send_sz "$rate"
    receive_uartlink "$rate"
    receive_rz "$rate"
  done
  bound=$(echo "scale=6; $SIZE * 10 / $rate" | bc)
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
