#!/usr/bin/env bash
# The cable's benchmark (bench/cable_bench.cpp): paced throughput of a long raw stream both ways
# at once against the nominal rate, at 9600, 115200, 460800 and 921600 baud, 8N1 and 8E2, and
# the latency the cable adds to a one-byte round trip beyond the character times. Native Linux
# programs on the ptys, no Wine; about 35 s. Builds in build/bench-cable; each cable it starts
# is stopped by the benchmark. A benchmark, not a test: it prints figures and judges nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$PWD/build/bench-cable

bash scripts/setup.sh
cmake -S bench/cable -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD_DIR" >/dev/null

echo "machine: $(nproc) cores, Debian $(cat /etc/debian_version), Linux $(uname -r)"
echo "A pty forces 8 data bits and drops PARENB: 8E2 is paced as the cable counts it from INPCK"
echo "and CSTOPB (1 start + 8 data + 1 parity + 2 stop = 12 bits); no parity bit is carried."
echo
"$BUILD_DIR/cable_bench" "$BUILD_DIR/uartcable/uartcable"
