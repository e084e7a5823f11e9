# Values that hold only a floating-point number are released without
# touching any string buffer.
print "1..4\n";
my @x = (10/4, 1);
print "@x" eq "2.5 1" ? "ok 1\n" : "not ok 1 # @x\n";
sub halves { my @h = map { $_ / 2 } @_; my %by = map { $_ => $_ / 4 } @_; return scalar(@h) + scalar(keys %by) }
my $n = 0;
$n += halves(1, 3, 5) for 1 .. 50;
print $n == 300 ? "ok 2\n" : "not ok 2 # $n\n";
{
    my @f = (0.5, 1.5, 2.25);
    my $sum = 0;
    $sum += $_ for @f;
    print $sum == 4.25 ? "ok 3\n" : "not ok 3 # $sum\n";
}
my $s = 1.25;
$s = "text";
print $s eq "text" ? "ok 4\n" : "not ok 4\n";
