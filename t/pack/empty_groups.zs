# unpack groups whose repetitions read nothing.  A '*' group repeats at most
# as many times as the string has bytes; a count that a '/' takes from the
# data is bounded the same way; a repetition that pushes nothing and leaves
# the position where it was ends the repetitions, whatever the count, since
# every later one would do the same.  Each case must finish at once: the
# alarm turns a runaway loop into a failure.
use Checks;

local $SIG{ALRM} = sub { die "timed out\n" };
my $big = "\xff\xff\xff\xff";    # N reads 4294967295

# [template, data, values expected (joined by '|'), count expected]
my @cases = (
    ['(a0)*',            'abc',        '||',    3],
    ['(a1)*',            'abc',        'a|b|c', 3],
    ['(a0)5',            'abc',        '||||',  5],
    ['(a1 X1)3',         'abc',        'a|a|a', 3],
    ['(x0)*',            'abc',        '',      0],
    ['(@0)*',            'abc',        '',      0],
    ['(X0)*',            'abc',        '',      0],
    ['(x0)1000000',      'abc',        '',      0],
    ['(x0)2000000000',   'abc',        '',      0],
    ['(x1 X1)2000000000', 'abc',       '',      0],
    ['(x0)2000000000 a', 'abc',        'a',     1],
    ['N/(x0) a*',        "${big}abc",  'abc',   1],
    ['N/(a1)',           "${big}abc",  'a|b|c', 3],
);
for my $c (@cases) {
    my ($template, $data, $want, $count) = @$c;
    alarm 10;
    my @got = eval { unpack $template, $data };
    alarm 0;
    is($@, '', "unpack '$template' finishes");
    is(scalar(@got) . ':' . join('|', @got), "$count:$want", "unpack '$template'");
}

# A count from the data is no larger than the string is long.
alarm 10;
my @empties = eval { unpack 'N/(a0)', "${big}abc" };
alarm 0;
is($@, '', "unpack 'N/(a0)' finishes");
ok(@empties <= length("${big}abc") && !grep({ $_ ne '' } @empties),
   "unpack 'N/(a0)' gives at most one empty string per byte: " . scalar(@empties));

# Scalar context takes the first value after the empty repetitions.
alarm 10;
my $first = eval { scalar unpack '(x0)2000000000 a', 'xyz' };
alarm 0;
is($first, 'x', 'scalar unpack after an empty group');

done_testing();
