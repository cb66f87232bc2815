#!/usr/bin/env bash
# Brings a Debian machine to the state the build and the tests need:
# the i686 MinGW-w64 cross compiler, Wine (32-bit), socat, CMake, Ninja,
# clang with its sanitizer and fuzzer run time, GoogleTest's sources, and the peer programs
# on the far end of the cable: lrzsz (XMODEM/YMODEM) and stm32flash; bc and psmisc (fuser) for
# the benchmarks' scripts; tmux, the real terminal of the console cases, and picocom, the
# console benchmark's reference.
# Safe to run again: it installs nothing when everything is present.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32
  socat
  lrzsz stm32flash
  bc psmisc
  tmux picocom
  u-boot-qemu u-boot-tools device-tree-compiler qemu-system-misc ckermit srecord nsis lld llvm
  python3-serial
  googletest
  clang libclang-rt-14-dev
)

missing=()
for pkg in "${packages[@]}"; do
  arch_pkg=$pkg
  [ "$pkg" = wine32 ] && arch_pkg=wine32:i386
  dpkg-query -W -f='${Status}' "$arch_pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$arch_pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
