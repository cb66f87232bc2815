#!/usr/bin/env bash
# U-Boot's loady at 115200 baud: a 256 KiB file and a 40 KiB one (a device tree's size) into
# Debian's U-Boot in QEMU's riscv64 board
# (rig/board/board.sh), on the board's cable paced at the host end's rate, by uartlink -uboot
# (YMODEM-1K, under Wine on COM12) and by lrzsz's `sb -k` from the same end (the Linux side of
# the COM12 pty, while Wine leaves it alone). The two alternate, RUNS times each (default 3);
# every run must end with U-Boot reporting the file's size and its crc32 the file's CRC-32, or
# the benchmark fails. The table gives medians per size, uartlink's time over sb's, each one's
# payload rate as a share of the line-rate bound (10 bits a byte) and its time over the bound.
#
# Each time is the transfer's: from U-Boot's "## Ready for binary (ymodem) download" to the
# sender's end (uartlink's own figure on its "loaded" line; sb's run, started once U-Boot is
# ready). sb waits for U-Boot's 'C' after the header, which comes some 4.3 s late; uartlink
# sends the data once the line has been quiet 0.1 s after the header's ACK. Builds in
# build/bench-uboot with its own Wine prefix and cables, writes its figures to
# build/bench-uboot/bench-run/results.txt and leaves no process behind.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] || { echo "usage: [RUNS=N] bench-uboot.sh" >&2; exit 2; }
BUILD_DIR=$PWD/build/bench-uboot
RUN_DIR=$BUILD_DIR/bench-run
RUNS=${RUNS:-3}
RATE=115200
SIZES=(262144 40960)
ADDRESS=0x80200000
. scripts/bench-helpers.sh

bench_build uart uartlink uartcable
at_exit 'bash rig/board/board.sh down "$BUILD_DIR"'
rig_up
bash rig/board/board.sh up "$BUILD_DIR"
HOST_END=$BUILD_DIR/rig/com12
fresh_run_dir
. scripts/uboot-bench.sh

run_uartlink() { uartlink_load "$RUN_DIR/uartlink.log" "$RUN_DIR/seconds"; }

send_by_sb() { (cd "$RUN_DIR" && sb -k -q image.bin <"$HOST_END" >"$HOST_END" 2>"$RUN_DIR/sb.log"); }
run_sb() { peer_load loady sb "$RUN_DIR/seconds" send_by_sb; }

{
  echo "machine: $(machine), $(qemu-system-riscv64 --version | head -n 1)"
  echo "into U-Boot by loady at $RATE baud, $RUNS alternated runs each, medians"
  printf '%-8s %-10s %9s %9s %8s %9s %8s\n' bytes sender seconds bound_s vs_sb of_bound x_bound
} >"$RUN_DIR/results.txt"
for SIZE in "${SIZES[@]}"; do
  make_image "$RUN_DIR/image.bin" "$SIZE"
  ours="" theirs=""
  for run in $(seq "$RUNS"); do
    run_uartlink
    ours+=" $(cat "$RUN_DIR/seconds")"
    run_sb
    theirs+=" $(cat "$RUN_DIR/seconds")"
    echo "$SIZE bytes, run $run: uartlink $(echo "$ours" | awk '{print $NF}') s, sb -k $(echo "$theirs" | awk '{print $NF}') s"
  done
  bound=$(line_bound "$SIZE" "$RATE")
  ours=$(echo "$ours" | median)
  theirs=$(echo "$theirs" | median)
  for row in "uartlink $ours" "sb_-k $theirs"; do
    set -- $row
    printf '%-8s %-10s %9.2f %9.2f %8.3f %8.1f%% %8.3f\n' "$SIZE" "${1/_/ }" "$2" "$bound" \
      "$(echo "scale=6; $2 / $theirs" | bc)" "$(echo "scale=6; 100 * $bound / $2" | bc)" \
      "$(echo "scale=6; $2 / $bound" | bc)" >>"$RUN_DIR/results.txt"
  done
done
cat "$RUN_DIR/results.txt"
