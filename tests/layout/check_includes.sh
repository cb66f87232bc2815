#!/usr/bin/env bash
# Checks that the tree keeps its layout: uartlink's protocol folders (every folder of
# host/uartlink/) stay apart. A file in a protocol folder includes only the tool's core and its
# own folder; a file of the core (host/uartlink/ itself) includes no protocol folder, but
# main.cpp, which knows every job; a file outside host/uartlink/ includes a protocol folder only
# when it is that protocol's test or rig program: a part of its path below tests/, rig/ or bench/
# begins with the folder's name (tests/modem/, tests/stm32codec/, tests/fuzz/modem_decode_fuzz.cpp,
# rig/stm32sim/), or it is listed below. Prints each include that breaks this and fails.
#   check_includes.sh SOURCE_DIR
set -uo pipefail
root=$(cd "$1" && pwd)
tool=host/uartlink

# Users of a protocol whose names do not tell it: PROTOCOL:PATH (a file, or a folder ending in /).
named_users=(
  frame:tests/host/units_test.cpp  # the frame client's and digest's unit tests
)

protocols=()
for folder in "$root/$tool"/*/; do
  [ -d "$folder" ] && protocols+=("$(basename "$folder")")
done

# The protocol folder PATH (relative to the root) lies in, or nothing.
protocol_of() {
  local protocol
  for protocol in "${protocols[@]}"; do
    case $1 in "$tool/$protocol/"*) echo "$protocol"; return ;; esac
  done
}

# Whether FILE, outside the tool, is a test or a benchmark of PROTOCOL.
belongs_to() {
  local file=$1 protocol=$2 user path part
  for user in "${named_users[@]}"; do
    [ "${user%%:*}" = "$protocol" ] || continue
    path=${user#*:}
    case $path in
      */) [[ $file == "$path"* ]] && return 0 ;;
      *) [ "$file" = "$path" ] && return 0 ;;
    esac
  done
  case $file in tests/* | bench/*) ;; *) return 1 ;; esac
  local IFS=/
  for part in ${file#*/}; do
    case $part in "$protocol"*) return 0 ;; esac
  done
  return 1
}

# Why FILE may not include something of PROTOCOL, or nothing when it may.
refusal() {
  local file=$1 protocol=$2 own
  own=$(protocol_of "$file")
  if [ -n "$own" ]; then
    [ "$own" != "$protocol" ] && echo "the protocol folder $own includes $protocol's internals"
  elif [ "${file%/*}" = "$tool" ]; then
    [ "$file" != "$tool/main.cpp" ] && echo "the tool's core includes $protocol's internals"
  elif [[ $file == rig/* ]]; then
    echo "a rig program shares no code with the protocol it answers"
  elif ! belongs_to "$file" "$protocol"; then
    echo "$file is neither a test nor a benchmark of $protocol"
  fi
}

broken=0
while IFS= read -r found; do
  file=${found%%:*}
  rest=${found#*:}
  line=${rest%%:*}
  included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${rest#*:}")
  # A quoted include is looked up beside the file first, then from the root.
  if [ -e "$root/$(dirname "$file")/$included" ]; then
    target=$(realpath -m --relative-to="$root" "$root/$(dirname "$file")/$included")
  else
    target=$(realpath -m --relative-to="$root" "$root/$included")
  fi
  protocol=$(protocol_of "$target")
  [ -n "$protocol" ] || continue
  why=$(refusal "$file" "$protocol")
  if [ -n "$why" ]; then
    echo "layout: $file:$line includes $target: $why"
    broken=1
  fi
done < <(cd "$root" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/[^"]*"' \
  --include='*.h' --include='*.hpp' --include='*.c' --include='*.cc' --include='*.cpp' \
  --exclude-dir=build --exclude-dir=.git . | sed 's|^\./||')
[ "$broken" -eq 0 ] && echo "layout: every include keeps the protocol folders apart (${protocols[*]})"
exit "$broken"
