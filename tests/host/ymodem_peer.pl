#!/usr/bin/perl
# A scripted XMODEM/YMODEM peer for the cases lrzsz cannot play: any name in the header (sb
# tidies names), a cancel at a chosen point (rb's own cancel, on a signal, is flushed away as it
# exits), a block sent again as when its ACK was lost, a sender that answers only NAK, and a
# receiver that reports every block as it came on the line.
#   ymodem_peer.pl LINE NAME LENGTH BLOCKS [cancel | spoil-first | spoil-always | header-again |
#                                           block-again]
#   ymodem_peer.pl LINE -xmodem-checksum BLOCKS
#   ymodem_peer.pl LINE -receive xmodem|ymodem C|NAK FILE
#   ymodem_peer.pl LINE -receive-and-cancel | -refuse-all
#   ymodem_peer.pl -data LENGTH
# As a YMODEM sender: waits for 'C', sends the header (NAME, NUL, LENGTH), waits for its ACK and
# the next 'C', then sends BLOCKS 1K blocks of the peer's data, each after the ACK of the one
# before; then CAN CAN with "cancel", else EOT (again after a NAK) and the empty header.
# "spoil-first": block 1 goes first with a flipped bit, and again after the NAK. "spoil-always":
# block 1 goes spoiled after every NAK until the receiver cancels. "header-again" and
# "block-again": the header, or block 2, is sent once more after its ACK, as by a sender that
# missed that ACK.
# As an XMODEM sender (-xmodem-checksum): passes over every 'C', starts on the first NAK and
# sends BLOCKS 128-byte blocks of the peer's data with the arithmetic checksum, then EOT (again
# after a NAK).
# As a receiver (-receive): asks with 'C' (CRC-16) or NAK (checksum), ACKs every good block,
# NAKs a broken one, writes the data of the blocks after the headers to FILE, and reports each
# block on standard error: "peer: SOH|STX NUMBER", and for a header (block 0) also its data up
# to its last byte that is not NUL, bytes outside printable ASCII as \xHH, then "+ N NUL".
# It asks for the next file after each one (ymodem) until the empty header, and ACKs EOT.
# As a receiver that cancels, it asks for the header, ACKs it, asks for the data and cancels
# after the first data block; -refuse-all NAKs whatever comes for 60 s.
# -data: the peer's data, LENGTH bytes on standard output (byte I is 'A' + (I / 128) mod 26: no
# two blocks in a row alike).
# Every cancel it receives is reported on standard error ("peer: cancelled while waiting for
# ..."). Exits 0 when the far end answered as expected, 1 otherwise. The wire code it shares with
# ymodem_strict_peer.pl is in YmodemWire.pm beside it.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use YmodemWire;

sub data_of {
    my ($offset, $length) = @_;
    return join '', map { chr(65 + int($_ / 128) % 26) } $offset .. $offset + $length - 1;
}

if ($ARGV[0] eq '-data') {
    print data_of(0, $ARGV[1]);
    exit 0;
}

my ($line, $name, @rest) = @ARGV;
open_line($line);
STDERR->autoflush(1);
report_trouble_with(sub { print STDERR "peer: $_[0] while waiting for $_[1]\n"; });

# Reports what went wrong, cancels the transfer and exits 1.
sub give_up {
    print STDERR "peer: $_[0]\n";
    send_bytes("\x18\x18");
    exit 1;
}

# The header's data as the report shows it.
sub describe_header {
    my ($data) = @_;
    (my $text = $data) =~ s/\0+\z//;
    my $shown = join '', map { $_ =~ /[ -~]/ && $_ ne '\\' ? $_ : sprintf('\\x%02X', ord) }
        split //, $text;
    return $shown . ' + ' . (length($data) - length($text)) . ' NUL';
}

