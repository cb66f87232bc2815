# Sourced by the case scripts: a work folder, a background peer stopped at the end, uartlink.exe
# run under Wine, and the checks of its outcome. Needs SOURCE_DIR and BUILD_DIR, and LINE (the
# Linux end of COM7's cable) for the lrzsz peers.
. "$SOURCE_DIR/scripts/image.sh"
. "$SOURCE_DIR/scripts/port-open.sh"

work=$(mktemp -d)
peer_pid=""
# A peer left writing to a line nobody reads may never end on SIGTERM: SIGKILL after 2 s.
stop_peer() {
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null
    for _ in $(seq 20); do
      kill -0 "$peer_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
    peer_pid=""
  fi
}
# uartlink.exe run in the background (uartlink_background); a case that fails leaves none
# behind to hold its port for the next.
tool_pid=""
stop_tool() {
  [ -z "$tool_pid" ] || { kill "$tool_pid" 2>/dev/null; wait "$tool_pid" 2>/dev/null; }
  tool_pid=""
}
# kill_peer: the peer killed on the spot, as a far end that dies mid-transfer.
kill_peer() {
  kill -KILL "$peer_pid"
  wait "$peer_pid" 2>/dev/null
  peer_pid=""
}
# The rig's first cable, once a case has changed its faults or pacing (need_cable_control): the
# end of the case resets it, so that nothing leaks into the next.
cable_changed=""
need_cable_control() {
  "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7 reset >/dev/null || fail "the cable refused reset"
  cable_changed=1
}
# need_paced_cable: the same, and the cable paced.
need_paced_cable() {
  need_cable_control
  "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7 pace on >/dev/null || fail "the cable refused pacing"
}
tmux_server=""
cleanup() {
  stop_tool
  stop_peer
  [ -z "$cable_changed" ] || "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7 reset >/dev/null 2>&1
  if [ -n "$tmux_server" ]; then
    tmux -L "$tmux_server" kill-server 2>/dev/null
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$tmux_server"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for file in out err target.log peer.log sim.log screen; do
    [ -s "$work/$file" ] && { echo "--- $file:" >&2; tr '\r' '\n' <"$work/$file" | grep -v '^ *$' | tail -n 20 >&2; }
  done
  exit 1
}

# start_ready LOG TEXT COMMAND...: COMMAND in the background as the peer, its standard error in
# $work/LOG, and waits until TEXT shows there.
start_ready() {
  local log=$work/$1 text=$2
  shift 2
  "$@" 2>"$log" &
  peer_pid=$!
  for _ in $(seq 100); do
    grep -q "$text" "$log" && return 0
    sleep 0.05
  done
  fail "$(basename "$1") did not start"
}

# Runs uartlink.exe with the arguments; its status lands in $status (and is the function's, for
# a run in the background), its output in out and err.
uartlink() {
  "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
  return "$status"
}

# Runs uartlink.exe with the arguments with a console as its standard output: the terminal
# `script` gives Wine. Wine draws on a terminal with control sequences (blanks become cursor
# moves), so what it drew lands in $work/console without them and without blanks, and in
# $work/out without line ends and carriage returns too; its status in $status.
uartlink_on_console() {
  script -qec "$(printf '%q ' "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" \
    "$BUILD_DIR/bin/uartlink.exe" "$@")" /dev/null </dev/null |
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' ' >"$work/console"
  status=${PIPESTATUS[0]}
  tr -d '\r\n' <"$work/console" >"$work/out"
}

# expect_console_line LABEL TOTAL: the progress on the console was one line rewritten in place:
# drawings after carriage returns and no line end among them, the first at 0 %, the last at
# 100 % with its rate and no time left; the drawings land in $work/drawings.
expect_console_line() {
  local label=$1 total=$2
  ! grep -q "^$label:" "$work/console" || fail "plain progress lines on a console"
  grep -m 1 "^$label" "$work/console" | tr '\r' '\n' | grep -v '^$' >"$work/drawings"
  [ "$(head -n 1 "$work/drawings")" = "${label}0%0of${total}bytes" ] ||
    fail "the first drawing: $(head -n 1 "$work/drawings")"
  tail -n 1 "$work/drawings" |
    grep -qE "^${label}100%${total}of${total}bytes,[0-9.]+(B|KiB|MiB)/s,0:00left\$" ||
    fail "the last drawing: $(tail -n 1 "$work/drawings")"
}

# Waits for the peer to end (PEER_WAIT_SECONDS, 30 unless set); its status lands in
# $peer_status, 124 when it had to be stopped.
wait_peer() {
  for _ in $(seq $((${PEER_WAIT_SECONDS:-30} * 10))); do
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$peer_pid" 2>/dev/null; then
    stop_peer
    peer_status=124
  else
    wait "$peer_pid"
    peer_status=$?
    peer_pid=""
  fi
}

