#!/usr/bin/env bash
# uartlink's console (-console) on a real terminal: uartlink.exe under Wine in tmux, keys sent
# with send-keys, the screen read with capture-pane; its far end on the Linux end of COM7
# (rig/com8) a scripted one: what the shell writes there, and `cat` keeping what arrives. Each
# run goes through console_probe, which shows the console's modes before and after it.
#   console_cases.sh CASE BUILD_DIR
set -uo pipefail
case_name=$1
BUILD_DIR=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"
LINE=$BUILD_DIR/rig/com8
CABLE=(bash "$SOURCE_DIR/scripts/cable.sh" "$BUILD_DIR" 7)

# COM7's cable is reset before a case on it and again after it. The board's cases are on the
# board's own cable and do not hold COM7's lock: they leave COM7's alone (a reset would turn off
# the pacing of a case running on it meanwhile).
if [[ $case_name != board_* ]]; then
  "${CABLE[@]}" reset >/dev/null || fail "the cable refused reset"
  finish() {
    "${CABLE[@]}" reset >/dev/null 2>&1
    cleanup
  }
  trap finish EXIT
fi

# The far end: its line raw at RATE (115200 unless given), and `cat` keeping what arrives in
# $work/received.
start_recorder() {
  stop_peer
  stty -F "$LINE" "${1:-115200}" raw -echo -inpck || fail "cannot set the far end's line"
  python3 -c 'import sys, termios; termios.tcflush(open(sys.argv[1], "rb"), termios.TCIOFLUSH)' \
    "$LINE"
  : >"$work/received"
  cat "$LINE" >"$work/received" &
  peer_pid=$!
}

# The receivers on the far end, in the current folder, each in place of the shell that runs it
# (so that stop_peer stops the receiver itself).
receive_rb() {
  exec rb -b <"$LINE" >"$LINE"
}
receive_rx() {
  exec rx -c -b copy.bin <"$LINE" >"$LINE"
}
# C-Kermit lets its last answer go on the line before it leaves and restores its terminal.
receive_kermit() {
  printf '%s\n' "set line $LINE" "set speed 115200" "set carrier-watch off" \
    "set flow-control none" "set file type binary" "set file names literal" receive \
    'assign result \v(status)' 'pause 1' 'exit \m(result)' >../take.ksc
  exec kermit -Y -C "take ../take.ksc" </dev/null
}

# The board's shell on the far end: an interactive bash whose terminal (its controlling one) is
# the Linux end of the line, in $work/board, with lrzsz's sz and rz on its PATH; its prompt is
# "board$ ". Interactive bash ignores SIGTERM: stop_peer ends it by SIGKILL, and what runs in it
# gets the terminal's hangup.
start_shell() {
  stop_peer
  mkdir -p "$work/board"
  stty -F "$LINE" 115200 sane -inpck || fail "cannot set the far end's line"
  python3 -c 'import sys, termios; termios.tcflush(open(sys.argv[1], "rb"), termios.TCIOFLUSH)' \
    "$LINE"
  (cd "$work/board" && exec setsid sh -c 'exec env -i PATH="$2" HOME="$PWD" TERM=dumb \
    PS1="board\$ " bash --norc --noprofile -i <"$1" >"$1" 2>&1' sh "$LINE" "$PATH") &
  peer_pid=$!
}

# shell_runs COMMAND TEXT: COMMAND typed on the board's shell through the console, and TEXT, which
# only its output holds, shown (60 s at most).
shell_runs() {
  console_keys "$1" Enter
  console_wait "$2" 60
}

# shows_more TEXT COUNT: waits (60 s at most) until TEXT is on more than COUNT lines of the screen.
shows_more() {
  for _ in $(seq 600); do
    console_screen
    [ "$(grep -cF -- "$1" "$work/screen")" -gt "$2" ] && return 0
    sleep 0.1
  done
  fail "the terminal did not show \"$1\" once more; it shows: $(grep -v '^$' "$work/screen" | tail -n 5)"
}

