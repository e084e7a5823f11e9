# An integer lexical against an integer constant in + - < > <= >= == !=:
# exact results over the signed and unsigned 64-bit range and floating
# point beyond it, the truth tested at once by ?: && || if unless while,
# results stored into tied and typed targets, and the operands the integer
# step must leave to the general one.
use strict;
use warnings;
use Checks;

# Each case compiles `$n OP CONST` over a lexical: [left, op and constant,
# expected].
sub lexical_op {
    my ($expression) = @_;
    my $code = eval "sub { my \$n = shift; no warnings; return \$n $expression }" or die $@;
    return $code;
}
my @sums = (
    [9223372036854775807,  "+ 1",  "9223372036854775808"],
    [9223372036854775807,  "- -1", "9223372036854775808"],
    [-9223372036854775807, "- 1",  "-9223372036854775808"],
    [-9223372036854775808, "- 1",  "-9.22337203685478e+18"],
    [-9223372036854775808, "+ -1", "-9.22337203685478e+18"],
    [-5,                   "- 9223372036854775807", "-9.22337203685478e+18"],
    [-1,                   "- 9223372036854775807", "-9223372036854775808"],
    [-9223372036854775808, "+ 9223372036854775807", "-1"],
    [18446744073709551615, "+ 1",  "1.84467440737096e+19"],
    [18446744073709551615, "- 1",  "18446744073709551614"],
    [9223372036854775808,  "- 10", "9223372036854775798"],
    [9223372036854775806,  "+ 9223372036854775808", "18446744073709551614"],
    [2.5,                  "+ 1",  "3.5"],
    ["10",                 "- 1",  "9"],
    [" 12 ",               "+ 1",  "13"],
    ["1e3",                "- 1",  "999"],
    ["abc",                "+ 1",  "1"],
    [undef,                "+ 4",  "4"],
);
for my $case (@sums) {
    my ($left, $expression, $want) = @$case;
    my $got = lexical_op($expression)->($left);
    is("$got", $want, (defined $left ? $left : 'undef') . " $expression");
}

# Relations: unsigned and signed values, floats, strings that look like
# numbers, each relation against a constant.
my @relations = (
    [18446744073709551615, "> 1",    1],
    [18446744073709551615, "== -1",  ""],
    [9223372036854775808,  "> 9223372036854775807", 1],
    [-1,                   "< 18446744073709551615", 1],
    [9007199254740993,     "== 9007199254740993", 1],
    [9007199254740993,     "!= 9007199254740992", 1],
    [-9223372036854775808, "< -9223372036854775807", 1],
    [9223372036854775807,  ">= 9223372036854775807", 1],
    [2.5,                  "< 3",    1],
    [2.5,                  ">= 3",   ""],
    ["3abc",               "== 3",   1],
    ["",                   "== 0",   1],
    [undef,                "<= 0",   1],
    [-4,                   "<= -4",  1],
    [-4,                   ">= -3",  ""],
    [-4,                   "!= -4",  ""],
);
for my $case (@relations) {
    my ($left, $expression, $want) = @$case;
    is(lexical_op($expression)->($left), $want, (defined $left ? $left : 'undef') . " $expression");
}

# The truth taken by each kind of test, and kept as a value by && and ||.
sub classify {
    my $n = shift;
    my @seen;
    push @seen, $n < 2 ? "small" : "big";
    if ($n == 3) { push @seen, "three" }
    unless ($n != 4) { push @seen, "four" }
    push @seen, "le5" if $n <= 5;
    my $and = $n > 1 && "and";
    my $or = $n >= 2 || "or";
    push @seen, "[$and|$or]";
    $n > 4 and push @seen, "gt4";
    $n < 4 or push @seen, "ge4";
    return "@seen";
}
is(join(";", map { classify($_) } 1, 3, 4, 6),
   "small le5 [|or];big three le5 [and|1];big four le5 [and|1] ge4;big [and|1] gt4 ge4",
   "truth through ?: if unless && || and or");
my ($count, $loops) = (5, 0);
while ($count != 0) { $count = $count - 1; $loops++ }
is("$count $loops", "0 5", "while on a relation, the lexical counted down into itself");

# Recursion: every level uses the same ops.
sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) }
is(fib(20), 6765, "fib");

# The result stored into a tied lexical runs its STORE.
{
    package Recorder;
    sub TIESCALAR { my @log; bless \@log }
    sub FETCH { 0 }
    sub STORE { push @{ $_[0] }, $_[1] }
}
my $tied_store = tie my $target, 'Recorder';
my $seven = 7;
$target = $seven - 2;
$target = $seven + 1;
is("@$tied_store", "5 8", "stores into a tied lexical");

# A tied operand is fetched for each use.
{
    package Counter;
    sub TIESCALAR { my $v = 0; bless \$v }
    sub FETCH { ++${ $_[0] } }
    sub STORE {}
}
tie my $ticks, 'Counter';
is(join(",", $ticks + 10, $ticks - 10, $ticks < 3 ? "lt" : "ge", $ticks == 4 ? "eq" : "ne"),
   "11,-8,ge,eq", "tied operand fetched once per use");

# Overloaded objects get their methods with the constant on the right.
{
    package Num;
    sub call { my ($name, $self, $other, $swapped) = @_; "$name($$self,$other," . ($swapped ? 1 : 0) . ")" }
    use overload
        '+' => sub { call("add", @_) },
        '-' => sub { call("sub", @_) },
        '==' => sub { call("eq", @_) },
        '<' => sub { ${ $_[0] } < $_[1] ? "yes" : 0 };
    sub new { my $v = $_[1]; bless \$v }
}
my $obj = Num->new(5);
is(join(",", $obj + 1, $obj - 2, $obj == 3), "add(5,1,0),sub(5,2,0),eq(5,3,0)", "overloaded operand");
is(($obj < 9 ? "taken" : "not"), "taken", "overloaded truth tested by ?:");

# Under the integer pragma the sums wrap.
{
    use integer;
    my $max = 9223372036854775807;
    is($max + 1, "-9223372036854775808", "integer pragma wraps");
}

# An integer result whose target held a string and a float.
my @results;
for my $v (1, 2.5, "x7", 4) {
    no warnings 'numeric';
    push @results, $v + 1;
}
is("@results", "2 3.5 1 5", "results of mixed operands");

done_testing();
