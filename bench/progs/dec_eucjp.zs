# Encode: EUC-JP text to characters.
use strict;
use Encode qw(decode);
binmode STDIN;
my $bytes = do { local $/; <STDIN> };
my $s = decode('euc-jp', $bytes);
print length($s), "\n";