# shown TEXT: how many lines of the screen hold TEXT.
shown() {
  console_screen
  grep -cF -- "$1" "$work/screen"
}

# scripted_sender NAME LENGTH: the scripted ZMODEM sender on the far end offering NAME (bytes as
# given) of LENGTH bytes, started as sz starts: "rz", CR and ZRQINIT on the line (the console's
# ZRINIT, repeated every 3 s, reaches the sender once it is there).
scripted_sender() {
  stop_peer
  stty -F "$LINE" 115200 raw -echo -inpck || fail "cannot set the far end's line"
  python3 "$SOURCE_DIR/tests/host/zmodem_peer.py" "$LINE" name "$1" "$2" 2>"$work/peer.log" &
  peer_pid=$!
  sleep 0.5
  printf 'rz\r**\030B00000000000000\r\212\021' >"$LINE"
}

# console ARGS...: uartlink.exe ARGS under the console probe on the terminal, waiting for the
# console's first line (on PORT, COM7 unless set).
console() {
  console_start console_probe.exe "$BUILD_DIR/bin/uartlink.exe" "$@"
  console_wait "[uartlink] console on ${PORT:-COM7}" 60
}

# The number of U-Boot prompts on the screen.
prompts() {
  console_screen
  grep -c '^=>' "$work/screen"
}

# Waits (10 s at most) until the screen shows more than N U-Boot prompts.
wait_prompt_after() {
  for _ in $(seq 100); do
    [ "$(prompts)" -gt "$1" ] && return 0
    sleep 0.1
  done
  fail "U-Boot's prompt did not come back"
}

# keys_slowly KEY...: each key on its own, so that Wine's console takes no two as one sequence
# (Escape then Tab would be Alt-Tab).
keys_slowly() {
  for key in "$@"; do
    console_keys "$key"
    sleep 0.3
  done
}

# expect_received BYTES: what the far end received equals BYTES (printf's escapes), within 10 s.
expect_received() {
  printf "$1" >"$work/expected"
  local size
  size=$(stat -c %s "$work/expected")
  for _ in $(seq 100); do
    [ "$(stat -c %s "$work/received")" -ge "$size" ] && break
    sleep 0.1
  done
  sleep 0.3  # anything more would show
  cmp "$work/expected" "$work/received" ||
    fail "the far end received $(od -An -c "$work/received" | tr -s ' ' | head -c 300)"
}

# expect_left STATUS TEXT...: the program on the terminal ended with STATUS, showed each TEXT,
# and the console's modes and code pages after it are those before it.
expect_left() {
  local wanted=$1
  shift
  console_exit 30
  [ "$status" -eq "$wanted" ] || fail "exit status $status, expected $wanted"
  for text in "$@"; do
    grep -qF -- "$text" "$work/screen" || fail "the terminal did not show \"$text\""
  done
  local before after
  before=$(sed -n 's/^before: //p' "$work/screen")
  after=$(sed -n 's/^after: //p' "$work/screen")
  [ -n "$before" ] && [ "$before" = "$after" ] ||
    fail "the console's modes were \"$before\" before and \"$after\" after"
}

