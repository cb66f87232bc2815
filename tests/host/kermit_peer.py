#!/usr/bin/env python3
"""A scripted Kermit sender for the cases C-Kermit will not play: any name in the File-header
(C-Kermit tidies the names it sends), and data that needs 8th-bit prefixing.

    kermit_peer.py LINE NAME LENGTH

Offers short packets, block check 2, 8th-bit prefixing with '&' and attributes, then sends the
File-header with NAME byte for byte, the length in an Attributes packet and LENGTH bytes
counting 0, 1, ... 255, 0, ... in Data packets, the End-of-file and the Break, each after the
ACK of the one before. Exits 0 when every packet was ACKed, 3 when the receiver sent an Error
packet (its text on standard error), 1 otherwise. It speaks just enough Kermit for that, with
its own encoding, written apart from uartlink's."""
import os
import select
import sys
import termios
import time
import tty

MARK = 1


def char(value):
    return value + 32


def check1(body):
    total = sum(body)
    return bytes([char((total + ((total & 0xC0) >> 6)) & 0x3F)])


def check2(body):
    total = sum(body) & 0xFFF
    return bytes([char(total >> 6), char(total & 0x3F)])


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)  # 8 data bits, no parity
        # uartlink's rate, whatever the last program on this end left: the cable garbles what
        # ends set differently exchange.
        attributes = termios.tcgetattr(self.fd)
        attributes[4] = attributes[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        self.check = check1

    def send(self, seq, kind, data=b""):
        body = bytes([char(len(data) + 2 + len(self.check(b""))), char(seq), ord(kind)]) + data
        os.write(self.fd, bytes([MARK]) + body + self.check(body) + b"\r")

    def byte(self, deadline):
        while time.time() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if ready:
                got = os.read(self.fd, 1)
                if not got:
                    raise SystemExit(1)
                return got[0]
        raise SystemExit("no answer within 20 s")

    def receive(self):
        """The next packet whose check holds: (seq, type, data)."""
        deadline = time.time() + 20
        while True:
            if self.byte(deadline) != MARK:
                continue
            length = self.byte(deadline) - 32
            rest = bytes(self.byte(deadline) for _ in range(length))
            size = len(self.check(b""))
            body = bytes([length + 32]) + rest[:-size]
            if self.check(body) == rest[-size:]:
                return rest[0] - 32, chr(rest[1]), rest[2:-size]


def encode(data, eighth_bit):
    out = bytearray()
    for byte in data:
        if eighth_bit and byte & 0x80:
            out.append(ord("&"))
            byte &= 0x7F
        low = byte & 0x7F
        if low < 32 or low == 127:
            out += bytes([ord("#"), byte ^ 0x40])
        elif byte in (ord("#"), ord("&")):
            out += bytes([ord("#"), byte])
        else:
            out.append(byte)
    return bytes(out)


def main():
    path, name, length = sys.argv[1], os.fsencode(sys.argv[2]), int(sys.argv[3])
    line = Line(path)
    seq = 0

    def exchange(kind, data=b""):
        nonlocal seq
        line.send(seq, kind, data)
        while True:
            got_seq, got_kind, got_data = line.receive()
            if got_kind == "E":
                sys.stderr.write("error packet: %s\n" % got_data.decode("latin-1"))
                raise SystemExit(3)
            if got_kind == "Y" and got_seq == seq:
                seq = (seq + 1) % 64
                return got_data
            if got_kind == "N":
                line.send(seq, kind, data)

    # MAXL 94, TIME 5, no padding, EOL CR, '#', '&', check 2, no repeats, attributes, window 1.
    answer = exchange("S", b"~% @-#&2 (!")
    eighth_bit = len(answer) > 6 and answer[6:7] in (b"Y", b"&")
    if len(answer) > 7 and answer[7:8] == b"2":
        line.check = check2
    room = 94 - 2 - len(line.check(b""))
    exchange("F", encode(name, eighth_bit))
    digits = str(length).encode()
    exchange("A", b"1" + bytes([char(len(digits))]) + digits)
    data = bytes(i % 256 for i in range(length))
    at = 0
    while at < len(data):
        field = b""
        take = 0
        while at + take < len(data):
            unit = encode(data[at + take:at + take + 1], eighth_bit)
            if len(field) + len(unit) > room:
                break
            field += unit
            take += 1
        exchange("D", field)
        at += take
    exchange("Z")
    exchange("B")
    return 0


if __name__ == "__main__":
    sys.exit(main())
