# A 5 MB buffer consumed from the front in 10-byte records, every other
# record gathered into a package variable with `$G = $G . $rec`.
use strict;
our $G = '';
my $buf = join '', map { sprintf "%09d\n", $_ } 1 .. 500_000;
my $count = 0;
while (length $buf) {
    my $rec = substr($buf, 0, 10, '');
    $count++;
    $G = $G . $rec if $count % 2;
}
print "$count ", length($G), ' ', substr($G, -10);
