# The range operator in scalar context: a flip-flop that stays on from the
# evaluation whose left operand is true to the one whose right operand is.
# Expected values are worked out by hand; the line forms agree with awk's
# range patterns (awk '/b/,/d/' and awk 'NR==2,NR==3').
use Checks;

sub run_flipflop {
    my ($code, @items) = @_;
    my $out = '';
    for my $l (@items) { $out .= '[' . $code->($l) . ']' }
    return $out;
}

my @letters = qw(a b c d e);
# [code, items, expected sequence of results, description]
my @cases = (
    [ sub { my $l = shift; scalar(($l eq 'b') .. ($l eq 'd')) }, \@letters,
      '[][1][2][3E0][]', 'two dots over b..d' ],
    [ sub { my $l = shift; scalar(($l eq 'b') .. ($l eq 'b')) }, \@letters,
      '[][1E0][][][]', 'two dots: both ends true together' ],
    [ sub { my $l = shift; scalar(($l eq 'b') ... ($l eq 'b')) }, \@letters,
      '[][1][2][3][4]', 'three dots: right end tested from the next pass' ],
    [ sub { my $l = shift; scalar(($l eq 'b') ... ($l eq 'c')) }, \@letters,
      '[][1][2E0][][]', 'three dots ending on the next pass' ],
    [ sub { my $l = shift; scalar(($l =~ /[bd]/) .. ($l =~ /[bd]/)) }, [qw(a b c d e b x)],
      '[][1E0][][1E0][][1E0][]', 'restarts after switching off' ],
    [ sub { my $l = shift; scalar(($l eq 'c') .. ($l eq 'zz')) }, \@letters,
      '[][][1][2][3]', 'never switched off' ],
    [ sub { my $l = shift; scalar(($l eq 'zz') .. 1) }, \@letters,
      '[][][][][]', 'never switched on' ],
);
for my $c (@cases) {
    my ($code, $items, $want, $what) = @$c;
    my $got = run_flipflop($code, @$items);
    ok($got eq $want, "$what: got $got");
}

# A statement modifier with patterns prints the lines from b through d.
my $printed = '';
for (@letters) { $printed .= "$_ " if /b/ .. /d/ }
ok($printed eq 'b c d ', "pattern flip-flop: '$printed'");

# Each range expression keeps its own state.
my ($first, $second) = ('', '');
for (@letters) {
    $first .= $_ if /a/ .. /b/;
    $second .= $_ if /d/ .. /e/;
}
ok($first eq 'ab' && $second eq 'de', "separate states: $first $second");

# The state survives between calls of the enclosing sub.
sub inside { my $l = shift; return scalar(($l eq 'b') .. ($l eq 'd')) }
my $calls = join ',', map { inside($_) } @letters;
ok($calls eq ',1,2,3E0,', "state across calls: $calls");

# Constant ends compare with the line number of the last-read handle.
my $lines = '';
while (<DATA>) { chomp; $lines .= $_ if 2 .. 4 }
ok($lines eq 'l2l3l4', "line-number flip-flop: $lines");

# In list context the same operator still builds a list.
my @list = (2 .. 4);
ok("@list" eq '2 3 4', "list context: @list");
my ($lo, $hi) = ('b', 'd');
my @strs = ($lo .. $hi);
ok("@strs" eq 'b c d', "list context with variables: @strs");
done_testing();
__DATA__
l1
l2
l3
l4
l5
