#!/usr/bin/env bash
# The console's read side, keys and paste: uartlink -console (under Wine on COM7, in a tmux
# terminal) against picocom (on the Linux end of the same COM7 pty, in the same terminal),
# alternating, RUNS times each (default 3), medians:
#   - 1 MiB of text lines from the far end at 921600 baud (paced), from its first byte until
#     the console's log holds all of it (whole and in order, checked every run), against the
#     line-rate bound (10 bits a byte); whether the screen kept up (no "not shown" notice, the
#     last line on the screen);
#   - a key typed (tmux send-keys) until its byte reaches the far end, 20 keys a run;
#   - a paste of 64 KiB (tmux paste-buffer) at 115200 baud until the far end has it whole.
# Builds in build/bench-console with its own Wine prefix and cable, leaves no process behind.
# A benchmark, not a test: it prints figures; a run that loses or garbles bytes ends it with 1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$PWD/build/bench-console
RUN_DIR=$BUILD_DIR/bench-run
RUNS=${RUNS:-3}
TMUX_SERVER=bench-console-$$
. scripts/bench-helpers.sh

bench_build uart uartlink uartcable
at_exit 'rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$TMUX_SERVER"'
at_exit 'tmux -L "$TMUX_SERVER" kill-server'
rig_up
cable 7 pace on
fresh_run_dir
python3 -c '
import sys
with open(sys.argv[1], "wb") as out:
    for i in range(16384):  # 64 bytes a line: 1 MiB
        out.write((b"line %06d of the burst: the quick brown fox jumps over it" % i).ljust(62)
                  + b"\r\n")
' "$RUN_DIR/burst.txt"
head -c 65536 "$RUN_DIR/burst.txt" >"$RUN_DIR/paste.txt"

fail() {
  echo "bench: $*" >&2
  tmux -L "$TMUX_SERVER" capture-pane -p 2>/dev/null | grep -v '^$' | tail -n 5 >&2 || true
  exit 1
}

# start_tool TOOL RATE LOG: the console of TOOL (uartlink or picocom) at RATE on a fresh
# terminal, logging into LOG; returns once it is ready.
start_tool() {
  local tool=$1 rate=$2 log=$3 command ready
  tmux -L "$TMUX_SERVER" kill-server 2>/dev/null || true
  rm -f "$log"
  stty -F "$LINE" "$rate" raw -echo -inpck
  if [ "$tool" = uartlink ]; then
    command=$(printf '%q ' scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" \
      -p "COM7,$rate" -console -log "$log")
    ready="console on COM7"
  else
    command=$(printf '%q ' picocom -q -b "$rate" --logfile "$log" "$WIN_END")
    ready=""
  fi
  tmux -L "$TMUX_SERVER" -f /dev/null new-session -d -x 200 -y 50 "$command; sleep 3600"
  for _ in $(seq 300); do
    if [ -n "$ready" ]; then
      tmux -L "$TMUX_SERVER" capture-pane -p | grep -qF "$ready" && { sleep 0.5; return 0; }
    elif [ -e "$log" ]; then
      sleep 1  # picocom has set its port up
      return 0
    fi
    sleep 0.1
  done
  fail "$tool did not start"
}

stop_tool() {
  if [ "$1" = uartlink ]; then
    tmux -L "$TMUX_SERVER" send-keys C-] q
  else
    tmux -L "$TMUX_SERVER" send-keys C-a C-x
  fi
  sleep 2
  tmux -L "$TMUX_SERVER" kill-server 2>/dev/null || true
}

# burst TOOL: 1 MiB from the far end at 921600; seconds until the log has it all, and whether
# the screen kept up.
burst() {
  local tool=$1 log=$RUN_DIR/$1.burst.log
  start_tool "$tool" 921600 "$log"
  local seconds
  seconds=$(python3 - "$LINE" "$RUN_DIR/burst.txt" "$log" <<'PY'
import os, sys, time
line, burst, log = sys.argv[1:]
data = open(burst, "rb").read()
fd = os.open(line, os.O_WRONLY | os.O_NOCTTY)
start = time.monotonic()
os.write(fd, data)
while time.monotonic() - start < 120:
    if os.path.exists(log) and os.path.getsize(log) >= len(data):
        break
    time.sleep(0.02)
print("%.2f" % (time.monotonic() - start))
PY
)
  cmp -s "$RUN_DIR/burst.txt" "$log" || fail "$tool's log is not the burst"
  sleep 3
  local screen
  screen=$(tmux -L "$TMUX_SERVER" capture-pane -p)
  local kept=yes
  grep -q "line 016383 of the burst" <<<"$screen" || kept=no
  grep -q "not shown" <<<"$screen" && kept=no
  stop_tool "$tool"
  echo "$seconds $kept" >>"$RUN_DIR/$tool.burst"
}

