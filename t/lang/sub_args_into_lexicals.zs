# `my (...) = @_` at the top of a sub: the lexicals get copies of the
# arguments (never aliases), missing ones are undef, extra ones are
# dropped, every call and every depth of a recursion has lexicals of its
# own, and magic on an argument is honoured once. Also the release of
# lexical references at the end of a call.
use Checks;
use Scalar::Util qw(weaken);
print "1..12\n";

sub three { my ($a, $b, $c) = @_; $a = 'changed'; return [$a, $b, $c] }
{
    my $x = 'orig';
    my $r = three($x, 2);
    ok($x eq 'orig' && $r->[0] eq 'changed' && $r->[1] == 2 && !defined $r->[2],
       'copies, not aliases; a missing argument is undef');
    $r = three(1, 2, 3, 4, 5);
    ok("@$r" eq 'changed 2 3', 'extra arguments are dropped');
    $r = three();
    ok(!defined $r->[1] && !defined $r->[2], 'no arguments: all undef');
}

# A lexical captured by a closure survives the call; the next call gets a
# fresh one.
{
    sub keep { my ($v) = @_; return sub { $v } }
    my $f = keep('first');
    my $g = keep('second');
    ok($f->() eq 'first' && $g->() eq 'second', 'each call has its own lexical');
    sub keep_ref { my ($v) = @_; return \$v }
    my ($r1, $r2) = (keep_ref(1), keep_ref(2));
    ok($r1 != $r2 && $$r1 == 1 && $$r2 == 2, 'references to the lexicals stay distinct');
}

# Recursion: each depth sees its own values after the inner calls return.
{
    sub depth_sum {
        my ($k, $acc) = @_;
        return $acc if $k == 0;
        my $inner = depth_sum($k - 1, $acc + $k);
        return "$k:$inner";
    }
    ok(depth_sum(3, 0) eq '3:2:1:6', 'values kept at every depth');
}

# Get-magic on an argument runs once, and the value read is copied.
{
    package Counter;
    sub TIESCALAR { my $c = 0; bless \$c }
    sub FETCH { my $self = shift; ++$$self }
    sub STORE { }
    package main;
    tie my $t, 'Counter';
    sub first_two { my ($p, $q) = @_; return "$p,$q" }
    ok(first_two($t, 'x') eq '1,x' && (tied $t)->FETCH == 2, 'a tied argument is fetched once');
}

# Running the statement again with fewer values clears the rest.
{
    sub again {
        my $round = 0;
        AGAIN: my ($p, $q) = @_;
        if (!$round++) { @_ = ('only'); goto AGAIN }
        return defined $q ? "kept $q" : "undef, $p";
    }
    ok(again('a', 'b') eq 'undef, only', 'a second run sets the missing lexical to undef');
}

# Another glob's array and a loop body.
{
    our @list = (4, 5);
    my ($first, $second) = @list;
    $first++;
    ok($first == 5 && $list[0] == 4 && $second == 5, 'copies from a package array');
    my @seen;
    sub pair { for my $i (1 .. 2) { my ($a, $b) = @_; $a .= $i; push @seen, "$a$b" } }
    pair('x', 'y');
    ok("@seen" eq 'x1y x2y', 'fresh lexicals in every round of a loop');
}

# References held by lexicals are released when the call ends: an object
# also held elsewhere lives on, and dies when its last holder lets go; a
# weak copy does not keep it.
{
    my @destroyed;
    { package Tracked; sub DESTROY { push @destroyed, $_[0]{name} } }
    my $obj = bless { name => 'a' }, 'Tracked';
    sub hold { my ($self) = @_; my $copy = $self; return $copy->{name} }
    hold($obj) for 1 .. 3;
    ok(!@destroyed && Internals::SvREFCNT(%$obj) == 1, 'a reference count per holder, none left behind');
    sub weak_hold { my ($self) = @_; my $w = $self; weaken($w); return defined $w }
    weak_hold($obj);
    undef $obj;
    ok("@destroyed" eq 'a', 'the object dies with its last strong reference');
}
