#!/usr/bin/perl
# A strict scripted YMODEM peer for the cases lrzsz cannot play: any name in the header (sb tidies
# names), and a cancel at a chosen point (rb's own cancel, on a signal, is flushed away as it
# exits).
#   ymodem_strict_peer.pl LINE NAME LENGTH BLOCKS [cancel | spoil-first | vanish]
#   ymodem_strict_peer.pl LINE -receive-and-cancel | -refuse-all
#   ymodem_strict_peer.pl LINE -batch LENGTH BLOCKS NAME...
#   ymodem_strict_peer.pl LINE -xsend [lose-start]
#   ymodem_strict_peer.pl LINE -receive OUT [cc-start | refuse-long-twice | vanish]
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
# 'CC', "refuse-long-twice" NAKs the first two sendings of each 1K block, "vanish" answers
# nothing after the header. A CAN from the receiver shows as "cancelled" on standard error.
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
        if ($byte eq "\x18") {    # the receiver cancels
            print STDERR "cancelled\n";
            return 0;
        }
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

# Waits for 'C', then sends one file: the header, BLOCKS 1K blocks of 0x5A, EOT.
sub send_file {
    my ($file, $size, $count, $mode) = @_;
    await_byte('C') or exit 1;
    my $header = "$file\0$size";
    $header .= "\0" x ((length($header) < 128 ? 128 : 1024) - length($header));
    send_bytes(block(0, $header));
    await_byte("\x06") or exit 1;
    await_byte('C') or exit 1;
    for my $number (1 .. $count) {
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
    if ($mode eq 'vanish') {    # silent from here on, the line held open
        sleep 60;
        exit 0;
    }
    # The end of file, again after a NAK.
    send_bytes("\x04");
    my $answer = await_any("\x06\x15") or exit 1;
    if ($answer eq "\x15") {
        send_bytes("\x04");
        await_byte("\x06") or exit 1;
    }
}

# The empty header that ends the batch.
sub end_batch {
    await_byte('C') or exit 1;
    send_bytes(block(0, "\0" x 128));
    exit(await_byte("\x06") ? 0 : 1);
}

# Reads `count` bytes within 10 s; false when they do not come.
sub read_exact {
    my ($count) = @_;
    my $bytes = '';
    my $deadline = time + 10;
    while (length($bytes) < $count && time < $deadline) {
        my $in = '';
        vec($in, $fd, 1) = 1;
        next unless select($in, undef, undef, 0.5);
        sysread($port, my $chunk, $count - length($bytes)) or return undef;
        $bytes .= $chunk;
    }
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
        my $refuse = $mode eq 'refuse-long-twice' && length($bytes) == 1024 && $refused{$got}++ < 2;
        if ($got == -1 || $refuse) {
            send_bytes("\x15");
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
            (await_any("\x06\x15") // '') eq "\x15" or die "the block without its SOH was not NAKed\n";
        }
        send_bytes($good);
        await_byte("\x06") or exit 1;
    }
    send_bytes("\x04");
    my $answer = await_any("\x06\x15") or exit 1;
    if ($answer eq "\x15") {
        send_bytes("\x04");
        await_byte("\x06") or exit 1;
    }
    exit 0;
}
if ($name eq '-batch') {
    my ($size, $count, @files) = ($length, $blocks, @ARGV[4 .. $#ARGV]);
    send_file($_, $size, $count, '') for @files;
    end_batch();
}

send_file($name, $length, $blocks, $cancel // '');
end_batch();
