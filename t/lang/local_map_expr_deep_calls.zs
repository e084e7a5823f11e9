# local in map's expression form is undone after each item, and a call
# made at a sub's first depth while the save stack is deep.
use Checks;

our $x = "o";
my @r = map +(local($x) = $x . $_), 1 .. 3;
is("@r|$x", "o1 o2 o3|o", "local in map's expression form is undone after each item");

our $g;
sub leaf { my $v = shift; $v }
sub rec { my $n = shift; local $g = $n; my $s = leaf($n); return $n ? $s + rec($n - 1) : $s }
my $t = 0;
$t += rec($_) for 1 .. 300;
# sum over n of n(n+1)/2
is($t, 4545100, "calls at a sub's first depth under a deep save stack");

done_testing();
