# List assignment from fresh values (results of calls, map, split): each
# element is a value of its own, and a value both assigned and assigned to
# in one statement keeps the usual meaning.
use Checks;
plan(9);
sub three { my $v = shift; return ($v, $v . "x", $v . "y") }
my @a = three("p");
$a[0] .= "!";
is("@a", "p! px py", 'sub results');
my @b = ((three("q"))[0]) x 3;
$b[0] = "changed";
is("@b", "changed q q", 'repeated item');
my @m = map { $_ * 2 } 1 .. 4;
$m[1] = 0;
is("@m", "2 0 6 8", 'map');
my ($x, @rest) = split /,/, "a,b,c";
$rest[0] .= "1";
is("$x @rest", "a b1 c", 'split');
# Swaps through the same variables.
my ($s, $t) = ("S", "T");
($s, $t) = ($t, $s);
is("$s$t", "TS", 'swap');
my @c = (1, 2, 3);
@c = (@c, 4, @c);
is("@c", "1 2 3 4 1 2 3", 'array from itself');
our @F;
for my $line ("1 2 3", "4 5") {
    our @F = split(' ', $line);
}
is("@F", "4 5", 'our array from split');
# A reference taken to a fresh value keeps it apart from the array.
my $ref;
my @d = map { $ref = \(my $v = $_); $v } 1 .. 2;
$$ref = 9;
is("@d", "1 2", 'referenced value copied');
# Hash from a list of fresh values.
my %h = map { ($_ => $_ * 3) } 1 .. 3;
$h{1} = 0;
is(join(",", map { "$_=$h{$_}" } sort keys %h), "1=0,2=6,3=9", 'hash');
