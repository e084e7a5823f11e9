# Arithmetic, comparisons and element access on plain values take short
# paths; these cases pin down that the results, the cached integer forms
# and the corner cases (overflow, holes, magic, $[, overloading) come out
# as the general rules give them.
use Checks;
use B;

sub flags { B::svref_2object(\$_[0])->FLAGS }
use constant { IOK => 0x100, NOK => 0x200, POK => 0x400, PIOK => 0x1000 };

# The integer probe: the right operand caches its truncated integer form
# (private only for a float that is no integer); the left one is probed
# only when the right is an integer.
for my $case (["+", 4], ["-", 1], ["*", 3.75], ["/", "1.66666666666667"]) {
    my ($op, $want) = @$case;
    my ($l, $r) = (2.5, 1.5);
    my $v = $op eq "+" ? $l + $r : $op eq "-" ? $l - $r : $op eq "*" ? $l * $r : $l / $r;
    ok("$v" eq $want, "2.5 $op 1.5 gave $v");
    ok((flags($r) & (PIOK | IOK)) == PIOK && B::svref_2object(\$r)->IVX == 1, "$op: right probed");
    ok(!(flags($l) & PIOK), "$op: left not probed");
}
{
    my ($l, $r) = (2.5, 3.0);
    my $v = $l * $r;
    ok($v == 7.5 && (flags($r) & IOK) && (flags($l) & (PIOK | IOK)) == PIOK, "exact float right");
    my ($a, $b) = (-7.75, 0.5);
    my $d = $a - $b;
    ok($d == -8.25 && B::svref_2object(\$b)->IVX == 0, "negative float difference");
}
# The assignment forms work on the left operand itself.
{
    my ($x, $y) = (1.25, 0.5);
    $x += $y; $x *= $y; $x -= $y; $x /= $y;
    ok($x == 0.75, "assignment forms: $x");
    my $u;
    { no warnings; $u += 0.5; }
    ok($u == 0.5, "undefined left of += counts as 0");
}

# Integers stay exact up to the 64-bit limits, then continue as unsigned
# integers or as doubles (expected values from python3's integers and
# its %.15g formatting).
{
    my $max = 9223372036854775807;
    my $min = -9223372036854775807 - 1;
    my @cases = (
        [$max + 1, "9223372036854775808"],
        [$min - 1, "-9.22337203685478e+18"],
        [$max * 2, "18446744073709551614"],
        [-$max * 2, "-1.84467440737096e+19"],
        [3037000499 * 3037000499, "9223372030926249001"],
        [3037000500 * 3037000500, "9223372037000250000"],
        [-5 - 7, "-12"],
        [5 * -7, "-35"],
        [$min + $max, "-1"],
        [$min * -1, "9223372036854775808"],
        [7 % 3, "1"],
        [-7 % 3, "2"],
        [7 % -3, "-2"],
        [-7 % -3, "-1"],
        [0 % 5, "0"],
        [$max % 2, "1"],
        [18446744073709551615 % 10, "5"],
        [$max % 1000003, "675344"],
    );
    my $i = 0;
    for (@cases) { ++$i; ok("$_->[0]" eq $_->[1], "integer case $i: $_->[0]") }
    my $zero = 0;
    ok(!eval { my $r = 5 % $zero; 1 } && $@ =~ /^Illegal modulus zero/, "modulus zero: $@");
}

# Comparisons of signed and unsigned integers and of floats.
{
    my ($umax, $imax, $neg) = (18446744073709551615, 9223372036854775807, -1);
    ok($umax > $imax && $neg < $umax && !($neg > $umax) && $imax != $umax, "signed against unsigned");
    ok(3 < 4 && !(4 < 3) && 4 <= 4 && 5 >= 4 && 4 == 4 && 4 != 5 && -3 < -2, "signed integers");
    my $nan = 9**9**9 / 9**9**9;
    ok(!($nan == $nan) && $nan != $nan && !($nan < 1) && !($nan > 1), "NaN compares unordered");
    ok(2.5 > 2 && 2 < 2.5 && 2.0 == 2, "floats against integers");
}

