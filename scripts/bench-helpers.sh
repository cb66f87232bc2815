# shellcheck shell=bash
# Sourced by the benchmarks (scripts/bench-*.sh) from the source folder: their own build tree,
# the rig and its cables, the peers a run starts, a failed run, medians and the machine's line.
# The caller sets BUILD_DIR, and RUN_DIR, the folder whose *.log files a failure shows.
. scripts/image.sh
. scripts/port-open.sh

# bench_build TARGET...: the machine set up, then the targets built in BUILD_DIR, the Windows
# build with its own Wine prefix.
bench_build() {
  bash scripts/setup.sh
  cmake --preset windows -B "$BUILD_DIR" >/dev/null
  cmake --build "$BUILD_DIR" -j 4 --target "$@" >/dev/null
}

# The peers of the run under way and the commands that stop what else the benchmark started
# (its board, its terminal, its files); the exit runs them, last given first, after stopping
# the peers, and takes the rig down last.
peer_pids=()
exit_commands=()

# at_exit COMMAND: COMMAND (a line for eval) run at the exit, before those given earlier.
at_exit() {
  exit_commands=("$1" "${exit_commands[@]}")
}

stop_peers() {
  local pid
  for pid in "${peer_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  peer_pids=()
}

stop_all() {
  local command
  stop_peers
  for command in "${exit_commands[@]}"; do
    eval "$command" >/dev/null 2>&1 || true
  done
  bash scripts/rig.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
}

# rig_up: the rig of BUILD_DIR (its wineserver and cables), and the exit that stops it all.
# WIN_END is the Linux side of COM7's pty, LINE its far end, COM8's.
rig_up() {
  trap stop_all EXIT
  bash scripts/rig.sh up "$BUILD_DIR"
  WIN_END=$BUILD_DIR/rig/com7
  LINE=$BUILD_DIR/rig/com8
}

# cable PAIR COMMAND...: one command to the rig's cable PAIR (7, 12, 14), its answer dropped.
cable() {
  bash scripts/cable.sh "$BUILD_DIR" "$@" >/dev/null
}

# paced_cable PAIR: the cable paced, both receiving ends with an adapter's latency of LATENCY ms.
paced_cable() {
  cable "$1" pace on
  cable "$1" latency both "$LATENCY"
}

# fresh_run_dir [SUBFOLDER...]: RUN_DIR emptied, with the subfolders.
fresh_run_dir() {
  rm -rf "$RUN_DIR"
  mkdir -p "$RUN_DIR" "${@/#/$RUN_DIR/}"
}

# uartlink_exe ARGS...: uartlink.exe of the build under Wine.
uartlink_exe() {
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" "$@"
}

now() { date +%s.%N; }

# More logs a failure shows beside RUN_DIR's, e.g. a board's.
fail_logs=()

# fail MESSAGE: a failed run fails the benchmark, its figures would mean nothing; the last lines
# of each log show why.
fail() {
  local log
  echo "bench: $*" >&2
  for log in "$RUN_DIR"/*.log "${fail_logs[@]}"; do
    [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; tr '\r' '\n' <"$log" | tail -n 5 >&2; }
  done
  exit 1
}

# The median of the numbers on standard input (one a line, or separated by blanks).
median() {
  tr -s ' ' '\n' | grep -v '^$' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# line_bound BYTES RATE: the seconds BYTES take on the line at RATE baud, 10 bits a byte.
line_bound() {
  echo "scale=6; $1 * 10 / $2" | bc
}

# The machine's line of a table: its cores, Debian's and Wine's versions.
machine() {
  echo "$(nproc) cores, Debian $(cat /etc/debian_version), $(wine --version)"
}