case "$case_name" in
  usage)
    uartlink -p COM7 -log "$work/l.log"
    expect 2 "-log goes with -console"
    uartlink -p COM7 -console -enter cr+lf
    expect 2 "-enter cr+lf: give cr, lf or crlf"
    uartlink -console
    expect 2 "-console needs the port"
    # A job's options and the console's go together: the run gets as far as the port (COM11 is
    # no serial line).
    uartlink -p COM11 -ysend "$work/absent.bin" -wait 5 -console -log "$work/l.log" -echo
    expect 4 "absent.bin"
    uartlink -p COM11 -ping -console -timestamps -enter lf
    expect 3 "COM11"
    uartlink -p COM7 -console -log "$work/no/such/folder/l.log"
    expect 4 "cannot open the log $work/no/such/folder/l.log"
    # The ZMODEM options: with the console only, a folder that is there, a file that reads.
    uartlink -p COM7 -zfolder "$work" -zsend-on-request "$work/l.log"
    expect 2 "-zfolder goes with -console"
    uartlink -p COM7 -console -zfolder "$work/absent"
    expect 4 "the folder $work/absent for received files does not exist"
    uartlink -p COM7 -console -zsend-on-request "$work/absent.bin"
    expect 4 "absent.bin"
    # No console to read keys from: standard input and output are files.
    uartlink -p COM7 -console </dev/null
    expect 2 "-console reads keys from a console: standard input is none"
    ;;
  keys)
    # Each key as a VT terminal sends it; Ctrl-C (a signal under Wine) and the escape key typed
    # twice go to the far end too.
    start_recorder
    console -p COM7 -console
    console_keys abc Enter
    keys_slowly Up Down Right Left F1 F5 Delete BSpace Escape Tab C-d C-] C-] C-c
    console_keys z
    expect_received 'abc\r\e[A\e[B\e[C\e[D\eOP\e[15~\e[3~\177\e\t\004\035\003z'
    console_keys C-] q
    expect_left 0 "[uartlink] console left"
    # Enter as -enter says, the keys echoed with -echo.
    start_recorder
    console -p COM7 -console -enter crlf -echo
    console_keys hi Enter
    expect_received 'hi\r\n'
    console_wait "hi"
    console_keys C-] q
    expect_left 0
    ;;
  log_every_byte)
    # The log is the bytes received, appended to what it held, flushed while the console runs;
    # the screen shows the text without its NULs.
    printf 'before\n' >"$work/console.log"
    printf 'nul:A\000B\000C:end\r\n' >"$work/sent.bin"
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 64)' >>"$work/sent.bin"
    start_recorder
    console -p COM7 -console -log "$work/console.log"
    cat "$work/sent.bin" >"$LINE"
    cat "$work/console.log" >/dev/null
    wanted=$(($(stat -c %s "$work/sent.bin") + 7))
    for _ in $(seq 100); do
      [ "$(stat -c %s "$work/console.log")" -ge "$wanted" ] && break
      sleep 0.1
    done
    { printf 'before\n'; cat "$work/sent.bin"; } | cmp - "$work/console.log" ||
      fail "the log is not the bytes sent (while the console runs)"
    console_wait "nul:ABC:end"
    console_keys C-] q
    expect_left 0
    { printf 'before\n'; cat "$work/sent.bin"; } | cmp - "$work/console.log" ||
      fail "the log is not the bytes sent"
    ;;
  timestamps)
    start_recorder
    console -p COM7 -console -timestamps -log "$work/console.log"
    printf 'one\r\ntwo\r\n' >"$LINE"
    console_wait "two"
    grep -qE '^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] one$' "$work/screen" ||
      fail "no stamped line one on the screen"
    console_keys C-] q
    expect_left 0
    stamp='\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] '
    tr -d '\r' <"$work/console.log" >"$work/log.txt"
    [ "$(grep -cE "^${stamp}(one|two)\$" "$work/log.txt")" -eq 2 ] ||
      fail "the log's lines are not stamped: $(cat "$work/log.txt")"
    ;;
  escape_commands)
    start_recorder
    console -p COM7 -console
    console_keys C-] h
    console_wait "Ctrl-] then: q leaves, b changes the rate, y sends a file by YMODEM, x sends a file by XMODEM, k sends a file by Kermit, z sends a file by ZMODEM, h this list"
    console_keys C-] w
    console_wait "Ctrl-] twice sends Ctrl-]"
    console_screen
    [ "$(grep -c 'Ctrl-\] then:' "$work/screen")" -eq 2 ] || fail "an unknown command shows no list"
    console_keys C-] y
    console_wait "[uartlink] file to send by YMODEM:"
    keys_slowly Escape
    console_wait "(cancelled)"
    # Ctrl-C cancels a prompt (and reaches the far end no more).
    console_keys C-] k
    console_wait "[uartlink] file to send by Kermit:"
    console_keys C-c
    sleep 1
    console_screen
    [ "$(grep -c '(cancelled)' "$work/screen")" -eq 2 ] || fail "Ctrl-C did not cancel the prompt"
    console_keys C-] x
    console_wait "[uartlink] file to send by XMODEM:"
    console_keys "$work/absent.bin" Enter
    console_wait "[uartlink] XMODEM: cannot"
    console_keys C-] b
    console_wait "[uartlink] rate (now 115200):"
    console_keys 57 Enter
    console_wait "57: give a standard rate"
    [ "$("${CABLE[@]}" status | sed -n 's/^a.speed=//p')" = 115200 ] || fail "the rate changed"
    console_keys C-] b 460.8k Enter
    console_wait "[uartlink] now at 460800 baud"
    [ "$("${CABLE[@]}" status | sed -n 's/^a.speed=//p')" = 460800 ] ||
      fail "the cable's status shows no 460800 baud"
    # Nothing of the commands and their prompts reached the far end.
    [ ! -s "$work/received" ] || fail "the commands sent $(od -An -c "$work/received")"
    start_recorder 460800
    console_keys fast
    expect_received 'fast'
    console_keys C-] q
    expect_left 0 "[uartlink] console left"
    ;;
  send_from_inside)
    # Files sent from inside the console into the far end's receivers: by YMODEM into rb, by
    # XMODEM (CRC-16) into rx, by Kermit into C-Kermit; the console goes on after each.
    make_image "$work/f.bin" 20000
    console -p COM7 -console
    while IFS='|' read -r key protocol copy receiver; do
      rm -rf "$work/dst"
      mkdir "$work/dst"
      stop_peer
      stty -F "$LINE" 115200 raw -echo -inpck
      (cd "$work/dst" && "$receiver") >"$work/peer.log" 2>&1 &
      peer_pid=$!
      sleep 1
      verdict="sent f.bin: 20000 bytes by $protocol"
      console_screen
      sent=$(grep -c "$verdict" "$work/screen")
      console_keys C-] "$key"
      console_wait "file to send by $protocol:"
      console_keys "$work/f.bin" Enter
      for _ in $(seq 600); do
        console_screen
        [ "$(grep -c "$verdict" "$work/screen")" -gt "$sent" ] && break
        sleep 0.1
      done
      [ "$(grep -c "$verdict" "$work/screen")" -gt "$sent" ] || fail "no $protocol verdict"
      PEER_WAIT_SECONDS=20 wait_peer
      [ "$peer_status" -eq 0 ] || fail "$receiver ended with $peer_status"
      cmp -n 20000 "$work/f.bin" "$work/dst/$copy" || fail "$receiver's copy differs"
      [ "$protocol" = XMODEM ] || [ "$(stat -c %s "$work/dst/$copy")" -eq 20000 ] ||
        fail "$receiver's copy has another size"
    done <<'SENDS'
