# A deleted entry that the iterator stands on lives until the iterator
# moves on, is reset or the hash is emptied; its value's DESTROY then runs
# in the middle of that and may empty, undefine or refill the very hash.
# Whatever it does, the iteration goes on from what the hash holds after:
# an emptied hash has nothing more to give, and a clear leaves the hash
# empty (what the destructor added goes too) and usable.
use strict;
use warnings;
use Checks;

our %H;
my $destroyed = 0;
package OnDestroy;
sub new { my ($class, $code) = @_; bless { code => $code }, $class }
sub DESTROY { $destroyed++; $_[0]{code}->() }
package main;

# Fills %H, makes `each` stand on the entry "a" (which holds the object)
# and deletes it in void context, so that the entry keeps its value.
sub stand_on_deleted_a {
    my ($code, @others) = @_;
    %H = (a => OnDestroy->new($code), map { $_ => 1 } @others);
    my $k;
    while (defined($k = each %H)) { last if $k eq 'a' }
    delete $H{a};
}

my @emptiers = (
    ['undef %H', sub { undef %H }],
    ['%H = ()', sub { %H = () }],
);
for my $emptier (@emptiers) {
    my ($how, $code) = @$emptier;
    for my $others ([], ['b'], [qw(b c d e f g h i j)]) {
        my $what = "DESTROY doing $how, " . @$others . " other keys";
        $destroyed = 0;
        stand_on_deleted_a($code, @$others);
        my @next = each %H;
        is(scalar(@next), 0, "each after the deleted entry, $what: the emptied hash gives nothing");
        is($destroyed, 1, "$what: the destructor ran once");
        my @again = each %H;
        is(scalar(@again), 0, "$what: and still nothing after");
        $H{z} = 26;
        is(join(',', each %H), 'z,26', "$what: the hash iterates what is stored after");
    }
    $destroyed = 0;
    stand_on_deleted_a($code, 'b');
    is(scalar(keys %H), 0, "keys after the deleted entry, DESTROY doing $how: an empty hash");
    is($destroyed, 1, "keys, DESTROY doing $how: the destructor ran once");
}

# The destructor of the deleted entry's value grows the hash being emptied
# (its buckets are reallocated on the way).
my $grow = sub { $H{"n$_"} = $_ for 1 .. 200 };
for my $empty ([clear => sub { %H = () }], [undef => sub { undef %H }]) {
    my ($how, $code) = @$empty;
    $destroyed = 0;
    stand_on_deleted_a($grow, qw(b c));
    $code->();
    is($destroyed, 1, "$how while the destructor grows the hash: the destructor ran once");
    is(scalar(keys %H), 0, "$how while the destructor grows the hash: nothing is left");
    $H{"x$_"} = $_ for 1 .. 1000;
    my $sum = 0;
    $sum += $_ for values %H;
    is(scalar(keys %H) . " $sum", '1000 500500', "$how while the destructor grows the hash: it holds what is stored after");
}

# The same destructor when the iterator moves on: the iteration goes on
# over the grown hash and visits each remaining key once.
{
    $destroyed = 0;
    stand_on_deleted_a($grow, qw(b c));
    my %seen;
    $seen{$_}++ for keys %H;
    is(scalar(keys %seen), 202, 'keys after the destructor grew the hash: all of its keys');
    is(scalar(grep { $_ != 1 } values %seen), 0, 'each of them once');
}
%H = ();

done_testing();