# Post-increment yields the old value; past the limits the variable
# goes on as an unsigned integer or a double.
{
    my $i = 9223372036854775807;
    my $j = $i++;
    ok("$j" eq "9223372036854775807" && "$i" eq "9223372036854775808", "post-increment at the limit: $j $i");
    $i = -9223372036854775807 - 1;
    $j = $i--;
    ok("$j" eq "-9223372036854775808" && "$i" eq "-9.22337203685478e+18", "post-decrement at the limit: $j $i");
    my $k = 5;
    my $l = $k--;
    ok($l == 5 && $k == 4, "post-decrement");
    my $u;
    my $v = $u++;
    ok(defined $v && $v == 0 && $u == 1, "post-increment of undef");
}

# Copies of numbers that carry a cached integer form.
{
    my $f = 2.5;
    my $g = $f + 0.25;
    my $h = 1.5 + $g;
    my $copy = $g;
    ok($copy == 2.75 && (flags($copy) & (PIOK | NOK)) == (PIOK | NOK) && B::svref_2object(\$copy)->IVX == 2,
       "copy keeps the cached integer");
    my $s = "1.5";
    my $n = $s + 0;
    $s = $copy;
    ok(!(flags($s) & POK) && "$s" eq "2.75", "a string target becomes a number: $s");
    package Recorder;
    sub TIESCALAR { my $v; bless \$v }
    sub FETCH { ${ $_[0] } }
    sub STORE { ${ $_[0] } = "stored $_[1]" }
    package main;
    tie my $tied, "Recorder";
    $tied = 0.5;
    $tied = $copy;
    ok($tied eq "stored 2.75", "a tied target gets its STORE: $tied");
    ok(!eval { $_ = $copy for 1.5; 1 } && $@ =~ /^Modification of a read-only value attempted/, "read-only target: $@");
}

