#!/usr/bin/env bash
# uartlink.exe with firmware files as toolchains write them (srec_cat, clang and ld.lld make
# them here): the image reader's options and its refusals, before any port opens; the file
# transfers, which send a file's bytes whatever it holds; and U-Boot (the rig's board on COM12,
# a CTest fixture) loading each range of a file at its own address; those cases leave U-Boot at
# its prompt. One case per run:
#   image_cases.sh CASE BUILD_DIR LINKTARGET
set -uo pipefail
case_name=$1
BUILD_DIR=$2
LINKTARGET=$3
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"

# app.hex: 600 bytes at 0x08000000 in Intel HEX, and app.bin, the same bytes.
make_hex() {
  make_image "$work/app.bin" 600
  srec_cat "$work/app.bin" -binary -offset 0x08000000 -o "$work/app.hex" -intel ||
    fail "srec_cat made no HEX file"
}

crc32_of() {  # the CRC-32 of a file as uartlink shows it, by Perl's zlib
  perl -MCompress::Zlib -e 'local $/; open(my $f, "<:raw", $ARGV[0]) or die;
    printf("0x%08x", crc32(<$f>))' "$1"
}

BOARD=$BUILD_DIR/board

case "$case_name" in
  options)
    make_hex
    uartlink -p COM7 -ping -format hex
    expect 2 "uartlink: -format goes with -stm32 or -uboot"
    uartlink -p COM7 -ysend "$work/app.bin" -bin-address 0x08000000
    expect 2 "uartlink: -bin-address goes with -stm32 or -uboot"
    uartlink -p COM7 -f "$work/app.hex" -format bin
    expect 2 "uartlink: -format goes with -stm32 or -uboot"
    uartlink -p COM7 -stm32 "$work/app.hex" -format ihex
    expect 2 "uartlink: -format takes bin, hex, srec or elf, not \"ihex\""
    for address in 0x100000000 12ab 0x -1; do
      uartlink -p COM7 -stm32 "$work/app.bin" -bin-address "$address"
      expect 2 "uartlink: -bin-address takes an address of 32 bits, e.g. 0x08004000, not \"$address\""
    done
    uartlink -p COM7 -stm32 "$work/app.hex" -bin-address 0x08000000
    expect 2 "-bin-address places a raw binary, and " "app.hex is Intel HEX with addresses of its own"
    uartlink -h
    expect 0 "-format bin|hex|srec|elf" "-bin-address ADDRESS"
    ;;
  refused_files)
    # Refused with the file and line before the port opens: COM11 is no serial line at all.
    make_hex
    perl -pe 's/(.)$/$1 eq "0" ? "1" : "0"/e if $. == 3' "$work/app.hex" >"$work/bad.hex"
    uartlink -p COM11 -stm32 "$work/bad.hex"
    expect 4 "bad.hex line 3: bad checksum 0x" \
      "(read as Intel HEX by its content; -format bin takes it as raw bytes)"
    head -n 2 "$work/app.hex" >"$work/cut.hex"
    uartlink -p COM11 -stm32 "$work/cut.hex"
    expect 4 "cut.hex: truncated: no end-of-file record (type 01)"
    uartlink -p COM11 -stm32 "$work/cut.hex" -format srec
    expect 4 "cut.hex line 1: bad record: it begins with ':', not 'S'"
    expect_absent "by its content"
    uartlink -p COM11 -stm32 "$work/absent.hex"
    expect 4 "cannot read the image file"
    ;;
  frame_sends_text)
    # -f loads a HEX file's text byte for byte: a file transfer is not an image load.
    make_hex
    start_target
    uartlink -p COM7 -f "$work/app.hex"
    expect 0 "verified: $(stat -c %s "$work/app.hex") bytes"
    stop_peer
    cmp "$work/app.hex" "$work/copy.bin" || fail "the target holds other bytes than the file's"
    ;;
  uboot_loads)
    # S-records through loads: the board's program and 3000 bytes 1 MiB above it, each range
    # placed by its records' addresses, checked by crc32, then started at the end record's.
    make_image "$work/data.bin" 3000
    srec_cat "$BOARD/hello.bin" -binary -offset 0x80200000 "$work/data.bin" -binary \
      -offset 0x80300000 -execution-start-address=0x80200000 -o "$work/app.srec" -motorola
    uartlink -p COM12 -uboot "$work/app.srec" -load loads -go
    expect 0 "loaded app.srec: $(stat -c %s "$BOARD/hello.bin") bytes at 0x80200000 by loads" \
      "loaded app.srec: 3000 bytes at 0x80300000 by loads (S-records)" \
      "verified: CRC-32 $(crc32_of "$BOARD/hello.bin") of" \
      "verified: CRC-32 $(crc32_of "$work/data.bin") of 3000 bytes at 0x80300000" \
      "hello from the rig's RISC-V program" "started 0x80200000: the program returned, rc = 0x7"
    ;;
  uboot_elf)
    # An ELF whose data lies below its code: each segment loaded at its own address, and `go`
    # to the entry point (the data at the lowest address is no code to start).
    make_image "$work/data.bin" 3000
    printf '.section .blob, "a"\n.incbin "%s"\n' "$work/data.bin" >"$work/data.s"
    clang --target=riscv64-unknown-elf -march=rv64gc -c "$work/data.s" -o "$work/data.o" ||
      fail "clang made no object of the data"
    printf '%s\n' 'ENTRY(start)' 'PHDRS { data PT_LOAD; text PT_LOAD; }' 'SECTIONS {' \
      '  .blob 0x80200000 : { *(.blob) } :data' \
      '  .text 0x80210000 : { *(.text*) *(.rodata*) *(.srodata*) } :text' '}' >"$work/app.ld"
    ld.lld -n -T "$work/app.ld" "$BOARD/hello.o" "$work/data.o" -o "$work/app.elf" ||
      fail "ld.lld made no ELF"
    uartlink -p COM12 -uboot "$work/app.elf" -go
    expect 0 "loaded app.elf: 3000 bytes at 0x80200000 by loady" \
      "verified: CRC-32 $(crc32_of "$work/data.bin") of 3000 bytes at 0x80200000" \
      "at 0x80210000 by loady" "hello from the rig's RISC-V program" \
      "started 0x80210000: the program returned, rc = 0x7"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
