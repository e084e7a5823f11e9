# Clearing and freeing hashes large enough that their entries are gathered
# before they are freed: destructors run in bucket order (last bucket first,
# each chain from its head), values still held elsewhere survive, and the
# hash and the shared keys are sound for the next build.
use Checks;
plan(8);

# The key hash (one-at-a-time, seed 0) and the bucket of a key, to tell the
# order the entries of a hash are freed in.
sub key_hash {
    my $h = 0;
    for my $c (unpack 'C*', $_[0]) {
        $h = ($h + $c) & 0xFFFFFFFF;
        $h = ($h + ($h << 10)) & 0xFFFFFFFF;
        $h ^= $h >> 6;
    }
    $h = ($h + ($h << 3)) & 0xFFFFFFFF;
    $h ^= $h >> 11;
    return ($h + ($h << 15)) & 0xFFFFFFFF;
}

# Keys in the order freeing visits them: buckets from the last down, each
# chain in the order iteration shows it (head first).
sub free_order {
    my ($h) = @_;
    my ($buckets) = scalar(%$h) =~ m{/(\d+)$};
    my %chain;
    push @{ $chain{ key_hash($_) & ($buckets - 1) } }, $_ for keys %$h;
    return map { @{ $chain{$_} } } sort { $b <=> $a } keys %chain;
}

my @freed;
{ package Noisy; sub new { bless { key => $_[1] }, $_[0] } sub DESTROY { push @freed, $_[0]{key} } }

{
    # Objects among plain values: every destructor sees the order of the rule.
    my %h;
    for my $i (1 .. 6000) {
        my $k = "key$i";
        $h{$k} = $i % 7 ? $i : Noisy->new($k);
    }
    my @expect = grep { ref $h{$_} } free_order(\%h);
    @freed = ();
    %h = ();
    is(join(",", @freed), join(",", @expect), 'clear frees in bucket order');
    is(scalar(keys %h), 0, 'cleared hash is empty');
}

{
    # Freeing the hash itself, with an object at the end of a chain.
    my %h = map { ("n$_" => Noisy->new("n$_")) } 1 .. 5000;
    my @expect = free_order(\%h);
    @freed = ();
    undef %h;
    is(join(",", @freed), join(",", @expect), 'undef frees in bucket order');
}

{
    # Destructors see an empty hash.
    our %g = map { ("g$_" => $_) } 1 .. 5000;
    $g{watch} = bless [], 'Watcher';
    my @seen;
    sub Watcher::DESTROY { push @seen, scalar(keys %g) . "/" . (exists $g{g1} ? 1 : 0) }
    %g = ();
    is("@seen", "0/0", 'hash looks empty to destructors');
}

{
    # Plain values: those held elsewhere survive with their contents; a
    # rebuild after the clear gets every key and value right.
    my %h = map { ("v$_" => "text$_") } 1 .. 8000;
    my $kept = \$h{v17};
    my $alias = $h{v4000};
    %h = ();
    is("$$kept $alias", "text17 text4000", 'values held elsewhere survive');
    for my $round (1 .. 3) {
        %h = ();
        $h{"v$_"} = $_ * $round for 1 .. 8000;
    }
    my $sum = 0;
    $sum += $h{"v$_"} for 1 .. 8000;
    is($sum, 3 * 8000 * 8001 / 2, 'rebuilt hash holds every value') or diag($sum);
}

{
    # Tied scalars as values: their magic goes with them in bucket order.
    our @untied;
    { package Counter; sub TIESCALAR { bless [ $_[1] ], $_[0] } sub FETCH { $_[0][0] } sub DESTROY { push @main::untied, $_[0][0] } }
    my %h = map { ("t$_" => $_) } 1 .. 5000;
    tie $h{"t$_"}, 'Counter', "t$_" for 1 .. 20;
    my @expect = grep { /^t(\d+)$/ && $1 <= 20 } free_order(\%h);
    %h = ();
    is(join(",", @untied), join(",", @expect), 'tied values freed in bucket order');
}

{
    # A deleted entry kept for a running iterator is freed with the rest.
    my %h = map { ("d$_" => $_) } 1 .. 5000;
    my ($k) = each %h;
    delete $h{$k};
    %h = ();
    $h{$_} = 1 for qw(a b c);
    is(join(",", sort keys %h), "a,b,c", 'clear after a delete under iteration');
}
