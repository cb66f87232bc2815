#!/usr/bin/env bash
# A new user's host: installs the build into a fresh prefix (or takes PREFIX, an installation
# made otherwise), builds examples/host against that prefix alone (find_package(uartlink 1.0
# REQUIRED), uartlink_deploy, the same cross compiler) and runs it under Wine on COM7, checking
# on the Linux end of the cable (BUILD_DIR/rig/com8) that its line arrived.
#   check_install.sh BUILD_DIR [PREFIX]
set -euo pipefail
BUILD_DIR=$1
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=${2:-$work/prefix}
example=$work/example

fail() {
  echo "FAILED: $*" >&2
  [ -s "$work/out" ] && { echo "--- output:" >&2; cat "$work/out" >&2; }
  exit 1
}

runtime_dlls=(libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
[ $# -ge 2 ] || cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
for file in bin/libuart.dll bin/uartlink.exe "${runtime_dlls[@]/#/bin/}" \
  include/plugin/kernel.h include/link/icomport.h include/link/linkdriver.h \
  include/link/linkfactory.h include/link/linklogger.h include/link/cliparser.h \
  include/host/cli_parser.h include/common/names.h include/common/cliparams.h \
  include/common/sblexceptions.h include/common/utils.h lib/libhost_kernel.a lib/libhost_cli.a \
  lib/cmake/uartlink/uartlinkConfig.cmake lib/cmake/uartlink/uartlinkConfigVersion.cmake; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done

# The version of the package file is the one uartlink.exe shows.
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$prefix/lib/cmake/uartlink/uartlinkConfigVersion.cmake")
[ -n "$version" ] || fail "no version in uartlinkConfigVersion.cmake"
shown=$("$SOURCE_DIR/scripts/wine-run.sh" "$BUILD_DIR" "$prefix/bin/uartlink.exe" -v | tr -d '\r')
[ "$shown" = "uartlink $version" ] || fail "uartlink -v shows \"$shown\", the package is $version"

# probe NAME ARGS...: configures tests/host/package_probe against the prefix in $work/NAME;
# its status lands in $status.
probe() {
  set +e
  cmake -S "$SOURCE_DIR/tests/host/package_probe" -B "$work/$1" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-i686-posix.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" "${@:2}" >"$work/out" 2>&1
  status=$?
  set -e
}

# The same major version is found, another is not; the plug-in is named but never linked;
# $<TARGET_RUNTIME_DLLS> of a program linking uartlink::host lists the installed run time.
probe found -DWANT=1.0
[ "$status" -eq 0 ] || fail "find_package(uartlink 1.0) failed"
[ "$(cat "$work/found/plugin.txt")" = "$prefix/bin/libuart.dll" ] || fail "uartlink::plugin is not the installed libuart.dll"
[ "$(cat "$work/found/runtime_dlls.txt")" = "$(printf "$prefix/bin/%s\n" "${runtime_dlls[@]}")" ] ||
  fail "TARGET_RUNTIME_DLLS: $(cat "$work/found/runtime_dlls.txt")"
probe next_major -DWANT=2.0
[ "$status" -ne 0 ] && grep -q "version: $version" "$work/out" || fail "find_package(uartlink 2.0) was not refused"
probe linked_plugin -DWANT=1.0 -DLINK_PLUGIN=ON
[ "$status" -ne 0 ] && grep -q 'IMPORTED_IMPLIB not set for imported target "uartlink::plugin"' "$work/out" ||
  fail "linking uartlink::plugin was not refused"

cmake -S "$SOURCE_DIR/examples/host" -B "$example" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-i686-posix.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/out" 2>&1 || fail "the example does not configure"
cmake --build "$example" >"$work/out" 2>&1 || fail "the example does not build"
# The package put the installed plug-in and run time beside the program.
for dll in libuart.dll "${runtime_dlls[@]}"; do
  cmp -s "$prefix/bin/$dll" "$example/$dll" || fail "$dll is not the installed one beside the example"
done

# Runs the example with the powershell.exe stand-in naming one adapter; status in $status.
host_example() {
  printf 'Name\n----\nVirtual null-modem cable (COM7)\n' >"$work/lines"
  set +e
  (
    . "$SOURCE_DIR/scripts/wine-env.sh"
    WINEPATH=$(winepath -w "$BUILD_DIR/bin/standins")
    UART_PNP_LINES=$(winepath -w "$work/lines")
    export WINEPATH UART_PNP_LINES
    exec wine "$example/host_example.exe" "$@"
  ) >"$work/out" 2>&1
  status=$?
  set -e
}

expect() {
  [ "$status" -eq "$1" ] || fail "host_example exited with $status, expected $1"
  for text in "${@:2}"; do
    grep -qF -- "$text" "$work/out" || fail "no \"$text\" in the output"
  done
}

host_example -p COM7,9600
expect 2 "COM7,9600 refused with status 1"

# The Linux end is opened before the example writes, so the line waits there to be read, at the
# example's rate and frame, with nothing left in it from before.
stty -F "$BUILD_DIR/rig/com8" 115200 -inpck
exec 3<"$BUILD_DIR/rig/com8"
perl -MPOSIX -e 'POSIX::tcflush(3, POSIX::TCIFLUSH) or die "cannot flush the line: $!\n"' ||
  fail "cannot flush the Linux end of the cable"
host_example -p COM7,115k
expect 0 "adapter COM7: Virtual null-modem cable" "s: set baudrate to 115200" \
  "st: 68 65 6c 6c 6f 20 66 72 6f 6d" "sent 24 bytes on COM7"
arrived=$(timeout 10 head -n 1 <&3 || true)
exec 3<&-
[ "$arrived" = "hello from host_example" ] || fail "the far end got \"$arrived\""
echo "passed: a host built against the installed package runs with the plug-in beside it"