# The next block as a receiver in `check` mode reads it: ('EOT'), or (NUMBER, DATA) of a good
# one; a broken one is reported, NAKed and read again. Exits 1 when nothing comes.
sub receive_block {
    my ($check) = @_;
    for (;;) {
        my $start = read_bytes(1, 20);
        give_up('no block came') if $start eq '';
        return ('EOT') if $start eq "\x04";
        give_up('cancelled while waiting for a block') if $start eq "\x18";
        my $size = $start eq "\x01" ? 128 : $start eq "\x02" ? 1024 : 0;
        if ($size == 0) {
            printf STDERR "peer: noise 0x%02X\n", ord $start;
            next;
        }
        my $rest = read_bytes(2 + $size + ($check eq 'sum' ? 1 : 2), 5);
        my ($number, $complement) = unpack 'CC', $rest;
        my $data = substr($rest, 2, $size);
        if (length($rest) == 2 + $size + ($check eq 'sum' ? 1 : 2)
            && $number + $complement == 255
            && substr($rest, 2 + $size) eq check_of($data, $check)) {
            print STDERR 'peer: ', ($size == 128 ? 'SOH' : 'STX'), " $number",
                ($number == 0 ? ' ' . describe_header($data) : ''), "\n";
            return ($number, $data);
        }
        print STDERR "peer: broken block\n";
        drain();
        send_bytes("\x15");
    }
}

# A receiver: the blocks of each file until EOT (ACKed), after a header for ymodem.
sub receive_files {
    my ($protocol, $request, $file) = @_;
    my $check = $request eq 'C' ? 'crc' : 'sum';
    my $ask = $request eq 'C' ? 'C' : "\x15";
    open(my $out, '>', $file) or die "cannot write $file: $!";
    binmode $out;
    for (;;) {
        send_bytes($ask);
        if ($protocol eq 'ymodem') {
            my ($number, $data) = receive_block($check);
            give_up("block $number came where a header was due") if $number ne '0';
            send_bytes("\x06");
            return if substr($data, 0, 1) eq "\0";
            send_bytes($ask);
        }
        for (;;) {
            my ($number, $data) = receive_block($check);
            last if $number eq 'EOT';
            print $out $data;
            send_bytes("\x06");
        }
        send_bytes("\x06");
        return if $protocol eq 'xmodem';
    }
}

if ($name eq '-receive') {
    receive_files(@rest);
    exit 0;
}
exit receive_and_cancel() if $name eq '-receive-and-cancel';
exit refuse_all() if $name eq '-refuse-all';
if ($name eq '-xmodem-checksum') {
    my ($blocks) = @rest;
    while ((my $byte = await_any("C\x15", 'a request')) ne "\x15") {
        $byte eq 'C' or exit 1;
        print STDERR "peer: 'C' passed over\n";
    }
    for my $number (1 .. $blocks) {
        my $good = block($number % 256, data_of(($number - 1) * 128, 128), 'sum');
        do { send_bytes($good) } while await_any("\x06\x15", "block ${number}'s answer") eq "\x15";
    }
    exit(send_end_of_file() ? 0 : 1);
}

my ($length, $blocks, $mode) = @rest;
$mode //= '';
my $header = send_header($name, $length) or exit 1;
if ($mode eq 'header-again') {
    send_bytes($header);
    await_byte("\x06", "the second header's ACK") or exit 1;
}
await_byte('C', 'the request for the data') or exit 1;
for my $number (1 .. $blocks) {
    my $good = block($number % 256, data_of(($number - 1) * 1024, 1024));
    if ($number == 1 && $mode eq 'spoil-always') {
        my $naks = 0;
        do { send_bytes(spoiled($good)) } while await_any("\x06\x15", 'the answer') eq "\x15" && ++$naks;
        print STDERR "peer: $naks NAKs\n";
        exit 0;
    }
    if ($number == 1 && $mode eq 'spoil-first') {
        send_spoiled($good) or exit 1;
    }
    send_bytes($good);
    await_byte("\x06", "block ${number}'s ACK") or exit 1;
    if ($number == 2 && $mode eq 'block-again') {
        send_bytes($good);
        await_byte("\x06", "block ${number}'s second ACK") or exit 1;
    }
}
if ($mode eq 'cancel') {
    send_bytes("\x18\x18");
    exit 0;
}
send_end_of_file() or exit 1;
exit(end_batch() ? 0 : 1);
