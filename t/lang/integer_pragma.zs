# Integer arithmetic in the scope of the integer pragma, and outside it.
print "1..4\n";
my @got;
{
    use integer;
    @got = (7 / 2, -7 / 2, -7 % 3, 10 / 3 * 3, 2.7 + 3.9);
}
print "@got" eq "3 -3 -1 9 5" ? "ok 1\n" : "not ok 1 # @got\n";
my @plain = (7 / 2, -7 % 3, 2.5 + 2.5);
print "@plain" eq "3.5 2 5" ? "ok 2\n" : "not ok 2 # @plain\n";
sub halve { use integer; $_[0] / 2 }
print halve(9) == 4 ? "ok 3\n" : "not ok 3\n";
{
    use integer;
    no integer;
    my $r = 1 / 4;
    print $r == 0.25 ? "ok 4\n" : "not ok 4 # $r\n";
}
