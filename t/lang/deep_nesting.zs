# Nesting far deeper than any real program compiles, or fails with a clear
# error while there is stack left; it never runs the machine stack out.
use Checks;
plan(4);

# Constructs deep enough to exhaust an 8 MB stack when walked recursively:
# either they compile and give their value, or they die with the nesting
# error (which depth fails depends on the stack size and the build).
my $nested_error = qr/^Program nested too deeply: out of C stack at \(eval \d+\) line 1, at EOF$/;
my @deep = (
    ['{' x 100000 . '}' x 100000,                   undef],
    ['do{' x 30000 . '7' . '}' x 30000,              7],
    ['1+(' x 100000 . '1' . ')' x 100000,            100001],
    ['(' x 100000 . '5' . ')' x 100000,              5],
    ['scalar @{[' x 20000 . '1' . ']}' x 20000,      1],
    ['!' x 100000 . '1',                             1],
    ['$x=' x 100000 . '3',                           3],
    ['1&&' x 100000 . '4',                           4],
    ['1?' x 50000 . '6' . ':0' x 50000,              6],
    ['if(1){' x 50000 . '}' x 50000 . '8',           8],
);
my @bad;
for my $case (@deep) {
    my ($code, $want) = @$case;
    my $got = eval $code;
    my $err = $@;
    chomp $err;
    next if $err =~ $nested_error;
    next if !$err && (defined $want ? defined $got && $got == $want : 1);
    push @bad, substr($code, 0, 12) . ": [$err]";
}
ok(!@bad, 'deep nesting gives its value or the nesting error') or diag("@bad");

# Moderate nesting is not refused.
my $v = eval 'do{' x 2000 . '9' . '}' x 2000;
ok($v == 9, 'moderate nesting compiles') or diag("[$@]");

# Twenty thousand nested anonymous subs compile.
our $f = eval 'sub{' x 20000 . '}' x 20000;
ok(ref $f eq 'CODE', 'twenty thousand nested subs') or diag("[$@]");

# A pattern's groups nest the pattern compiler and its optimiser: a pattern
# nested too deeply for the stack gives the compiler's error, any other
# compiles and matches.
my @patterns = (
    # opening, closing, depth, subject, matches
    ['(',   ')',  50000, 'xa',   1],
    ['(?:', ')*', 30000, 'aaab', 1],
    ['(?:a|', ')', 30000, 'b',   1],
    ['(?=', ')',  30000, 'a',    1],
    ['(',   ')',  300,   'xa',   1],
    ['(?:', ')?', 300,   'b',    1],
);
my @bad_groups;
my $groups_error = qr/^Groups nested too deeply in regex m\/.{117}\.\.\.\/ at /;
for my $case (@patterns) {
    my ($open, $close, $depth, $subject, $want) = @$case;
    my $body = $open eq '(?:a|' ? 'b' : 'a';
    my $text = $open x $depth . $body . $close x $depth;
    my $re = eval { qr/$text/ };
    if (!$re) {
        push @bad_groups, "$open x $depth: [$@]" unless $depth > 1000 && $@ =~ $groups_error;
    } elsif (($subject =~ $re ? 1 : 0) != $want) {
        push @bad_groups, "$open x $depth: wrong match";
    }
}
ok(!@bad_groups, 'deeply nested pattern groups match or give the groups error') or diag("@bad_groups");
