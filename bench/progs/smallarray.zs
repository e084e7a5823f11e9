# 300k arrays of three elements held at once: memory per object.
use strict;
my @a = map { [$_, $_ + 1, 'x'] } 1 .. 300_000;
my $t = 0;
$t += $_->[1] for @a;
print scalar(@a), " $t\n";
