# Concatenation and append of plain byte strings next to the cases that
# need the general path: numbers, wide characters, tied and overloaded
# operands, undefined values, operands that are the target, and a target
# reused with results of changing length.

# A pad target reused: longer, shorter, empty, then longer again.
use Checks;
my @got = map { 'k' . $_ } (7, 123456789, '', 'xy', -3.5, 1e21, 'z' x 40);
is(join('|', @got), 'k7|k123456789|k|kxy|k-3.5|k1e+21|k' . ('z' x 40), 'reused target');

# A number operand keeps its number and gains its string.
my $num = 42;
my $s = 'n=' . $num;
is("$s " . ($num + 1), 'n=42 43', 'number operand');
my $f = 0.25;
is('f' . $f . 'x', 'f0.25x', 'float operand');

# Wide characters on either side make a character string.
my $wide = "\x{263a}";
my $w1 = 'a' . $wide;
my $w2 = $wide . 'b';
is(length($w1) . length($w2) . (utf8::is_utf8($w1) ? 'u' : 'b'), '22u', 'wide operand');
my $bytes = "\xe9";
my $mix = $bytes . $wide;
is(join(',', map { ord } split //, $mix), '233,9786', 'byte and wide');
my $after_wide = 'p' . 'q';
is(utf8::is_utf8($after_wide) ? 'utf8' : 'bytes', 'bytes', 'target flag cleared after a wide result');

# Operands that are the target itself.
my $x = 'ab';
$x = $x . $x;
is($x, 'abab', '$x = $x . $x');
$x = 'c' . $x;
is($x, 'cabab', '$x = constant . $x');
$x .= $x;
is($x, 'cababcabab', '$x .= $x');

# Tied operands are fetched once each.
{
    package Counter;
    sub TIESCALAR { bless { v => $_[1], fetches => 0 } }
    sub FETCH { $_[0]{fetches}++; $_[0]{v} }
    sub STORE { $_[0]{v} = $_[1] }
}
tie my $t, 'Counter', 'T';
my $r = 'a' . $t;
$r = $t . 'b' . $r;
is($r, 'TbaT', 'tied operand value');
is(tied($t)->{fetches}, 2, 'tied operand fetched once per use');
my $acc = 'x';
$acc .= $t;
is($acc . tied($t)->{fetches}, 'xT3', 'append of a tied value');

# Overloaded concatenation is called.
{
    package Dot;
    use overload '.' => sub { my ($l, $r, $swap) = @_; 'DOT(' . ($swap ? "$r,$$l" : "$$l,$r") . ')' },
        '""' => sub { ${ $_[0] } };
}
my $obj = bless \(my $v = 'o'), 'Dot';
is('a' . $obj, 'DOT(a,o)', 'overloaded right');
is($obj . 'b', 'DOT(o,b)', 'overloaded left');

# Undefined operands warn once each.
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    use warnings;
    my $u;
    my $c = 'a' . $u;
    my $d = 'z';
    $d .= $u;
    is($c . $d, 'az', 'undef operands');
    is(scalar(@warnings), 2, 'one warning per undefined operand');
    is(scalar(grep { /uninitialized value \$u in concatenation/ } @warnings), 2, 'warning text');
}

# Append keeps its own bytes when the buffer moves, and long appends grow.
my $grow = '';
$grow .= 'ab' for 1 .. 10000;
is(length($grow) . substr($grow, -3), '20000bab', 'long append');
my $self = 'xyz';
$self .= substr($self, 1) for 1 .. 3;
is($self, 'x' . ('yz' x 8), 'append of its own substring');

# A read-only constant stays as it is; a copy can be appended to.
my $ro = \'const';
my $cp = $$ro;
$cp .= '!';
is($$ro . ' ' . $cp, 'const const!', 'constant untouched');
eval { $$ro .= 'x' };
is($@ =~ /read-only/ ? 'croak' : 'no croak', 'croak', 'append to a read-only value');
done_testing();
