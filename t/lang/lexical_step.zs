# `++$x`, `--$x` and the void `$x++`, `$x--` of a lexical: a plain integer
# steps by one, and every other value keeps the general rules: the integer
# limits go on in floating point, floats, numeric and other strings (the
# string increment), undef, unsigned integers, tied and read-only values.
# Expected values follow from those rules.
use strict;
use warnings;
use Checks;
plan(10);

my @cases = (
    # value, after ++, after --
    [5, "6", "4"], [-1, "0", "-2"], [0, "1", "-1"],
    [9223372036854775807, "9223372036854775808", "9223372036854775806"],
    [-9223372036854775808, "-9223372036854775807", "-9.22337203685478e+18"],
    [18446744073709551615, "1.84467440737096e+19", "18446744073709551614"],
    [2.5, "3.5", "1.5"], ["9", "10", "8"], ["aa", "ab", "-1"], ["Az", "Ba", "-1"], ["zz", "aaa", "-1"],
    ["a9", "b0", "-1"], ["", "1", "-1"], ["3abc", "4", "2"],
);
{
    no warnings 'numeric';
    my @w;
    local $SIG{__WARN__} = sub { push @w, $_[0] };
    my (@up, @down);
    for my $c (@cases) {
        my ($x, $y) = ($c->[0], $c->[0]);
        $x++;
        --$y;
        push @up, "$x";
        push @down, "$y";
    }
    is(join(" ", @up), join(" ", map { $_->[1] } @cases), "++ on each kind of value");
    is(join(" ", @down), join(" ", map { $_->[2] } @cases), "-- on each kind of value");
    ok(@w == 1 && $w[0] =~ /^Lost precision when decrementing -9223372036854775808/, "-- below the limit warns")
        or print "# @w";
}

# undef, with the warning of -- only (++ of undef does not warn).
{
    my @w;
    local $SIG{__WARN__} = sub { push @w, $_[0] };
    my ($u, $v);
    $u++;
    $v--;
    is("$u $v " . scalar(@w), "1 -1 0", "undef steps from 0 without a warning");
}

# The value of the step, and a loop counting with it.
{
    my $i = 1;
    my $r = ++$i;
    my $s = --$i;
    is("$r $s $i", "2 1 1", "the value of a pre-step");
    my ($n, $k) = (0, 10);
    while ($n < $k) { $n++; $k--; }
    is("$n $k", "5 5", "a loop stepping two lexicals");
    my $ref = \$n;
    $n++;
    is($$ref, 6, "a reference sees the new value");
}

# Tied, read-only and float-holding values.
{
    package Counter;
    sub TIESCALAR { my ($class, $v) = @_; bless { v => $v, stores => 0 }, $class }
    sub FETCH { $_[0]{v} }
    sub STORE { $_[0]{v} = $_[1]; $_[0]{stores}++ }
    package main;
    tie my $t, "Counter", 41;
    $t++;
    is($t . " " . tied($t)->{stores}, "42 1", "a tied lexical fetches and stores");
    my $ok = eval { for my $c (1) { $c++ } 1 };
    ok(!$ok && $@ =~ /^Modification of a read-only value attempted/, "a read-only value refuses");
    my $f = 7;
    $f = $f / 2;
    $f++;
    --$f;
    $f++;
    is($f, 4.5, "a float steps as a float");
}
