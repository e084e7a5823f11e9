# Encode: 24 MB of UTF-8 text to UTF-16LE.
use strict;
use Encode qw(encode decode);
binmode STDIN;
my $bytes = do { local $/; <STDIN> };
my $out = encode('UTF-16LE', decode('UTF-8', $bytes));
print length($out), "\n";
