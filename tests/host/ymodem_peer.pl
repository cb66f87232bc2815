#!/usr/bin/perl
# A scripted YMODEM peer for the cases lrzsz cannot play: any name in the header (sb tidies
# names), and a cancel at a chosen point (rb's own cancel, on a signal, is flushed away as it
# exits).
#   ymodem_peer.pl LINE NAME LENGTH BLOCKS [cancel | spoil-first]
#   ymodem_peer.pl LINE -receive-and-cancel | -refuse-all
# Waits for 'C', sends the header (NAME, NUL, LENGTH), waits for its ACK and the next 'C', then
# sends BLOCKS 1K blocks of the byte 0x5A, each after the ACK of the one before (with
# "spoil-first", block 1 goes first with a flipped bit and again after the NAK); then CAN CAN
# with "cancel", else EOT (again after a NAK) and the empty header. As a receiver, it asks for
# the header and cancels after the first data block, or NAKs whatever comes for 60 s. Exits 0 when the receiver answered as expected, 1 otherwise.
use strict;
use warnings;
use POSIX qw(:termios_h);

my ($line, $name, $length, $blocks, $cancel) = @ARGV;
open(my $port, '+<', $line) or die "cannot open $line: $!";
binmode $port;
my $fd = fileno($port);
my $termios = POSIX::Termios->new;
$termios->getattr($fd);
$termios->setlflag(0);
$termios->setiflag(0);
$termios->setoflag(0);
$termios->setcc(VMIN, 1);
$termios->setcc(VTIME, 0);
$termios->setattr($fd, TCSANOW);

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

sub block {
    my ($number, $data) = @_;
    my $start = length($data) > 128 ? 2 : 1;
    return pack('CCC', $start, $number, 255 - $number) . $data . pack('n', crc16($data));
}

sub send_bytes { syswrite($port, $_[0]) == length($_[0]) or die "write: $!"; }

# Reads until one of the bytes wanted comes and answers it; false on CAN or after 20 s.
sub await_any {
    my ($wanted) = @_;
    my $deadline = time + 20;
    while (time < $deadline) {
        my $in = '';
        vec($in, $fd, 1) = 1;
        next unless select($in, undef, undef, 1);
        sysread($port, my $byte, 1) or return 0;
        return 0 if $byte eq "\x18";    # the receiver cancels
        return $byte if index($wanted, $byte) >= 0;
    }
    return 0;
}

sub await_byte { return await_any($_[0]) ne '0'; }

# Reads until the line has been quiet for half a second; answers how many bytes came.
sub drain {
    my $count = 0;
    for (;;) {
        my $in = '';
        vec($in, $fd, 1) = 1;
        return $count unless select($in, undef, undef, 0.5);
        $count += sysread($port, my $bytes, 4096) || return $count;
    }
}

if ($name eq '-receive-and-cancel') {
    # Asks for the header, ACKs it, asks for the data, takes one block, then cancels.
    send_bytes('C');
    drain() or exit 1;
    send_bytes("\x06C");
    drain() or exit 1;
    send_bytes("\x18\x18");
    exit 0;
}
if ($name eq '-refuse-all') {
    send_bytes('C');
    my $deadline = time + 60;
    send_bytes("\x15") while drain() && time < $deadline;
    exit 0;
}

my $mode = $cancel // '';
await_byte('C') or exit 1;
my $header = "$name\0$length";
$header .= "\0" x ((length($header) < 128 ? 128 : 1024) - length($header));
send_bytes(block(0, $header));
await_byte("\x06") or exit 1;
await_byte('C') or exit 1;
for my $number (1 .. $blocks) {
    my $good = block($number % 256, "\x5A" x 1024);
    if ($number == 1 && $mode eq 'spoil-first') {
        my $spoiled = $good;
        substr($spoiled, 100, 1) = "\x5B";
        send_bytes($spoiled);
        (await_any("\x06\x15") // '') eq "\x15" or exit 1;
    }
    send_bytes($good);
    await_byte("\x06") or exit 1;
}
if ($mode eq 'cancel') {
    send_bytes("\x18\x18");
    exit 0;
}
# The end of file, again after a NAK; then the empty header that ends the batch.
send_bytes("\x04");
my $answer = await_any("\x06\x15") or exit 1;
if ($answer eq "\x15") {
    send_bytes("\x04");
    await_byte("\x06") or exit 1;
}
await_byte('C') or exit 1;
send_bytes(block(0, "\0" x 128));
exit(await_byte("\x06") ? 0 : 1);
