# Emptying an array (clear, undef, a lower highest index) releases its
# elements from the last down; a DESTROY run meanwhile sees the elements
# not yet released, its own slot undefined.  What such a DESTROY stores
# into the array is not lost: it is in the array afterwards, in the order
# stored, and goes when the array is emptied again.  Each object made is
# thus either in the array or released.
use strict;
use warnings;
use Checks;

our @a;
my ($made, $released) = (0, 0);
package Kept;
sub new { $made++; bless [], shift }
sub DESTROY { $released++ }
package Pusher;
sub DESTROY { push @main::a, Kept->new }
package Viewer;
our @seen;
sub DESTROY { push @seen, join ',', map { defined $_ ? ref $_ : 'u' } @main::a }
package main;

sub in_array { scalar grep { ref $_ eq 'Kept' } @a }

my @emptiers = (
    ['@a = ()', sub { @a = () }, 0],
    ['undef @a', sub { undef @a }, 0],
    ['$#a = 0', sub { $#a = 0 }, 1],
);
for my $emptier (@emptiers) {
    my ($how, $empty, $stays) = @$emptier;
    ($made, $released) = (0, 0);
    @a = ();
    for (1 .. 3) {
        @a = (('x') x $stays, bless([], 'Pusher'));
        $empty->();
        is($made - $released, in_array(), "$how, round $_: each object the destructor made is in the array or released");
    }
    is(scalar(@a), $stays + 1, "$how: after the last round the array holds what it kept and the new object");
    ok(ref $a[$stays] eq 'Kept', "$how: the new object follows what stayed");
    @a = ();
    is("$made $released", '3 3', "$how: emptied again, every object made is released");

    ($made, $released) = (0, 0);
    @a = (('x') x $stays, map { bless [], 'Pusher' } 1 .. 3);
    $empty->();
    is(in_array() . ' ' . scalar(@a), "3 " . ($stays + 3), "$how with three destructors pushing: all three objects stay, after what stayed");
    @a = ();
    is($released, 3, "$how with three destructors pushing: released with the array's next clear");
}

# Out of the 100,000 objects made by a loop only the last is held at its end.
($made, $released) = (0, 0);
for (1 .. 100_000) { @a = (bless [], 'Pusher'); @a = () }
is($made - $released, 1, 'a long loop of clears: only the last object made is alive');
@a = ();

# A DESTROY that undefines the array whose highest index is being lowered:
# the array then has that highest index, its elements undefined.
{
    package Undefiner;
    sub DESTROY { undef @main::a }
    package main;
    @a = (1, 2, bless([], 'Undefiner'), 4);
    $#a = 1;
    is(join(',', scalar(@a), map { defined $_ ? $_ : 'u' } @a), '2,u,u', '$#a = 1 while a DESTROY undefines the array');
    $a[0] = 'x';
    push @a, 'y';
    is(join(',', map { defined $_ ? $_ : 'u' } @a), 'x,u,y', 'and the array takes stores after');
    @a = ();
}

# What a DESTROY sees of the array while it is cleared.
for my $emptier (@emptiers[0, 1]) {
    my ($how, $empty) = @$emptier;
    @Viewer::seen = ();
    @a = map { bless [], 'Viewer' } 1 .. 3;
    $empty->();
    is(join(' ', @Viewer::seen), 'Viewer,Viewer,u Viewer,u,u u,u,u', "$how: each DESTROY sees the elements not yet released");
    is(scalar(@a), 0, "$how: the array is empty after");
}

done_testing();
