# Sourced by the boards' scripts (rig/board/board.sh, rig/avrboard/avrboard.sh).
# stop_started LABEL NAME PID MARK: stops the process PID that `up` started as NAME, but only
# while its command line still names MARK (this rig's board end or cable socket), so that a
# number the system has given to another process since is left alone; SIGKILL after 5 s.
stop_started() {
  local label=$1 name=$2 pid=$3 mark=$4
  [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$mark" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "$label: $name ($pid) ignored SIGTERM; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}