# start_peer DIR PROGRAM ARGS...: an lrzsz program (rb, rx, sb, sx, rz, sz) as the peer in DIR,
# the Linux end of COM7's cable (LINE, BUILD_DIR/rig/com8) as its standard input and output.
start_peer() {
  local dir=$1
  shift
  resume_output
  (cd "$dir" && exec "$@" <"$LINE" >"$LINE" 2>"$work/peer.log") &
  peer_pid=$!
}

# The Linux end as a fresh peer needs it: raw, at uartlink's rate (LINE_RATE, 115200 unless
# set) without parity, nothing queued, output running. lrzsz keeps the rate and frame the line
# has, and suspends the line's output at times (tcflow); one that was stopped leaves it
# suspended, and the next would wait for ever for its output to drain.
resume_output() {
  stty -F "$LINE" "${LINE_RATE:-115200}" raw -echo -inpck
  perl -MPOSIX -e 'open(my $l, "+<", $ARGV[0]) or die; my $fd = fileno($l);
    POSIX::tcflush($fd, POSIX::TCIOFLUSH); POSIX::tcflow($fd, POSIX::TCOON)' "$LINE"
}

# start_target [OPTIONS...]: linktarget (LINKTARGET) on the Linux end of COM7, keeping what it
# receives in copy.bin. linktarget keeps the rate and parity its end has, so the end is set first
# to those uartlink is given: RATE and PARITY (none or even) in the caller's environment, 115200
# and none unless set. (A pty drops PARENB; the cable reads parity from INPCK.)
start_target() {
  local parity=-inpck
  [ "${PARITY:-none}" = even ] && parity="inpck -parodd"
  # shellcheck disable=SC2086 # the parity is words on purpose
  stty -F "$BUILD_DIR/rig/com8" "${RATE:-115200}" $parity ||
    fail "cannot set the target's end of the line"
  start_ready target.log "target: ready" \
    "$LINKTARGET" --port "$BUILD_DIR/rig/com8" --copy "$work/copy.bin" "$@"
}

# uartlink_background -p PORT[,RATE...] ARGS...: uartlink.exe in the background ($tool_pid),
# its output in out and err, for a peer that must start after it has opened the port; returns
# once Wine holds PORT (the rig's BUILD_DIR/rig/portN) and is past the port's set-up, which
# drops what has arrived.
uartlink_background() {
  "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" "$@" \
    >"$work/out" 2>"$work/err" &
  tool_pid=$!
  local name=${2%%,*} port
  port=$(readlink -f "$BUILD_DIR/rig/${name,,}")
  for _ in $(seq 200); do
    if held_by_a_program "$port"; then
      sleep 0.5  # past the port's set-up, which drops what has arrived
      return 0
    fi
    sleep 0.05
  done
  fail "uartlink did not open $name"
}

uartlink_wait() {
  wait "$tool_pid"
  status=$?
  tool_pid=""
}

# uartlink_wait_within SECONDS: uartlink_wait, and the case fails when uartlink took SECONDS or
# more from now to end.
uartlink_wait_within() {
  local started
  started=$(date +%s)
  uartlink_wait
  [ $(($(date +%s) - started)) -lt "$1" ] || fail "it took longer than $1 s"
}

