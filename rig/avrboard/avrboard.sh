#!/usr/bin/env bash
# The rig's Arduino board: avrboard (simavr's ATmega running one of Arduino's bootloaders), its
# UART on a cable of its own (COM14 <-> BUILD_DIR/rig/com15), paced from the start and after
# every `reset` of the cable, each direction at its sender's rate: the board's end follows the
# rate the firmware sets, so a host at another rate garbles what it sends and receives.
#   avrboard.sh up BUILD_DIR BOOTLOADER [FLASH EEPROM]
#       BOOTLOADER atmegaboot or optiboot (an Uno, ATmega328P) or stk500v2 (a Mega 2560); the
#       flash and EEPROM in the files FLASH and EEPROM (created erased when missing; by default
#       BUILD_DIR/rig/avrboard-BOOTLOADER.flash and .eeprom). The board starts as on power-on:
#       optiboot and ATmegaBOOT start the program at once, so nothing answers until a reset.
#   avrboard.sh reset BUILD_DIR    presses the board's reset button: the bootloader runs again
#   avrboard.sh down BUILD_DIR     stops what `up` started, and only that
# The cable answers `scripts/cable.sh BUILD_DIR 14 COMMAND`; its status is in
# BUILD_DIR/rig/cable14.status. The board's own lines go to BUILD_DIR/rig/avrboard.log.
set -euo pipefail
usage() {
  echo "usage: avrboard.sh up BUILD_DIR BOOTLOADER [FLASH EEPROM] | reset BUILD_DIR | down BUILD_DIR" >&2
  exit 2
}
action=${1:-}
[ $# -ge 2 ] || usage
BUILD_DIR=$(cd "$2" && pwd)
. "$(dirname "$0")/../support/rig_processes.sh"
AVRBOARD=$BUILD_DIR/avrboard/avrboard
HOST_END=$RIG/com14
BOARD_END=$RIG/com15
PAIR=14
PIDS=$RIG/avrboard.pids   # "NAME PID" lines of what `up` started
LOG=$RIG/avrboard.log

board_pid() {
  [ -f "$PIDS" ] && sed -n 's/^board //p' "$PIDS"
}

up() {
  local bootloader=$1 flash=${2:-$RIG/avrboard-$1.flash} eeprom=${3:-$RIG/avrboard-$1.eeprom}
  stop_board
  # Whatever fails on the way up leaves nothing running.
  trap stop_board EXIT
  mkdir -p "$RIG"
  wine_prefix_ready
  start_board_cable
  : >"$LOG"
  setsid "$AVRBOARD" --port "$BOARD_END" --bootloader "$bootloader" --flash "$flash" \
    --eeprom "$eeprom" ${AVRBOARD_TRACE:+--trace on} </dev/null >/dev/null 2>>"$LOG" &
  echo "board $!" >>"$PIDS"
  for _ in $(seq 100); do
    grep -q "avrboard: ready" "$LOG" && { trap - EXIT; return 0; }
    kill -0 "$(board_pid)" 2>/dev/null || break
    sleep 0.05
  done
  echo "avrboard: the board did not start: $(tail -n 1 "$LOG")" >&2
  exit 1
}

reset() {
  local pid
  pid=$(board_pid)
  [ -n "$pid" ] && started_as "$pid" "$BOARD_END" || { echo "avrboard: not up" >&2; exit 1; }
  kill -USR1 "$pid"
}

case "$action" in
  up) [ $# -ge 3 ] || usage; up "$3" "${4:-}" "${5:-}" ;;
  reset) reset ;;
  down) stop_board ;;
  *) usage ;;
esac
