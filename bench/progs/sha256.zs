# Digest::SHA: SHA-256 of 100 MB.
use strict;
use Digest::SHA qw(sha256_hex);
my $d = 'abcdefghij' x 10_000_000;
print sha256_hex($d), "\n";