y|YMODEM|f.bin|receive_rb
x|XMODEM|copy.bin|receive_rx
k|Kermit|f.bin|receive_kermit
SENDS
    start_recorder
    console_keys after
    expect_received 'after'
    console_keys C-] q
    expect_left 0
    ;;
  line_unplugged)
    start_recorder
    console -p COM7 -console
    printf 'board> ' >"$LINE"
    console_wait "board>"
    "${CABLE[@]}" unplug a >/dev/null
    # Wine's reads of a hung-up line go on succeeding with nothing: the next key's write fails.
    sleep 1
    console_keys x
    expect_left 7 "uartlink: the line is gone: cannot "
    [ "$(grep -c '^uartlink: ' "$work/screen")" -eq 1 ] || fail "not one uartlink: line"
    grep -q '^uartlink: the line is gone' "$work/screen" || fail "the failure does not start a line"
    ;;
  board_typing)
    # The real U-Boot on the rig's board (COM12): its answers on the screen as it sends them,
    # Ctrl-C stopping a running command.
    export PORT=COM12
    console -p COM12 -console -log "$work/console.log"
    console_keys Enter
    wait_prompt_after 0
    console_keys version Enter
    console_wait "U-Boot 2023.01"
    count=$(prompts)
    console_keys printenv Enter
    console_wait "Environment size: "
    wait_prompt_after "$count"
    # Every line U-Boot sent (CR LF ends) is a line of the screen from its first column (the
    # terminal drops trailing blanks, and Wine wraps what is wider than the terminal itself).
    tr -d '\r' <"$work/console.log" | sed -n '/^=> printenv$/,/^Environment size/p' |
      sed '1d' >"$work/printenv"
    [ "$(wc -l <"$work/printenv")" -gt 10 ] || fail "printenv showed too little in the log"
    python3 - "$work/printenv" "$work/screen" <<'CHECK' || fail "the screen is not printenv's lines"
