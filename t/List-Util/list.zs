# min, max, minstr, maxstr and sum: results, identity of the returned
# argument, ties, NaN and overloaded elements.
use Checks;
use List::Util qw(min max minstr maxstr sum);

sub show { defined $_[0] ? "$_[0]" : 'undef' }

my @cases = (
    # [name, got, expected]
    ['min of numbers',        min(3, 1, 2),            1],
    ['max of numbers',        max(3, 1, 2),            3],
    ['min of negatives',      min(-1, -7.5, 4),        -7.5],
    ['min keeps the string',  min('10abc', 20),        '10abc'],
    ['minstr',                minstr('pear', 'apple', 'fig'), 'apple'],
    ['maxstr',                maxstr('pear', 'apple', 'fig'), 'pear'],
    ['sum of string and float', sum('3', 4.5),         7.5],
    ['sum of one element',    sum(42),                 42],
    ['min of empty list',     min(),                   undef],
    ['max of empty list',     max(),                   undef],
    ['minstr of empty list',  minstr(),                undef],
    ['maxstr of empty list',  maxstr(),                undef],
    ['sum of empty list',     sum(),                   undef],
);
ok(show($_->[1]) eq show($_->[2]), $_->[0]) for @cases;
ok(sum(18446744073709551615, 0) > 1.8e19, 'an unsigned element above the signed range counts unsigned');

# The winner is the argument itself; ties keep the earlier element for min
# and minstr/maxstr and take the later one for max.
my @one = (1, 1.0);
ok(\(min(@one)) == \$one[0], 'min tie keeps the first');
ok(\(max(@one)) == \$one[1], 'max tie takes the second');
my @s = ('x', 'x');
ok(\(minstr(@s)) == \$s[0] && \(maxstr(@s)) == \$s[0], 'string ties keep the first');

my $nan = 9**9**9 / 9**9**9;
my @nan_first = ($nan, 1);
my @nan_last = (1, $nan);
ok(\(min(@nan_first)) == \$nan_first[0], 'min(NaN, 1) is NaN');
ok(\(min(@nan_last)) == \$nan_last[0], 'min(1, NaN) is 1');
ok(\(max(@nan_first)) == \$nan_first[1], 'max(NaN, 1) is 1');
ok(\(max(@nan_last)) == \$nan_last[1], 'max(1, NaN) is NaN');

# Overloaded elements: ">" decides min and max, "+" builds the sum.
{
    package Num;
    use overload
        '>'  => sub { my ($x, $y, $swap) = @_; my ($l, $r) = ($$x, ref $y ? $$y : $y); $swap ? $r > $l : $l > $r },
        '+'  => sub { my ($x, $y) = @_; Num->new($$x + (ref $y ? $$y : $y)) },
        '""' => sub { "N(${$_[0]})" }, fallback => 1;
    sub new { my $v = $_[1]; bless \$v, $_[0] }
}
my @objs = map { Num->new($_) } 3, 1, 2;
ok(min(@objs) eq 'N(1)' && max(@objs) eq 'N(3)', 'min and max of overloaded objects');
ok(min(5, Num->new(4), 6) eq 'N(4)', 'overloaded element among plain numbers');
ok(sum(Num->new(1), 2, 3) eq 'N(6)', 'sum starting with an overloaded object');
ok(sum(1, 2, Num->new(3)) eq 'N(6)', 'sum reaching an overloaded object');

# "+=" updates the running copy, never the caller's object.
{
    package Acc;
    use overload
        '+=' => sub { ${$_[0]} += ref $_[1] ? ${$_[1]} : $_[1]; $_[0] },
        '='  => sub { my $v = ${$_[0]}; bless \$v, 'Acc' },
        '""' => sub { "A(${$_[0]})" }, fallback => 1;
}
my $acc = bless \(my $ten = 10), 'Acc';
my $total = sum($acc, 1, 2);
ok("$total" eq 'A(13)' && "$acc" eq 'A(10)', 'assignment form works on a copy');
done_testing();
