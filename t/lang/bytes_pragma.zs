# The bytes pragma counts a UTF-8 string in bytes within its scope.
my $s = "\x{100}ab";
print length($s), "\n";
{
    use bytes;
    print length($s), "\n";
}
print length($s), " ", bytes::length($s), "\n";
