# Word count of a large text: the ten most frequent words.
use strict;
my %count;
while (my $line = <STDIN>) {
  $count{$_}++ for split ' ', $line;
}
my @top = (sort { $count{$b} <=> $count{$a} || $a cmp $b } keys %count)[0 .. 9];
print "$_ $count{$_}\n" for @top;
print scalar(keys %count), "\n";
