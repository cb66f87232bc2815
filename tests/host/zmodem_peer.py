#!/usr/bin/env python3
"""A scripted ZMODEM sender for what sz will not do on demand: hostile names byte for byte, a
length it does not keep, a stream of garbage where the data should be. Its own encoder (CRC-32
from zlib, escaping of ZDLE, XON and XOFF): it shares nothing with uartlink's codec.

    zmodem_peer.py LINE name NAME LENGTH     offers NAME (bytes as given) of LENGTH bytes
    zmodem_peer.py LINE overlong LENGTH      offers x.bin of LENGTH bytes and sends 100 more
    zmodem_peer.py LINE garbage              offers x.bin and then sends noise for ever

It reports on standard error, one line each: "peer: ZRPOS 0", "peer: ZSKIP", "peer: aborted"
(five CANs came), "peer: done"; exit 0 when the receiver took the file, 3 when it aborted.
"""
import os
import random
import select
import sys
import termios
import time
import tty
import zlib

ZPAD, ZDLE = b"*", 0x18
ZRINIT, ZFILE, ZSKIP, ZFIN, ZRPOS, ZDATA, ZEOF = 1, 4, 5, 8, 9, 10, 11
ZCRCE, ZCRCW = ord("h"), ord("k")


def escaped(data):
    out = bytearray()
    for byte in data:
        if byte & 0x7F in (0x18, 0x11, 0x13):
            out += bytes((ZDLE, byte ^ 0x40))
        else:
            out.append(byte)
    return bytes(out)


def crc32_bytes(data):
    return (zlib.crc32(data) & 0xFFFFFFFF).to_bytes(4, "little")


def bin32_header(kind, position=0, flags=None):
    body = bytes([kind]) + (bytes(flags) if flags else position.to_bytes(4, "little"))
    return ZPAD + bytes((ZDLE, ord("C"))) + escaped(body + crc32_bytes(body))


def subpacket(data, end):
    return escaped(data) + bytes((ZDLE, end)) + escaped(crc32_bytes(data + bytes((end,))))


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        self.seen = b""

    def send(self, data):
        os.write(self.fd, data)

    def await_header(self, kinds, seconds=20):
        """The type and position of the next hex header of one of `kinds` (None: timed out)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if select.select([self.fd], [], [], 0.2)[0]:
                self.seen += os.read(self.fd, 4096)
            if b"\x18" * 5 in self.seen:
                report("aborted")
                sys.exit(3)
            at = self.seen.find(b"**\x18B")
            while at >= 0 and len(self.seen) >= at + 18:
                digits = self.seen[at + 4 : at + 18]
                self.seen = self.seen[at + 18 :]
                kind = int(digits[0:2], 16)
                position = int.from_bytes(bytes.fromhex(digits[2:10].decode()), "little")
                if kind in kinds:
                    return kind, position
                at = self.seen.find(b"**\x18B")
        return None


def report(text):
    print("peer: " + text, file=sys.stderr, flush=True)


def offer(line, name, length):
    if line.await_header([ZRINIT]) is None:
        report("no ZRINIT")
        sys.exit(1)
    info = name + b"\0" + b"%d 0 100644 0 1 %d" % (length, length) + b"\0"
    line.send(bin32_header(ZFILE, flags=[0, 0, 0, 1]) + subpacket(info, ZCRCW))
    answer = line.await_header([ZRPOS, ZSKIP])
    if answer is None:
        report("no answer to ZFILE")
        sys.exit(1)
    report(("ZRPOS %d" % answer[1]) if answer[0] == ZRPOS else "ZSKIP")
    return answer


def send_data(line, data):
    line.send(bin32_header(ZDATA, 0))
    for at in range(0, len(data), 1024):
        chunk = data[at : at + 1024]
        line.send(subpacket(chunk, ZCRCE if at + 1024 >= len(data) else ord("i")))
    line.send(bin32_header(ZEOF, len(data)))


def finish(line):
    if line.await_header([ZRINIT]) is None:
        report("no ZRINIT after ZEOF")
        sys.exit(1)
    line.send(b"**\x18B0800000000022d\r\x8a")
    if line.await_header([ZFIN]) is not None:
        line.send(b"OO")
    report("done")


def main():
    line = Line(sys.argv[1])
    mode = sys.argv[2]
    if mode == "name":
        name, length = os.fsencode(sys.argv[3]), int(sys.argv[4])
        if offer(line, name, length)[0] == ZRPOS:
            send_data(line, bytes(i % 251 for i in range(length)))
            finish(line)
        line.await_header([], 5)  # the abort, if it comes
    elif mode == "overlong":
        length = int(sys.argv[3])
        offer(line, b"x.bin", length)
        send_data(line, bytes(i % 251 for i in range(length + 100)))
        line.await_header([], 10)
    elif mode == "garbage":
        offer(line, b"x.bin", 100000)
        noise = random.Random(1)
        while True:
            chunk = bytes(noise.randrange(256) for _ in range(256))
            line.send(chunk.replace(b"\x18", b"x").replace(b"*", b"y"))
            time.sleep(0.01)
            if select.select([line.fd], [], [], 0)[0]:
                line.seen += os.read(line.fd, 4096)
                if b"\x18" * 5 in line.seen:
                    report("aborted")
                    sys.exit(3)


main()
