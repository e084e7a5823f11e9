# Sorts with the built-in comparisons ({ $a <=> $b }, { $b <=> $a }, plain
# sort, { $b cmp $a }, under integer too) give the same order, element for
# element, as the same comparison run as code; equal values keep their
# input order.
use Checks;
srand(11);
my @lists = (
    [ map { int(rand(21)) - 10 } 1 .. 400 ],                            # integers, many ties
    [ map { int(rand(40)) / 4 - 3 } 1 .. 400 ],                         # floats
    [ (map { int(rand(9)) } 1 .. 50), (map { $_ + 0.5 } 1 .. 20), "3", "2abc", "", -0.0, 0 ],  # mixed kinds
    [ 9007199254740993, 9007199254740992, 9007199254740993, -5, 2**60, 2**60 + 1 ],
    [ 1, 9**9**9, -9**9**9, 5, 9**9**9 ],                                # infinities
    [ map { join '', map { chr(97 + int(rand(3))) } 0 .. int(rand(11)) } 1 .. 400 ],
    [ "", "a\0", "a", "abcdefgh", "abcdefgh\0", "abcdefghi", "abcdefgg\xff", "\xff", "\0", "a", "" ],
    [ "\x{100}b", "\x{100}a", "\x{ff}", "z", "\x{263a}", "\x{100}" ],    # wide characters
    [ "\xe9", "e", "\x{100}", "f" ],                                     # bytes and wide mixed
);
my @sorts = (
    [ "<=>",         sub { sort { $a <=> $b } @_ },             sub { sort { my $x = $a; $x <=> $b } @_ } ],
    [ "reversed <=>", sub { sort { $b <=> $a } @_ },            sub { sort { my $x = $b; $x <=> $a } @_ } ],
    [ "cmp",         sub { sort @_ },                           sub { sort { my $x = $a; $x cmp $b } @_ } ],
    [ "reversed cmp", sub { sort { $b cmp $a } @_ },            sub { sort { my $x = $b; $x cmp $a } @_ } ],
    [ "reverse sort", sub { reverse sort { $a <=> $b } @_ },    sub { reverse sort { my $x = $a; $x <=> $b } @_ } ],
    [ "integer <=>", sub { use integer; sort { $a <=> $b } @_ }, sub { use integer; sort { my $x = $a; $x <=> $b } @_ } ],
);
for my $list (@lists) {
    my %pos;
    @pos{ map { \$_ } @$list } = 0 .. $#$list;
    my $order = sub { join ',', map { $pos{ \$_ } } @_ };
    for my $s (@sorts) {
        my ($name, $fast, $slow) = @$s;
        my $got = $order->($fast->(@$list));
        my $want = $order->($slow->(@$list));
        is($got, $want, $name);
    }
}
# Stability: among equal keys the input order stays, ascending and descending.
# Equal numbers are told apart by their text: item i is its key followed by
# "." and i zeros, so the zeros give each item's input position.
my @keys = map { int(rand(5)) . '.' . ('0' x $_) } 0 .. 199;
sub position { length($_[0]) - index($_[0], '.') - 1 }
for my $desc (0, 1) {
    my @out = $desc ? sort { $b <=> $a } @keys : sort { $a <=> $b } @keys;
    my $ok = @out == @keys;
    for my $i (1 .. $#out) {
        $ok = 0 if $out[$i - 1] == $out[$i] && position($out[$i - 1]) > position($out[$i]);
        $ok = 0 if $desc ? $out[$i - 1] < $out[$i] : $out[$i - 1] > $out[$i];
    }
    ok($ok, 'stable');
}
# The sorted values are the elements themselves (aliases), in place too.
my @w = (3, 1, 2);
$_ *= 10 for sort { $a <=> $b } @w;
is("@w", "30 10 20", 'aliases');
@w = sort { $b <=> $a } @w;
is("@w", "30 20 10", 'in place');
done_testing();
