# 2M string appends, then a 1M-element join and split.
use strict;
my $s = '';
$s .= 'ab' for 1 .. 2_000_000;
my $joined = join ',', 1 .. 1_000_000;
my @parts = split /,/, $joined;
print length($s), ' ', length($joined), ' ', scalar(@parts), ' ', $parts[-1], "\n";
