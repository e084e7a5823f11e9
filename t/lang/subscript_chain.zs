# A chain of subscripts is compiled in time proportional to its length (each
# new subscript used to walk the whole chain again), and the chain still
# autovivifies and binds exactly as a short one does.
use Checks;
plan(2);

my $chain = '$x' . '[0]' x 300000;
my $code = eval "sub { my \$x; $chain }";
ok(ref $code eq 'CODE', 'a chain of 300000 subscripts compiles') or diag("[$@]");

my @cases = (
    # code, expected result
    ['my @a; $a[0][1][2] = 5; join ",", $a[0][1][2], scalar @{$a[0]}, scalar @{$a[0][1]}', '5,2,3'],
    ['my %h; $h{a}{b}[1]{c} = 1; join ",", exists $h{a}{b}[1]{c}, ref $h{a}{b}', '1,ARRAY'],
    ['my $r; $r->[0]{x}[2] = 3; join ",", ref $r, ref $r->[0], $r->[0]{x}[2]', 'ARRAY,HASH,3'],
    ['my @b; my $v = $b[0][1][2]; join ",", ref $b[0], scalar @{$b[0]}, ref $b[0][1], scalar @{$b[0][1]}', 'ARRAY,2,ARRAY,0'],
    ['my @c; my $d = defined $c[0][1][2]; join ",", $d ? 1 : 0, ref $c[0], ref $c[0][1]', '0,ARRAY,ARRAY'],
    ['my %e; my $x = exists $e{a}{b}{c}; join ",", $x ? 1 : 0, ref $e{a}, exists $e{a}{b}{c} ? 1 : 0', '0,HASH,0'],
    ['my @f; $_ = 7 for $f[0][1][2]; $f[0][1][2]', '7'],
    ['my @g; sub set9 { $_[0] = 9 } set9($g[0][1][2]); $g[0][1][2]', '9'],
    ['my @k; my $ref = \$k[0][1][2]; $$ref = 4; $k[0][1][2]', '4'],
    ['my @m; push @{$m[0][1]}, 6; $m[0][1][0]', '6'],
    ['our @n = ([1, 2]); my $in; { local $n[0][1] = 8; $in = $n[0][1] } join ",", $in, $n[0][1]', '8,2'],
    ['my @p = ([[1, 2], [3, 4]]); $p[0][1][0] + $p[0][0][1]', '5'],
);
my @bad;
for my $case (@cases) {
    my ($expr, $want) = @$case;
    my $got = eval $expr;
    push @bad, "$expr => [" . (defined $got ? $got : 'undef') . "] $@" unless defined $got && $got eq $want;
}
ok(!@bad, 'subscript chains autovivify and bind') or diag("@bad");
