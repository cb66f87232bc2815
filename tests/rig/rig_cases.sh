#!/usr/bin/env bash
# scripts/rig.sh stopping what a pid file of a rig names, in a rig folder of its own (no Wine
# needed: `down` only stops the cables and removes the rig's files). One case per run:
#   rig_cases.sh CASE
set -uo pipefail
case_name=$1
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mktemp -d)
others=()
cleanup() {
  for pid in "${others[@]}"; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$build"
}
trap cleanup EXIT
mkdir -p "$build/rig" "$build/uartcable"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# rig.sh down on the rig folder; its status in $status, within a bound against a hang.
rig_down() {
  timeout 20 bash "$SOURCE_DIR/scripts/rig.sh" down "$build"
  status=$?
}

case "$case_name" in
  # A pid file left by a rig long gone may name a process that has nothing to do with it.
  stale_pid_of_another_process)
    sleep 300 &
    others+=($!)
    echo "${others[0]}" >"$build/rig/cable.pids"
    rig_down
    [ "$status" -eq 0 ] || fail "rig.sh down exited $status"
    kill -0 "${others[0]}" 2>/dev/null || fail "rig.sh down killed a process that is no cable"
    [ ! -e "$build/rig/cable.pids" ] || fail "the stale pid file stays"
    ;;
  # A cable of the rig that does not end on SIGTERM is killed, and only then is its pid dropped.
  cable_ignoring_sigterm)
    printf '#!/usr/bin/env bash\ntrap "" TERM\nwhile :; do sleep 0.1; done\n' \
      >"$build/uartcable/uartcable"
    chmod +x "$build/uartcable/uartcable"
    "$build/uartcable/uartcable" --a "$build/rig/com7" --b "$build/rig/com8" &
    others+=($!)
    sleep 0.3  # the trap is set
    echo "${others[0]}" >"$build/rig/cable.pids"
    rig_down
    [ "$status" -eq 0 ] || fail "rig.sh down exited $status"
    sleep 0.1
    ! kill -0 "${others[0]}" 2>/dev/null || ps -o stat= -p "${others[0]}" | grep -q Z ||
      fail "the cable still runs"
    [ ! -e "$build/rig/cable.pids" ] || fail "the pid file stays"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
