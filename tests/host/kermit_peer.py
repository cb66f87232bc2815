#!/usr/bin/env python3
"""A scripted Kermit peer for the cases C-Kermit will not play, with its own encoding, written
apart from uartlink's. It speaks just enough Kermit for them.

    kermit_peer.py LINE send NAME LENGTH [NAME LENGTH...] [options]

A sender: offers short packets, block check 2, 8th-bit prefixing with '&' and attributes, then
sends each File-header with NAME byte for byte (C-Kermit tidies the names it sends), the length
in an Attributes packet, LENGTH bytes counting 0, 1, ... 255, 0, ... in Data packets, the
End-of-file, and the Break after the last file, each after the ACK of the one before (a NAK
of the Send-Init brings it again: the receiver may have purged it as it opened its port).
  --announce N       the Attributes announce N bytes (for the first file), whatever is sent
  --no-attributes    no Attributes packets
  --discard-after K  the first file ends with an End-of-file marked D after K Data packets
  --lose-init-ack    takes the ACK of its Send-Init as lost: sends the Send-Init again, whose
                     answer must be an ACK again (exit 4 otherwise)

    kermit_peer.py LINE receive FOLDER [options]

A receiver: answers the Send-Init with MAXL, TIME 5, the sender's block check and repeat
prefix, no 8th-bit prefixing, attributes, and long packets and windows when asked; writes each
file into FOLDER at its End-of-file (not one marked D). With windows it ACKs each packet by its
own ACK, NAKs the packets missing before one that came ahead (once), and after 3 s of silence
NAKs the packet after the last one that came, as C-Kermit does. It does not forgive: a packet
longer than it offered, a Data packet without data, a packet outside the window, or a NAKed
packet that does not come again within 2 s (the sender was asked to wait 5) ends it with 4.
  --maxl N           MAXL (default 94)
  --maxlx N          long packets with this MAXLX (counted as LEN counts: SEQ to the check)
  --window N         sliding windows of N slots
  --damage SEQ[xN],...  the first N (default 1) arrivals of Data packet SEQ are taken as
                     broken
  --nak-once TYPES   the first arrival of each packet type in TYPES (of S, F, A, Z, B) is NAKed
  --skip X@SEQ | Z@SEQ  the ACK of Data packet SEQ asks to skip the file (X) or the batch (Z)

Exits 0 when the transaction ended well, 3 when the far end sent an Error packet (its text on
standard error), 4 when it broke a rule above, 1 otherwise."""
import argparse
import os
import select
import sys
import termios
import time
import tty

MARK = 1
CR = 13


def char(value):
    return value + 32


def unchar(value):
    return value - 32


def check1(body):
    total = sum(body)
    return bytes([char((total + ((total & 0xC0) >> 6)) & 0x3F)])


def check2(body):
    total = sum(body) & 0xFFF
    return bytes([char(total >> 6), char(total & 0x3F)])


def check3(body):
    crc = 0
    for byte in body:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return bytes([char((crc >> 12) & 0x0F), char((crc >> 6) & 0x3F), char(crc & 0x3F)])


CHECKS = {1: check1, 2: check2, 3: check3}


def broke(message):
    sys.stderr.write("rule broken: %s\n" % message)
    raise SystemExit(4)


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
        """The next byte by the deadline, or None."""
        while True:
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.5))
            if ready:
                got = os.read(self.fd, 1)
                if not got:
                    raise SystemExit(1)
                return got[0]

    def bytes(self, count, deadline):
        out = bytearray()
        while len(out) < count:
            byte = self.byte(deadline)
            if byte is None:
                return None
            out.append(byte)
        return bytes(out)

    def packet(self, wait):
        """The next packet within `wait` seconds: (seq, type, data, length) with `length`
        counted from SEQ to the check; "broken" for one that fails its check; None on
        silence."""
        deadline = time.time() + wait
        while True:
            byte = self.byte(deadline)
            if byte is None:
                return None
            if byte == MARK:
                break
        # Once a packet has begun, its bytes follow within a second or two.
        deadline = max(deadline, time.time() + 3)
        size = len(self.check(b""))
        head = self.bytes(3, deadline)
        if head is None:
            return "broken"
        length = unchar(head[0])
        if length == 0:
            extended = self.bytes(3, deadline)
            if extended is None or check1(head + extended[:2]) != extended[2:]:
                return "broken"
            rest = self.bytes(unchar(extended[0]) * 95 + unchar(extended[1]), deadline)
            if rest is None or len(rest) < size:
                return "broken"
            body, data = head + extended + rest[:-size], rest[:-size]
            length = 5 + len(rest)
        else:
            rest = self.bytes(length - 2, deadline)
            if rest is None or len(rest) < size:
                return "broken"
            body, data = head + rest[:-size], rest[:-size]
        if self.check(body) != rest[-size:]:
            return "broken"
        return unchar(head[1]), chr(head[2]), data, length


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


