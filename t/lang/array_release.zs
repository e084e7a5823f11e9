# The release of arrays (and hashes) held by references: every element goes once, from
# the last down; an object's DESTROY runs before what it holds; weak
# references to released arrays become undef; structures of any depth are
# freed; and an array that holds its own last reference survives the
# operation that drops it.  Expected orders follow from those rules.
use strict;
use warnings;
use Checks;
use Scalar::Util qw(weaken);

our @log;
package Obj;
sub new { my ($class, $name, $on_destroy) = @_; bless { name => $name, on_destroy => $on_destroy }, $class }
sub DESTROY { my $self = shift; push @main::log, $self->{name}; $self->{on_destroy}->() if $self->{on_destroy} }
package ArrObj;
sub DESTROY { push @main::log, "array:$_[0][0]" }
package main;

sub obj { Obj->new(@_) }

# Small structures: the last element first, depth first, an object before its contents.
my @orders = (
    ['a flat array', sub { [obj('a'), obj('b'), obj('c')] }, 'c b a'],
    ['nested arrays', sub { [obj('a'), [obj('b'), obj('c')], [[obj('d')], obj('e')]] }, 'e d c b a'],
    ['a blessed array inside', sub { [obj('a'), bless(['x', obj('b')], 'ArrObj'), obj('c')] }, 'c array:x b a'],
    ['objects among plain values', sub { [1, obj('a'), undef, 'text', [2, obj('b'), \3], -0.0, 9**9**9] }, 'b a'],
    ['an array in an object in an array', sub { [obj('a'), { k => [obj('b'), [obj('c')]] }] }, 'c b a'],
    ['the same object twice', sub { my $o = obj('a'); [$o, [$o], obj('b')] }, 'b a'],
);
for my $case (@orders) {
    my ($what, $build, $want) = @$case;
    @log = ();
    my $t = $build->();
    undef $t;
    is("@log", $want, "DESTROY order: $what");
    @log = ();
    { my $u = $build->(); }
    is("@log", $want, "DESTROY order at scope exit: $what");
    @log = ();
    my $n = scalar @{ $build->() };
    is("@log", $want, "DESTROY order of a temporary: $what");
}

# Deep chains, far deeper than the C stack could follow: everything goes,
# and objects held outside in (each level holds its object last) go outer first.
my $depth = 100_000;
my $chain = sub { my $x = []; $x = [$x, $_ % 10_000 ? $_ : obj($_)] for 1 .. $depth; $x };
my @releases = (
    ['undef', sub { my $x = $chain->(); undef $x; }],
    ['scope exit', sub { { my $x = $chain->(); } }],
    ['a temporary', sub { my $n = @{ $chain->() }; }],
    ['reassignment', sub { my $x = $chain->(); $x = 0; }],
);
for my $case (@releases) {
    my ($how, $release) = @$case;
    @log = ();
    $release->();
    my @want = reverse map { $_ * 10_000 } 1 .. $depth / 10_000;
    is("@log", "@want", "a chain of $depth arrays released by $how: every object, outer first");
}

# Weak references to arrays inside become undef, at every depth.
{
    my @weak;
    my $x = [];
    for (1 .. 300) { $x = [$x, $_]; push @weak, $x; weaken($weak[-1]) }
    push @weak, $x->[0][0]; weaken($weak[-1]);
    my $alive = grep { defined } @weak;
    undef $x;
    my $left = grep { defined } @weak;
    is("$alive $left", '301 0', 'weak references to the arrays of a chain become undef');
}
{
    my ($weak_inner, $seen);
    my $inner = [1, 2];
    $weak_inner = $inner;
    weaken($weak_inner);
    my $t = [obj('a', sub { $seen = defined $weak_inner ? "@$weak_inner" : 'gone' }), $inner];
    undef $inner;
    @log = ();
    undef $t;
    is("@log $seen", 'a gone', 'an array released before an object beside it is gone for its DESTROY');
    ok(!defined $weak_inner, 'and its weak reference is undef');
}

# A cycle through two arrays, kept only by itself, broken by the DESTROY of
# an object released with another array: both arrays go, once.
{
    my $ring = [[obj('in-ring')]];
    push @{ $ring->[0] }, $ring;
    my ($w_ring, $w_inner) = ($ring, $ring->[0]);
    weaken($w_ring);
    weaken($w_inner);
    undef $ring;
    @log = ();
    { my $t = [obj('breaker', sub { $w_ring->[0] = undef })] }
    is("@log", 'breaker in-ring', 'a cycle broken by a DESTROY during a release');
    ok(!defined $w_ring && !defined $w_inner, 'both arrays of the cycle are gone');
}

# An array whose own element holds its last reference: each way of
# dropping that element keeps the array alive to the end of the operation.
my @drops = (
    ['clear', sub { @{ $_[0] } = () }],
    ['list assignment', sub { @{ $_[0] } = (obj('new'), 2) }],
    ['undef', sub { undef @{ $_[0] } }],
    ['store over it', sub { $_[0][1] = 5 }],
    ['pop', sub { pop @{ $_[0] } }],
    ['splice', sub { splice @{ $_[0] }, 1, 1 }],
    ['lowered highest index', sub { $#{ $_[0] } = 0 }],
    ['delete', sub { delete $_[0][1] }],
);
for my $case (@drops) {
    my ($what, $drop) = @$case;
    my $r = [obj('held')];
    push @$r, $r;
    my $w = $r;
    weaken($w);
    undef $r;
    @log = ();
    $drop->($w);
    my $destroyed = join ' ', sort @log;
    my $want = $what eq 'list assignment' ? 'held new' : 'held';
    is($destroyed, $want, "array holding its own last reference, $what: its contents go once");
    ok(!defined $w, "array holding its own last reference, $what: the array goes");
}

# The same for a hash whose own value holds its last reference.
my @hash_drops = (
    ['clear', sub { %{ $_[0] } = () }],
    ['list assignment', sub { %{ $_[0] } = (k => obj('new')) }],
    ['undef', sub { undef %{ $_[0] } }],
    ['store over it', sub { $_[0]{self} = 5 }],
    ['delete', sub { delete $_[0]{self} }],
);
for my $case (@hash_drops) {
    my ($what, $drop) = @$case;
    my $r = { obj => obj('held') };
    $r->{self} = $r;
    my $w = $r;
    weaken($w);
    undef $r;
    @log = ();
    $drop->($w);
    my $destroyed = join ' ', sort @log;
    my $want = $what eq 'list assignment' ? 'held new' : 'held';
    is($destroyed, $want, "hash holding its own last reference, $what: its contents go once");
    ok(!defined $w, "hash holding its own last reference, $what: the hash goes");
}

done_testing();
