#!/usr/bin/env bash
# check_includes.sh on a small tree of its own: each case adds one file with one include to a
# tree that keeps the layout, and the check must pass or refuse it, naming the file.
#   check_includes_cases.sh
set -uo pipefail
checker=$(cd "$(dirname "$0")" && pwd)/check_includes.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# FILE | INCLUDE | ok or refused
cases='
host/uartlink/frame/target.cpp|host/uartlink/frame/frame.h|ok
host/uartlink/frame/target.cpp|host/uartlink/line_io.h|ok
host/uartlink/frame/target.cpp|host/uartlink/modem/block.h|refused
host/uartlink/frame/target.cpp|../modem/block.h|refused
host/uartlink/modem/sender.h|  host/uartlink/frame/frame.h|refused
host/uartlink/main.cpp|host/uartlink/modem/block.h|ok
host/uartlink/main.cpp|frame/frame.h|ok
host/uartlink/port_setup.cpp|host/uartlink/modem/block.h|refused
host/uartlink/port_setup.cpp|modem/block.h|refused
tests/modem/block_test.cpp|host/uartlink/modem/block.h|ok
tests/modem/block_test.cpp|host/uartlink/frame/frame.h|refused
tests/fuzz/modem_decode_fuzz.cpp|host/uartlink/modem/block.h|ok
tests/fuzz/modem_decode_fuzz.cpp|host/uartlink/frame/frame.h|refused
tests/host/units_test.cpp|host/uartlink/frame/frame.h|ok
tests/host/units_test.cpp|host/uartlink/modem/block.h|refused
tests/host/port_setup_test.cpp|host/uartlink/frame/frame.h|refused
rig/linktarget/main.cpp|host/uartlink/frame/frame.h|refused
rig/cable/main.cpp|host/uartlink/frame/frame.h|refused
rig/stm32sim/main.cpp|host/uartlink/modem/block.h|refused
bench/uart_bench.cpp|host/uartlink/uart_plugin.h|ok
bench/uart_bench.cpp|host/uartlink/modem/block.h|refused
plugin/manager.cpp|host/uartlink/frame/frame.h|refused
examples/host/host_example.cpp|host/uartlink/modem/block.h|refused
'

# A tree that keeps the layout: two protocol folders over the core.
base_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/host/uartlink/frame" "$work/tree/host/uartlink/modem"
  cd "$work/tree/host/uartlink" || exit 1
  printf '#pragma once\n' >line_io.h
  printf '#pragma once\n' >uart_plugin.h
  printf '#include "host/uartlink/line_io.h"\n' >frame/frame.h
  printf '#include "host/uartlink/line_io.h"\n' >modem/block.h
  printf '#include "host/uartlink/modem/block.h"\n' >modem/block.cpp
  cd - >/dev/null || exit 1
}

failed=0
while IFS='|' read -r file include expected; do
  [ -n "$file" ] || continue
  base_tree
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '// a case\n#%sinclude "%s"\n' "${include%%[! ]*}" "${include#"${include%%[! ]*}"}" \
    >>"$work/tree/$file"
  bash "$checker" "$work/tree" >"$work/out" 2>&1
  status=$?
  if [ "$expected" = ok ] && [ "$status" -ne 0 ]; then
    echo "FAILED: $file including $include was refused: $(cat "$work/out")"
    failed=1
  elif [ "$expected" = refused ] && { [ "$status" -ne 1 ] || ! grep -q "^layout: $file:2 " "$work/out"; }; then
    echo "FAILED: $file including $include was not refused (status $status): $(cat "$work/out")"
    failed=1
  fi
done <<<"$cases"
[ "$failed" -eq 0 ] && echo "passed: every case"
exit "$failed"
