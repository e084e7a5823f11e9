# Encode: Japanese UTF-8 text to EUC-JP.
use strict;
use Encode qw(encode decode);
binmode STDIN;
my $bytes = do { local $/; <STDIN> };
my $out = encode('euc-jp', decode('UTF-8', $bytes));
print length($out), "\n";
