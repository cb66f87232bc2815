# shellcheck shell=bash
# Sourced: waiting for a Windows program under Wine to have COM7 of the rig of BUILD_DIR open
# and set up. Needs BUILD_DIR.

# Whether a process other than the cable holds the pty end DEVICE open (the cable itself keeps
# every end open, so that its settings outlive the programs on it).
held_by_a_program() {
  local pid
  for pid in $(fuser "$1" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != uartcable ] && return 0
  done
  return 1
}

# wait_port_open RATE PID: waits (10 s at most) until a program holds COM7's end of the cable
# open and the cable's status file shows the end at RATE, which the port's set-up applies after
# the purge that drops whatever arrived before; then half a second for the rest of the set-up.
# Fails (status 1, one line) when PID ends first or the time is up.
wait_port_open() {
  local rate=$1 pid=$2 end
  end=$(readlink -f "$BUILD_DIR/rig/com7")
  for _ in $(seq 200); do
    if held_by_a_program "$end" && grep -qx "a.speed=$rate" "$BUILD_DIR/rig/cable7.status"; then
      sleep 0.5
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before it opened COM7" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "COM7 was not opened at $rate baud within 10 s" >&2
  return 1
}
