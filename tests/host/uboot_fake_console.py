#!/usr/bin/env python3
"""A scripted U-Boot console for the cases the real board cannot play: it answers as U-Boot
2023.01 does, then misbehaves in the way MODE says.

    uboot_fake_console.py LINE MODE

It echoes what is typed, answers `printenv loadaddr`, `bdinfo`, `crc32 ADDRESS LENGTH`,
`loads 0` (S-records into a memory of its own), `loady ADDRESS` (up to the YMODEM header),
`go ADDRESS`, `flinfo` (one bank of 8 sectors of 128 KiB at 0x22000000), `protect`, `erase`,
`cp.b`, `cmp.b`, `setenv`, `echo` (with `$?`) and Ctrl-C at the prompt, with U-Boot's own
words. MODE:
  honest           no misbehaviour
  endless_go       the program started by `go` prints lines without end
  endless_loads    after the end record of `loads`, a stream of 'A's without end
  huge_hex_size    `loads` reports its size with 20000 hex digits
  huge_size        `loads` reports 123456789012345678901234567890 bytes
  reset_in_loads   half-way through the records of `loads`, the board resets (its banner)
  lying_crc        `crc32` answers a CRC-32 one bit off
  huge_bank        bdinfo's RAM bank has a size of 20 hex digits
  countdown        starts in the autoboot countdown (10 s), ticking every second until a key
  cancel           `loady` cancels (CAN CAN CAN) after the header
  flash_timeout    `cp.b` into flash fails: "Timeout writing to Flash", $? = 1
It writes its own encoding of everything, apart from uartlink's code."""
import binascii
import os
import select
import sys
import termios
import time
import tty

