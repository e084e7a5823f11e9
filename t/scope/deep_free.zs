# Releasing structures nested far deeper than the C stack could follow by
# recursion: every shape of nesting is freed, and DESTROY still runs once
# per object, outer objects first, synchronously with the release.
use Checks;
my $depth = 100_000;

package Node;
our @log;
sub DESTROY { push @log, $_[0]{id} if defined $_[0]{id}; ++$main::destroyed }
package main;
our $destroyed = 0;

my @shapes = (
    ['arrays', sub { my $x = []; $x = [$x] for 1 .. $depth; $x }],
    ['hashes', sub { my $h = {}; $h = { k => $h } for 1 .. $depth; $h }],
    ['scalar references', sub { my $r = 0; for (1 .. $depth) { my $x = $r; $r = \$x } $r }],
    ['closures', sub { my $f = sub { 0 }; for (1 .. $depth) { my $g = $f; $f = sub { $g } } $f }],
    ['arrays of hashes', sub { my $x = []; $x = [{ a => $x }] for 1 .. $depth; $x }],
    ['code in arrays', sub { my $x = []; for (1 .. $depth) { my $y = $x; $x = [sub { $y }] } $x }],
);
for my $s (@shapes) {
    my ($what, $build) = @$s;
    my $x = $build->();
    undef $x;
    ok(1, "undef of $depth nested $what");
}

# Freed by leaving the scope, not by undef.
{ my $x = []; $x = [$x] for 1 .. $depth; }
ok(1, "scope exit frees $depth nested arrays");

# A chain of objects: every DESTROY runs, during the release.
$destroyed = 0;
{
    my $o;
    $o = bless { next => $o }, 'Node' for 1 .. $depth;
    undef $o;
    ok($destroyed == $depth, "DESTROY ran for each of $depth chained objects") or print "# $destroyed\n";
}

# Order in a small structure: an object's DESTROY comes before those of the
# objects it holds, and an array gives up its elements from the last down.
@Node::log = ();
{
    my $tree = bless { id => 'root', kids => [
        bless({ id => 'a', kids => [bless { id => 'a1' }, 'Node'] }, 'Node'),
        bless({ id => 'b' }, 'Node'),
    ] }, 'Node';
}
ok("@Node::log" eq 'root b a a1', "DESTROY order in a small tree") or print "# @Node::log\n";

# The same order deep down: the chain is destroyed from the outside in.
@Node::log = ();
{
    my $o;
    $o = bless { id => $_, next => $o }, 'Node' for 1 .. 1000;
}
my $in_order = @Node::log == 1000;
for my $i (0 .. $#Node::log) { $in_order = 0 if $Node::log[$i] != 1000 - $i }
ok($in_order, "a chain of 1000 objects is destroyed outside in");

# A DESTROY that keeps its object alive keeps what it holds as well.
our ($kept, $kept_once);
package Keeper;
sub DESTROY { $main::kept = $_[0] unless $main::kept_once++ }
package main;
{
    my $x = []; $x = [$x] for 1 .. 1000;
    my $k = bless { inner => $x }, 'Keeper';
}
my $count = 0;
for (my $p = $kept->{inner}; ref $p; $p = $p->[0]) { ++$count }
ok($count == 1001, "a revived object keeps its nested contents") or print "# $count\n";
undef $kept;

# Deep down, a DESTROY may reach a value whose release is still pending
# through a weak reference, revive it and let it go again: it is freed once;
# a revived one that is kept keeps its contents.  Which values are pending
# depends on the depth, so every depth up to 200 nested values is tried.
use Scalar::Util qw(weaken);
our ($weak, $revived, $weak_keep, $held);
package Toucher;
sub DESTROY { my $t = $main::weak; $main::revived++ if defined $t && @$t == 3; undef $t }
package Holder;
sub DESTROY { $main::held = $main::weak_keep }
package main;
sub ref_to { my $copy = shift; \$copy }
my ($freed_once, $kept_whole) = (1, 1);
$revived = 0;
for my $levels (1 .. 100) {
  for my $wrapped (0, 1) {
    {
        my $x = [1, 2, 3];
        $weak = $x;
        weaken($weak);
        my $c = [bless({}, 'Toucher'), $x];
        $c = ref_to($c) if $wrapped;
        undef $x;
        $c = [$c] for 1 .. $levels;
    }
    $freed_once = 0 if defined $weak;
    {
        my $x = [[4, 5], 6];
        $weak_keep = $x;
        weaken($weak_keep);
        my $c = [bless({}, 'Holder'), $x];
        $c = ref_to($c) if $wrapped;
        undef $x;
        $c = [$c] for 1 .. $levels;
    }
    $kept_whole = 0 if defined $held && !("@{$held->[0]}" eq '4 5' && $held->[1] == 6);
    undef $held;
    $kept_whole = 0 if defined $weak_keep;
  }
}
ok($freed_once, "a pending value revived and dropped by a DESTROY is freed once");
ok($revived > 0, "DESTROY found pending values alive through weak references") or print "# $revived\n";
ok($kept_whole, "a pending value revived by a DESTROY keeps its contents, and goes with its last reference");

# Left alive until the program ends: the final sweep copes too.
our $left = [];
$left = [$left] for 1 .. $depth;
our $objects;
$objects = bless { next => $objects }, 'Node' for 1 .. $depth;
done_testing();
