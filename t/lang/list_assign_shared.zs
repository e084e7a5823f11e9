# List assignments whose items are also their targets (swaps, slices
# reversed onto themselves, arrays rebuilt from themselves) and array
# copies of plain numbers: every target gets the value its item had before
# the assignment began, with the flags an ordinary copy gives, and nothing
# of the temporary copies leaks out through the results.
use Checks;
use B;

sub flags { B::svref_2object(\$_[0])->FLAGS }
use constant { IOK => 0x100, NOK => 0x200, POK => 0x400, ROK => 0x800, PIOK => 0x1000, PNOK => 0x2000,
               PPOK => 0x4000, IVisUV => 0x80000000 };
use constant NUMERIC => IOK | NOK | POK | ROK | PIOK | PNOK | PPOK | IVisUV;

# Swaps of every kind of scalar: integers (negative, the extremes, unsigned
# beyond the signed range), floats, strings, references and undef.
for my $case ([3, 4], [-7, 0], [-9223372036854775808, 9223372036854775807], [18446744073709551615, 1],
              [2.5, "x"], ["abc", -1], [[1], 5], [undef, 12]) {
    my ($a, $b) = @$case;
    my ($fa, $fb) = (flags($a) & NUMERIC, flags($b) & NUMERIC);
    ($a, $b) = ($b, $a);
    my ($ga, $gb) = (flags($a) & NUMERIC, flags($b) & NUMERIC);
    my ($sa, $sb) = map { defined $_ ? "$_" : "undef" } @$case;
    my ($ra, $rb) = map { defined $_ ? "$_" : "undef" } $a, $b;
    ok($ra eq $sb && $rb eq $sa, "swap of $sa and $sb gave $ra and $rb");
    ok($ga == $fb && $gb == $fa, "flags follow the values in swap of $sa, $sb");
}
{
    my ($x, $y) = (18446744073709551615, 5);
    ($x, $y) = ($y, $x);
    ok($y == 18446744073709551615 && $y - 1 == 18446744073709551614 && (flags($y) & IVisUV), "unsigned kept");
}
# Rotations and repeated items.
{
    my ($a, $b, $c) = (1, 2, 3);
    ($a, $b, $c) = ($c, $a, $b);
    ok("$a$b$c" eq "312", "rotation: $a$b$c");
    ($a, $b, $c) = ($b, $b, $b);
    ok("$a$b$c" eq "111", "one item thrice: $a$b$c");
    ($a, $b, $c) = ($c, $a);
    ok("$a$b" eq "11" && !defined $c, "fewer items than targets");
    ($a, $b) = ($b + 1, $a, $a, $b);
    ok("$a$b" eq "21", "more items than targets: $a$b");
}

# Slices reversed onto themselves, as a pancake flip does it.
{
    my @p = (3, 1, 4, 0, 2);
    my @seen;
    while ((my $k = $p[0]) != 0) {
        @p[0 .. $k] = reverse @p[0 .. $k];
        push @seen, join(" ", map { $_ + 0 } @p);
    }
    ok(join("|", @seen) eq "0 4 1 3 2", "flips: @seen");
    ok(!grep({ (flags($_) & NUMERIC) != (IOK | PIOK) } @p), "flipped elements are plain integers");
    my @q = (1 .. 50);
    @q[0 .. 39] = reverse @q[0 .. 39];
    ok("@q[0 .. 2] @q[37 .. 41]" eq "40 39 38 3 2 1 41 42", "long slice: @q[0 .. 2] @q[37 .. 41]");
    ok(join(",", @q) eq join(",", reverse(1 .. 40), 41 .. 50), "long slice whole");
    my @m = (1, "two", 3.5, [4], undef, -6);
    @m[0 .. 5] = reverse @m[0 .. 5];
    ok(join(",", map { ref $_ ? "ref$$_[0]" : defined $_ ? $_ : "u" } @m) eq "-6,u,ref4,3.5,two,1", "mixed slice");
    my $r = \$p[1];
    @p[0, 1] = @p[1, 0];
    ok($$r == $p[1], "element kept its identity");
}

# The list results are the targets themselves; the count in scalar context.
{
    my ($x, $y) = (1, 2);
    $_ *= 10 for (($x, $y) = ($y, $x));
    ok($x == 20 && $y == 10, "results alias the targets: $x $y");
    my @r = (($x, $y) = ($y, $x));
    ok("@r" eq "10 20", "list result: @r");
    $r[0] = 99;
    ok($x == 10, "list result copied into an array");
    my $n = (($x, $y) = ($y, $x, 7));
    ok($n == 3 && $x == 20 && $y == 10, "count: $n");
    my @s = (($x, undef, $y) = ($y, 5, $x));
    ok($x == 10 && $y == 20 && @s == 3 && $s[1] == 5, "skipped position: @s");
    my $rr = \(($x, $y) = ($y, $x))[1];
    $$rr = 1;
    ok($y == 1, "reference to a result is the target");
}

