# Hashes that got an iterator (keys, values, each, a freeze by Storable)
# and are then cleared, undefined or released give back all their memory:
# repeating such a round many times raises the peak resident size no more
# than a few rounds do.  A lost block of a hundred bytes a round would add
# over 6 MB here.  In the sanitizer build every block is the allocator's
# own and its quarantine holds freed memory, so the peak says nothing there.
use strict;
use warnings;
use Checks;
use Storable ();

sub peak_kb {
    open my $status, '<', '/proc/self/status' or return;
    while (<$status>) { return $1 if /^VmHWM:\s*(\d+)\s*kB/ }
    return;
}
my $sanitized = do { open my $maps, '<', '/proc/self/maps'; $maps && grep { /libasan/ } <$maps> };
plan(skip_all => 'no peak resident size in /proc/self/status') unless defined peak_kb();
plan(skip_all => 'the sanitizer keeps freed memory') if $sanitized;

my @rounds = (
    ['keys of a one-key hash', sub { my $x = { a => 1 }; my @k = keys %$x }],
    ['values', sub { my $x = { a => 1, b => 2 }; my @v = values %$x }],
    ['each', sub { my %h = (a => 1); my ($k) = each %h }],
    ['Storable::freeze', sub { my $s = Storable::freeze({ a => 1, b => [1] }) }],
    ['iterated, cleared, refilled and iterated again', sub { my %h = (a => 1); keys %h; %h = (); $h{b} = 2; keys %h }],
    ['iterated, undefined and refilled', sub { my %h = (a => 1); keys %h; undef %h; $h{c} = 3 }],
    ['iterated with 16 buckets', sub { my %h = map { $_ => 1 } 1 .. 9; keys %h }],
);
my $many = 60_000;
for my $round (@rounds) {
    my ($what, $code) = @$round;
    $code->() for 1 .. 5_000;
    my $before = peak_kb();
    $code->() for 1 .. $many;
    my $grown = peak_kb() - $before;
    ok($grown < 1024, "$what, $many more rounds: the peak grows by under 1 MB") or diag("grown by $grown kB");
}

done_testing();
