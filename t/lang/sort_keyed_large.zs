# Large lists through the built-in comparisons: the order, element for
# element, matches the same comparison run as code (which compares value by
# value), for keys that share long prefixes, span the whole integer range,
# mix float signs and magnitudes, and tie often.
use Checks;
my $seed = 20261227;
sub rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; return $seed >> 8 }
sub text_of { my $n = shift; join '', map { ("a", "b", "\0", "\xff")[rnd() % 4] } 1 .. $n }
my $negzero = -1e-320 * 1e-10;    # a float -0
my @lists = (
    [ "texts sharing a prefix", map { "prefix:" . text_of(rnd() % 6) } 1 .. 3000 ],
    [ "texts around eight bytes", map { text_of(6 + rnd() % 5) } 1 .. 3000 ],
    [ "short texts, many ties", map { text_of(rnd() % 3) } 1 .. 3000 ],
    [ "integers, whole range", (map { (rnd() - 4194304) * (rnd() + 1) * (rnd() + 1) } 1 .. 3000),
      -9223372036854775807 - 1, 9223372036854775807, 0, -1, 1 ],
    [ "small integers, many ties", map { rnd() % 9 - 4 } 1 .. 3000 ],
    [ "floats of both signs", (map { (rnd() - 4194304) / (rnd() + 1) } 1 .. 3000),
      9**9**9, -9**9**9, 1e-310, -1e-310, 0.0, $negzero, 0, $negzero, 5, 5.0 ],
);
my @sorts = (
    [ "<=>",          sub { sort { $a <=> $b } @_ },          sub { sort { my $x = $a; $x <=> $b } @_ } ],
    [ "reversed <=>", sub { sort { $b <=> $a } @_ },          sub { sort { my $x = $b; $x <=> $a } @_ } ],
    [ "cmp",          sub { sort @_ },                        sub { sort { my $x = $a; $x cmp $b } @_ } ],
    [ "reversed cmp", sub { sort { $b cmp $a } @_ },          sub { sort { my $x = $b; $x cmp $a } @_ } ],
    [ "reverse sort", sub { reverse sort @_ },                sub { reverse sort { my $x = $a; $x cmp $b } @_ } ],
);
for my $entry (@lists) {
    my ($what, @list) = @$entry;
    my %pos;
    @pos{ map { \$_ } @list } = 0 .. $#list;
    my $order = sub { join ',', map { $pos{ \$_ } } @_ };
    for my $s (@sorts) {
        my ($name, $fast, $slow) = @$s;
        my $got = $order->($fast->(@list));
        my $want = $order->($slow->(@list));
        ok($got eq $want, "$what, $name");
    }
}
# -0 and 0 are equal numbers: they keep their input order either way.
my @zeros = ((map { $_ % 2 ? $negzero : 0.0 } 1 .. 300), 1.5);
my %zpos;
@zpos{ map { \$_ } @zeros } = 0 .. $#zeros;
for my $desc (0, 1) {
    # (mapped straight from the sort: an array assignment would copy)
    my @idx = map { $zpos{ \$_ } } $desc ? sort { $b <=> $a } @zeros : sort { $a <=> $b } @zeros;
    my @want = $desc ? (300, 0 .. 299) : (0 .. 300);
    ok("@idx" eq "@want", 'zeros stay in order');
}
done_testing();
