# Two lexicals compared by the numeric relations, the truth tested at once
# by while, if, ?:, && and || or kept as a value: two signed integers give
# the integer comparison, and every other operand (unsigned and large
# integers, floats, numeric strings, undef, references, overloading, tied
# values, `use integer`) the operator's general rules.  Expected values
# follow from those rules.
use strict;
use warnings;
use Checks;
plan(12);

my @relations = (
    ['<',  sub { $_[0] < $_[1] }],  ['>',  sub { $_[0] > $_[1] }],
    ['<=', sub { $_[0] <= $_[1] }], ['>=', sub { $_[0] >= $_[1] }],
    ['==', sub { $_[0] == $_[1] }], ['!=', sub { $_[0] != $_[1] }],
);

# Every relation on pairs of integers, as a branch and as a value.
{
    my @pairs = ([1, 2], [2, 1], [3, 3], [-5, 4], [0, 0], [-9223372036854775808, 9223372036854775807]);
    my (@branch, @value);
    for my $p (@pairs) {
        my ($x, $y) = @$p;
        push @branch, ($x < $y ? 1 : 0), ($x > $y ? 1 : 0), ($x <= $y ? 1 : 0),
                      ($x >= $y ? 1 : 0), ($x == $y ? 1 : 0), ($x != $y ? 1 : 0);
        push @value, map { $_ ? 1 : 0 } ($x < $y, $x > $y, $x <= $y, $x >= $y, $x == $y, $x != $y);
    }
    my $want = "101001 010101 001110 101001 001110 101001";
    is(join(" ", unpack("(A6)*", join("", @branch))), $want, "each relation as a branch");
    is(join(" ", unpack("(A6)*", join("", @value))), $want, "each relation as a value");
    my ($x, $y) = (2, 5);
    my $r = $x < $y;
    my $s = $x > $y;
    is(defined($s) && $s eq "" && $r eq "1" ? "yes-no" : "other", "yes-no", "the values are yes and no");
}

# A while loop on two lexicals, and the branches of && and ||.
{
    my ($i, $j, $n) = (0, 9, 0);
    while ($i < $j) { $i++; $j--; $n++ }
    is("$i $j $n", "5 4 5", "a while loop on two lexicals");
    ($i, $j) = (3, 3);
    my @got = ($i == $j && "and", $i != $j && "and", $i == $j || "or", $i != $j || "or");
    is(join(",", map { $_ eq "" ? "no" : $_ } @got), "and,no,1,or", "&& and || on a relation");
    my $k = 0;
    $k++ until $k >= $j;
    is($k, 3, "until on two lexicals");
}

# Operands that are no signed integers.
{
    my ($u, $m) = (18446744073709551615, -1);
    is(join(",", map { $_ ? 1 : 0 } ($u > $m, $u < $m, $m < $u, $u == $u)), "1,0,1,1",
       "an unsigned integer against a negative one");
    my ($f, $g) = (2.5, 2);
    is(join(",", map { $_ ? 1 : 0 } ($f > $g, $f < $g, $g < $f, $f == 2.5)), "1,0,1,1", "floats");
    my ($three, $float, $half) = (3, 3.0, 3.5);
    is(join(",", map { $_ ? 1 : 0 } ($three == $float, $float < $half, $three >= $half)), "1,1,0",
       "an integer against floats");
    no warnings 'numeric';
    my ($s, $t, $z) = ("10", "9abc", undef);
    no warnings 'uninitialized';
    is(join(",", map { $_ ? 1 : 0 } ($s > $t, $t < $s, $z < $s, $z == $z)), "1,1,1,1", "strings and undef");
}

# Overloading and tied values.
{
    package Num;
    use overload '<' => sub { "lt" }, '==' => sub { "eq" }, fallback => 1;
    package Count;
    sub TIESCALAR { my ($class, $v) = @_; my $n = 0; bless [$v, \$n], $class }
    sub FETCH { ${ $_[0][1] }++; $_[0][0] }
    package main;
    my ($o, $n) = (bless({}, "Num"), 1);
    is(($o < $n) . ($o == $n), "lteq", "overloaded relations");
    tie my $t, "Count", 4;
    my $x = 5;
    my $fetches = tied($t)->[1];
    my @got = ($t < $x ? "T" : "F", $x < $t ? "T" : "F");
    is("@got $$fetches", "T F 2", "a tied lexical is fetched once per use");
}
