# Arithmetic on elements read through lexical references at constant
# subscripts and on lexicals, and `my $x = EXPR`: the results, the flags
# they leave, warnings, tied, overloaded and magic operands, and the new
# lexical of each pass of a loop.  The same expression written with a
# variable subscript (or a plain assignment) serves as the reference: it
# must give the same value and the same flags on result and operands.
use strict;
use warnings;
use B;
use Checks;

sub flags_of { my $o = B::svref_2object($_[0]); sprintf "%x", $o->FLAGS & (B::SVf_IOK | B::SVf_NOK | B::SVf_POK | B::SVp_IOK | B::SVp_NOK | B::SVp_POK | B::SVf_IVisUV) }
sub show { my $v = shift; defined $v ? sprintf("%.17g", $v) : "undef" }

# Float results, values from python3 ("%.17g" of the same double operations).
my $p = [0.1, 0.2, 3.0, -0.0, 1e308];
my $q = [0.7, 2.5, 2.0, 5.0];
my $dt = 0.01;
my $sum = $p->[0] + $p->[1];
my $diff = $p->[0] - $q->[0];
my $prod = $dt * $q->[1];
my $quot = $q->[0] / $dt;
my $over = $p->[4] * $q->[2];
is(show($sum), "0.30000000000000004", "element + element");
is(show($diff), "-0.59999999999999998", "element - element");
is(show($prod), "0.025000000000000001", "lexical * element");
is(show($quot), "70", "element / lexical");
is("$over", "inf", "overflow to infinity");  # as the C library prints it
is(sprintf("%g", $p->[3] * $q->[1]), "-0", "negative zero kept");

# Integer-valued floats and integers: results as the general operators give
# them, compared with the same reads at variable subscripts.
my @cases = (
    [3.0, 2.0], [2.5, 2.0], [2.0, 2.5], [7, 3], [9223372036854775807, 1], [-9223372036854775808, -1],
    [18446744073709551615, 1], [9007199254740993.0, 0.5], ["3", 2.5], ["2.5", "1.5"], [0.5, 9**9**9],
    [9**9**9, -9**9**9], [1e-310, 0.5], [-0.0, 0.0],
);
my ($zero, $one) = (0, 1);
my $mismatch = "";
for my $case (@cases) {
    for my $op (qw(+ - * /)) {
        my @fused = (eval "my \$c = [\@\$case]; my \$x = \$c->[0] $op \$c->[1]; (\$x, \$c)");
        my @plain = (eval "my \$c = [\@\$case]; my \$x; \$x = \$c->[\$zero] $op \$c->[\$one]; (\$x, \$c)");
        my ($fx, $fc) = @fused;
        my ($px, $pc) = @plain;
        my $got = join " ", show($fx), flags_of(\$fx), map { flags_of(\$fc->[$_]) } 0, 1;
        my $want = join " ", show($px), flags_of(\$px), map { flags_of(\$pc->[$_]) } 0, 1;
        $mismatch .= "[@$case $op] $got ne $want; " if $got ne $want;
    }
}
is($mismatch, "", "fused and general element arithmetic agree, flags included");

# Compound assignment to elements, as the loop of a simulation does it.
my @b = ([1.5, 0.25, 2.0], [4.0, -0.5, 3.0]);
for (1 .. 3) {
    for my $i (0 .. 1) {
        my $e = $b[$i];
        my $m = $e->[2] * $dt;
        $e->[1] -= $e->[0] * $m;
        $e->[0] += $dt * $e->[1];
    }
}
# values from python3 running the same loop
is(join(" ", map { sprintf "%.17g", $_ } @{ $b[0] }, @{ $b[1] }),
   "1.505698300088 0.15987400880000002 2 3.977807799442 -0.85940605579999996 3",
   "compound assignment to elements");

# Warnings: an undefined lexical is named, a non-numeric string reported.
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    my $u;
    my $r = [undef, "4x", 1.5];
    my $a1 = $u * $r->[2];
    my $a2 = $r->[1] + $r->[2];
    is(scalar(@warnings), 2, "two warnings");
    like($warnings[0] // "", qr/^Use of uninitialized value \$u in multiplication \(\*\)/, "undefined lexical named");
    like($warnings[1] // "", qr/^Argument "4x" isn't numeric in addition \(\+\)/, "non-numeric element");
    is("$a1 $a2", "0 5.5", "their values");
}

# Tied and overloaded operands take their own ways, once per read.
{
    package Squares;
    sub TIEARRAY { bless { fetches => 0 }, $_[0] }
    sub FETCH { $_[0]{fetches}++; ($_[1] + 0.5) * 2 }
    sub FETCHSIZE { 4 }
}
tie my @sq, 'Squares';
my $sqr = \@sq;
my $t = $sqr->[0] * $sqr->[1] + $dt * $sqr->[2];
is(show($t) . " " . tied(@sq)->{fetches}, "3.0499999999999998 3", "tied array elements fetched once each");
{
    package Money;
    use overload '*' => sub { Money->new($_[0]{v} * (ref $_[1] ? $_[1]{v} : $_[1])) },
                 '-' => sub { my ($a, $b, $swap) = @_; $b = ref $b ? $b->{v} : $b; Money->new($swap ? $b - $a->{v} : $a->{v} - $b) },
                 '""' => sub { "M" . $_[0]{v} };
    sub new { bless { v => $_[1] }, $_[0] }
}
my $mr = [Money->new(2.5), 4.0];
my $m1 = $mr->[0] * $mr->[1];
my $m2 = $mr->[1] - $mr->[0];
is("$m1 $m2", "M10 M1.5", "overloaded elements");
{
    package Wrapped;
    use overload '@{}' => sub { $_[0]{list} }, fallback => 1;
}
my $w = bless { list => [1.5, 2.25] }, 'Wrapped';
is(show($w->[0] * $w->[1]), "3.375", "overloaded array dereference");
my $notref = 5;
ok(!eval { my $x = $notref->[0] * 2.5; 1 } && $@ =~ /^Can't use string \("5"\) as an ARRAY ref/, "not a reference")
    or diag($@);
my $short = [1.5];
{
    no warnings 'uninitialized';
    is(show($short->[0] * $short->[3]) . " " . scalar(@$short), "0 1", "a missing element reads undef and creates nothing");
}

# `my $x = EXPR`: a new lexical each pass (the old one kept by a closure
# stays as it was), the value as the statement's own.
my @kept;
for my $k (1 .. 3) {
    my $v = $k * 0.5;
    push @kept, sub { $v };
}
is(join(" ", map { $_->() } @kept), "0.5 1 1.5", "each pass has its own lexical");
sub last_statement { my $x = $_[0] * 1.5 }
is(show(last_statement(3.0)), "4.5", "the assignment's value is the sub's value");
my @list = (my $lv = $dt * 2.5);
is(show($list[0]), "0.025000000000000001", "the assignment's value in a list");
{
    package Noisy;
    our @log;
    sub new { bless [$_[1]], $_[0] }
    sub DESTROY { push @log, "gone $_[0][0]" }
}
{
    my $obj = Noisy->new(1);
    push @Noisy::log, "in scope";
}
is("@Noisy::log", "in scope gone 1", "a reference copied into a new lexical is released at scope exit");
tie my $ts, 'Counter';
{
    package Counter;
    sub TIESCALAR { my $v = 0.5; bless \$v }
    sub FETCH { ${ $_[0] } += 1 }
    sub STORE {}
}
my $tv = $ts * 2.0;
is(show($tv), "3", "a tied operand fetched once");

done_testing();
