#!/usr/bin/perl
# A strict scripted YMODEM peer for the cases lrzsz cannot play: any name in the header (sb tidies
# names), and a cancel at a chosen point (rb's own cancel, on a signal, is flushed away as it
# exits).
#   ymodem_strict_peer.pl LINE NAME LENGTH BLOCKS [cancel | spoil-first | vanish]
#   ymodem_strict_peer.pl LINE -receive-and-cancel | -refuse-all
#   ymodem_strict_peer.pl LINE -batch LENGTH BLOCKS NAME...
#   ymodem_strict_peer.pl LINE -xsend [lose-start]
#   ymodem_strict_peer.pl LINE -receive OUT [cc-start | refuse-long-twice | refuse-short-once |
#                                            c-refuses | vanish]
# Waits for 'C', sends the header (NAME, NUL, LENGTH), waits for its ACK and the next 'C', then
# sends BLOCKS 1K blocks of the byte 0x5A, each after the ACK of the one before (with
# "spoil-first", block 1 goes first with a flipped bit and again after the NAK); then CAN CAN
# with "cancel", silence with "vanish", else EOT (again after a NAK) and the empty header. As a
# receiver, it asks for the header and cancels after the first data block, or NAKs whatever
# comes for 60 s. Exits 0 when the receiver answered as expected, 1 otherwise.
# -batch sends each NAME so, one batch. -xsend sends 8 XMODEM blocks of 128 bytes 0x04 (the EOT
# byte); with "lose-start", block 4 first without its SOH, then whole after the NAK. -receive is a
# strict YMODEM receiver of one file into OUT: it exits 1 on a block out of order (a header sent
# twice) and tells each block it keeps on standard error ("block N SIZE"); "cc-start" asks with
# 'CC', "refuse-long-twice" NAKs the first two sendings of each 1K block, "refuse-short-once"
# does too and NAKs the first sending of block 10 (a 128-byte one by then), "c-refuses" answers
# the first sending of block 2 with 'C' (as U-Boot's loady refuses a spoiled block), "vanish"
# answers nothing after the header. A CAN from the receiver shows as "cancelled" on standard error. The
# wire code it shares with ymodem_peer.pl is in YmodemWire.pm beside it.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use YmodemWire;

my ($line, $name, $length, $blocks, $cancel) = @ARGV;
open_line($line);
report_trouble_with(sub { print STDERR "cancelled\n" if $_[0] eq 'cancelled'; });

exit receive_and_cancel() if $name eq '-receive-and-cancel';
exit refuse_all() if $name eq '-refuse-all';

# Waits for 'C', then sends one file: the header, BLOCKS 1K blocks of 0x5A, EOT.
sub send_file {
    my ($file, $size, $count, $mode) = @_;
    send_header($file, $size) or exit 1;
    await_byte('C') or exit 1;
    for my $number (1 .. $count) {
        my $good = block($number % 256, "\x5A" x 1024);
        if ($number == 1 && $mode eq 'spoil-first') {
            send_spoiled($good) or exit 1;
        }
        send_bytes($good);
        await_byte("\x06") or exit 1;
    }
    if ($mode eq 'cancel') {
        send_bytes("\x18\x18");
        exit 0;
    }
    if ($mode eq 'vanish') {    # silent from here on, the line held open
        sleep 60;
        exit 0;
    }
    send_end_of_file() or exit 1;
}

# Reads `count` bytes within 10 s; false when they do not come.
sub read_exact {
    my ($count) = @_;
    my $bytes = read_bytes($count, 10);
    return length($bytes) == $count ? $bytes : undef;
}

# The next block or EOT within 20 s: (number, data), ('eot'), or () on silence. A block that
# fails its check answers (-1, '').
sub read_block {
    my $deadline = time + 20;
    while (time < $deadline) {
        my $start = read_exact(1) // next;
        return ('eot') if $start eq "\x04";
        next unless $start eq "\x01" || $start eq "\x02";
        my $size = $start eq "\x01" ? 128 : 1024;
        my $rest = read_exact(2 + $size + 2) // return (-1, '');
        my ($number, $complement) = unpack('CC', $rest);
        my $data = substr($rest, 2, $size);
        return (-1, '') if $number != 255 - $complement
            || unpack('n', substr($rest, 2 + $size)) != crc16($data);
        return ($number, $data);
    }
    return ();
}

if ($name eq '-receive') {
    my ($out, $mode) = ($length, $blocks // '');
    send_bytes($mode eq 'cc-start' ? 'CC' : 'C');
    my ($number, $header) = read_block();
    defined $number && $number eq '0' or die "no header\n";
    my ($file, $fields) = split /\0/, $header;
    my ($size) = $fields =~ /^(\d+)/;
    send_bytes("\x06C");
    if ($mode eq 'vanish') {    # silent from here on, the line held open
        sleep 60;
        exit 0;
    }
    my ($expected, $data, $eots, %refused) = (1, '', 0);
    for (;;) {
        my @got = read_block();
        @got or die "silence after block " . ($expected - 1) . "\n";
        if ($got[0] eq 'eot') {
            send_bytes(++$eots == 1 ? "\x15" : "\x06");
            last if $eots == 2;
            next;
        }
        my ($got, $bytes) = @got;
        my $long_refused = $mode =~ /^refuse-/ && length($bytes) == 1024 && $refused{$got}++ < 2;
        my $short_refused = $mode eq 'refuse-short-once' && length($bytes) == 128 && $got == 10
            && !$refused{$got}++;
        if ($got == -1 || $long_refused || $short_refused) {
            send_bytes("\x15");
            next;
        }
        if ($mode eq 'c-refuses' && $got == 2 && !$refused{$got}++) {
            send_bytes('C');
            next;
        }
        die "block $got arrived where block $expected was due\n" if $got != $expected % 256;
        print STDERR "block $got ", length($bytes), "\n";
        $data .= $bytes;
        ++$expected;
        send_bytes("\x06");
    }
    send_bytes('C');
    my ($closing, $empty) = read_block();
    defined $closing && $closing eq '0' && $empty =~ /^\0+$/ or die "no end of batch\n";
    send_bytes("\x06");
    open(my $copy, '>', $out) or die "cannot write $out: $!";
    binmode $copy;
    print $copy substr($data, 0, $size);
    close $copy;
    print STDERR "received $file\n";
    exit 0;
}
if ($name eq '-xsend') {
    await_byte('C') or exit 1;
    for my $number (1 .. 8) {
        my $good = block($number, "\x04" x 128);
        if ($number == 4 && ($length // '') eq 'lose-start') {
            send_bytes(substr($good, 1));
            await_any("\x06\x15") eq "\x15" or die "the block without its SOH was not NAKed\n";
        }
        send_bytes($good);
        await_byte("\x06") or exit 1;
    }
    exit(send_end_of_file() ? 0 : 1);
}
if ($name eq '-batch') {
    my ($size, $count, @files) = ($length, $blocks, @ARGV[4 .. $#ARGV]);
    send_file($_, $size, $count, '') for @files;
    exit(end_batch() ? 0 : 1);
}

send_file($name, $length, $blocks, $cancel // '');
exit(end_batch() ? 0 : 1);
