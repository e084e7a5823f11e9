# The release of small records (anonymous hashes held by one reference):
# every value goes once; a value held elsewhere too lives on unchanged; an
# object's DESTROY runs when its record goes, with the record already
# empty; weak references to a record or to a value it alone held become
# undef; records nested far deeper than the C stack could follow all go.
use strict;
use warnings;
use Checks;
use Scalar::Util qw(weaken);

our @log;
package Obj;
sub new { my ($class, $name, $on_destroy) = @_; bless { name => $name, on_destroy => $on_destroy }, $class }
sub DESTROY { my $self = shift; push @main::log, $self->{name}; $self->{on_destroy}->() if $self->{on_destroy} }
package main;

# Records of plain values of every kind, a value shared with the outside,
# an object among them: the shared value keeps what it held, the object
# goes once and only when the record does.
my $outside = "kept";
my @records = (
    ['integers', sub { { a => 1, b => -7, c => 18446744073709551615, d => 0 } }],
    ['floats and strings', sub { { a => 1.5, b => 'x', c => 'x' x 200, d => "\x{263a}", e => '' } }],
    ['undef and mixed', sub { { a => undef, b => 3, c => 'y', d => 2.25, e => [1, 2], f => \'z' } }],
    ['a shared value', sub { my %h = (a => 1, s => undef); $h{s} = \$outside; \%h }],
    ['an object among plain values', sub { { a => 1, o => Obj->new('o'), c => 'x', d => 1.5 } }],
    ['an object whose DESTROY stores elsewhere',
     sub { { a => 1, o => Obj->new('o', sub { $main::stored = { k => 'v' } }), b => 'x' } }],
);
our $stored;
for my $case (@records) {
    my ($what, $build) = @$case;
    for my $watched (0, 1) {
        my $how = $watched ? "$what, watched by a weak reference" : $what;
        @log = ();
        my $r = $build->();
        my $objects = grep { ref($_) eq 'Obj' } values %$r;
        my $weak = $r;
        weaken($weak) if $watched;
        undef $weak unless $watched;
        undef $r;
        ok(!defined $weak, "$how: no reference to the record is left") if $watched;
        is($outside, 'kept', "$how: a value held outside is unchanged");
        is(scalar(@log), $objects, "$how: each object's DESTROY ran once");
    }
}
is($stored->{k}, 'v', 'what a DESTROY stored while its record went stays');

# A weak reference to a plain value a record alone held.
{
    my $r = { a => 'text', b => 2 };
    my $weak = \$r->{a};
    weaken($weak);
    undef $r;
    ok(!defined $weak, 'a weak reference to a value of a released record is undef');
}

# Many records built in a map, read, then released together: the sum
# before, nothing left after (an object in every thousandth record counts).
{
    @log = ();
    my @h = map { { a => $_, b => $_ + 1, c => 'x', d => 1.5, ($_ % 1000 ? () : (o => Obj->new($_))) } } 1 .. 5000;
    my $t = 0;
    $t += $_->{b} for @h;
    is($t, 5000 * 5001 / 2 + 5000, 'the values of 5000 records');
    @h = ();
    is("@log", join(' ', reverse map { $_ * 1000 } 1 .. 5), 'the objects of the records went, last first');
}

# Deep chains of records: every level goes, objects outer first.
my $depth = 100_000;
for my $how (['undef', sub { my $x = shift; undef $$x }], ['reassignment', sub { my $x = shift; $$x = 0 }]) {
    my ($what, $release) = @$how;
    @log = ();
    my $x;
    $x = { next => $x, v => 'x', n => $_, ($_ % 10_000 ? () : (o => Obj->new($_))) } for 1 .. $depth;
    $release->(\$x);
    my @want = reverse map { $_ * 10_000 } 1 .. $depth / 10_000;
    is("@log", "@want", "a chain of $depth records released by $what: every object, outer first");
}

done_testing();
