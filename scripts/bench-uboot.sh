#!/usr/bin/env bash
# U-Boot's loady at 115200 baud: a 256 KiB file into Debian's U-Boot in QEMU's riscv64 board
# (rig/board/board.sh), on the board's cable paced at the host end's rate, by uartlink -uboot
# (YMODEM-1K, under Wine on COM12) and by lrzsz's `sb -k` from the same end (the Linux side of
# the COM12 pty, while Wine leaves it alone). The two alternate, RUNS times each (default 3);
# every run must end with U-Boot reporting the file's size and its crc32 the file's CRC-32, or
# the benchmark fails. The table gives medians, uartlink's time over sb's and each one's payload
# rate as a share of the line-rate bound (10 bits a byte).
#
# Each time is the transfer's: from U-Boot's "## Ready for binary (ymodem) download" to the
# sender's end (uartlink's own figure on its "loaded" line; sb's run, started once U-Boot is
# ready). Both include U-Boot's wait of some 4.3 s after it has ACKed the header before it asks
# for the data. Builds in build/bench-uboot with its own Wine prefix and cables, writes its
# figures to build/bench-uboot/bench-run/results.txt and leaves no process behind.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$PWD
BUILD_DIR=$SOURCE_DIR/build/bench-uboot
RUN_DIR=$BUILD_DIR/bench-run
RUNS=${RUNS:-3}
RATE=115200
SIZE=262144
ADDRESS=0x80200000
. scripts/image.sh

bash scripts/setup.sh
cmake --preset windows -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target uart uartlink uartcable >/dev/null

stop_all() {
  bash rig/board/board.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
  bash scripts/rig.sh down "$BUILD_DIR" >/dev/null 2>&1 || true
}
trap stop_all EXIT
bash scripts/rig.sh up "$BUILD_DIR"
bash rig/board/board.sh up "$BUILD_DIR"
HOST_END=$BUILD_DIR/rig/com12
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR"
make_image "$RUN_DIR/image.bin" "$SIZE"
CRC=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$RUN_DIR/image.bin")

now() { date +%s.%N; }
bail() { echo "bench: $*" >&2; exit 1; }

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
  console $'\030\030\030\003' '\n=> $' 10 >/dev/null || bail "U-Boot gave no prompt"
}

# The crc32 U-Boot reports over the file's length must be the file's.
check_crc() {
  local answer
  answer=$(console "crc32 $ADDRESS $(printf '0x%x' "$SIZE")"$'\r' '\n=> $' 10) || bail "crc32 gave no answer"
  grep -q "==> $CRC" <<<"$answer" || bail "$1: U-Boot holds another CRC: $answer"
}

run_uartlink() {
  scripts/wine-run.sh "$BUILD_DIR" "$BUILD_DIR/bin/uartlink.exe" -p "COM12,$RATE" \
    -uboot "$RUN_DIR/image.bin" >"$RUN_DIR/uartlink.log" 2>&1 || bail "uartlink failed: $(tail -n 1 "$RUN_DIR/uartlink.log")"
  grep -q "verified: CRC-32 0x$CRC of $SIZE bytes" "$RUN_DIR/uartlink.log" || bail "uartlink did not verify"
  sed -n 's/^loaded .* in \([0-9.]*\) s,.*/\1/p' "$RUN_DIR/uartlink.log" >"$RUN_DIR/seconds"
}

run_sb() {
  local start end answer
  console_prompt
  console "loady $ADDRESS"$'\r' 'bps\.\.\.\r\n' 10 >/dev/null || bail "loady did not start"
  start=$(now)
  (cd "$RUN_DIR" && sb -k -q image.bin <"$HOST_END" >"$HOST_END" 2>"$RUN_DIR/sb.log") || bail "sb failed"
  end=$(now)
  answer=$(console "" '\n=> $' 10) || bail "no prompt after sb"
  grep -q "## Total Size      = 0x[0-9a-f]* = $SIZE Bytes" <<<"$answer" || bail "U-Boot reported another size after sb: $answer"
  check_crc sb
  echo "$end - $start" | bc >"$RUN_DIR/seconds"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours="" theirs=""
for run in $(seq "$RUNS"); do
  run_uartlink
  ours+=" $(cat "$RUN_DIR/seconds")"
  run_sb
  theirs+=" $(cat "$RUN_DIR/seconds")"
  echo "run $run: uartlink $(echo "$ours" | awk '{print $NF}') s, sb -k $(echo "$theirs" | awk '{print $NF}') s"
done
bound=$(echo "scale=6; $SIZE * 10 / $RATE" | bc)
ours=$(echo "$ours" | median)
theirs=$(echo "$theirs" | median)
{
  echo "machine: $(nproc) cores, Debian $(cat /etc/debian_version), $(wine --version), $(qemu-system-riscv64 --version | head -n 1)"
  echo "$SIZE bytes into U-Boot by loady at $RATE baud, $RUNS alternated runs each, medians; the line-rate bound is $bound s"
  printf '%-10s %9s %8s %9s\n' sender seconds vs_sb of_bound
  printf '%-10s %9.2f %8.3f %8.1f%%\n' uartlink "$ours" "$(echo "scale=6; $ours / $theirs" | bc)" "$(echo "scale=6; 100 * $bound / $ours" | bc)"
  printf '%-10s %9.2f %8.3f %8.1f%%\n' "sb -k" "$theirs" 1 "$(echo "scale=6; 100 * $bound / $theirs" | bc)"
} | tee "$RUN_DIR/results.txt"
