# Unicode::Normalize: NFC of 5 MB of accented text.
use strict;
use Encode qw(decode);
use Unicode::Normalize qw(NFC);
binmode STDIN;
my $s = decode('UTF-8', do { local $/; <STDIN> });
print length(NFC($s)), "\n";
