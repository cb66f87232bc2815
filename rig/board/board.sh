#!/usr/bin/env bash
# The rig's board: Debian's U-Boot for QEMU's riscv64 `virt` board, its console on a cable of
# its own (COM12 <-> BUILD_DIR/rig/com13). QEMU's tty does not follow the line rate U-Boot sets
# (it read 230400 for 115200), so the cable paces both directions at the rate of the host's end,
# COM12 (`--pace-by a`), pacing on from the start and after every `reset`.
#   board.sh up BUILD_DIR      starts the cable and QEMU, waits (20 s at most) until U-Boot
#                              prints its autoboot countdown or its prompt
#   board.sh reset BUILD_DIR   resets the board (as its reset button would): U-Boot starts over
#   board.sh down BUILD_DIR    stops what `up` started, and only that
# The cable answers `scripts/cable.sh BUILD_DIR 12 COMMAND`; its status is in
# BUILD_DIR/rig/cable12.status. QEMU's own messages go to BUILD_DIR/rig/board.log.
set -euo pipefail
action=${1:-}
[ $# -eq 2 ] || { echo "usage: board.sh up|reset|down BUILD_DIR" >&2; exit 2; }
BUILD_DIR=$(cd "$2" && pwd)
. "$(dirname "$0")/../support/rig_processes.sh"
UBOOT=/usr/lib/u-boot/qemu-riscv64/u-boot.bin
HOST_END=$RIG/com12
BOARD_END=$RIG/com13
PAIR=12
PIDS=$RIG/board.pids   # "NAME PID" lines of what `up` started
QMP=$RIG/board.qmp     # QEMU's control socket
FLASH=$RIG/flash1.img  # the board's second CFI flash bank (0x22000000): kept across resets and restarts
FLASH_SIZE=$((32 * 1024 * 1024))
BOOT_WAIT=20

down() {
  stop_board
  rm -f "$QMP"
}

# Reads the host's end at 115200 until U-Boot shows its countdown or its prompt.
wait_for_uboot() {
  stty -F "$HOST_END" 115200 raw -echo
  perl -e '
    open(my $line, "<", $ARGV[0]) or die "board: $ARGV[0]: $!\n";
    my ($seen, $deadline) = ("", time + $ARGV[1]);
    while (time < $deadline) {
      my $ready = "";
      vec($ready, fileno($line), 1) = 1;
      next unless select($ready, undef, undef, 0.2);
      # A pty slave reads nothing, or fails, while its master is not yet open: try again.
      sysread($line, my $bytes, 4096) or do { select(undef, undef, undef, 0.1); next };
      $seen .= $bytes;
      exit 0 if $seen =~ /Hit any key to stop autoboot|\n=> $/;
    }
    exit 1;' "$HOST_END" "$BOOT_WAIT"
}

up() {
  down
  # Whatever fails on the way up leaves nothing running.
  trap down EXIT
  mkdir -p "$RIG"
  [ -r "$UBOOT" ] || { echo "board: $UBOOT is missing (bash scripts/setup.sh installs u-boot-qemu)" >&2; exit 1; }
  wine_prefix_ready
  start_board_cable --pace-by a
  # A new flash bank is erased (every byte 0xFF); one that exists keeps what was written.
  [ "$(stat -c %s "$FLASH" 2>/dev/null)" = "$FLASH_SIZE" ] ||
    head -c "$FLASH_SIZE" /dev/zero | tr '\0' '\377' >"$FLASH"
  setsid qemu-system-riscv64 -M virt -bios "$UBOOT" -display none -m 256 -nic none \
    -drive "if=pflash,format=raw,unit=1,file=$FLASH" \
    -monitor none -qmp "unix:$QMP,server=on,wait=off" \
    -chardev "serial,id=s0,path=$BOARD_END" -serial chardev:s0 \
    </dev/null >/dev/null 2>>"$RIG/board.log" &
  echo "qemu $!" >>"$PIDS"
  if ! wait_for_uboot; then
    echo "board: U-Boot showed neither its countdown nor its prompt within $BOOT_WAIT s" >&2
    exit 1
  fi
  trap - EXIT
}

reset() {
  [ -S "$QMP" ] || { echo "board: not up (no $QMP)" >&2; exit 1; }
  printf '%s\n' '{"execute":"qmp_capabilities"}' '{"execute":"system_reset"}' |
    socat -t 1 - "UNIX-CONNECT:$QMP" 2>/dev/null | grep -c '"return"' | grep -qx 2 ||
    { echo "board: QEMU did not take the reset" >&2; exit 1; }
}

case "$action" in
  up) up ;;
  reset) reset ;;
  down) down ;;
  *) echo "usage: board.sh up|reset|down BUILD_DIR" >&2; exit 2 ;;
esac