import sys
sent = [line.rstrip("\n") for line in open(sys.argv[1])]
shown = [line.rstrip() for line in open(sys.argv[2])]
for line in sent:
    start = line[:200].rstrip()
    if not any(row.startswith(start) for row in shown):
        sys.exit("the screen lacks the line: " + line)
CHECK
    count=$(prompts)
    console_keys "sleep 5" Enter
    sleep 1
    console_keys C-c
    started=$(date +%s.%N)
    wait_prompt_after "$count"
    # The prompt came back well before the 5 s were over.
    awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { exit !(e - s < 3) }' ||
      fail "sleep 5 was not stopped by Ctrl-C"
    console_keys C-] q
    expect_left 0
    ;;
  board_after_go)
    # -uboot FILE -go -console: the program's line, the verdict, then the console on the same
    # port, answering typing.
    export PORT=COM12
    console -p COM12 -uboot "$BUILD_DIR/board/hello.bin" -go -console
    console_screen
    grep -q "hello from the rig's RISC-V program" "$work/screen" || fail "no program line"
    grep -q "started 0x80200000: the program returned, rc = 0x7" "$work/screen" ||
      fail "no verdict before the console"
    console_keys version Enter
    console_wait "U-Boot 2023.01"
    console_keys C-] q
    expect_left 0
    ;;
  zmodem_from_shell)
    # sz and rz typed on the board's shell: the console receives into -zfolder and sends the
    # file typed on its prompt; an empty answer stops rz and the shell comes back; a file that
    # stands in the folder is skipped; Ctrl-] z sends to an rz that starts later.
    mkdir -p "$work/board"
    make_image "$work/board/from_board.bin" 30000
    make_image "$work/to_board.bin" 20000
    make_image "$work/later.bin" 5000
    mkdir "$work/dst"
    start_shell
    console -p COM7 -console -zfolder "$work/dst"
    shell_runs 'echo up-$((6*7))' "up-42"
    shell_runs "sz from_board.bin" \
      "[uartlink] received $work/dst/from_board.bin (30000 bytes) by ZMODEM"
    cmp "$work/board/from_board.bin" "$work/dst/from_board.bin" || fail "sz's file differs"
    [ ! -e "$work/dst/from_board.bin.part" ] || fail "a part file stayed"
    # The shell's prompt after sz is shown whole: nothing of it was taken for the transfer.
    shell_runs 'echo after-sz-$?' 'board$ echo after-sz-$?'
    console_wait "after-sz-0"
    # Again: it stands in the folder, and sz is told so (ZSKIP).
    shell_runs "sz from_board.bin" "skipped $work/dst/from_board.bin: they exist (give -overwrite)"
    shell_runs 'echo after-skip' 'board$ echo after-skip'
    shell_runs rz "[uartlink] file to send by ZMODEM:"
    console_keys "$work/to_board.bin" Enter
    console_wait "[uartlink] sent to_board.bin: 20000 bytes by ZMODEM" 60
    shell_runs 'echo after-rz-$?' "after-rz-0"
    cmp "$work/to_board.bin" "$work/board/to_board.bin" || fail "rz's file differs"
    asked=$(shown "file to send by ZMODEM:")
    console_keys rz Enter
    shows_more "file to send by ZMODEM:" "$asked"
    console_keys Enter
    console_wait "[uartlink] ZMODEM: no file sent: the far end was told to stop"
    shell_runs 'echo back-$((6*8))' "back-48"
    # Ctrl-] z with the receiver started after the sender.
    console_keys 'sleep 2; rz' Enter C-] z "$work/later.bin" Enter
    console_wait "[uartlink] sent later.bin: 5000 bytes by ZMODEM" 60
    shell_runs 'echo after-z-$?' "after-z-0"
    cmp "$work/later.bin" "$work/board/later.bin" || fail "the file sent by Ctrl-] z differs"
    [ "$(shown "file to send by ZMODEM:")" -eq $((asked + 2)) ] ||
      fail "the prompt came $(shown "file to send by ZMODEM:") times, not $((asked + 2))"
    console_keys C-] q
    expect_left 0 "[uartlink] console left"
    ;;
  zmodem_cut_and_resumed)
    # sz killed half way on the cable paced at 115200: one line, the part file kept, nothing
    # under the file's name, the console and the shell going on; `sz -r` then resumes it.
    "${CABLE[@]}" pace on >/dev/null || fail "the cable refused pacing"
    mkdir -p "$work/board" "$work/dst"
    make_image "$work/board/big.bin" 100000
    start_shell
    console -p COM7 -console -zfolder "$work/dst"
    shell_runs 'echo up-$((6*7))' "up-42"
    shell_runs "sz big.bin" "receiving big.bin"
    for _ in $(seq 300); do
      [ "$(stat -c %s "$work/dst/big.bin.part" 2>/dev/null || echo 0)" -ge 20000 ] && break
      sleep 0.1
    done
    sz_pid=$(pgrep -P "$peer_pid" -x sz) || fail "no sz under the shell"
    kill -KILL "$sz_pid"
    console_wait "[uartlink] ZMODEM: no data of big.bin came within 30 s" 60
    [ -s "$work/dst/big.bin.part" ] || fail "the part file is gone"
    [ ! -e "$work/dst/big.bin" ] || fail "a cut file stands under its name"
    # What the shell took of the receiver's calls to the dead sz is typed over.
    console_keys Enter C-u
    shell_runs 'echo back-$((6*9))' "back-54"
    shell_runs "sz -r big.bin" "[uartlink] received $work/dst/big.bin (100000 bytes, resumed after its first "
    cmp "$work/board/big.bin" "$work/dst/big.bin" || fail "the resumed file differs"
    [ ! -e "$work/dst/big.bin.part" ] || fail "the part file stayed"
    shell_runs 'echo done-$((7*7))' "done-49"
    console_keys C-] q
    expect_left 0
    ;;
  zmodem_hostile_sender)
    # The scripted sender (zmodem_peer.py, started by a ZRQINIT as sz's) offers names the
    # received-name rules refuse: one line each, the sender aborted, nothing written, the
    # console going on; then a name with a folder part, kept without it.
    mkdir "$work/dst"
    console -p COM7 -console -zfolder "$work/dst"
    while IFS='|' read -r name reason; do
      scripted_sender "$name" 100
      console_wait "[uartlink] ZMODEM: refused the file name \"$name\": it has $reason"
      wait_peer
      [ "$peer_status" -eq 3 ] || fail "the sender was not aborted for $name ($peer_status)"
      [ -z "$(ls -A "$work/dst")" ] || fail "$name left $(ls -A "$work/dst")"
    done <<'NAMES'
