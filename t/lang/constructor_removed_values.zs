# Anonymous arrays and hashes (and push, unshift) built from values just
# removed from a container (shift, pop, delete, splice): while something
# else still refers to the removed value, the new element is a value of its
# own, so writing through either one leaves the other as it was; without
# another holder the new element simply has the value.
use Checks;

# Each case builds from @a = (A, B, C) and %h = (k => K), with references
# taken beforehand to the first and last element and to $h{k}; it returns a
# reference to the new element and the name of the old holder it came from.
my @cases = (
    ['[shift @a]',             sub { my $r = [shift @{ $_[0] }];               (\$r->[0], 'first') }],
    ['[pop @a]',               sub { my $r = [pop @{ $_[0] }];                 (\$r->[0], 'last') }],
    ['[delete $h{k}]',         sub { my $r = [delete $_[1]{k}];                (\$r->[0], 'k') }],
    ['[splice @a, 0, 1]',      sub { my $r = [splice @{ $_[0] }, 0, 1];        (\$r->[0], 'first') }],
    ['[splice @a, -1]',        sub { my $r = [splice @{ $_[0] }, -1];          (\$r->[0], 'last') }],
    ['{k => pop @a}',          sub { my $r = { k => pop @{ $_[0] } };          (\$r->{k}, 'last') }],
    ['{k => shift @a}',        sub { my $r = { k => shift @{ $_[0] } };        (\$r->{k}, 'first') }],
    ['{k => delete $h{k}}',    sub { my $r = { k => delete $_[1]{k} };         (\$r->{k}, 'k') }],
    ['{k => splice @a, 0, 1}', sub { my $r = { k => splice @{ $_[0] }, 0, 1 }; (\$r->{k}, 'first') }],
    ['push of a splice',       sub { my @b; push @b, splice @{ $_[0] }, 0, 1;  (\$b[0], 'first') }],
    ['push of a shift',        sub { my @b; push @b, shift @{ $_[0] };         (\$b[0], 'first') }],
    ['unshift of a pop',       sub { my @b; unshift @b, pop @{ $_[0] };        (\$b[0], 'last') }],
);

my %want = (first => 'A' x 30, last => 'C' x 30, k => 'K' x 30);
for my $case (@cases) {
    my ($name, $build) = @$case;
    for my $held (1, 0) {
        my @a = ('A' x 30, 'B' x 30, 'C' x 30);
        my %h = (k => 'K' x 30);
        my %old = $held ? (first => \$a[0], last => \$a[-1], k => \$h{k}) : ();
        my ($new, $from) = $build->(\@a, \%h);
        is($$new, $want{$from}, "$name: the new element has the value" . ($held ? ' (old one held)' : ''));
        next unless $held;
        my $old = $old{$from};
        $$new = 'written through the new';
        is($$old, $want{$from}, "$name: writing the new element leaves the old holder");
        $$old = 'written through the old';
        is($$new, 'written through the new', "$name: writing the old holder leaves the new element");
    }
}

done_testing();
