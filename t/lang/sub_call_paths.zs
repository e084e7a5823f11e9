# Sub calls and returns, shift and pop, array dereference and lexicals
# leaving their scope: the quick paths of plain values give what the
# general paths give for magical, tied, shared and overloaded ones.
use strict;
use Checks;
print "1..21\n";
# A check that shows what was got when it fails.
sub ok_got { die "ok_got() takes a result, a name and what was got, line " . (caller)[2] . "\n" unless @_ == 3; my ($good, $name, $got) = @_; ok($good, $name) or diag("got $got") }

# Recursion: each returned integer is a value of its own, the first result
# survives the second call at the same depth.
sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) }
ok_got(fib(15) == 610, "recursive integer results", fib(15));
sub pair { my $d = shift; return $d == 0 ? 1 : pair($d - 1) . "," . pair($d - 1) }
ok_got(pair(2) eq "1,1,1,1", "recursive string results", pair(2));
# A returned integer is a copy: changing it changes neither the pad nor a
# later result; large unsigned values and floats come back whole.
sub counter { my $k = shift; my $r = $k + 1; return $r }
my @got = map { my $v = counter($_); $v .= "x"; $v } 1 .. 3;
ok_got("@got" eq "2x 3x 4x", "returned values are copies", "@got");
sub big { my $d = shift; return $d ? big($d - 1) : 18446744073709551615 }
ok_got(big(3) eq "18446744073709551615", "unsigned result through recursion", big(3));
sub half { my $d = shift; return $d ? half($d - 1) : 2.5 }
ok_got(half(2) == 2.5, "float result through recursion", half(2));
sub listy { my $d = shift; return $d ? (listy($d - 1), $d) : (0) }
ok_got(join("", listy(3)) eq "0123", "list results through recursion", join("", listy(3)));

# shift and pop of @_, of a real array, of holes, of an empty array.
sub take2 { my $a = shift; my $b = pop; return "$a$b" . scalar(@_) }
ok_got(take2(1, 2, 3) eq "131", "shift and pop of \@_", take2(1, 2, 3));
sub alias { my $first = shift; $_[0] = "set"; return $first }
my ($x, $y) = ("a", "b");
alias($x, $y);
ok_got($y eq "set", "\@_ keeps aliasing after shift", $y);
my @h;
$#h = 2;
my ($s, $p) = (shift(@h), pop(@h));
ok_got(!defined $s && !defined $p && @h == 1, "holes come back undefined", scalar(@h));
my @e;
ok_got(!defined(shift @e) && !defined(pop @e) && @e == 0, "empty array", scalar(@e));

# Tied and read-only arrays still go through their methods and checks.
{
    package Ring;
    sub TIEARRAY { my ($c, @v) = @_; return bless [@v], $c }
    sub FETCHSIZE { scalar @{ $_[0] } }
    sub SHIFT { my $v = shift @{ $_[0] }; return "s$v" }
    sub POP { my $v = pop @{ $_[0] }; return "p$v" }
}
tie my @r, "Ring", 1, 2, 3;
my $rs = shift @r;
my $rp = pop @r;
ok_got($rs eq "s1" && $rp eq "p3", "tied shift and pop", "$rs $rp");
my @ro = (1, 2);
Internals::SvREADONLY(@ro, 1);
ok_got(!eval { shift @ro; 1 } && scalar($@ =~ /^Modification of a read-only value attempted/), "read-only array", $@);

# Array dereference: plain and blessed references, overloaded @{}, a glob,
# a reference of the wrong kind.
{
    package Arr;
    use overload '@{}' => sub { $_[0]->{list} };
}
my $ov = bless { list => [7, 8] }, "Arr";
my $bl = bless [5, 6], "Plain";
ok_got(shift(@$ov) == 7 && shift(@$bl) == 5 && @{ $ov->{list} } == 1, "overloaded and blessed references", "");
our @pkg = (4, 5);
ok_got(shift(@{ *pkg }) == 4 && @pkg == 1, "array of a glob", scalar(@pkg));
ok_got(!eval { my $hr = {}; shift @$hr; 1 } && scalar($@ =~ /^Not an ARRAY reference/), "hash reference refused", $@);

# Lexicals leave their scope fresh: plain values are emptied in place, a
# captured one is renewed and the closure keeps the old value.
my (@seen, @subs);
for my $i (1 .. 3) {
    my $v;
    push @seen, defined $v ? "def" : "undef";
    $v = $i == 1 ? "text" : $i == 2 ? 2.5 : $i;
    my $c = $i;
    push @subs, sub { $c } if $i < 3;
    my $w = "abcdef";
    substr($w, 0, 2) = "";
}
ok_got("@seen" eq "undef undef undef" && $subs[0]->() == 1 && $subs[1]->() == 2, "lexicals at scope exit",
   "@seen");

# Returns in each context, from inside a loop, and a list in scalar context.
sub want { return wantarray ? "list" : defined(wantarray) ? "scalar" : "void" }
my @wl = want();
my $ws = want();
my $wv;
sub void_probe { $wv = want(); return }
void_probe();
ok_got("$wl[0] $ws" eq "list scalar" && $wv eq "scalar", "return in each context", "$wl[0] $ws $wv");
sub from_loop { for my $i (1 .. 3) { return $i * 10 if $i == 2 } return -1 }
sub last_of { return (4, 5, 6) }
my $lo = last_of();
ok_got(from_loop() == 20 && $lo == 6, "return from a loop, list in scalar context", from_loop() . " $lo");

# A die from deep inside recursion: the caller's @_ and lexicals are back,
# and the same depths run again with fresh lexicals.
sub dive { my $d = shift; my $mark = "m$d"; die "bottom $mark\n" if $d == 0; dive($d - 1); return $mark }
sub outer_args { my $before = "@_"; eval { dive(4) }; return "$before|@_|$@" }
ok_got(outer_args("p", "q") eq "p q|p q|bottom m0\n", "die through recursion restores \@_", outer_args("p", "q"));
sub climb {
    my ($d, $boom) = @_;
    my $v;
    my $state = defined $v ? "D" : "u";
    $v = "set";
    die "boom\n" if $d == 0 && $boom;
    return $d ? climb($d - 1, $boom) . $state : $state;
}
eval { climb(4, 1) };
ok_got(climb(4, 0) eq "uuuuu", "depths reused after the die", climb(4, 0));
my @warned;
{
    local $SIG{__WARN__} = sub { push @warned, $_[0] };
    use warnings;
    sub deep { my $d = shift; return $d ? deep($d - 1) + 1 : 0 }
    ok_got(deep(120) == 120 && @warned == 1 && scalar($warned[0] =~ /^Deep recursion on subroutine "main::deep"/),
       "deep recursion warns once", scalar(@warned) . " @warned");
}
