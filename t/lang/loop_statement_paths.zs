# The statements of tight loops: a relation of two lexicals and a plain
# relation tested at once by ?: && || while unless, the value a failing &&
# or a holding || leaves, `my (...) = (...)` of constants and lexicals,
# statements that only step a lexical, element swaps at lexical subscripts
# and the ends of plain, counting and list loops.  Each keeps the general
# rules for what its quick case does not cover: strings, floats, undef,
# the integer limits, references, ties, read-only values, closures.
use strict;
use warnings;
use Checks;

sub show { join ",", map { defined $_ ? $_ : "u" } @_ }

# Relations of two lexicals, and the same relation on a value an
# assignment leaves: [left, relation, right, expected truth].
my @relations = (
    [3, "<", 5, 1], [5, "<", 3, ""], [4, "<=", 4, 1], [4, ">", 4, ""],
    [-2, ">=", -3, 1], [7, "==", 7, 1], [7, "!=", 7, ""],
    [18446744073709551615, ">", 9223372036854775807, 1],
    [-1, "<", 18446744073709551615, 1],
    [9007199254740993, "==", 9007199254740992, ""],
    [2.5, "<", 3, 1], [3, ">", 2.5, 1], ["10", "==", 10.0, 1], ["abc", "==", 0, 1],
    [undef, "<", 1, 1], ["nan", "!=", "nan", 1], ["nan", "==", "nan", ""],
);
for my $case (@relations) {
    my ($left, $rel, $right, $want) = @$case;
    my $name = show($left) . " $rel " . show($right);
    my $code = eval "sub { no warnings; my (\$x, \$y) = \@_; my \$k;
        my \@r = (\$x $rel \$y);
        push \@r, (\$x $rel \$y) ? 'yes' : 'no';
        push \@r, scalar((\$x $rel \$y) && 'and');
        push \@r, scalar((\$x $rel \$y) || 'or');
        push \@r, scalar(((\$k = \$x) $rel \$y) && 'and');
        push \@r, scalar(((\$k = \$x) $rel \$y) || 'or');
        my \$n = 0;
        while (\$x $rel \$y) { last if ++\$n > 2 }
        push \@r, \$n;
        unless (\$x $rel \$y) { push \@r, 'unless' }
        return \\\@r }" or die $@;
    my $t = $want ? 1 : "";
    my @expect = ($t, $want ? "yes" : "no", $want ? "and" : "", $want ? 1 : "or", $want ? "and" : "",
                  $want ? 1 : "or", $want ? 3 : 0, $want ? () : "unless");
    is(show(@{ $code->($left, $right) }), show(@expect), $name);
}

# A relation feeding a branch warns as the op does, from its own line.
{
    my @warned;
    local $SIG{__WARN__} = sub { push @warned, @_ };
    my ($x, $y) = (1, undef);
    my $line = __LINE__ + 1;
    my $r = ($x < $y) ? "yes" : "no";
    ok($r eq "no" && @warned == 1 && $warned[0] =~ /^Use of uninitialized value \$y in numeric lt \(<\) at .* line $line\.$/,
       "an undefined operand warns from the relation's line");
}

# `my (...) = (...)` of constants and lexicals, each pass on fresh
# lexicals: [items as written, expected].
my @lists = (
    ['(0, $k)',         "0,7"],
    ['(1.5, -$k)',      "1.5,-7"],
    ['("str", $k)',     "str,7"],
    ['(undef, $k)',     "u,7"],
    ['($k, $f)',        "7,2.25"],
    ['($k, $s)',        "7,txt"],
    ['(18446744073709551615, -9223372036854775808)', "18446744073709551615,-9223372036854775808"],
);
for my $case (@lists) {
    my ($items, $want) = @$case;
    my $code = eval "sub { my (\$k, \$f, \$s) = (7, 2.25, 'txt'); my (\@seen, \@refs, \@subs);
        for my \$pass (1 .. 3) {
            my (\$x, \$y) = $items;
            push \@seen, show(\$x, \$y);
            push \@refs, \\\$x;
            push \@subs, sub { \$y };
            \$x = 'changed';
        }
        return [\\\@seen, \\\@refs, \\\@subs] }" or die $@;
    my ($seen, $refs, $subs) = @{ $code->() };
    is(join(";", @$seen), join(";", ($want) x 3), "my (...) = $items");
    ok(${ $refs->[0] } eq "changed" && $refs->[0] != $refs->[1] && show(map { $_->() } @$subs) eq show(($want =~ /,(.*)/) x 3),
       "my (...) = $items: each pass has its own lexicals");
}
{
    my $k = 3;
    tie my $t, "Counter", 10;
    for (1 .. 2) {
        my ($a, $b) = ($k, $t);
        is(show($a, $b), $_ == 1 ? "3,11" : "3,12", "a tied item is fetched once a pass");
    }
}

