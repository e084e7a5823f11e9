# A pattern with a word boundary and a capture over a large text.
use strict;
my ($n, $len) = (0, 0);
while (my $line = <STDIN>) {
  while ($line =~ /\b(\w+)ing\b/g) { $n++; $len += length $1 }
}
print "$n $len\n";
