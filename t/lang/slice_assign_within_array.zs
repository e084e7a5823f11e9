# Slices of an array assigned from slices of the same array (swaps,
# reversals, shifts) and numbers stored into array elements: every value
# is read before the first element is set, elements are assigned by value
# (references and aliases to them see the new values), and anything the
# plain case does not cover keeps the general rules: missing elements,
# negative subscripts, $[, tied arrays and scalars, local, read-only
# elements, the same variable twice in @_.  Expected values follow from
# those rules.
use strict;
use warnings;
no warnings 'deprecated';
use Checks;
plan(35);
sub show { join ",", map { defined $_ ? $_ : "u" } @_ }

# Swaps of two elements.
{
    my @a = (10, 11, 12, 13);
    my ($i, $j) = (0, 3);
    @a[$i, $j] = @a[$j, $i];
    is(show(@a), "13,11,12,10", "a swap at lexical subscripts");
    @a[1, $j] = @a[$j, 1];
    is(show(@a), "13,10,12,11", "a swap at a constant and a lexical subscript");
    ($i, $j) = (2, 2);
    @a[$i, $j] = @a[$j, $i];
    is(show(@a), "13,10,12,11", "an element swapped with itself");
    ($i, $j) = (-1, 0);
    @a[$i, $j] = @a[$j, $i];
    is(show(@a), "11,10,12,13", "a negative subscript counts from the end");
    ($i, $j) = (1, 6);
    @a[$i, $j] = @a[$j, $i];
    is(show(@a), "11,u,12,13,u,u,10", "a swap with a missing element creates it");
    ($i, $j) = (0, -9);
    ok(!eval { @a[$i, $j] = @a[$j, $i]; 1 } && $@ =~ /^Modification of non-creatable array value attempted, subscript -9 /,
       "a subscript before the start dies");
    my @m = (1, "two", 3.5, undef, [4]);
    ($i, $j) = (1, 2);
    @m[$i, $j] = @m[$j, $i];
    @m[0, 3] = @m[3, 0];
    is(show(@m[0 .. 3]) . "," . ref($m[4]), "u,3.5,two,1,ARRAY", "strings, floats and undef swap too");
    my @u = (18446744073709551615, -9223372036854775808);
    @u[0, 1] = @u[1, 0];
    ok($u[1] == 18446744073709551615 && $u[1] - 1 == 18446744073709551614 && $u[0] < 0, "unsigned integers keep their value");
    our @g = (1, 2, 3);
    @g[$i, $j] = @g[$j, $i];
    @main::g[0, 1] = @main::g[1, 0];
    is(show(@g), "3,1,2", "a package array");
}

# The elements keep their identity: they take the values.
{
    my @a = (1, 2, 3);
    my ($i, $j) = (0, 2);
    my $first = \$a[0];
    @a[$i, $j] = @a[$j, $i];
    is($$first, 3, "a reference taken before the swap sees the new value");
    my @seen;
    for my $x (@a) {
        @a[$i, $j] = @a[$j, $i];
        push @seen, $x;
    }
    is(show(@seen), "1,2,3", "a foreach alias sees each new value");
    my $k = 2;
    my $last = \$a[2];
    @a[0 .. $k] = reverse @a[0 .. $k];
    is($$last . "," . show(@a), "1,3,2,1", "a reference into a reversed slice");
}

# Reversals and shifts of ranges.
{
    my @p = (0 .. 8);
    my $k = 4;
    @p[0 .. $k] = reverse @p[0 .. $k];
    is(show(@p), "4,3,2,1,0,5,6,7,8", "a range reversed onto itself");
    my ($lo, $hi) = (-3, -1);
    @p[$lo .. $hi] = reverse @p[$lo .. $hi];
    is(show(@p), "4,3,2,1,0,5,8,7,6", "a range of negative subscripts");
    ($lo, $hi) = (-1, 1);
    @p[$lo .. $hi] = reverse @p[$lo .. $hi];
    is(show(@p), "4,6,2,1,0,5,8,7,3", "a range across zero");
    ($lo, $hi) = (3, 1);
    @p[$lo .. $hi] = reverse @p[$lo .. $hi];
    is(show(@p), "4,6,2,1,0,5,8,7,3", "an empty range");
    $k = 1;
    @p[0 .. $k] = @p[$k .. 2];
    is(show(@p), "6,2,2,1,0,5,8,7,3", "a shift by one within the array");
    my @long = (1 .. 40);
    $k = 29;
    @long[0 .. $k] = reverse @long[0 .. $k];
    is(show(@long[0, 1, 29, 30]), "30,29,1,31", "a long range");
    $k = 10;
    my @n = (0 .. 9);
    @n[0 .. $k] = reverse @n[0 .. $k];
    is(show(@n), "u,9,8,7,6,5,4,3,2,1,0", "a range past the end creates the element");
    my @s = ("a", 1, 2.5, "b");
    $k = 3;
    @s[0 .. $k] = reverse @s[0 .. $k];
    is(show(@s), "b,2.5,1,a", "a range of mixed values");
}