# Statements that only step a lexical: integer limits, strings, undef,
# floats, tied and read-only values.
my @steps = (
    ['++', 9223372036854775807, "9223372036854775808"],
    ['--', -9223372036854775808, "-9.22337203685478e+18"],
    ['++', "az", "ba"], ['++', "Zz", "AAa"], ['--', "az", "-1"],
    ['++', undef, "1"], ['--', undef, "-1"],
    ['++', 1.5, "2.5"], ['--', "7", "6"], ['++', -1, "0"],
);
for my $case (@steps) {
    my ($op, $start, $want) = @$case;
    my $code = eval "sub { no warnings; my \$v = shift; for (1) { \$v$op; } return \$v }" or die $@;
    is($code->($start), $want, show($start) . $op);
    my $pre = eval "sub { no warnings; my \$v = shift; for (1) { $op\$v; } return \$v }" or die $@;
    is($pre->($start), $want, $op . show($start));
}
{
    tie my $t, "Counter", 5;
    for (1) { $t++; }
    is(Counter::stored(), 7, "a tied lexical is fetched and stored by its step");
    my $line;
    for my $c (1) {
        eval {
            $line = __LINE__ + 1;
            $c++;
        };
    }
    like($@, qr/^Modification of a read-only value attempted at .* line $line\.$/, "a read-only step dies from its own line");
}

# Swaps at lexical subscripts: [elements, i, j, expected].
my $obj = bless {}, "Plain";
my @swaps = (
    [[1, 2, 3], 0, 2, "3,2,1"],
    [[1, 2, 3], 1, 1, "1,2,3"],
    [[1, 2, 3], -1, 0, "3,2,1"],
    [[1, "b", 3.5], 1, 2, "1,3.5,b"],
    [[1, 2], 0, 3, "u,2,u,1"],
    [[1, 2, 3], "1", "2", "1,3,2"],
    [[1, 2, 3], 1.7, 0, "2,1,3"],
    [[18446744073709551615, -5], 0, 1, "-5,18446744073709551615"],
);
for my $case (@swaps) {
    my ($elements, $i, $j, $want) = @$case;
    my @a = @$elements;
    @a[$i, $j] = @a[$j, $i];
    is(show(@a), $want, "swap of " . show(@$elements) . " at $i, $j");
}
{
    my @a = (1, 2, 3);
    my ($i, $j) = (0, 2);
    my $held = \$a[0];
    @a[$i, $j] = @a[$j, $i];
    ok($$held == 3 && $a[2] == 1, "a held element takes the other's value");
    tie my @t, "Slots", 4, 5, 6;
    @t[$i, $j] = @t[$j, $i];
    is(show(@t), "6,5,4", "a tied array swaps through its methods");
    my @r = (1, 2);
    Internals::SvREADONLY($r[0], 1);
    ok(!eval { @r[0, 1] = @r[1, 0]; 1 } && $@ =~ /^Modification of a read-only value attempted/, "a read-only element dies");
}

# Loop ends: the values a loop leaves, and what list loops hold.
{
    my $n = 0;
    my @got = (sub { my $i = 0; while ($i < 3) { $i++ } }->());
    is(scalar(@got) . ":" . show(@got), "1:", "a while loop as the last statement gives its false test");
    my $destroyed = 0;
    for my $x (@{ [ Guard->new(\$destroyed) ] }) { $n++ }
    is("$n,$destroyed", "1,1", "a foreach lets go of its list when it ends");
    my $letters = "";
    for my $l ("a" .. "d") { $letters .= $l }
    for my $i (1 .. 3) { $letters .= $i }
    is($letters, "abcd123", "string and integer ranges");
}

done_testing();

package Counter;
my $stored;
sub TIESCALAR { my ($class, $v) = @_; return bless \$v, $class }
sub FETCH { my $self = shift; return ++$$self }
sub STORE { my ($self, $v) = @_; $stored = $v; $$self = $v }
sub stored { $stored }

package Slots;
sub TIEARRAY { my $class = shift; return bless [@_], $class }
sub FETCH { $_[0][$_[1]] }
sub STORE { $_[0][$_[1]] = $_[2] }
sub FETCHSIZE { scalar @{ $_[0] } }
sub STORESIZE { $#{ $_[0] } = $_[1] - 1 }
sub EXTEND {}

package Guard;
sub new { my ($class, $flag) = @_; return bless { flag => $flag }, $class }
sub DESTROY { ${ $_[0]{flag} }++ }