def decode(field, repeat):
    out = bytearray()
    i = 0
    while i < len(field):
        count = 1
        if repeat and field[i] == repeat:
            count = unchar(field[i + 1])
            i += 2
        byte = field[i]
        if byte == ord("#"):
            i += 1
            byte = field[i]
            if 0x3F <= (byte & 0x7F) <= 0x5F:
                byte ^= 0x40
        out += bytes([byte]) * count
        i += 1
    return bytes(out)


def send(line, args):
    files = [(os.fsencode(args.files[i]), int(args.files[i + 1]))
             for i in range(0, len(args.files) - 1, 2)]
    seq = 0

    def answer():
        while True:
            got = line.packet(20)
            if got is None:
                raise SystemExit("no answer within 20 s")
            if got == "broken":
                continue
            if got[1] == "E":
                sys.stderr.write("error packet: %s\n" % got[2].decode("latin-1"))
                raise SystemExit(3)
            return got

    def exchange(kind, data=b""):
        nonlocal seq
        line.send(seq, kind, data)
        while True:
            got_seq, got_kind, got_data, _ = answer()
            if got_kind == "Y" and got_seq == seq:
                seq = (seq + 1) % 64
                return got_data
            if got_kind == "N":
                line.send(seq, kind, data)

    # MAXL 94, TIME 5, no padding, EOL CR, '#', '&', check 2, no repeats, attributes, window 1.
    offer = b"~% @-#&2 (!"
    line.send(0, "S", offer)
    got_seq, got_kind, ack, _ = answer()
    while (got_seq, got_kind) == (0, "N"):
        # Sent before the receiver opened its port, or cut by its purge as it did.
        line.send(0, "S", offer)
        got_seq, got_kind, ack, _ = answer()
    if args.lose_init_ack:
        line.send(0, "S", offer)
        got_seq, got_kind, ack, _ = answer()
    if (got_seq, got_kind) != (0, "Y"):
        broke("the Send-Init was answered with %s %d" % (got_kind, got_seq))
    seq = 1
    eighth_bit = len(ack) > 6 and ack[6:7] in (b"Y", b"&")
    if len(ack) > 7 and ack[7:8] == b"2":
        line.check = check2
    room = 94 - 2 - len(line.check(b""))
    for index, (name, length) in enumerate(files):
        exchange("F", encode(name, eighth_bit))
        if not args.no_attributes:
            announced = str(args.announce if args.announce is not None and index == 0
                            else length).encode()
            exchange("A", b"1" + bytes([char(len(announced))]) + announced)
        data = bytes(i % 256 for i in range(length))
        at = 0
        packets = 0
        discard = index == 0 and args.discard_after is not None
        while at < len(data) and not (discard and packets == args.discard_after):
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
            packets += 1
        exchange("Z", b"D" if discard else b"")
    exchange("B")
    return 0


