# String sort of 500k strings.
use strict;
my @w = map { 'k' . (($_ * 7919) % 1_000_003) } 1 .. 500_000;
my @s = sort @w;
print "$s[0] $s[250000] $s[-1]\n";
