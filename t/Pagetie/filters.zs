# The key and value filters of a Pagetie hash: where each runs, what $_
# holds there, the accessors' results and the recursion guard.
use strict;
use Checks;
use Fcntl;
use Pagetie;

my $dir = "/tmp/pagetie_filters.$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }

my $db = tie my %h, 'Pagetie', "$dir/db", O_RDWR | O_CREAT, 0644 or die "tie: $!";

# Accessors: the previous filter comes back; a literal undef removes one.
{
    ok(!defined $db->filter_store_key(undef), 'removing an absent filter');
    my $first = sub { $_ = uc $_ };
    ok(!defined $db->filter_store_key($first), 'first install gives undef');
    my $previous = $db->filter_store_key(sub { $_ = uc $_ });
    ok(ref $previous eq 'CODE' && $previous == $first, 'second install gives the first code');
    ok(ref $db->filter_store_key(undef) eq 'CODE', 'removing gives the filter');
    ok(!defined $db->filter_store_key(undef), 'and leaves none');
}

# Store filters work on copies: the caller's variables stay as they were.
{
    $db->filter_store_key(sub { $_ = uc $_ });
    $db->filter_store_value(sub { $_ = "<$_>" });
    my ($key, $value) = ('name', 'value');
    $h{$key} = $value;
    ok($key eq 'name' && $value eq 'value', 'caller variables unchanged');
    $db->filter_store_key(undef);
    $db->filter_store_value(undef);
    ok($h{NAME} eq '<value>' && !exists $h{name}, 'stored filtered');
    # The key filter runs for fetch, exists and delete too.
    $db->filter_store_key(sub { $_ = uc $_ });
    ok($h{name} eq '<value>' && exists $h{name}, 'fetch and exists filter the key');
    ok(delete $h{name} == 0 && !exists $h{NAME}, 'delete filters the key');
    $db->filter_store_key(undef);
}

# Fetch filters: an absent key still runs filter_fetch_value, with $_
# undefined, and its $_ is the result.
{
    $h{present} = 'here';
    my @seen;
    $db->filter_fetch_value(sub { push @seen, defined $_ ? $_ : 'undef'; $_ = defined $_ ? "[$_]" : 'default' });
    ok($h{present} eq '[here]', 'fetch value filtered');
    ok($h{absent} eq 'default' && $seen[-1] eq 'undef', 'absent key runs the filter with undef');
    $db->filter_fetch_value(undef);
    # A filter's own return value is thrown away.
    $db->filter_fetch_value(sub { 'ignored' });
    ok($h{present} eq 'here', 'return value ignored');
    $db->filter_fetch_value(undef);
}

# filter_fetch_key sees every key of the walk and, at the end, undef; a
# filter that defines $_ there keeps the walk going.
{
    %h = ();
    $h{$_} = 1 for qw(a b c);
    my $ends = 0;
    $db->filter_fetch_key(sub { if (defined $_) { $_ = "k:$_" } elsif (!$ends++) { $_ = 'extra' } });
    my @k = sort keys %h;
    ok("@k" eq 'extra k:a k:b k:c' && $ends == 2, "walk with fetch_key filter: @k");
    $db->filter_fetch_key(undef);
}

# Recursion: a filter may use the tied hash while no filter of this handle
# would run again; otherwise the inner call dies naming that filter.
{
    my $inner;
    $db->filter_fetch_value(sub { $inner = exists $h{a} ? 'yes' : 'no' });
    my $v = $h{a};
    ok($inner eq 'yes', 'exists inside a filter without a store-key filter');
    $db->filter_store_key(sub { });
    my $ok = eval { $v = $h{a}; 1 };
    ok(!$ok && $@ =~ /^recursion detected in filter_store_key at /, "store-key recursion: $@");
    $db->filter_store_key(undef);
    $db->filter_fetch_value(sub { my $x = $h{b} });
    $ok = eval { $v = $h{a}; 1 };
    ok(!$ok && $@ =~ /^recursion detected in filter_fetch_value at /, "fetch-value recursion: $@");
    $db->filter_fetch_value(undef);
    ok($h{a} == 1, 'the handle works after the recursion died');
}

# A die inside a filter passes out of the operation and restores $_.
{
    local $_ = 'outer';
    $db->filter_store_value(sub { die "refused\n" if $_ eq 'bad' });
    my $ok = eval { $h{x} = 'bad'; 1 };
    ok(!$ok && $@ eq "refused\n" && $_ eq 'outer', 'die in a filter');
    ok(!exists $h{x}, 'nothing stored');
    $h{x} = 'good';
    ok($h{x} eq 'good' && $_ eq 'outer', 'filter runs again after the die');
    $db->filter_store_value(undef);
}

# A value that cannot be called makes the operations that run it die, not
# crash; a variable holding undef is stored as a filter too.
{
    my $nothing;
    $db->filter_fetch_value($nothing);
    ok(!eval { my $v = $h{x}; 1 } && $@ ne '', 'undef variable as a filter');
    $db->filter_fetch_value(undef);
    $db->filter_fetch_value('no::such::sub');
    ok(!eval { my $v = $h{x}; 1 } && $@ =~ /no::such::sub/, "named missing sub: $@");
    $db->filter_fetch_value(undef);
}

# A filter that unties the hash does not pull the handle from under the
# operation.
{
    my $tied = tie my %g, 'Pagetie', "$dir/other", O_RDWR | O_CREAT, 0644 or die;
    $g{k} = 'v';
    $tied->filter_fetch_value(sub { untie %g; $_ = "got $_" });
    undef $tied;
    my $v = $g{k};
    ok($v eq 'got v' && !tied %g, 'untie inside a filter');
}
done_testing();
