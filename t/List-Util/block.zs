# first and reduce: the block run per element, aliasing of $_, $a and $b,
# errors, dies inside the block, nesting and recursion.
use Checks;
use List::Util qw(first reduce);

sub show { defined $_[0] ? "$_[0]" : 'undef' }

my @cases = (
    ['first match',                  (first { $_ > 2 } 1 .. 5),               3],
    ['first with no match',          (first { $_ > 9 } 1 .. 5),               undef],
    ['first on truth of the element', (first { $_ } 0, '', '0', '0.0'),       '0.0'],
    ['first of strings',             (first { $_ eq 'c' } qw(a b c d)),       'c'],
    ['first with an empty list',     (first { 1 } ()),                        undef],
    ['reduce sum',                   (reduce { $a + $b } 1 .. 4),             10],
    ['reduce product',               (reduce { $a * $b } 1 .. 10),            3628800],
    ['reduce concatenation',         (reduce { $a . $b } qw(x y z)),          'xyz'],
    ['reduce maximum',               (reduce { $a > $b ? $a : $b } 3, 9, 2),  9],
    ['reduce with an empty list',    (reduce { $a + $b } ()),                 undef],
);
ok(show($_->[1]) eq show($_->[2]), $_->[0]) for @cases;

# The block is never resolved for an empty list, nor run for a single
# element of reduce.
my $runs = 0;
ok(show(&first('no such sub')) eq 'undef', 'first with only a block resolves nothing');
my $single = reduce { $runs++; 0 } 5;
ok($single == 5 && $runs == 0, 'reduce over one element copies it without running the block');

our ($a, $b) = ('A', 'B');
my $sum = reduce { $a + $b } 1, 2, 3;
ok($sum == 6 && $a eq 'A' && $b eq 'B', '$a and $b get their values back');
{
    package Other;
    our ($a, $b) = (0, 0);
    my $cat = List::Util::reduce(sub { "$a$b" }, 'p', 'q');
    main::ok($cat eq 'pq' && $a eq '0', 'reduce aliases $a and $b of the calling package');
}

local $_ = 'outer';
my @list = (1, 2, 3);
first { $_ *= 10 if $_ == 2; 0 } @list;
ok("@list" eq '1 20 3' && $_ eq 'outer', '$_ aliases the element and comes back');

my @pick = (5, 6, 7);
ok(\(first { $_ == 6 } @pick) == \$pick[1], 'first returns the element itself');

my @usage = (
    [sub { &first() },               qr/^Usage: List::Util::first\(block, \.\.\.\)/],
    [sub { &reduce() },              qr/^Usage: List::Util::reduce\(block, \.\.\.\)/],
    [sub { &first('no_such_sub', 1) }, qr/^Not a subroutine reference/],
    [sub { &reduce([], 1, 2) },      qr/^Not a subroutine reference/],
);
for my $u (@usage) {
    eval { $u->[0]->() };
    ok(scalar($@ =~ $u->[1]), "error: $u->[1]");
}

# A die in the block unwinds to the enclosing eval, undoing the aliasing.
($a, $b) = ('A', 'B');
my $r = eval { reduce { die "stop\n" if $b == 3; $a + $b } 1, 2, 3 };
ok($@ eq "stop\n" && !defined $r && $a eq 'A' && $b eq 'B', 'die inside reduce');
$r = eval { first { die "stop\n" } 1 };
ok($@ eq "stop\n" && $_ eq 'outer', 'die inside first');
ok((first { $_ > 1 } 1, 2, 3) == 2, 'first works again after a die');

# Nesting, named subs and code references as the block.
my $nested = first { my $o = $_; first { $_ == $o * 2 } 4, 6 } 1, 2, 3;
ok($nested == 2, 'first nested inside first');
sub is_two { $_ == 2 }
ok(&first(\&is_two, 1, 2, 3) == 2, 'named sub as the block');
ok(&first('is_two', 1, 2, 3) == 2, 'sub name as the block');
my $code = sub { $a - $b };
ok(&reduce($code, 10, 3, 2) == 5, 'code reference as the block');

# Lexicals of the block are fresh per call; recursion through the block
# gets pads of its own.
sub depth_sum { my $k = shift; return $k if $k <= 0; my $v = reduce { $a + $b + depth_sum($k - 1) } 0, $k; $v }
ok(depth_sum(3) == 6, 'recursion through reduce');

# The block's reference count is balanced, also for a sub that is running
# when it is used as the block.
sub plain_block { $_ > 1 }
my $before = &Internals::SvREFCNT(\&plain_block);
first(\&plain_block, 1, 2) for 1 .. 3;
ok(&Internals::SvREFCNT(\&plain_block) == $before, 'reference count of an idle block');
our $inside = 0;
sub running_block {
    return 1 if $inside;
    local $inside = 1;
    my $was = &Internals::SvREFCNT(\&running_block);
    &first(\&running_block, 1);
    &reduce(\&running_block, 1, 2);
    return &Internals::SvREFCNT(\&running_block) == $was;
}
ok(running_block(), 'reference count of a running block');

# A native sub as the block runs through an ordinary call.
ok(!defined(&first(\&List::Util::sum, 1, 2)), 'native sub as the block');
eval { &first(\&List::Util::first, 1) };
ok($@ =~ /^Usage: List::Util::first/, 'a native block croaks through first');
sub only_declared;
eval { &first(\&only_declared, 1) };
ok($@ =~ /^Undefined subroutine &main::only_declared called/, 'declared sub without a body');
ok($List::Util::REAL_MULTICALL, '$List::Util::REAL_MULTICALL is set');

done_testing();
