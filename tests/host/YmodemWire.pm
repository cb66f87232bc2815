# The wire code the scripted XMODEM/YMODEM peers (ymodem_peer.pl, ymodem_strict_peer.pl) share:
# the line opened raw, bytes sent and read with a deadline, blocks framed with CRC-16 or the
# 8-bit sum, a wait for chosen bytes, the header, the end of a file and of a batch, and the two
# receivers that only refuse or cancel. open_line comes first; how a wait that fails is reported
# is each peer's own (report_trouble_with).
package YmodemWire;
use strict;
use warnings;
use POSIX qw(:termios_h);
use Exporter 'import';

our @EXPORT = qw(open_line report_trouble_with send_bytes read_bytes drain crc16 check_of block
    spoiled header_block await_any await_byte send_header send_spoiled send_end_of_file
    end_batch receive_and_cancel refuse_all);

my ($port, $fd);
my $report_trouble = sub { };

# Opens `line` for reading and writing, raw: no echo, no translation, reads of one byte or more.
sub open_line {
    my ($line) = @_;
    open($port, '+<', $line) or die "cannot open $line: $!";
    binmode $port;
    $fd = fileno($port);
    my $termios = POSIX::Termios->new;
    $termios->getattr($fd);
    $termios->setlflag(0);
    $termios->setiflag(0);
    $termios->setoflag(0);
    $termios->setcc(VMIN, 1);
    $termios->setcc(VTIME, 0);
    $termios->setattr($fd, TCSANOW);
}

# `report` (EVENT, WHAT) is called when a wait for WHAT ends without the bytes wanted: EVENT is
# 'cancelled' on CAN, 'nothing came' after the wait's 20 s or when the line ends.
sub report_trouble_with { $report_trouble = $_[0]; }

sub send_bytes { syswrite($port, $_[0]) == length($_[0]) or die "write: $!"; }

# True when a byte can be read within `seconds`.
sub readable_within {
    my $in = '';
    vec($in, $fd, 1) = 1;
    return select($in, undef, undef, $_[0]);
}

# Up to `count` bytes within `seconds`; answers what came.
sub read_bytes {
    my ($count, $seconds) = @_;
    my $bytes = '';
    my $deadline = time + $seconds;
    while (length($bytes) < $count && time <= $deadline) {
        next unless readable_within(0.5);
        sysread($port, my $piece, $count - length($bytes)) or last;
        $bytes .= $piece;
    }
    return $bytes;
}

# Reads until the line has been quiet for half a second; answers how many bytes came.
sub drain {
    my $count = 0;
    for (;;) {
        return $count unless readable_within(0.5);
        $count += sysread($port, my $bytes, 4096) || return $count;
    }
}

sub crc16 {
    my $crc = 0;
    for my $byte (unpack 'C*', $_[0]) {
        $crc ^= $byte << 8;
        for (1 .. 8) {
            $crc = $crc & 0x8000 ? (($crc << 1) ^ 0x1021) & 0xFFFF : ($crc << 1) & 0xFFFF;
        }
    }
    return $crc;
}

sub sum8 {
    my $sum = 0;
    $sum = ($sum + $_) & 0xFF for unpack 'C*', $_[0];
    return $sum;
}

# The check bytes of `data`: the CRC-16, high byte first, or with 'sum' the 8-bit sum.
sub check_of {
    my ($data, $check) = @_;
    return $check eq 'sum' ? pack('C', sum8($data)) : pack('n', crc16($data));
}

# Block `number` of `data` (SOH for 128 bytes, STX for 1K), checked by CRC-16 unless `check` is
# 'sum'.
sub block {
    my ($number, $data, $check) = @_;
    my $start = length($data) > 128 ? 2 : 1;
    return pack('CCC', $start, $number, 255 - $number) . $data . check_of($data, $check // 'crc');
}

# `bytes` with a bit of byte 100 flipped.
sub spoiled {
    my $bytes = $_[0];
    substr($bytes, 100, 1) = chr(ord(substr($bytes, 100, 1)) ^ 0x01);
    return $bytes;
}

# Block 0 naming the file: NAME, NUL, LENGTH, NULs to 128 bytes (1K when longer).
sub header_block {
    my ($name, $length) = @_;
    my $header = "$name\0$length";
    $header .= "\0" x ((length($header) < 128 ? 128 : 1024) - length($header));
    return block(0, $header);
}

# Reads until one of the bytes wanted comes and answers it; false, reported, on CAN, after 20 s,
# or when the line ends.
sub await_any {
    my ($wanted, $what) = @_;
    my $deadline = time + 20;
    while (time < $deadline) {
        next unless readable_within(1);
        sysread($port, my $byte, 1) or last;
        if ($byte eq "\x18") {
            $report_trouble->('cancelled', $what);
            return 0;
        }
        return $byte if index($wanted, $byte) >= 0;
    }
    $report_trouble->('nothing came', $what);
    return 0;
}

sub await_byte { return await_any(@_) ne '0'; }

# Waits for 'C', sends the header of NAME, LENGTH; answers the header block once it is ACKed,
# false otherwise.
sub send_header {
    my ($name, $length) = @_;
    await_byte('C', 'the request for the header') or return 0;
    my $header = header_block($name, $length);
    send_bytes($header);
    return await_byte("\x06", "the header's ACK") && $header;
}

# Sends block `good` spoiled; true once it is NAKed.
sub send_spoiled {
    send_bytes(spoiled($_[0]));
    return await_any("\x06\x15", "the spoiled block's NAK") eq "\x15";
}

# EOT, and again after a NAK; true once it is ACKed.
sub send_end_of_file {
    send_bytes("\x04");
    my $answer = await_any("\x06\x15", "the EOT's answer") or return 0;
    return 1 if $answer eq "\x06";
    send_bytes("\x04");
    return await_byte("\x06", "the second EOT's ACK");
}

# Waits for 'C' and sends the empty header that ends the batch; true once it is ACKed.
sub end_batch {
    await_byte('C', 'the request for the next header') or return 0;
    send_bytes(block(0, "\0" x 128));
    return await_byte("\x06", "the ACK of the empty header");
}

# Asks for the header, ACKs it, asks for the data, takes one block, then cancels; answers the
# exit status: 1 when a read found nothing.
sub receive_and_cancel {
    send_bytes('C');
    drain() or return 1;
    send_bytes("\x06C");
    drain() or return 1;
    send_bytes("\x18\x18");
    return 0;
}

# Asks with 'C' and NAKs whatever comes, for 60 s at most; answers the exit status, 0.
sub refuse_all {
    send_bytes('C');
    my $deadline = time + 60;
    send_bytes("\x15") while drain() && time < $deadline;
    return 0;
}

1;
