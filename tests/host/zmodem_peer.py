#!/usr/bin/env python3
"""A scripted ZMODEM sender for what sz will not do on demand: hostile names byte for byte, a
length it does not keep, a stream of garbage where the data should be. Its own encoder (CRC-32
from zlib, escaping of ZDLE, XON and XOFF): it shares nothing with uartlink's codec.

    zmodem_peer.py LINE name NAME LENGTH     offers NAME (bytes as given) of LENGTH bytes
    zmodem_peer.py LINE overlong LENGTH      offers x.bin of LENGTH bytes and sends 100 more
    zmodem_peer.py LINE garbage              offers x.bin and then sends noise for ever
    zmodem_peer.py LINE receive FLAGS BUFFER FILE
                                             receives one file into FILE, offering the ZRINIT
                                             flags FLAGS and the buffer size BUFFER, and checks
                                             the sender keeps to them: without overlapped I/O
                                             and a buffer, every subpacket ends with ZCRCW; with
                                             a buffer, never more than it unacknowledged

It reports on standard error, one line each: "peer: ZRPOS 0", "peer: ZSKIP", "peer: aborted"
(five CANs came), "peer: ends ZCRCW=N ...", "peer: done"; exit 0 when the transfer completed, 3
when the other end aborted, 4 when the sender broke the receiver's terms.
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


class Reader:
    """Bytes from the line, unescaped, for the receiving mode."""

    def __init__(self, line):
        self.line = line
        self.pending = b""

    def raw(self):
        while not self.pending:
            if not select.select([self.line.fd], [], [], 20)[0]:
                report("timed out")
                sys.exit(1)
            self.pending = os.read(self.line.fd, 4096)
        byte, self.pending = self.pending[0], self.pending[1:]
        return byte

    def byte(self):
        """(value, True) for a subpacket end, (value, False) for data."""
        while True:
            byte = self.raw()
            if byte & 0x7F in (0x11, 0x13):
                continue
            if byte != ZDLE:
                return byte, False
            byte = self.raw()
            if ord("h") <= byte <= ord("k"):
                return byte, True
            return {ord("l"): 0x7F, ord("m"): 0xFF}.get(byte, byte ^ 0x40), False

    def header(self):
        """The type and four bytes of the next CRC-32 binary header."""
        window = b""
        while window != b"*\x18C":
            window = (window + bytes((self.raw(),)))[-3:]
        body = bytes(self.byte()[0] for _ in range(9))
        if crc32_bytes(body[:5]) != body[5:]:
            report("a header failed its CRC")
            sys.exit(4)
        return body[0], body[1:5]

    def subpacket(self):
        data = bytearray()
        while True:
            value, end = self.byte()
            if end:
                break
            data.append(value)
        check = bytes(self.byte()[0] for _ in range(4))
        if crc32_bytes(bytes(data) + bytes((value,))) != check:
            report("a subpacket failed its CRC")
            sys.exit(4)
        return bytes(data), value


def hex_header(kind, position):
    body = bytes([kind]) + position.to_bytes(4, "little")
    crc = 0
    for byte in body:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return b"**\x18B" + (body + crc.to_bytes(2, "big")).hex().encode() + b"\r\x8a\x11"


def receive(line, flags, buffer, path):
    reader = Reader(line)
    line.send(hex_header(ZRINIT, buffer | flags << 24))
    kind, _ = reader.header()
    if kind != ZFILE:
        report("no ZFILE but %d" % kind)
        sys.exit(4)
    reader.subpacket()
    line.send(hex_header(ZRPOS, 0))
    data = bytearray()
    ends = {}
    acked = 0
    overlapped = flags & 0x03 == 0x03
    while True:
        kind, position = reader.header()
        if kind == ZEOF:
            break
        if kind != ZDATA or int.from_bytes(position, "little") != len(data):
            report("out of turn: %d" % kind)
            sys.exit(4)
        while True:
            chunk, end = reader.subpacket()
            data += chunk
            ends[chr(end)] = ends.get(chr(end), 0) + 1
            if buffer and len(data) - acked > buffer:
                report("%d bytes unacknowledged, more than the buffer" % (len(data) - acked))
                sys.exit(4)
            if not overlapped and not buffer and end != ZCRCW and end != ZCRCE:
                report("a subpacket without ZCRCW to a receiver that cannot overlap")
                sys.exit(4)
            if end in (ZCRCW, ord("j")):
                acked = len(data)
                line.send(hex_header(3, len(data)))  # ZACK
            if end in (ZCRCW, ZCRCE):
                break
    with open(path, "wb") as out:
        out.write(data)
    report("ends " + " ".join("%s=%d" % pair for pair in sorted(ends.items())))
    line.send(hex_header(ZRINIT, buffer | flags << 24))
    if line.await_header([ZFIN]) is not None:
        line.send(b"**\x18B0800000000022d\r\x8a")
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
    elif mode == "receive":
        receive(line, int(sys.argv[3], 0), int(sys.argv[4]), sys.argv[5])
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
