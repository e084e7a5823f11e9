# Values that hold only a floating-point number are released without
# touching any string buffer.
use Checks;
plan(4);
my @x = (10/4, 1);
is("@x", "2.5 1", 'a float in a list');
sub halves { my @h = map { $_ / 2 } @_; my %by = map { $_ => $_ / 4 } @_; return scalar(@h) + scalar(keys %by) }
my $n = 0;
$n += halves(1, 3, 5) for 1 .. 50;
ok($n == 300, 'floats in arrays and hash values released') or diag($n);
{
    my @f = (0.5, 1.5, 2.25);
    my $sum = 0;
    $sum += $_ for @f;
    ok($sum == 4.25, 'a sum of floats') or diag($sum);
}
my $s = 1.25;
$s = "text";
is($s, "text", 'a float replaced by a string');