../up.txt|a ".." part
CON|a Windows device name
NAMES
    scripted_sender 'sub\folder\kept.bin' 3000
    console_wait "[uartlink] received $work/dst/kept.bin (3000 bytes) by ZMODEM"
    wait_peer
    [ "$peer_status" -eq 0 ] || fail "the scripted sender ended with $peer_status"
    python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(3000)))" |
      cmp - "$work/dst/kept.bin" || fail "kept.bin differs"
    console_keys C-] q
    expect_left 0
    ;;
  zmodem_on_request)
    # -zsend-on-request: rz typed on the shell gets the file without a question; a file that
    # stands in the board's folder makes rz refuse it, and the console goes on.
    make_image "$work/to_board.bin" 70000
    start_shell
    console -p COM7 -console -zsend-on-request "$work/to_board.bin" -log "$work/console.log"
    shell_runs rz "[uartlink] sent to_board.bin: 70000 bytes by ZMODEM"
    shell_runs 'echo after-rz-$?' "after-rz-0"
    cmp "$work/to_board.bin" "$work/board/to_board.bin" || fail "rz's file differs"
    shell_runs rz "[uartlink] ZMODEM: the receiver did not take to_board.bin (ZSKIP)"
    shell_runs 'echo after-skip' "after-skip"
    console_screen
    ! grep -qF "file to send by" "$work/screen" || fail "the console asked for a file"
    console_keys C-] q
    expect_left 0
    # The log holds the shell's text, without the starts' headers.
    grep -qF "after-rz-0" "$work/console.log" || fail "the log lacks the shell's text"
    ! grep -qaF "B0100000023" "$work/console.log" || fail "the log holds rz's ZRINIT"
    ;;
  zmodem_false_starts)
    # Text that only looks like a start is shown as text: a ZRQINIT whose CRC fails, stars then
    # junk, a header cut short. A start that comes a byte a read is taken.
    start_shell
    mkdir "$work/dst"
    console -p COM7 -console -zfolder "$work/dst"
    shell_runs 'echo up-$((6*7))' "up-42"
    console_keys "printf 'x**\\030B00000000000001y\\n**\\030Bjunk\\n**\\030B01'; echo" Enter
    console_wait "junk"
    sleep 1
    console_screen
    grep -qE '^x\*\*.{0,3}B00000000000001y$' "$work/screen" || fail "the bad header is not shown"
    grep -qE '^\*\*.{0,3}Bjunk$' "$work/screen" || fail "stars and junk are not shown"
    grep -qE '^\*\*.{0,3}B01$' "$work/screen" || fail "the cut header is not shown"
    ! grep -qF "[uartlink] received" "$work/screen" || fail "a false start was taken"
    shell_runs 'echo still-$((6*8))' "still-48"
    # A ZRQINIT written a byte at a time (a read each), then sz itself on the line.
    stop_peer
    make_image "$work/slow.bin" 3000
    stty -F "$LINE" 115200 raw -echo -inpck
    python3 - "$LINE" "$work/slow.bin" >"$work/peer.log" 2>&1 <<'SLOW' &
import os, sys, time
line = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
for byte in b"rz\r**\x18B00000000000000\r\x8a\x11":
    os.write(line, bytes([byte]))
    time.sleep(0.06)
seen = b""
deadline = time.time() + 20
while b"**\x18B01" not in seen and time.time() < deadline:
    seen += os.read(line, 64)
if b"**\x18B01" not in seen:
    sys.exit("no ZRINIT came")
os.dup2(line, 0)
os.dup2(line, 1)
os.execvp("sz", ["sz", sys.argv[2]])
SLOW
    peer_pid=$!
    console_wait "[uartlink] received $work/dst/slow.bin (3000 bytes) by ZMODEM" 60
    PEER_WAIT_SECONDS=20 wait_peer
    [ "$peer_status" -eq 0 ] || fail "sz after the slow start ended with $peer_status"
    cmp "$work/slow.bin" "$work/dst/slow.bin" || fail "the file after the slow start differs"
    console_keys C-] q
    expect_left 0
    ;;
  *) fail "no case $case_name" ;;
esac
exit 0
