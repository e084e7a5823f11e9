# join of plain byte strings next to the cases that take the general
# append: a tied separator (fetched once per use), tied items, wide
# characters arriving late, a result that is one of the items, and
# separators and items that are numbers.
use Checks;
{
    package Counter;
    sub TIESCALAR { bless { v => $_[1], fetches => 0 } }
    sub FETCH { $_[0]{fetches}++; $_[0]{v} }
    sub STORE { $_[0]{v} = $_[1] }
}

my @words = map { "w$_" } 1 .. 5;
is(join(', ', @words), 'w1, w2, w3, w4, w5', 'plain strings');
is(join('', @words), 'w1w2w3w4w5', 'empty separator');
is(join('-', 'only'), 'only', 'one item');
is(join('-'), '', 'no items');
is(join(0, 'a', 1.5, 'b'), 'a01.50b', 'number separator and item');

tie my $tsep, 'Counter', '+';
is(join($tsep, 'a', 'b', 'c', 'd'), 'a+b+c+d', 'tied separator');
is(tied($tsep)->{fetches}, 4, 'tied separator: once to start, once per append');

tie my $titem, 'Counter', 'T';
is(join(',', 'a', $titem, 'b'), 'a,T,b', 'tied item');

my $late = join ',', 'x' x 20, 'y', "\x{263a}", "\xe9", 'z';
is(length($late) . ' ' . ord(substr($late, -3, 1)), '28 233', 'wide item after bytes');
my $wide_sep = join "\x{2014}", 'a', "\xe9", 'b';
is(join('.', map { ord } split //, $wide_sep), '97.8212.233.8212.98', 'wide separator');

my $acc = 'start';
$acc = join ',', $acc, 'more', $acc;
is($acc, 'start,more,start', 'result assigned to an item');
my @list = ('p', 'q');
my $d = '/';
$d = join $d, @list, $d;
is($d, 'p/q//', 'result assigned to the separator');

# Items keep their values and the result is a fresh string each time.
my @parts = ('ab', 'cd');
my $r1 = join '|', @parts;
$parts[0] .= 'X';
my $r2 = join '|', @parts;
is("$r1 $r2 @parts", 'ab|cd abX|cd abX cd', 'items unchanged');
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    use warnings;
    my $u;
    is(join(',', 'a', $u, 'b'), 'a,,b', 'undefined item');
    is(scalar(grep { /uninitialized value \$u in join/ } @warnings), 1, 'undefined item warns once');
}
done_testing();
