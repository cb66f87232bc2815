# Sourced by the benchmarks into U-Boot's load commands (bench-uboot.sh, bench-kermit.sh loadb)
# after scripts/bench-helpers.sh. The caller sets BUILD_DIR, RUN_DIR, RATE, SIZE, ADDRESS and
# HOST_END (the Linux end of the board's cable, BUILD_DIR/rig/com12) and has the file in
# RUN_DIR/image.bin.

# The file's CRC-32, as U-Boot's crc32 writes it.
image_crc() {
  python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$RUN_DIR/image.bin"
}

# console TEXT PATTERN SECONDS: types TEXT into U-Boot from the Linux end and reads until the
# output matches PATTERN (a Perl regex); prints what it read, fails when it does not come.
console() {
  perl -e '
    my ($path, $text, $pattern, $seconds) = @ARGV;
    open(my $line, "+<", $path) or die "bench: $path: $!\n";
    syswrite($line, $text);
    my ($seen, $deadline) = ("", time + $seconds);
    while (time < $deadline) {
      my $ready = "";
      vec($ready, fileno($line), 1) = 1;
      next unless select($ready, undef, undef, 0.1);
      sysread($line, my $bytes, 4096) or next;
      $seen .= $bytes;
      if ($seen =~ /$pattern/) { print $seen; exit 0; }
    }
    print $seen;
    exit 1;' "$HOST_END" "$1" "$2" "$3"
}

# U-Boot at its prompt for the Linux end: CAN CAN CAN ends a load left waiting, Ctrl-C the rest.
console_prompt() {
  stty -F "$HOST_END" "$RATE" raw -echo
  console $'\030\030\030\003' '\n=> $' 10 >/dev/null || fail "U-Boot gave no prompt"
}

# check_crc NAME: the crc32 U-Boot reports over the file's length must be the file's.
check_crc() {
  local answer
  answer=$(console "crc32 $ADDRESS $(printf '0x%x' "$SIZE")"$'\r' '\n=> $' 10) || fail "crc32 gave no answer"
  grep -q "==> $(image_crc)" <<<"$answer" || fail "$1: U-Boot holds another CRC: $answer"
}

# uartlink_load LOG SECONDS_FILE [OPTION...]: uartlink -uboot on COM12 with the options; it
# must verify the file, and its own load time goes to SECONDS_FILE.
uartlink_load() {
  local log=$1 seconds=$2
  shift 2
  uartlink_exe -p "COM12,$RATE" -uboot "$RUN_DIR/image.bin" "$@" >"$log" 2>&1 ||
    fail "uartlink failed: $(tail -n 1 "$log")"
  grep -qi "verified: CRC-32 0x$(image_crc) of $SIZE bytes" "$log" || fail "uartlink did not verify"
  sed -n 's/^loaded .* in \([0-9.]*\) s,.*/\1/p' "$log" >"$seconds"
  [ -s "$seconds" ] || fail "uartlink reported no load time"
}

# peer_load COMMAND NAME SECONDS_FILE SEND...: types COMMAND (loady, loadb) at the prompt, runs
# SEND (a function of the caller's shell) once U-Boot is ready, checks U-Boot's size and crc32,
# and writes the time from U-Boot's readiness to the sender's end to SECONDS_FILE.
peer_load() {
  local command=$1 name=$2 seconds=$3 start end answer
  shift 3
  console_prompt
  console "$command $ADDRESS"$'\r' 'bps\.\.\.\r\n' 10 >/dev/null || fail "$command did not start"
  start=$(now)
  "$@" || fail "$name failed"
  end=$(now)
  answer=$(console "" '\n=> $' 10) || fail "no prompt after $name"
  grep -q "## Total Size      = 0x[0-9a-f]* = $SIZE Bytes" <<<"$answer" || fail "U-Boot reported another size after $name: $answer"
  check_crc "$name"
  echo "$end - $start" | bc >"$seconds"
}
