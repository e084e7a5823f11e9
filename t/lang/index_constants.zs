# index and rindex with constant arguments of every kind: a number searched
# for (or in) is searched by its text, as any other value is.  Expected
# positions from python3's str.find and str.rfind.
use strict;
use warnings;
use Checks;

my @cases = ([12345, 34], [1212, 12], [3.5, '.5'], ['a1.5', 1.5], [100, 0], [-7, 7]);
my @got = (
    [index(12345, 34), rindex(12345, 34)],
    [index(1212, 12), rindex(1212, 12)],
    [index(3.5, '.5'), rindex(3.5, '.5')],
    [index('a1.5', 1.5), rindex('a1.5', 1.5)],
    [index(100, 0), rindex(100, 0)],
    [index(-7, 7), rindex(-7, 7)],
);
my $pairs = join ', ', map { "('$_->[0]', '$_->[1]')" } @cases;
my @want = split ' ', `python3 -c "print(*[f for b, l in [$pairs] for f in (b.find(l), b.rfind(l))])"`;
for my $i (0 .. $#cases) {
    my ($big, $little) = @{$cases[$i]};
    ok($got[$i][0] == $want[2 * $i] && $got[$i][1] == $want[2 * $i + 1],
       "index/rindex($big, $little): @{$got[$i]}");
}
done_testing();
