#!/usr/bin/env bash
# Makes the image tests' fixtures with the peers, never with our own code: srec_cat writes Intel
# HEX and S-records of binaries at chosen addresses; clang and ld.lld build ELF programs. For
# each input NAME.EXT the peer's own conversion to a binary is NAME.bin, from the image's lowest
# address, gaps filled with 0xFF (srec_cat) or zeros (llvm-objcopy). Run it again after a
# change; the test program embeds what lies in fixtures/.
#   bash tests/image/make_fixtures.sh
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$HERE/../.." && pwd)
. "$SOURCE_DIR/scripts/image.sh"
OUT=$HERE/fixtures
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$OUT"

make_image "$tmp/pool" 8192
slice() {  # slice NAME FROM SIZE: bytes of the pool
  tail -c +$(($2 + 1)) "$tmp/pool" | head -c "$3" >"$tmp/$1"
}
slice a 0 300
slice b 1000 100
slice c 2000 77
slice d 3000 40

# to_bin INPUT FORMAT LOWEST NAME: srec_cat's binary of the input, from its lowest address.
to_bin() {
  srec_cat "$1" "$2" -fill 0xFF -over "$1" "$2" -o "$tmp/filled.srec" -motorola \
    -address-length=4 2>/dev/null
  srec_cat "$tmp/filled.srec" -motorola -offset "-$3" -o "$OUT/$4.bin" -binary
}

# Intel HEX, linear addresses (04), a range across two 64 KiB blocks, start address (05).
srec_cat "$tmp/a" -binary -offset 0x0800FF80 "$tmp/b" -binary -offset 0x08010200 \
  -execution-start-address=0x08000101 -address-length=4 -o "$OUT/linear.hex" -intel
to_bin "$OUT/linear.hex" -intel 0x0800FF80 linear

# Intel HEX, segmented addresses (02), a range across two segments, start CS:IP (03).
srec_cat "$tmp/a" -binary -offset 0x1FF80 "$tmp/c" -binary -offset 0x20200 \
  -execution-start-address=0x12345 -address-length=3 -o "$OUT/segmented.hex" -intel
to_bin "$OUT/segmented.hex" -intel 0x1FF80 segmented

# Intel HEX, 16-bit offsets only, data records in reverse order (several ranges, unordered).
srec_cat "$tmp/a" -binary -offset 0x0100 "$tmp/d" -binary -offset 0x0400 "$tmp/c" -binary \
  -offset 0x042C -address-length=2 -o "$tmp/ordered.hex" -intel
{
  grep -v '^:......01' "$tmp/ordered.hex" | grep '^:......00' | tac
  grep '^:......01' "$tmp/ordered.hex"
} >"$OUT/unordered.hex"
to_bin "$OUT/unordered.hex" -intel 0x0100 unordered

# S-records of each address width with their start address; and one unordered.
srec_cat "$tmp/a" -binary -offset 0x0040 "$tmp/d" -binary -offset 0x1000 \
  -execution-start-address=0x0041 -address-length=2 -o "$OUT/s1.srec" -motorola
to_bin "$OUT/s1.srec" -motorola 0x0040 s1
srec_cat "$tmp/a" -binary -offset 0x40200000 -address-length=4 \
  "$tmp/b" -binary -offset 0x40200200 -execution-start-address=0x40200000 \
  -o "$OUT/s3.srec" -motorola
to_bin "$OUT/s3.srec" -motorola 0x40200000 s3
srec_cat "$tmp/c" -binary -offset 0x123456 "$tmp/b" -binary -offset 0x123300 \
  -execution-start-address=0x123300 -address-length=3 -o "$tmp/s2.srec" -motorola
{
  grep '^S0' "$tmp/s2.srec"
  grep '^S2' "$tmp/s2.srec" | tac
  grep -v '^S[025]' "$tmp/s2.srec"
} >"$OUT/s2_unordered.srec"
to_bin "$OUT/s2_unordered.srec" -motorola 0x123300 s2_unordered
# S-records as srec_cat writes them by default: no start address, so a count record (S5) and
# no end record.
srec_cat "$tmp/a" -binary -offset 0x08000000 -o "$OUT/counted.srec" -motorola
to_bin "$OUT/counted.srec" -motorola 0x08000000 counted

# ELF: a program's text in flash, its initialised data stored after it (physical address) but
# run from RAM (virtual address), its zeroed data in RAM only.
cat >"$tmp/program.c" <<'C'
int counter = 0x1234;
int table[4] = {1, 2, 3, 4};
int zeroed[64];
int main(void) { zeroed[counter & 63] = table[counter & 3]; return zeroed[1]; }
void _start(void) { counter = main(); for (;;) {} }
C
# link_elf TARGET NAME FLASH RAM: the program for TARGET, text at FLASH, data and bss at RAM.
link_elf() {
  cat >"$tmp/$2.ld" <<LD
ENTRY(_start)
MEMORY { flash (rx) : ORIGIN = $3, LENGTH = 1M
         ram (rwx) : ORIGIN = $4, LENGTH = 64K }
PHDRS { text PT_LOAD; data PT_LOAD; bss PT_LOAD; }
SECTIONS {
  .text : { *(.text*) *(.rodata*) } >flash :text
  .data : ALIGN(256) { *(.data*) } >ram AT>flash :data
  .bss : { *(.bss*) *(COMMON) } >ram :bss
}
LD
  clang --target="$1" -O1 -ffreestanding -fno-pic -c "$tmp/program.c" -o "$tmp/$2.o"
  ld.lld -n -T "$tmp/$2.ld" "$tmp/$2.o" -o "$OUT/$2.elf"
  llvm-objcopy -O binary "$OUT/$2.elf" "$OUT/$2.bin"
}
link_elf armv7m-none-eabi elf32 0x08000000 0x20000000
link_elf aarch64-none-elf elf64 0x40080000 0x40100000
ls -l "$OUT"
