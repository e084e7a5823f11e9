# A 1M-element array of numbers read from a file.
use strict;
my @a;
while (my $l = <STDIN>) { push @a, $l + 0 }
my $t = 0;
$t += $_ for @a;
print scalar(@a), " $t\n";
