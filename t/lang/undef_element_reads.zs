# Undefined values in small arrays and the tests that read them: each undef
# item of [] is a new writable element of its own; an element copy that
# dies while [] is built leaves nothing behind and loses no object;
# defined, // and //= read a tied or magical value once and judge what the
# read gave, and tell apart plain undef, numbers, strings, references,
# globs, code and aggregates.
use strict;
use warnings;
use Checks;
print "1..9\n";

my $pair = [undef, undef];
$pair->[0] = 5;
ok(@$pair == 2 && $pair->[0] == 5 && !defined $pair->[1] && \$pair->[0] != \$pair->[1],
   "each undef of [undef, undef] is an element of its own");
my @pairs = map { [undef, undef] } 1 .. 3;
$pairs[0][1] = "x";
ok(!defined $pairs[1][1] && !defined $pairs[2][1], "undef elements of separate arrays are separate");

our @gone;
{ package Gone; sub DESTROY { push @main::gone, $_[0][0] } }
{
    package DiesOnRead;
    sub TIESCALAR { bless [], $_[0] }
    sub FETCH { die "no value\n" }
}
tie my $bad, 'DiesOnRead';
my $built = eval { [bless(['first'], 'Gone'), undef, $bad, bless(['last'], 'Gone')] };
ok(!defined $built && $@ eq "no value\n", "a dying copy aborts the constructor") or print "# $@";
ok(join(",", sort @gone) eq "first,last", "the items of the aborted constructor are all released")
    or print "# @gone\n";

our @reads;
{
    package Counted;
    sub TIESCALAR { my ($class, $v) = @_; bless \$v, $class }
    sub FETCH { push @main::reads, 'FETCH'; ${$_[0]} }
    sub STORE { push @main::reads, 'STORE'; ${$_[0]} = $_[1] }
}
tie my $t, 'Counted', undef;
my @seen = (defined $t ? 1 : 0);
push @seen, $t // 'dflt';
$t //= 7;
ok("@reads" eq "FETCH FETCH FETCH STORE", "one read per test of undef, //= stores once") or print "# @reads\n";
push @seen, (defined $t ? 1 : 0), $t // 'dflt';
ok("@seen" eq "0 dflt 1 7", "defined and // judge the value a tied read gives") or print "# @seen\n";

my $list = [undef, 0, "", "0", 0.5, [], \my $x, *STDOUT, sub { 1 }];
my @def = map { defined $list->[$_] ? 1 : 0 } 0 .. $#$list;
ok("@def" eq "0 1 1 1 1 1 1 1 1", "defined over values of every kind") or print "# @def\n";

"abc" =~ /(b)/;
ok(defined $1 && !defined $2, "defined of capture variables reads their magic");

sub named { 1 }
our @full = (1);
our %full = (k => 1);
ok(defined &named && !defined &missing && defined $full{k} && !defined $full{j} && defined $full[0]
   && !defined $full[3], "defined of subs and aggregate elements");