BANNER = b"\r\n\r\nU-Boot 2023.01+dfsg-2+deb12u3 (Jun 22 2026 - 08:38:07 +0000)\r\n\r\nCPU:   rv64\r\n"
PROMPT = b"=> "
RAM = (0x80000000, 0x10000000)
FLASH = (0x22000000, 0x20000, 8)  # start, sector size, sectors


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attributes = termios.tcgetattr(self.fd)
        attributes[4] = attributes[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        self.pending = b""

    def write(self, data):
        while data:
            data = data[os.write(self.fd, data):]

    def read(self, timeout=None):
        """One byte, or None after `timeout` seconds (None: wait for ever)."""
        if not self.pending:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return None
            self.pending = os.read(self.fd, 4096)
        byte, self.pending = self.pending[:1], self.pending[1:]
        return byte

    def read_line(self, echo):
        """A typed line, echoed as U-Boot echoes it; a Ctrl-C alone gives None."""
        typed = b""
        while True:
            byte = self.read()
            if byte == b"\x03":
                self.write(b"<INTERRUPT>\r\n")
                return None
            if byte == b"\x18":  # Ctrl-X erases the line
                typed = b""
                continue
            if byte in (b"\r", b"\n"):
                if echo:
                    self.write(b"\r\n")
                return typed.decode("latin-1")
            typed += byte
            if echo:
                self.write(byte)


def endless(line, chunk):
    while True:
        line.write(chunk)


class Console:
    def __init__(self, line, mode):
        self.line = line
        self.mode = mode
        self.memory = {}
        self.status = 0

    def countdown(self):
        self.line.write(BANNER + b"Hit any key to stop autoboot: 10 ")
        for left in range(9, -1, -1):
            if self.line.read(1.0) is not None:
                break
            self.line.write(b"\b\b\b%2d " % left)
        self.line.write(b"\b\b\b 0 \r\n")

    def serve(self):
        if self.mode == "countdown":
            self.countdown()
        self.line.write(PROMPT)
        while True:
            command = self.line.read_line(echo=True)
            if command:
                self.run(command.split())
            self.line.write(PROMPT)

    def run(self, words):
        name, args = words[0], words[1:]
        answer = {
            "printenv": self.printenv,
            "bdinfo": self.bdinfo,
            "crc32": self.crc32,
            "loads": self.loads,
            "loady": self.loady,
            "go": self.go,
            "flinfo": self.flinfo,
            "protect": self.sectors_said(b"Un-Protected %d sectors\r\n"),
            "erase": self.sectors_said(b"\r\n. done\r\nErased %d sectors\r\n"),
            "cp.b": self.copy,
            "cmp.b": self.compare,
            "setenv": lambda args: None,
            "echo": self.echo,
        }.get(name)
        if answer is None:
            self.line.write(b"Unknown command '%s' - try 'help'\r\n" % name.encode())
            self.status = 1
        elif name != "echo":
            self.status = answer(args) or 0
        else:
            answer(args)

    def flinfo(self, args):
        start, size, count = FLASH
        self.line.write(b"\r\nBank # 1: CFI conformant flash (16 x 16)  Size: 1 MB in %d Sectors\r\n"
                        b"  Intel Extended command set, Manufacturer ID: 0x89, Device ID: 0x0018\r\n"
                        b"\r\n  Sector Start Addresses:\r\n" % count)
        self.line.write(b"".join(b"  %08X      " % (start + i * size) for i in range(count)) + b"\r\n")

    def sectors_said(self, words):
        def answer(args):
            first, last = int(args[-2], 16), int(args[-1], 16)
            self.line.write(words % ((last + 1 - first) // FLASH[1]))
        return answer

    def copy(self, args):
        source, target, length = (int(word, 16) for word in args)
        self.line.write(b"Copy to Flash... ")
        if self.mode == "flash_timeout":
            self.line.write(b"Timeout writing to Flash\r\n")
            return 1
        for i in range(length):
            self.memory[target + i] = self.memory.get(source + i, 0)
        self.line.write(b"done\r\n")

    def compare(self, args):
        self.line.write(b"Total of %d byte(s) were the same\r\n" % int(args[2], 16))

    def echo(self, args):
        self.line.write(" ".join(args).replace("$?", str(self.status)).encode() + b"\r\n")

    def printenv(self, args):
        self.line.write(b"loadaddr=0x80200000\r\n")

    def bdinfo(self, args):
        size = b"0x" + b"1" * 20 if self.mode == "huge_bank" else b"0x%016x" % RAM[1]
        self.line.write(b"boot_params = 0x0000000000000000\r\nDRAM bank   = 0x0000000000000000\r\n"
                        b"-> start    = 0x%016x\r\n-> size     = %s\r\n" % (RAM[0], size) +
                        b"baudrate    = 115200 bps\r\n")

    def crc32(self, args):
        start, length = int(args[0], 16), int(args[1], 16)
        data = bytes(self.memory.get(start + i, 0) for i in range(length))
        crc = binascii.crc32(data) ^ (1 if self.mode == "lying_crc" else 0)
        self.line.write(b"crc32 for %08x ... %08x ==> %08x\r\n" % (start, start + length - 1, crc))

    def loads(self, args):
        self.line.write(b"## Ready for S-Record download ...\r\n")
        records, first, last = 0, None, None
        while True:
            record = self.line.read_line(echo=False)
            if record is None or not record.startswith("S"):
                continue
            records += 1
            if self.mode == "reset_in_loads" and records == 8:
                self.line.write(BANNER)
                self.countdown()
                return
            kind, body = record[1], bytes.fromhex(record[4:-2])
            width = {"1": 2, "2": 3, "3": 4}.get(kind)
            if width:
                address = int.from_bytes(body[:width], "big")
                for i, byte in enumerate(body[width:]):
                    self.memory[address + i] = byte
                first = address if first is None else min(first, address)
                last = max(last or 0, address + len(body) - width - 1)
            if kind in "789":
                break
        size = last - first + 1
        if self.mode == "endless_loads":
            endless(self.line, b"A" * 256)
        hex_size = b"0x" + b"1" * 20000 if self.mode == "huge_hex_size" else b"0x%08X" % size
        decimal = b"123456789012345678901234567890" if self.mode == "huge_size" else b"%d" % size
        self.line.write(b"## First Load Addr = 0x%08X\r\n## Last  Load Addr = 0x%08X\r\n"
                        b"## Total Size      = %s = %s Bytes\r\n## Start Addr      = 0x%08X\r\n"
                        % (first, last, hex_size, decimal, first))

    def loady(self, args):
        self.line.write(b"## Ready for binary (ymodem) download to 0x%08X at 115200 bps...\r\n"
                        % int(args[0], 16))
        header = b""
        while len(header) < 133:
            self.line.write(b"C")
            deadline = time.time() + 1
            while len(header) < 133 and time.time() < deadline:
                byte = self.line.read(0.1)
                if byte is not None:
                    header += byte
        self.line.write(b"\x06")
        if self.mode == "cancel":
            self.line.write(b"\x18\x18\x18")
            time.sleep(0.5)
            self.line.write(b"\r\nCancelled\r\n## Binary (ymodem) download aborted\r\n")

    def go(self, args):
        self.line.write(b"## Starting application at 0x%08X ...\r\n" % int(args[0], 16))
        if self.mode == "endless_go":
            count = 0
            while True:
                count += 1
                self.line.write(b"the program's line %d\r\n" % count)
        self.line.write(b"## Application terminated, rc = 0x0\r\n")


def main():
    line = Line(sys.argv[1])
    print("fake console: ready", file=sys.stderr, flush=True)
    Console(line, sys.argv[2]).serve()


if __name__ == "__main__":
    main()
