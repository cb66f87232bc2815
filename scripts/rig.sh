#!/usr/bin/env bash
# The test rig of one build tree: a persistent wineserver and virtual null-modem cables.
#   rig.sh up BUILD_DIR    starts the wineserver and one uartcable per pair, maps them to COM names
#   rig.sh down BUILD_DIR  stops what `up` started (and only that) and removes the mappings
#
# COM7<->COM8 and COM9<->COM10 are cross-connected pairs; COM11 is bound to /dev/null, a device
# that is not a serial line. The ends are $BUILD_DIR/rig/comN: side a of each cable (COM7, COM9)
# is the one Wine opens, side b (com8, com10) the Linux peer's, though Wine may open it as COM8
# or COM10 too. Each cable answers `uartcable ctl $BUILD_DIR/rig/cableN.sock COMMAND` (see
# scripts/cable.sh), takes the command lines of a file renamed to $BUILD_DIR/rig/cableN.cmd (for
# Windows tests) and keeps its settings and counts in $BUILD_DIR/rig/cableN.status (N = 7, 9).
# Pacing is off unless a test turns it on.
set -euo pipefail
action=$1
BUILD_DIR=$(cd "$2" && pwd)
. "$(dirname "$0")/../rig/support/rig_processes.sh"
PAIRS=("7 8" "9 10")
NOT_SERIAL=11

# Whether PID is still a cable of this rig: a pid written down long ago may by now belong to
# another process, which is none of the rig's business.
is_rig_cable() {
  local cmdline
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline") || return 1
  [[ "$cmdline" == *"$UARTCABLE --a $RIG/com"* ]]
}

# Waits up to 2 s for PID to be no cable of this rig any more (gone, or a zombie).
wait_gone() {
  for _ in $(seq 100); do
    is_rig_cable "$1" || return 0
    sleep 0.02
  done
  return 1
}

# Stops a cable of this rig: SIGTERM, then SIGKILL when it has not ended within 2 s; answers
# whether it is gone (or was not one of the rig's cables any more).
stop_pid() {
  is_rig_cable "$1" || return 0
  kill "$1" 2>/dev/null || return 0
  wait_gone "$1" && return 0
  kill -KILL "$1" 2>/dev/null || return 0
  wait_gone "$1" && return 0
  echo "rig: cable $1 does not end" >&2
  return 1
}

# Stops the cables the pid file names; the file goes only once all of them are gone, and keeps
# those that are not.
stop_cables() {
  local pids=$RIG/cable.pids left=()
  [ -f "$pids" ] || return 0
  while read -r pid; do
    stop_pid "$pid" || left+=("$pid")
  done <"$pids"
  if [ ${#left[@]} -gt 0 ]; then
    printf '%s\n' "${left[@]}" >"$pids"
    return 1
  fi
  rm -f "$pids"
}

down() {
  stop_cables || return 1
  for pair in "${PAIRS[@]}"; do
    read -r a _ <<<"$pair"
    rm -f "$RIG/cable$a".{sock,status,cmd,cmd.answer}
    for n in $pair; do
      rm -f "$WINEPREFIX/dosdevices/com$n" "$RIG/com$n"
    done
  done
  rm -f "$WINEPREFIX/dosdevices/com$NOT_SERIAL"
  if [ -f "$RIG/wineserver.started" ]; then
    wineserver -k 2>/dev/null || true
    rm -f "$RIG/wineserver.started"
  fi
}

up() {
  down
  mkdir -p "$RIG"
  wine_prefix_ready
  # One persistent server for the whole run, replacing any short-lived one of this prefix.
  wineserver -k 2>/dev/null || true
  wineserver -w
  setsid wineserver -p </dev/null >/dev/null 2>&1
  touch "$RIG/wineserver.started"
  # Start Wine's system processes now, detached from any caller's output: started by the first
  # test instead, they would hold that test's output open until the server stops.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  for pair in "${PAIRS[@]}"; do
    read -r a b <<<"$pair"
    setsid "$UARTCABLE" --a "$RIG/com$a" --b "$RIG/com$b" --control "$RIG/cable$a.sock" \
      --status "$RIG/cable$a.status" --inbox "$RIG/cable$a.cmd" --pace off </dev/null >/dev/null 2>>"$RIG/cable$a.log" &
    echo $! >>"$RIG/cable.pids"
    wait_for "$RIG/cable$a.sock"
    for n in $a $b; do
      wait_for "$RIG/com$n"
      ln -sfn "$RIG/com$n" "$WINEPREFIX/dosdevices/com$n"
    done
  done
  ln -sfn /dev/null "$WINEPREFIX/dosdevices/com$NOT_SERIAL"
}

case "$action" in
  up) up ;;
  down) down ;;
  *) echo "usage: rig.sh up|down BUILD_DIR" >&2; exit 2 ;;
esac