# The same variable twice in @_, and the caller's variables.
{
    my ($x, $y) = (1, 2);
    sub swap_args { @_[0, 1] = @_[1, 0]; return }
    sub reverse_args { my $k = 2; @_[0 .. $k] = reverse @_[0 .. $k]; return }
    swap_args($x, $y);
    is("$x,$y", "2,1", "a swap of the caller's variables");
    swap_args($x, $x);
    is($x, 2, "the same variable twice takes its own value");
    ($x, $y) = (1, 2);
    reverse_args($x, $x, $y);
    is("$x,$y", "1,1", "a reversal reads every value first");
}

# Magic, local and $[.
{
    package Logged;
    our @log;
    sub TIEARRAY { my ($class, @v) = @_; bless [@v], $class }
    sub FETCH { push @log, "F$_[1]"; $_[0][$_[1]] }
    sub STORE { push @log, "S$_[1]"; $_[0][$_[1]] = $_[2] }
    sub FETCHSIZE { scalar @{ $_[0] } }
    sub STORESIZE { $#{ $_[0] } = $_[1] - 1 }
    sub EXTEND { }
    package Counter;
    sub TIESCALAR { my $n = 0; bless \$n, $_[0] }
    sub FETCH { ${ $_[0] }++ }
    sub STORE { }
    package main;
    tie my @t, 'Logged', 5, 6, 7;
    my ($i, $j) = (0, 2);
    @t[$i, $j] = @t[$j, $i];
    $t[$i] = 9;
    my @stored = grep { /^S/ } @Logged::log;
    is(show(@{ tied @t }) . " @stored", "9,6,5 S0 S2 S0", "a tied array stores through STORE");
    tie my $c, 'Counter';
    my @a = (10, 11, 12);
    @a[$c, 2] = @a[2, $c];
    is(show(@a), "10,12,10", "a tied subscript is read once for each use, the right side's first");
    our @g = (1, 2, 3);
    {
        local $g[0] = 7;
        @g[0, 1] = @g[1, 0];
        is(show(@g), "2,7,3", "a local element swapped");
    }
    is(show(@g), "1,7,3", "and restored at scope exit");
    my @b = (1, 2, 3);
    {
        $[ = 1;
        @b[1, 3] = @b[3, 1];
        $b[$j] = 5;
    }
    is(show(@b), "3,5,1", "\$[ shifts positive subscripts");
    my @r = (1, 2);
    Internals::SvREADONLY($r[0], 1);
    ok(!eval { @r[0, 1] = @r[1, 0]; 1 } && $@ =~ /^Modification of a read-only value attempted / && show(@r) eq "1,2",
       "a read-only element dies before any store");
}

# Numbers stored into elements.
{
    my @a = (1, 2, 3);
    my ($i, $v) = (1, 7);
    $a[$i] = $v;
    $a[$i + 1] = 8;
    is(show(@a), "1,7,8", "numbers stored at lexical and computed subscripts");
    my $result = \($a[$i] = 4);
    $$result = 5;
    is(show(@a), "1,5,8", "the assignment yields the element itself");
    $i = 5;
    $a[$i] = 2.5;
    is(show(@a), "1,5,8,u,u,2.5", "a store past the end extends the array");
    $i = -7;
    ok(!eval { $a[$i] = 1; 1 } && $@ =~ /^Modification of non-creatable array value attempted, subscript -7 /,
       "a store before the start dies");
    $i = 0;
    Internals::SvREADONLY($a[0], 1);
    ok(!eval { $a[$i] = 3; 1 } && $@ =~ /^Modification of a read-only value attempted /, "a read-only element");
    my @s = ("x", 1.5, [1]);
    ($i, my $j) = (0, 2);
    $s[$i] = 4;
    $s[$j] = 6;
    $s[1] = $s[$j];
    ok($s[0] + $s[1] + $s[2] == 16 && "$s[0]" eq "4", "strings, floats and references replaced by numbers");
}