# keys TOOL: 20 keys, each from send-keys to its byte at the far end, in milliseconds.
keys() {
  local tool=$1
  start_tool "$tool" 115200 "$RUN_DIR/$tool.keys.log"
  python3 - "$LINE" "$TMUX_SERVER" >>"$RUN_DIR/$tool.keys" <<'PY'
import os, select, subprocess, sys, time
line, server = sys.argv[1:]
fd = os.open(line, os.O_RDONLY | os.O_NOCTTY)
for key in "abcdefghijklmnopqrst":
    while select.select([fd], [], [], 0.2)[0]:
        os.read(fd, 4096)
    start = time.monotonic()
    subprocess.run(["tmux", "-L", server, "send-keys", key], check=True)
    got = b""
    while key.encode() not in got:
        if not select.select([fd], [], [], 5)[0]:
            sys.exit("the key %s did not arrive" % key)
        got += os.read(fd, 4096)
    print("%.1f" % ((time.monotonic() - start) * 1000))
PY
  stop_tool "$tool"
}

# paste TOOL: 64 KiB pasted at 115200; seconds until the far end has them all, checked.
paste_64k() {
  local tool=$1
  start_tool "$tool" 115200 "$RUN_DIR/$tool.paste.log"
  tmux -L "$TMUX_SERVER" load-buffer "$RUN_DIR/paste.txt"
  python3 - "$LINE" "$TMUX_SERVER" "$RUN_DIR/paste.txt" "$RUN_DIR/$tool.pasted" <<'PY' \
    >>"$RUN_DIR/$tool.paste" || fail "$tool's paste did not arrive whole"
import os, select, subprocess, sys, time
line, server, sent, copy = sys.argv[1:]
want = open(sent, "rb").read()
fd = os.open(line, os.O_RDONLY | os.O_NOCTTY)
start = time.monotonic()
subprocess.run(["tmux", "-L", server, "paste-buffer"], check=True)
got = b""
while len(got) < len(want):
    if not select.select([fd], [], [], 10)[0]:
        break
    got += os.read(fd, 65536)
open(copy, "wb").write(got)
# A terminal turns a pasted LF into CR (Enter): compare with CR LF as CR CR.
expected = want.replace(b"\n", b"\r")
if got != expected and got != want:
    sys.exit("%d of %d bytes arrived, or others" % (len(got), len(want)))
print("%.2f" % (time.monotonic() - start))
PY
  stop_tool "$tool"
}

for run in $(seq "$RUNS"); do
  for tool in uartlink picocom; do
    burst "$tool"
    keys "$tool"
    paste_64k "$tool"
  done
  echo "run $run done"
done

bound_burst=$(echo "scale=2; 1048576 * 10 / 921600" | bc)
bound_paste=$(echo "scale=2; 65536 * 10 / 115200" | bc)
echo
echo "| measure | uartlink -console | picocom | bound |"
echo "|---|---|---|---|"
echo "| 1 MiB at 921600 into the log | $(cut -d' ' -f1 "$RUN_DIR/uartlink.burst" | median) s (screen kept up: $(cut -d' ' -f2 "$RUN_DIR/uartlink.burst" | tr '\n' ' ')) | $(cut -d' ' -f1 "$RUN_DIR/picocom.burst" | median) s | $bound_burst s |"
echo "| key to wire, median of $((RUNS * 20)) | $(median <"$RUN_DIR/uartlink.keys") ms | $(median <"$RUN_DIR/picocom.keys") ms | 0.09 ms |"
echo "| 64 KiB paste at 115200 | $(median <"$RUN_DIR/uartlink.paste") s | $(median <"$RUN_DIR/picocom.paste") s | $bound_paste s |"
