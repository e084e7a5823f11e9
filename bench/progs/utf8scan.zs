# Character offsets in a 1.1M-character UTF-8 string: substr of every
# character, an index scan for the newlines, pos after each /e/g match and
# length in a loop.
use strict;
my $s = "\x{263a}bcdefghi\n" x 100_000;
my ($faces, $lines, $possum, $lensum) = (0, 0, 0, 0);
my $len = length $s;
for my $i (0 .. $len - 1) {
    $faces++ if substr($s, $i, 1) eq "\x{263a}";
}
my $p = 0;
while (($p = index($s, "\n", $p)) >= 0) {
    $lines++;
    $p++;
}
while ($s =~ /e/g) {
    $possum += pos($s);
}
$lensum += length($s) for 1 .. 200_000;
print "$faces $lines $possum $lensum\n";
