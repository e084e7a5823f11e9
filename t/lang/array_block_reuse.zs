# Small arrays give up their element blocks to the next arrays of the same
# size.  Arrays of every small size go through each way an array's block can
# shrink, move or grow (shift, unshift, splice at the front, extension,
# $#array, clear, undef, local, @_ of calls and of a sort comparator); then
# many of them die while new ones are made, and every array still alive must
# hold exactly its own elements.  Expected contents follow from each
# operation's definition and are built apart from the arrays under test.
use strict;
use warnings;
use Checks;

# Each path: [name, code taking n and returning (array ref, expected elements)].
my @paths = (
    [ 'anonymous list', sub { my $n = shift; ([ 1 .. $n ], [ 1 .. $n ]) } ],
    [ 'shifted', sub {
        my $n = shift; my @a = (1 .. $n + 3); shift @a for 1 .. 3; (\@a, [ 4 .. $n + 3 ]) } ],
    [ 'unshifted after shifts', sub {
        my $n = shift; my @a = (1 .. $n); shift @a; unshift @a, 'u', 'v';
        (\@a, [ 'u', 'v', 2 .. $n ]) } ],
    [ 'splice from the front', sub {
        my $n = shift; my @a = (1 .. $n + 2); splice @a, 0, 2; (\@a, [ 3 .. $n + 2 ]) } ],
    [ 'splice into front space', sub {
        my $n = shift; my @a = (1 .. $n + 2); shift @a; shift @a; splice @a, 1, 0, 'x';
        (\@a, [ 3, 'x', 4 .. $n + 2 ]) } ],
    [ 'pushed past the first block', sub {
        my $n = shift; my @a; push @a, $_ for 1 .. $n; (\@a, [ 1 .. $n ]) } ],
    [ 'highest index raised and lowered', sub {
        my $n = shift; my @a = (1 .. $n); $#a = $n + 7; $#a = $n - 1; (\@a, [ 1 .. $n ]) } ],
    [ 'cleared after shifts', sub {
        my $n = shift; my @a = (1 .. 6); shift @a for 1 .. 4; @a = (); push @a, 1 .. $n;
        (\@a, [ 1 .. $n ]) } ],
    [ 'undefined and refilled', sub {
        my $n = shift; my @a = (1 .. 9); shift @a; undef @a; @a = (1 .. $n); (\@a, [ 1 .. $n ]) } ],
    [ 'local array', sub {
        my $n = shift; our @g = ('outer'); my $kept;
        { local @g = (0 .. $n); shift @g; $kept = \@g; }
        ($kept, [ 1 .. $n ]) } ],
    [ '@_ shifted into lexicals', sub {
        my $n = shift;
        my $args = sub { my $x = shift; my $y = shift; \@_ }->(1 .. $n + 2);
        ($args, [ 3 .. $n + 2 ]) } ],
    [ '@_ of a sort comparator', sub {
        my $n = shift; my $pairs = 0;
        # each comparison leaves @_ with no block for the next one
        my $by = sub ($$) { ++$pairs if @_ == 2; my $r = $_[0] <=> $_[1]; undef @_; $r };
        my @sorted = sort $by reverse 1 .. $n;
        ([ @sorted, $pairs ? 'pairs' : 'no pairs' ], [ 1 .. $n, $n > 1 ? 'pairs' : 'no pairs' ]) } ],
);

my @live;     # [name, size, array ref, expected]
my $bad = 0;
sub check_all {
    my ($when) = @_;
    for my $entry (@live) {
        my ($name, $n, $av, $want) = @$entry;
        my $got = join ',', map { defined $_ ? $_ : 'undef' } @$av;
        my $expected = join ',', @$want;
        next if $got eq $expected;
        diag("$when: $name, size $n: got ($got), want ($expected)") if $bad++ < 5;
    }
}

for my $round (1 .. 3) {
    for my $n (1 .. 17) {
        for my $path (@paths) {
            my ($av, $want) = $path->[1]->($n);
            push @live, [ $path->[0], $n, $av, $want ];
        }
    }
    check_all("round $round, all made");
    # every other array dies; its block goes to the arrays made next
    my $i = 0;
    @live = grep { $i++ % 2 } @live;
    for my $n (1 .. 17) {
        push @live, [ 'fresh', $n, [ map { "f$_" } 1 .. $n ], [ map { "f$_" } 1 .. $n ] ]
            for 1 .. 4;
    }
    check_all("round $round, after the deaths");
}
is($bad, 0, 'every array alive holds its own elements');

# Arrays whose blocks are handed back in one burst (a deep structure dying)
# and made again at once.
for my $round (1 .. 2) {
    my $tree = [ undef, undef ];
    $tree = [ $tree, [ $round, $_ ] ] for 1 .. 20000;
    my ($count, $sum, $node) = (0, 0, $tree);
    while (defined $node->[0]) { ++$count; $sum += $node->[1][1]; $node = $node->[0] }
    is("$count $sum", '20000 200010000', "round $round: a deep chain of pairs reads back");
}

done_testing();
