# Sourced: make_image FILE SIZE writes SIZE deterministic pseudo-random bytes to FILE (the
# same bytes on every run and machine: a xorshift generator in Perl, which every Debian has).
make_image() {
  perl -e '
    my ($size, $x) = ($ARGV[0], 2463534242);
    binmode STDOUT;
    for (my $i = 0; $i < $size; $i += 4) {
      $x ^= ($x << 13) & 0xFFFFFFFF; $x ^= $x >> 17; $x ^= ($x << 5) & 0xFFFFFFFF;
      print substr(pack("V", $x), 0, $size - $i < 4 ? $size - $i : 4);
    }' "$2" >"$1"
}
