# Numeric sort of 1M numbers.
use strict;
my @n = map { ($_ * 7919) % 1_000_003 } 1 .. 1_000_000;
my @s = sort { $a <=> $b } @n;
print "$s[0] $s[500000] $s[-1]\n";
