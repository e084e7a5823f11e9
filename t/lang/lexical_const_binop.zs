# A lexical against a constant in the numeric binary operators: the result,
# warnings naming the variable, tied and overloaded operands, and strings
# that convert, all as the operators give them for any other operands.
use strict;
use warnings;
use Checks;
print "1..9\n";

# Every operator on integers, floats and numeric strings.
my ($i, $f, $s) = (7, 2.5, "12abc");
my @got;
{
    no warnings 'numeric';
    @got = ($i + 3, $i - 10, $i * 3, $i < 8, $i > 8, $i <= 7, $i >= 8, $i == 7, $i != 7,
            $f + 1, $f * 2, $f < 3, $s + 1, $s == 12);
}
my @want = (10, -3, 21, 1, "", 1, "", 1, "", 3.5, 5, 1, 13, 1);
ok("@got" eq "@want", "results") or print "# @got\n";

# Integer overflow goes on in floating point.
my $big = 9223372036854775807;
ok($big + 1 == 2**63, "overflow of an addition");
my $low = -9223372036854775807;
ok($low - 10 < -9.2e18, "overflow of a subtraction");

# An undefined lexical warns with its name and the operator.
my @warnings;
local $SIG{__WARN__} = sub { push @warnings, $_[0] };
my $u;
my $r = $u - 1;
ok($r == -1 && @warnings == 1 && $warnings[0] =~ /^Use of uninitialized value \$u in subtraction \(-\)/,
   "uninitialized warning names the lexical") or print "# @warnings";
@warnings = ();
my $w = "x";
my $c = $w < 1;
ok(@warnings == 1 && $warnings[0] =~ /^Argument "x" isn't numeric in numeric lt \(<\)/,
   "non-numeric warning") or print "# @warnings";

# A tied lexical is fetched once per use.
{
    package Counter;
    sub TIESCALAR { my $v = 0; bless \$v }
    sub FETCH { ++${ $_[0] } }
    sub STORE {}
}
tie my $t, 'Counter';
my @tied = ($t + 100, $t * 10, $t == 3);
ok("@tied" eq "101 20 1", "tied lexical fetched once per use") or print "# @tied\n";

# Overloaded objects get their method, with the operands in order.
{
    package Num;
    use overload '-' => sub { my ($a, $b, $swap) = @_; "sub($$a,$b," . ($swap ? 1 : 0) . ")" },
                 '<' => sub { "lt" }, fallback => 0;
    sub new { my $v = $_[1]; bless \$v }
}
my $o = Num->new(5);
ok(($o - 2) eq "sub(5,2,0)" && ($o < 1) eq "lt", "overloaded operand");

# Deep recursion uses the same step at each level.
sub depth { my $k = shift; return $k <= 0 ? 0 : 1 + depth($k - 1) }
{
    no warnings 'recursion';
    ok(depth(5000) == 5000, "deep recursion");
}

# Inside a long list on the stack the operands land above it.
my $x = 4;
my @long = ((1) x 1000, $x - 1, $x + 1);
ok(@long == 1002 && $long[1000] == 3 && $long[1001] == 5, "operands above a long list");