# Arrays rebuilt from themselves, and with scalars.
{
    my @a = (1, 2, 3);
    @a = (@a, 4, @a);
    $a[0] = 9;
    ok("@a" eq "9 2 3 4 1 2 3", "array from itself: @a");
    my $x = 5;
    my @n = (1, 2);
    ($x, @n) = (@n, $x);
    ok(!grep({ (flags($_) & NUMERIC) != (IOK | PIOK) } $x, @n), "array elements are plain integers");
    ($x, @a) = (@a, $x);
    ok($x == 9 && "@a" eq "2 3 4 1 2 3 1", "scalar and array: $x @a");
    $a[1]++;
    ok("@a" eq "2 4 4 1 2 3 1", "elements are values of their own");
    my %h = (1 => 2);
    %h = (%h, 3, 4);
    ok(join(",", map { "$_=$h{$_}" } sort keys %h) eq "1=2,3=4", "hash from itself");
    my %g = (1 => 2);
    my $k = 7;
    ($k, %g) = (%g, $k);
    ok($k == 1 && join(",", %g) eq "2,7", "scalar and hash: $k " . join(",", %g));
}

# Copies of plain numbers into an array: each element is its own value,
# with the flags of an ordinary copy.
{
    my @src = (0, -1, 9223372036854775807, 18446744073709551615, 2.5, "7", -0.0);
    my @copy = @src;
    ok(join(",", @copy) eq join(",", @src), "copy: @copy");
    for my $i (0 .. $#src) {
        ok((flags($copy[$i]) & NUMERIC) == (flags($src[$i]) & NUMERIC), "flags of element $i");
    }
    $copy[0] = 5;
    ok($src[0] == 0, "source untouched");
    my @again = @copy;
    ok(\$again[0] != \$copy[0] && $again[0] == 5, "separate values");
    my @empty = ();
    @again = @empty;
    ok(@again == 0, "empty copy");
    my @holes;
    $holes[3] = 4;
    @again = @holes;
    ok(@again == 4 && !defined $again[0] && $again[3] == 4, "holes become undefined elements");
    my $old = \$again[3];
    @again = (1, 2);
    ok($$old == 4 && "@again" eq "1 2", "a referenced old element keeps its value");
}

# Targets and items with magic.
{
    package Logged;
    our @log;
    sub TIESCALAR { my ($c, $v) = @_; bless \$v, $c }
    sub FETCH { my $s = shift; push @log, "F$$s"; $$s }
    sub STORE { my ($s, $v) = @_; push @log, "S$v"; $$s = $v }
}
{
    package Rows;
    sub TIEARRAY { bless [], shift }
    sub FETCH { $_[0][$_[1]] }
    sub STORE { $_[0][$_[1]] = $_[2] }
    sub FETCHSIZE { scalar @{$_[0]} }
    sub STORESIZE { $#{$_[0]} = $_[1] - 1 }
    sub CLEAR { @{$_[0]} = () }
    sub EXTEND {}
}
package main;
{
    tie my $tied, "Logged", 1;
    my $plain = 2;
    @Logged::log = ();
    ($tied, $plain) = ($plain, $tied);
    ok($plain == 1 && ${tied $tied} == 2, "tied scalar swap: $plain");
    ok("@Logged::log" eq "F1 S2", "tied scalar fetched once, stored once: @Logged::log");
    tie my @rows, "Rows";
    @rows = (1, 2);
    @rows = (@rows, 3);
    ok("@rows" eq "1 2 3", "tied array from itself: @rows");
    my @plain = (4, 5);
    (@rows) = (@plain, @rows);
    ok("@rows" eq "4 5 1 2 3", "tied array target: @rows");
    @plain = @rows;
    ok("@plain" eq "4 5 1 2 3", "copy from a tied array: @plain");
}
# An item whose fetch changes the array being assigned.
{
    my @target;
    {
        package Meddler;
        sub TIESCALAR { bless [$_[1]], $_[0] }
        sub FETCH { push @{$_[0][0]}, 99; 7 }
        sub STORE {}
    }
    tie my $m, "Meddler", \@target;
    @target = (1, $m, 3);
    ok("@target" eq "1 7 3", "fetch that grows the target: @target");
}

# References swapped and dropped: the referents go when the last
# reference does.
{
    { package Counted; our $gone = 0; sub new { bless {}, shift } sub DESTROY { ++$gone } }
    my ($o, $p) = (Counted->new, 1);
    ($o, $p) = ($p, $o);
    ok($Counted::gone == 0 && ref $p eq "Counted", "object moved");
    undef $p;
    ok($Counted::gone == 1, "object freed with its last reference");
    my @objs = (Counted->new, Counted->new);
    @objs = reverse @objs[0, 1];
    @objs[0, 1] = @objs[1, 0];
    ok($Counted::gone == 1, "objects kept through slices");
    @objs = ();
    ok($Counted::gone == 3, "objects freed with the array");
}

done_testing();
