# Build and free a 300k-key hash, four rounds.
use strict;
my $sum = 0;
for my $round (1 .. 4) {
  my %h;
  $h{"key$_"} = $_ for 1 .. 300_000;
  $sum += scalar(keys %h);
}
print "$sum\n";
