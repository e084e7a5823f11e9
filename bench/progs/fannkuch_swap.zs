# Fannkuch-redux, n = 9, each prefix reversed by element swaps in a while loop.
use strict;
my $n = 9;
my @perm1 = (0 .. $n - 1);
my @count = (0) x $n;
my ($maxflips, $checksum, $permcount, $r) = (0, 0, 0, $n);
while (1) {
  while ($r != 1) { $count[$r - 1] = $r; $r--; }
  my @perm = @perm1;
  my $flips = 0;
  my $k;
  while (($k = $perm[0]) != 0) {
    my ($i, $j) = (0, $k);
    while ($i < $j) {
      @perm[$i, $j] = @perm[$j, $i];
      $i++;
      $j--;
    }
    $flips++;
  }
  $maxflips = $flips if $flips > $maxflips;
  $checksum += $permcount % 2 ? -$flips : $flips;
  while (1) {
    if ($r == $n) { print "$checksum\nPfannkuchen($n) = $maxflips\n"; exit 0; }
    my $first = $perm1[0];
    for my $i (0 .. $r - 1) { $perm1[$i] = $perm1[$i + 1]; }
    $perm1[$r] = $first;
    $count[$r]--;
    last if $count[$r] > 0;
    $r++;
  }
  $permcount++;
}
