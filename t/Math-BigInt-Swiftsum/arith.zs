# Math::BigInt::Swiftsum: numbers as arrays of parts, least significant
# first.  Successors, predecessors, digit counts and comparisons of the
# tables below come from python3's integers (gen_vectors.py).
use Checks;
use Math::BigInt::Swiftsum;

my $C = 'Math::BigInt::Swiftsum';
sub S { no strict 'refs'; &{"Math::BigInt::Swiftsum::$_[0]"}(@_[1 .. $#_]) }
sub parts { join ',', @{$_[0]} }

# Before the base is set a digit string cannot be cut.
ok(!eval { S('_new', $C, '12345'); 1 } && $@ =~ /the base is not set/, '_new before _set_XS_BASE croaks')
    or print "# $@";
ok(!eval { S('_inc', $C, [1]); 1 } && $@ =~ /the base is not set/, '_inc before _set_XS_BASE croaks');
is(parts(S('_new', $C, '')), '', '_new of an empty string before the base is set');

S('_set_XS_BASE', 100, 2);
# [what, sub, argument (parts or string), resulting parts]
my @cases = (
    ['_new cuts from the end', '_new', '12345', '45,23,1'],
    ['_new of 0',              '_new', '0',     '0'],
    ['_new of empty string',   '_new', '',      ''],
    ['_new keeps leading zeros', '_new', '0007', '07,00'],
    ['_new of a small unsigned', '_new', ~0 - ~0 + 42, '42'],
    ['__strip_zeros of empty', '__strip_zeros', [], '0'],
    ['__strip_zeros of 5,0,0', '__strip_zeros', [5, 0, 0], '5'],
    ['__strip_zeros of 0,0',   '__strip_zeros', [0, 0], '0'],
    ['__strip_zeros of 0,3,0', '__strip_zeros', [0, 3, 0], '0,3'],
    ['_inc carries into a new part', '_inc', [99, 99], '0,0,1'],
    ['_inc of 7',              '_inc', [7], '8'],
    ['_inc of 99,5',           '_inc', [99, 5], '0,6'],
    ['_inc of no parts',       '_inc', [], '1'],
    ['_dec drops the high part', '_dec', [0, 1], '99'],
    ['_dec of 5,3',            '_dec', [5, 3], '4,3'],
    ['_dec of 0,0,1',          '_dec', [0, 0, 1], '99,99'],
    ['_dec of zero',           '_dec', [0], '99'],
    ['_copy makes floats',     '_copy', ['007', 12], '7,12'],
);
for my $case (@cases) {
    my ($what, $sub, $arg, $want) = @$case;
    my @call = $sub eq '__strip_zeros' ? ($arg) : ($C, $arg);
    my $got = S($sub, @call);
    is(parts($got), $want, $what);
    ok($got == $arg, "$what works in place") if ref $arg && $sub ne '_copy';
}

my $seven = ['007'];
my $copy = S('_copy', $C, $seven);
ok($copy != $seven && $copy->[0] == 7 && $copy->[0] . '' eq '7', '_copy of "007" holds the float 7');
my $one_part = [123];
ok(\$_ == \$one_part->[0], '_num of one part is that part itself') for Math::BigInt::Swiftsum::_num($C, $one_part);
is(S('_num', $C, [5, 1]), 105, '_num of 5,1 with base 100');
is(S('_num', $C, []), 0, '_num of no parts');

# [what, sub, arguments, result]
my @answers = (
    ['_len of "123"',      '_len',  [['123']], 3],
    ['_len of "01","12"',  '_len',  [['01', '12']], 4],
    ['_len of no parts',   '_len',  [[]], 0],
    ['_acmp more parts',   '_acmp', [[1, 2], [3]], 1],
    ['_acmp fewer parts',  '_acmp', [[3], [1, 2]], -1],
    ['_acmp digit count',  '_acmp', [['5'], ['12']], -1],
    ['_acmp high parts',   '_acmp', [[3, 7], [4, 7]], -1],
    ['_acmp equal',        '_acmp', [[3, 7], ['03', '7']], 0],
    ['_acmp no parts',     '_acmp', [[], []], 0],
);
is(S($_->[1], $C, @{$_->[2]}), $_->[3], $_->[0]) for @answers;

# [what, sub, parts, yes]
my @tests = (
    ['_is_zero 0', '_is_zero', [0], 1], ['_is_zero 0,0', '_is_zero', [0, 0], 0],
    ['_is_zero "00"', '_is_zero', ['00'], 1], ['_is_zero 1', '_is_zero', [1], 0],
    ['_is_one 1', '_is_one', [1], 1], ['_is_one 1,1', '_is_one', [1, 1], 0],
    ['_is_two 2', '_is_two', [2], 1], ['_is_two 2.0', '_is_two', [2.0], 1],
    ['_is_ten 10', '_is_ten', [10], 1], ['_is_ten "10"', '_is_ten', ['10'], 1], ['_is_ten 1,0', '_is_ten', [10, 1], 0],
    ['_is_even 4,1', '_is_even', [4, 1], 1], ['_is_even 3', '_is_even', [3], 0],
    ['_is_odd 3,2', '_is_odd', [3, 2], 1], ['_is_odd "08"', '_is_odd', ['08'], 0],
);
for my $case (@tests) {
    my ($what, $sub, $parts, $yes) = @$case;
    my $got = S($sub, $C, $parts);
    ok(($yes ? $got eq '1' : $got eq '') && $got == $yes, $what);
}
is(parts(S('_zero', $C)) . ' ' . parts(S('_one', $C)) . ' ' . parts(S('_two', $C)) . ' ' . parts(S('_ten', $C)),
   '0 1 2 10', 'the constants');
ok(S('_zero', $C) != S('_zero', $C), 'each constant is a new number');

# Against python3's integers, with five digits per part.
S('_set_XS_BASE', 100000, 5);
sub to_decimal {
    my @p = reverse @{$_[0]};
    my $s = shift(@p) + 0;
    $s .= sprintf '%05d', $_ for @p;
    return $s;
}
my @arith = (
    ['510', '511', '509', 3],
    ['523', '524', '522', 3],
    ['34614', '34615', '34613', 5],
    ['100000', '100001', '99999', 6],
    ['549638572', '549638573', '549638571', 9],
    ['7065909852', '7065909853', '7065909851', 10],
    ['9999999999', '10000000000', '9999999998', 10],
    ['10000000001', '10000000002', '10000000000', 11],
    ['10000000002', '10000000003', '10000000001', 11],
    ['328202047352', '328202047353', '328202047351', 12],
    ['999999999999999', '1000000000000000', '999999999999998', 15],
    ['1000000000000000', '1000000000000001', '999999999999999', 16],
    ['59017437872817898018', '59017437872817898019', '59017437872817898017', 20],
    ['99999999999999999999', '100000000000000000000', '99999999999999999998', 20],
    ['100000000000000000000', '100000000000000000001', '99999999999999999999', 21],
);
my @acmp = (
    ['34614', '34615', -1],
    ['99999999999999999999', '99999999999999999999', 0],
    ['1000000000000000', '510', 1],
    ['523', '523', 0],
    ['510', '510', 0],
    ['34614', '34614', 0],
    ['7065909852', '7065909852', 0],
    ['510', '520', -1],
    ['510', '509', 1],
    ['99999999999999999999', '510', 1],
    ['99999999999999999999', '99899999999999999999', 1],
    ['100000', '90000', 1],
    ['523', '59017437872817898018', -1],
    ['7065909852', '100000', 1],
    ['59017437872817898018', '510', 1],
    ['9999999999', '10000999999', -1],
);
for my $row (@arith) {
    my ($x, $succ, $pred, $digits) = @$row;
    my $number = S('_new', $C, $x);
    is(to_decimal($number), $x, "_new of $x");
    is(S('_len', $C, $number), $digits, "_len of $x");
    is(to_decimal(S('_inc', $C, S('_new', $C, $x))), $succ, "_inc of $x");
    is(to_decimal(S('_dec', $C, S('_new', $C, $x))), $pred, "_dec of $x");
    is(to_decimal(S('_dec', $C, S('_inc', $C, S('_copy', $C, $number)))), $x, "_inc then _dec of a copy of $x");
}
for my $row (@acmp) {
    my ($x, $y, $sign) = @$row;
    is(S('_acmp', $C, S('_new', $C, $x), S('_new', $C, $y)), $sign, "_acmp $x $y");
}

# Usage and arguments that are no numbers.
my @usage = (
    ['_set_XS_BASE', [1], 'BASE, BASE_LEN'], ['_new', [$C], 'class, x'], ['__strip_zeros', [], 'x'],
    ['_zero', [], 'class'], ['_ten', [$C, 1], 'class'], ['_acmp', [$C, [1]], 'class, cx, cy'],
    ['_is_odd', [$C], 'class, x'], ['_len', [$C, [1], 2], 'class, x'],
);
for my $case (@usage) {
    my ($sub, $args, $params) = @$case;
    ok(!eval { S($sub, @$args); 1 } && $@ =~ /^Usage: Math::BigInt::Swiftsum::\Q$sub($params)\E at /, "usage of $sub")
        or print "# $@";
}
for my $sub (qw(_copy _inc _dec _num _len _is_zero _is_even)) {
    ok(!eval { S($sub, $C, 'abc'); 1 } && $@ =~ /not a reference to an array of parts/, "$sub of a non-reference croaks");
}
ok(!eval { S('_acmp', $C, [1], {}); 1 } && $@ =~ /not a reference to an array of parts/, '_acmp of a hash reference croaks');
ok(!eval { S('__strip_zeros', \1); 1 } && $@ =~ /not a reference to an array of parts/, '__strip_zeros of a scalar reference croaks');
S('_set_XS_BASE', 10, 0);
ok(!eval { S('_new', $C, '123'); 1 } && $@ =~ /the base is not set/, '_new with a part length of 0 croaks');

done_testing();
