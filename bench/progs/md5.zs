# Digest::MD5: MD5 of 100 MB.
use strict;
use Digest::MD5 qw(md5_hex);
my $d = 'abcdefghij' x 10_000_000;
print md5_hex($d), "\n";
