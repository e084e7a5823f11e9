# 300k small hashes of four keys held at once: memory per object.
use strict;
my @h = map { { a => $_, b => $_ + 1, c => 'x', d => 1.5 } } 1 .. 300_000;
my $t = 0;
$t += $_->{b} for @h;
print scalar(@h), " $t\n";