class Receiver:
    def __init__(self, line, args):
        self.line = line
        self.args = args
        self.window = args.window
        self.damage = {}
        for item in filter(None, (args.damage or "").split(",")):
            seq, _, times = item.partition("x")
            self.damage[int(seq)] = int(times or 1)
        self.nak_once = set(args.nak_once or "")
        self.skip = None
        if args.skip:
            kind, _, seq = args.skip.partition("@")
            self.skip = (kind, int(seq))
        self.maxlx = args.maxlx
        self.repeat = 0
        self.expected = 0
        self.ahead = {}         # seq -> (type, data), ACKed as they came
        self.highest = None     # the last seq that came whole
        self.naked = {}         # seq -> when it was NAKed for a gap or by --nak-once
        self.file = None
        self.skipped = False
        self.content = bytearray()
        self.answers = {}       # seq -> the data of its ACK
        self.check = 1

    def ack(self, seq, data=b""):
        self.line.send(seq, "Y", data)

    def nak(self, seq, timed=True):
        if timed:
            self.naked[seq] = time.time()
        self.line.send(seq, "N")

    def run(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            got = self.line.packet(3 if self.expected else 20)
            if got is None:
                if self.expected:
                    # C-Kermit's way: the packet after the last that came.
                    after = self.expected if self.highest is None else (self.highest + 1) % 64
                    self.nak(after, timed=False)
                continue
            if got == "broken":
                continue
            seq, kind, data, length = got
            if kind == "E":
                sys.stderr.write("error packet: %s\n" % data.decode("latin-1"))
                raise SystemExit(3)
            if self.take(seq, kind, data, length):
                return 0
            deadline = time.time() + 30
        raise SystemExit("no progress for 30 s")

    def take(self, seq, kind, data, length):
        """One whole packet; True at the end of the transaction."""
        limit = self.maxlx if self.maxlx and length > 94 else self.args.maxl
        if self.expected and length > limit:
            broke("%s %d is %d long, more than the %d offered" % (kind, seq, length, limit))
        if kind == "D" and not data:
            broke("D %d carries no data" % seq)
        if seq in self.naked:
            waited = time.time() - self.naked.pop(seq)
            if waited > 2:
                broke("%s %d came again only %.1f s after its NAK" % (kind, seq, waited))
        if kind == "D" and self.damage.get(seq, 0) > 0:
            self.damage[seq] -= 1
            return False
        if kind in self.nak_once:
            self.nak_once.discard(kind)
            self.nak(seq)
            return False
        distance = (seq - self.expected) % 64
        if distance >= 64 - max(self.window, 2):
            self.ack(seq, self.answers.get(seq, b""))  # a repeat: its answer again
            return False
        if distance >= self.window:
            broke("%s %d came outside the window at %d" % (kind, seq, self.expected))
        self.highest = seq if self.highest is None or (seq - self.highest) % 64 < 32 \
            else self.highest
        if distance > 0:
            if kind != "D":
                broke("%s %d came ahead of %d" % (kind, seq, self.expected))
            for missing in range(distance):
                gap = (self.expected + missing) % 64
                if gap not in self.ahead and gap not in self.naked:
                    self.nak(gap)
            self.ahead[seq] = (kind, data)
            self.ack(seq, self.answer(seq, kind))
            return False
        done = self.deliver(seq, kind, data)
        while not done and self.expected in self.ahead:
            seq = self.expected
            done = self.deliver(seq, *self.ahead.pop(seq), acked=True)
        return done

    def answer(self, seq, kind):
        """The data of the ACK of a Data packet."""
        if kind == "D" and self.skip and self.skip[1] == seq:
            self.skipped = True
            self.answers[seq] = self.skip[0].encode()
        else:
            self.answers[seq] = b""
        return self.answers[seq]

    def deliver(self, seq, kind, data, acked=False):
        end = False
        reply = b""
        if kind == "S":
            reply = self.init(data)
        elif kind == "F":
            self.file = decode(data, self.repeat).decode("latin-1")
            self.content = bytearray()
            self.skipped = False
        elif kind == "A":
            reply = b"Y"
        elif kind == "D":
            self.content += decode(data, self.repeat)
        elif kind == "Z":
            if data[:1] == b"D":
                self.file = None
            elif self.skipped:
                broke("the End-of-file of a file asked to be skipped is not marked D")
            else:
                with open(os.path.join(self.args.folder, self.file), "wb") as out:
                    out.write(self.content)
        elif kind == "B":
            end = True
        else:
            broke("a packet of type %s" % kind)
        if not acked:
            self.ack(seq, self.answer(seq, kind) if kind == "D" else reply)
        if kind == "S":
            self.line.check = CHECKS[self.check]
        self.expected = (seq + 1) % 64
        return end

    def init(self, offer):
        self.check = int(chr(offer[7])) if len(offer) > 7 and chr(offer[7]) in "123" else 1
        self.repeat = offer[8] if len(offer) > 8 and offer[8] not in b" YN" else 0
        capas = 8 | (2 if self.maxlx else 0) | (4 if self.window > 1 else 0)
        answer = bytes([char(self.args.maxl), char(5), char(0), ord("@"), char(CR), ord("#"),
                        ord("N"), ord(str(self.check)), self.repeat or ord(" "), char(capas),
                        char(self.window)])
        if self.maxlx:
            answer += bytes([char(self.maxlx // 95), char(self.maxlx % 95)])
        return answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("line")
    roles = parser.add_subparsers(dest="role", required=True)
    sender = roles.add_parser("send")
    sender.add_argument("files", nargs="+")
    sender.add_argument("--announce", type=int)
    sender.add_argument("--no-attributes", action="store_true")
    sender.add_argument("--discard-after", type=int)
    sender.add_argument("--lose-init-ack", action="store_true")
    receiver = roles.add_parser("receive")
    receiver.add_argument("folder")
    receiver.add_argument("--maxl", type=int, default=94)
    receiver.add_argument("--maxlx", type=int)
    receiver.add_argument("--window", type=int, default=1)
    receiver.add_argument("--damage")
    receiver.add_argument("--nak-once")
    receiver.add_argument("--skip")
    args = parser.parse_args()
    line = Line(args.line)
    if args.role == "send":
        return send(line, args)
    return Receiver(line, args).run()


if __name__ == "__main__":
    sys.exit(main())