# wait_carried PAIR BYTES [DIRECTION]: waits (30 s at most) until the rig's cable PAIR (7, 9,
# 12) has carried BYTES one way: a2b (the default) from its side a, uartlink's, towards the far
# end, b2a towards uartlink.
wait_carried() {
  local direction=${3:-a2b} carried
  for _ in $(seq 600); do
    carried=$("$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" "$1" status | sed -n "s/^$direction.bytes=//p")
    [ "${carried:-0}" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "the cable did not carry $2 bytes ($direction)"
}

# expect STATUS TEXT...: the exit status, and each text somewhere in the output.
expect() {
  local wanted=$1
  shift
  [ "$status" -eq "$wanted" ] || fail "exit status $status, expected $wanted"
  for text in "$@"; do
    grep -qF -- "$text" "$work/out" "$work/err" || fail "no \"$text\" in the output"
  done
}

# make_files DIR SIZE...: f<SIZE>.bin of each size, deterministic bytes.
make_files() {
  local dir=$1 size
  shift
  for size in "$@"; do
    make_image "$dir/f$size.bin" "$size"
  done
}

# file_list DIR SIZE...: the files f<SIZE>.bin in DIR, comma-separated.
file_list() {
  local dir=$1 size list=""
  shift
  for size in "$@"; do
    list+="${list:+,}$dir/f$size.bin"
  done
  echo "$list"
}

# expect_same DIR NAME...: each file NAME of $work/src arrived in DIR byte for byte under its
# name.
expect_same() {
  local dir=$1 name
  for name in "${@:2}"; do
    cmp "$work/src/$name" "$dir/$name" || fail "$name differs or is missing"
  done
}

# expect_same_sizes DIR SIZE...: the same for the files make_files made, f<SIZE>.bin.
expect_same_sizes() {
  local names=("${@:2}")
  names=("${names[@]/#/f}")
  expect_same "$1" "${names[@]/%/.bin}"
}

# expect_absent TEXT...: none of the texts anywhere in the output.
expect_absent() {
  for text in "$@"; do
    ! grep -qF -- "$text" "$work/out" "$work/err" || fail "\"$text\" in the output"
  done
}

# start_talker [STTY_SETTINGS...]: a far end that never stops talking on the Linux end of COM7
# (BUILD_DIR/rig/com8): 'A's without end, the end set raw at 115200 without parity unless the
# settings say otherwise (e.g. 115200 inpck -parodd for 8E1). TALKER_BYTES (a perl string, e.g.
# "\x79") and TALKER_PAUSE (seconds between two writes of them) make it trickle instead. The
# cable holds what the talker wrote and COM7 has not read: a case stops the talker and then
# resets the cable, so that nothing of it reaches the next test.
start_talker() {
  local end=$BUILD_DIR/rig/com8
  # shellcheck disable=SC2068 # the settings are words on purpose
  stty -F "$end" raw -echo ${@:-115200 -inpck} || fail "cannot set the talker's end of the line"
  TALKER_BYTES=${TALKER_BYTES:-} TALKER_PAUSE=${TALKER_PAUSE:-0} perl -e '
    open(my $line, ">", $ARGV[0]) or die "talker: $!";
    my $chatter = length $ENV{TALKER_BYTES} ? eval qq("$ENV{TALKER_BYTES}") : "A" x 64;
    while (1) {
      syswrite($line, $chatter) or die "talker: $!";
      select(undef, undef, undef, $ENV{TALKER_PAUSE}) if $ENV{TALKER_PAUSE} > 0;
    }' "$end" 2>"$work/peer.log" &
  peer_pid=$!
}

# uartlink_within SECONDS ARGS...: uartlink as `uartlink` runs it; fails the case when the run
# took longer than SECONDS and 5 more (Wine's start and end).
uartlink_within() {
  local bound=$1 started ms
  shift
  started=$(date +%s%N)
  uartlink "$@"
  ms=$((($(date +%s%N) - started) / 1000000))
  [ "$ms" -le $(((bound + 5) * 1000)) ] || fail "uartlink $* took $ms ms, beyond its $bound s"
}

# A real terminal for the console cases: tmux, 250 columns by 50 lines, on a server of its own.
# console_start PROGRAM ARGS...: the Windows PROGRAM of the build (e.g. uartlink.exe) under Wine
# in it; once it ends, "exit N" lands in $work/console.exit and the screen stays to be read.
console_start() {
  tmux_server=uartlink-case-$$
  local program=$1
  shift
  rm -f "$work/console.exit"
  tmux -L "$tmux_server" -f /dev/null new-session -d -x 250 -y 50 \
    "$(printf '%q ' "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$BUILD_DIR/bin/$program" "$@")
     echo \"exit \$?\" >$work/console.exit; sleep 3600" ||
    fail "tmux did not start"
  # Should this script be killed before its cleanup, the terminal and what runs on it (which
  # would hold the port: Wine lets a second program open it) go with it.
  (
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    tmux -L "$tmux_server" kill-server
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$tmux_server"
  ) >/dev/null 2>&1 &
}

# console_keys KEY...: keys typed on the terminal, as tmux send-keys names them.
console_keys() {
  tmux -L "$tmux_server" send-keys "$@"
}

# The terminal's screen, and the lines that scrolled off it, in $work/screen (lines joined where
# they wrapped).
console_screen() {
  tmux -L "$tmux_server" capture-pane -p -J -S -2000 >"$work/screen"
}

# console_wait TEXT [SECONDS]: waits (20 s unless given) until TEXT shows on the terminal.
console_wait() {
  for _ in $(seq $((${2:-20} * 10))); do
    console_screen
    grep -qF -- "$1" "$work/screen" && return 0
    sleep 0.1
  done
  fail "the terminal did not show \"$1\"; it shows: $(grep -v '^$' "$work/screen" | tail -n 5)"
}

# console_exit [SECONDS]: waits (20 s unless given) until the program on the terminal has
# ended; its exit status lands in $status and its screen in $work/screen.
console_exit() {
  for _ in $(seq $((${1:-20} * 10))); do
    if [ -s "$work/console.exit" ]; then
      status=$(sed -n 's/^exit //p' "$work/console.exit")
      console_screen
      return 0
    fi
    sleep 0.1
  done
  console_screen
  fail "the program on the terminal did not end; it shows: $(grep -v '^$' "$work/screen" | tail -n 5)"
}
