# shellcheck shell=bash
# Sourced by the rig's scripts (scripts/rig.sh, rig/board/board.sh, rig/avrboard/avrboard.sh)
# once they have BUILD_DIR: the rig's folder (RIG), its cable program and Wine prefix, waiting
# for what the programs they start make, and for the boards their cable and stopping only what
# `up` started. Messages begin with the script's name. A board's script sets PIDS (the file of
# "NAME PID" lines of what `up` started), HOST_END and BOARD_END (the cable's ends: the host's,
# which Wine opens as COM PAIR, and the board's), and PAIR.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
RIG=$BUILD_DIR/rig
UARTCABLE=$BUILD_DIR/uartcable/uartcable
RIG_SCRIPT=$(basename "$0" .sh)

# wait_for PATH: waits (5 s at most) until PATH is there.
wait_for() {
  for _ in $(seq 100); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  echo "$RIG_SCRIPT: $1 did not appear" >&2
  return 1
}

# started_as PID MARK: whether the process PID's command line still names MARK (this rig's
# board end or cable socket): a number the system has given to another process since is not
# the rig's.
started_as() {
  [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -qF -- "$2"
}

# stop_started NAME PID: stops the process PID that `up` started as NAME (the cable, marked by
# its socket, or the board, by its end), if it is still that one; SIGKILL after 5 s.
stop_started() {
  local name=$1 pid=$2 mark=$BOARD_END
  [ "$name" = cable ] && mark=$RIG/cable$PAIR.sock
  started_as "$pid" "$mark" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "$RIG_SCRIPT: $name ($pid) ignored SIGTERM; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

# start_board_cable [OPTION...]: the board's cable, paced from the start and after every
# `reset`, with uartcable's further options, written down in PIDS; returns once its socket and
# both ends are there and the host's end is COM PAIR of the Wine prefix.
start_board_cable() {
  setsid "$UARTCABLE" --a "$HOST_END" --b "$BOARD_END" --control "$RIG/cable$PAIR.sock" \
    --status "$RIG/cable$PAIR.status" --inbox "$RIG/cable$PAIR.cmd" --pace on "$@" \
    </dev/null >/dev/null 2>>"$RIG/cable$PAIR.log" &
  echo "cable $!" >>"$PIDS"
  wait_for "$RIG/cable$PAIR.sock"
  wait_for "$HOST_END"
  wait_for "$BOARD_END"
  ln -sfn "$HOST_END" "$WINEPREFIX/dosdevices/com$PAIR"
}

# stop_board: stops what `up` started, the board first, then the cable under it, and removes
# the cable's files and the COM mapping.
stop_board() {
  if [ -f "$PIDS" ]; then
    while read -r name pid; do stop_started "$name" "$pid"; done < <(tac "$PIDS")
    rm -f "$PIDS"
  fi
  rm -f "$RIG/cable$PAIR".{sock,status,cmd,cmd.answer} "$WINEPREFIX/dosdevices/com$PAIR"
}
