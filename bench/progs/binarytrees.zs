# Binary trees, depth 15: allocation and release of many small arrays.
use strict;
sub make { my $d = shift; return $d == 0 ? [undef, undef] : [make($d - 1), make($d - 1)] }
sub check { my $t = shift; return defined $t->[0] ? 1 + check($t->[0]) + check($t->[1]) : 1 }
my $max = 15;
my $stretch = $max + 1;
print "stretch tree of depth $stretch\t check: ", check(make($stretch)), "\n";
my $long = make($max);
for (my $d = 4; $d <= $max; $d += 2) {
  my $iters = 2 ** ($max - $d + 4);
  my $c = 0;
  $c += check(make($d)) for 1 .. $iters;
  print "$iters\t trees of depth $d\t check: $c\n";
}
print "long lived tree of depth $max\t check: ", check($long), "\n";
