# Integer arithmetic in the scope of the integer pragma, and outside it.
use Checks;
plan(4);
my @got;
{
    use integer;
    @got = (7 / 2, -7 / 2, -7 % 3, 10 / 3 * 3, 2.7 + 3.9);
}
is("@got", "3 -3 -1 9 5", 'integer arithmetic under the pragma');
my @plain = (7 / 2, -7 % 3, 2.5 + 2.5);
is("@plain", "3.5 2 5", 'plain arithmetic outside it');
sub halve { use integer; $_[0] / 2 }
ok(halve(9) == 4, 'the pragma in a sub');
{
    use integer;
    no integer;
    my $r = 1 / 4;
    ok($r == 0.25, 'no integer ends it') or diag($r);
}