# Elements: negative subscripts, holes, subscripts outside the array.
{
    my @a = (10, 20, 30);
    ok($a[-1] == 30 && $a[-3] == 10 && !defined $a[-4] && !defined $a[3], "subscripts");
    my $i = 1;
    ok($a[$i] == 20 && $a["2"] == 30 && $a[1.9] == 20, "string and float subscripts");
    $#a = 5;
    ok(!defined $a[4] && @a == 6, "a hole reads as undef");
    $a[4] = 7;
    ok($a[4] == 7, "a hole is filled by assignment");
    my $died = !eval { $a[-9] = 1; 1 };
    ok($died && $@ =~ /^Modification of non-creatable array value attempted, subscript -9/, "before the start: $@");
    {
        local $a[0] = 99;
        ok($a[0] == 99, "local element");
    }
    ok($a[0] == 10, "local element restored");
    my @warn;
    local $SIG{__WARN__} = sub { push @warn, $_[0] };
    use warnings;
    my $ref = [];
    my $x = $a[$ref];
    ok("@warn" =~ /^Use of reference ".*" as array index/, "reference as subscript warns");
}
{
    no warnings;
    local $[ = 1;
    my @b = (5, 6, 7);
    ok($b[1] == 5 && $b[3] == 7 && $b[-1] == 7, "array base");
}

# Autovivification through elements and variables.
{
    my @m;
    $m[0][1] = 3;
    ok(ref $m[0] eq "ARRAY" && $m[0][1] == 3, "element vivified into an array");
    my $r;
    $r->[2] = 1;
    ok(ref $r eq "ARRAY" && @$r == 3, "variable vivified into an array");
    my $h;
    $h->{k}[1] = 4;
    ok($h->{k}[1] == 4, "hash then array");
    my $p = [1, 2, 3, 4];
    $p->[3] -= 1.5;
    $p->[0] += $p->[1] * $p->[2];
    ok($p->[3] == 2.5 && $p->[0] == 7, "assignment forms on elements");
    use strict "refs";
    my $num = 5;
    ok(!eval { my $v = $num->[0]; 1 } && $@ =~ /^Can't use string \("5"\) as an ARRAY ref/, "strict refs: $@");
    my $href = {};
    ok(!eval { my $v = $href->[0]; 1 } && $@ =~ /^Not an ARRAY reference/, "wrong kind of reference: $@");
}

# Magic: tied arrays and tied elements, overloaded dereference.
{
    package Counted;
    sub TIEARRAY { my ($c, @v) = @_; bless { v => [@v], fetches => 0 }, $c }
    sub FETCH { $_[0]{fetches}++; $_[0]{v}[$_[1]] }
    sub STORE { $_[0]{v}[$_[1]] = $_[2] }
    sub FETCHSIZE { scalar @{ $_[0]{v} } }
    sub STORESIZE { $#{ $_[0]{v} } = $_[1] - 1 }
    package Doubling;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { ${ $_[0] } * 2 }
    sub STORE { ${ $_[0] } = $_[1] }
    package Listish;
    use overload '@{}' => sub { [7, 8, 9] }, fallback => 1;
    package main;
    my $obj = tie my @t, "Counted", 4, 5, 6;
    ok($t[1] == 5 && $t[-1] == 6 && $obj->{fetches} == 2, "tied elements fetched");
    my @s = @t[0, 2];
    ok("@s" eq "4 6", "tied slice");
    $t[0] = 1;
    ok($obj->{v}[0] == 1, "tied element stored");
    my @e = (1, 2);
    tie $e[1], "Doubling", 5;
    ok($e[1] == 10 && $e[1] + 1 == 11, "tied element read through magic");
    my $o = bless {}, "Listish";
    ok($o->[1] == 8 && "@$o[0, 2]" eq "7 9", "overloaded dereference");
}

# Slices: reversed in place, negative and missing subscripts, extension,
# local.
{
    my @a = (1 .. 5);
    @a[0 .. 2] = reverse @a[0 .. 2];
    ok("@a" eq "3 2 1 4 5", "reversed slice: @a");
    @a[1, 3] = @a[3, 1];
    ok("@a" eq "3 4 1 2 5", "swapped pair: @a");
    my @n = @a[-1, -2, 9, 0];
    ok(@n == 4 && $n[0] == 5 && $n[1] == 2 && !defined $n[2] && $n[3] == 3, "negative and missing subscripts");
    @a[6, 7] = (8, 9);
    ok(@a == 8 && !defined $a[5] && $a[7] == 9, "assignment extends the array");
    my @h = (1);
    $#h = 2;
    my @got = @h[0 .. 2];
    ok(@got == 3 && !defined $got[1], "slice over holes");
    my @f = @a["1", 2.7];
    ok("@f" eq "4 1", "string and float subscripts in a slice");
    {
        local @a[0, 1] = (0, 0);
        ok("@a[0 .. 2]" eq "0 0 1", "local slice");
    }
    ok("@a[0 .. 2]" eq "3 4 1", "local slice restored");
    my $died = !eval { @a[-20, 0] = (1, 1); 1 };
    ok($died && $@ =~ /^Modification of non-creatable array value attempted, subscript -20/, "slice before the start");
    my $last = @a[0, 1];
    ok($last == 4, "slice in scalar context is its last element");
}

# Package arrays and hashes reached through their globs.
{
    our @g = (1, 2);
    our %gh = (k => 3);
    push @g, 4;
    ok($g[1] == 2 && $g[-1] == 4 && $gh{k} == 3 && @main::g == 3, "package containers");
    ok(!defined $main::fresh[0] && !exists $main::fresh_hash{x}, "a glob without its container yet");
    no strict "refs";
    my $name = "main::g";
    ok(${$name}[0] == 1 && scalar(@{"main::g"}) == 3, "symbolic references");
    {
        local @g = (9);
        ok("@g" eq "9", "local package array");
    }
    ok("@g" eq "1 2 4", "local package array restored");
    sub first_arg { my $v = shift; return $v * 2 }
    ok(first_arg(21) == 42, "shift of the arguments");
}

# Integer ranges and the loop variable that walks them.
{
    my @r = (-2 .. 2);
    ok("@r" eq "-2 -1 0 1 2" && !(my @none = (3 .. 1)), "list ranges");
    my @top = (9223372036854775805 .. 9223372036854775807);
    ok("@top" eq "9223372036854775805 9223372036854775806 9223372036854775807", "range up to the limit: @top");
    my @refs;
    for my $i (1 .. 3) { push @refs, \$i }
    ok("${$refs[0]} ${$refs[1]} ${$refs[2]}" eq "1 2 3", "a loop variable held elsewhere is not reused");
    my @seen;
    for my $i (1 .. 3) { push @seen, $i; $i .= "x" }
    ok("@seen" eq "1 2 3", "a loop variable made a string is reset");
    my $sum = 0;
    for my $i (1 .. 100) { $sum += $i }
    ok($sum == 5050, "loop sum");
    my @rows = map { [$_, $_ * 2] } 1 .. 3;
    ok($rows[2][1] == 6 && $rows[0][0] == 1, "range through map");
}

done_testing();
