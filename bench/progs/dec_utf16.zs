# Encode: UTF-16LE text (48 MB) back to UTF-8.
use strict;
use Encode qw(encode decode);
binmode STDIN;
my $bytes = do { local $/; <STDIN> };
my $out = encode('UTF-8', decode('UTF-16LE', $bytes));
print length($out), "\n";
