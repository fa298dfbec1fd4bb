# One Perl Encode encoding over byte sequences and code points, as codec_oracle.py does for
# Python: stdin a line of byte sequences (hex) and a line of code points (hex); prints
# "D BYTES CPS" and "E CP BYTES" for what the encoding converts.
# Usage: perl encode_oracle.pl ENCODING [gl]   (gl: a 94x94 set read in its EUC form, with
# ASCII as its single bytes)
use strict;
use warnings;
use Encode;

my ($name, $gl) = @ARGV;
my $enc = find_encoding($name) or die "no encoding $name";
my @seqs = split ' ', scalar <STDIN>;
my @cands = split ' ', scalar <STDIN>;
for my $h (@seqs) {
  my $b = pack('H*', $h);
  if ($gl) {
    if (length($b) == 1) {
      printf "D %s %04X\n", $h, ord $b if ord($b) < 0x80;
      next;
    }
    next if length($b) != 2 || grep { $_ < 0xA1 || $_ > 0xFE } unpack('C*', $b);
    $b = pack('C*', map { $_ & 0x7F } unpack('C*', $b));
  }
  my $u = $enc->decode($b, Encode::FB_QUIET);
  print "D $h ", join('+', map { sprintf '%04X', ord } split //, $u), "\n"
    if length($b) == 0 && length($u);
}
for my $c (@cands) {
  my $cp = hex $c;
  if ($gl && $cp < 0x80) {
    printf "E %s %02X\n", $c, $cp;
    next;
  }
  my $s = chr $cp;
  my $o = $enc->encode($s, Encode::FB_QUIET);
  next if length($s) || !length($o);
  $o = pack('C*', map { $_ | 0x80 } unpack('C*', $o)) if $gl;
  printf "E %s %s\n", $c, uc unpack('H*', $o);
}
