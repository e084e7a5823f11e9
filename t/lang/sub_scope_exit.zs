# The end of a sub call's scope, on a sub's first call and on a recursive
# one: lexicals are emptied and what they held released when it always was,
# the caller's lexicals, temporaries and locals are as they were, and the
# sub keeps its own count for as long as it runs.
use strict;
use warnings;
use Checks;

my @log;
{ package Tracked; sub new { bless { n => $_[1] } } sub DESTROY { push @log, "free $_[0]{n}" } }

# Each case: a sub, its argument, the value it gives to a consumed site
# (the call plus one) and the release log the call leaves.
my @cases = (
    ['a plain number lexical', sub { my $n = shift; my $m = $n * 2; return $m }, 3, 7, ''],
    ['an object only the sub held', sub { my $n = shift; my $o = Tracked->new($n); return $n }, 4, 5, 'free 4'],
    ['two lexicals, one object', sub { my $n = shift; my $o = Tracked->new($n); my $p = $o; return $n }, 5, 6, 'free 5'],
    ['three lexicals, one array', sub { my $n = shift; my $r = [$n]; my ($s, $t) = ($r, $r); return $n }, 6, 7, ''],
    ['a weak reference', sub { my $n = shift; my $o = Tracked->new($n); my $w = $o; Scalar::Util::weaken($w); return $n }, 7, 8, 'free 7'],
    ['a float', sub { my $x = shift; my $y = $x / 4; $y }, 2, 1.5, ''],
);
require Scalar::Util;
for my $case (@cases) {
    my ($name, $code, $arg, $want, $freed) = @$case;
    @log = ();
    is($code->($arg) + 1, $want, "$name: value");
    is("@log", $freed, "$name: released at the call's end");
}

# An object the caller passes in stays alive, held by the caller alone again.
{
    my $o = Tracked->new('kept');
    @log = ();
    my $pass = sub { my $x = shift; my $y = $x; return 1 };
    is($pass->($o) + $pass->($o), 2, 'object passed twice');
    is("@log", '', 'not released while the caller holds it');
    undef $o;
    is("@log", 'free kept', 'released when the caller lets go');
}

# Recursion: every depth has its own lexicals, each emptied as its call ends.
sub depth_sum { my $n = shift; my $o = Tracked->new("d$n"); return $n ? $n + depth_sum($n - 1) : 0 }
@log = ();
is(depth_sum(3) + 0, 6, 'recursive sum');
is("@log", 'free d0 free d1 free d2 free d3', 'innermost call released first');

# The caller's lexicals, its temporaries and a local the sub made.
our $g = 'outer';
sub with_local { my $n = shift; local $g = 'inner'; return length($g) + $n }
my $mine = 'caller';
is(with_local(1) + 0, 6, 'local seen inside');
is($g, 'outer', 'local undone at the end');
is($mine . ':' . (with_local(2) + 0) . ':' . lc('TEMP'), 'caller:7:temp', 'caller lexical and temporaries intact');

# A sub redefined or undefined while it runs keeps running on its own count.
sub self_replacing { my $n = shift; no warnings 'redefine'; *self_replacing = sub { 100 }; return $n + 1 }
is(self_replacing(1) + 0, 2, 'replaced while running, first call ends');
is(self_replacing(1) + 0, 100, 'the new sub serves the next call');
sub self_deleting { my $n = shift; delete $main::{self_deleting}; return $n * 3 }
is(self_deleting(2) + 0, 6, 'removed from its stash while running, the call ends');
ok(!exists $main::{self_deleting}, 'then gone');

# A die out of a call unwinds the same entries.
sub thrower { my $n = shift; my $o = Tracked->new("t$n"); die "stop\n" if $n == 0; return thrower($n - 1) + 1 }
@log = ();
ok(!eval { my $v = thrower(2) + 1; 1 }, 'die through calls');
is($@, "stop\n", 'message');
is("@log", 'free t0 free t1 free t2', 'each depth released by the unwind');

done_testing();
