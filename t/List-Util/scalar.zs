# Scalar::Util, and shuffle.
use Checks;
use List::Util qw(shuffle);
use Scalar::Util qw(blessed reftype refaddr dualvar readonly looks_like_number
                    weaken isweak set_prototype isvstring tainted);

sub show { defined $_[0] ? "$_[0]" : 'undef' }

my $obj = bless [], 'Some::Class';
my $aref = [];
my @cases = (
    ['blessed object',           blessed($obj),            'Some::Class'],
    ['blessed unblessed ref',    blessed($aref),           undef],
    ['blessed non-reference',    blessed('Some::Class'),   undef],
    ['reftype blessed array',    reftype($obj),            'ARRAY'],
    ['reftype hash',             reftype({}),              'HASH'],
    ['reftype code',             reftype(sub {}),          'CODE'],
    ['reftype scalar ref',       reftype(\1),              'SCALAR'],
    ['reftype non-reference',    reftype(1),               undef],
    ['refaddr non-reference',    refaddr('x'),             undef],
    ['readonly literal',         readonly(1),              134217728],
    ['readonly variable',        readonly(my $rw = 1),     0],
    ['tainted without taint',    tainted('x'),             0],
    ['isvstring v-string',       isvstring(v1.2.3) ? 1 : 0, 1],
    ['isvstring plain string',   isvstring('1.2.3') ? 1 : 0, 0],
);
ok(show($_->[1]) eq show($_->[2]), $_->[0]) for @cases;

ok(refaddr($aref) == refaddr($aref) && refaddr($aref) == ($aref =~ /0x([0-9a-f]+)/ ? hex $1 : -1),
      'refaddr is the referent address');

for my $t (['1', 1], ['1.5e3', 1], [' 12 ', 1], ['0x10', 0], ['abc', 0], ['', 0], [undef, 0], ['Inf', 1]) {
    ok((looks_like_number($t->[0]) ? 1 : 0) == $t->[1], 'looks_like_number ' . show($t->[0]));
}

{
    package Numish;
    use overload '0+' => sub { ${$_[0]} }, fallback => 1;
}
ok(looks_like_number(bless \(my $num = 7), 'Numish'), 'looks_like_number of an object numifying to a number');
ok(!looks_like_number(bless \(my $word = 'x'), 'Numish'), 'looks_like_number of an object numifying to a word');

my $d = dualvar(5, 'five');
ok($d == 5 && $d eq 'five', 'dualvar integer and string');
my $f = dualvar(2.5, 'half');
ok($f == 2.5 && "$f" eq 'half', 'dualvar float');

my $strong = [];
my $weak = $strong;
ok(!isweak($weak), 'a copy is strong');
weaken($weak);
ok(isweak($weak) && !isweak($strong), 'weaken makes only that reference weak');
undef $strong;
ok(!defined $weak, 'a weak reference becomes undef with its referent');
eval { weaken(my $plain = 'x') };
ok($@ =~ /^Can't weaken a nonreference/, 'weaken of a non-reference');

my $code = sub { 1 };
my $back = &set_prototype($code, '$$');
ok($back == $code && prototype($code) eq '$$', 'set_prototype sets it and returns the reference');
&set_prototype($code, undef);
ok(!defined prototype($code), 'set_prototype with undef removes it');

my @errors = (
    [sub { &set_prototype(1, '$') },    qr/^set_prototype: not a reference/],
    [sub { &set_prototype([], '$') },   qr/^set_prototype: not a subroutine reference/],
    [sub { &set_prototype($code) },     qr/^Usage: Scalar::Util::set_prototype\(subref, proto\)/],
    [sub { &dualvar(1) },               qr/^Usage: Scalar::Util::dualvar\(num, str\)/],
    [sub { &blessed() },                qr/^Usage: Scalar::Util::blessed\(sv\)/],
    [sub { &reftype(1, 2) },            qr/^Usage: Scalar::Util::reftype\(sv\)/],
);
for my $e (@errors) {
    eval { $e->[0]->() };
    ok(scalar($@ =~ $e->[1]), "error: $e->[1]");
}

# shuffle: a permutation of its arguments, driven by the rand generator.
my @deck = (1 .. 20);
my @mixed = shuffle(@deck);
ok(join(',', sort { $a <=> $b } @mixed) eq join(',', @deck), 'shuffle is a permutation');
srand(42);
my $first = join ',', shuffle(@deck);
srand(42);
ok(join(',', shuffle(@deck)) eq $first, 'shuffle follows srand');
ok(join(',', shuffle()) eq '' && join(',', shuffle('one')) eq 'one', 'shuffle of none or one');
my @elems = ('p', 'q');
my @ref_mix = \(shuffle(@elems));
ok((grep { $_ == \$elems[0] || $_ == \$elems[1] } @ref_mix) == 2, 'shuffle returns the arguments themselves');

done_testing();
