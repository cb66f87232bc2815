#!/usr/bin/env bash
# Installs the build into a new prefix, builds tiny_host against that prefix alone (with the
# same cross compiler, through find_package(uartlink)) and runs it under Wine with the
# installed plug-in.   check_install.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
for file in bin/libuart.dll bin/uartlink.exe bin/libstdc++-6.dll bin/libgcc_s_dw2-1.dll \
  bin/libwinpthread-1.dll include/plugin/kernel.h include/link/icomport.h \
  include/link/linkdriver.h include/link/linklogger.h include/link/cliparser.h \
  include/host/cli_parser.h include/common/names.h include/common/cliparams.h \
  include/common/sblexceptions.h include/common/utils.h lib/libhost_kernel.a lib/libhost_cli.a; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

cmake -S "$SOURCE_DIR/tests/host/install_check" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-i686-posix.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null

run() { "$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$prefix/bin/tiny_host.exe" "$@"; }
check() {
  local got
  got=$(run "${@:2}" | tr -d '\r')
  [ "$got" = "$1" ] || { echo "tiny_host ${*:2}: \"$got\", expected \"$1\"" >&2; exit 1; }
}
check "rate 460800, crc 0xB4" -p 460.8k
check "refused with status 1" -p 9600
echo "passed: installed prefix builds and runs a host"
