# Storable: network-order freeze of 100k records.
use strict;
use Storable qw(nfreeze thaw);
my @recs = map { { id => $_, name => "name$_", score => $_ * 1.5, tags => ['a', 'b', $_ % 10] } } 1 .. 100_000;
my $n = 0;
for (1 .. 5) { my $f = nfreeze(\@recs); $n += length($f) > 0 }
my $back = thaw(nfreeze(\@recs));
print scalar(@$back), " $back->[-1]{name} $n\n";
