# A compilation that stops part way frees what it had built: a die in a
# BEGIN block while the next token has been read (a word, a number, a
# pattern, a string), and map or grep without a list.  The leak check of the
# sanitizer build watches this script; here the errors are checked.
use Checks;

my @after_begin = ('foo', '42', '/pat/', '"text $x"', 'Foo::Bar->new', '$x');
for my $next (@after_begin) {
    my $ok = eval "BEGIN { die qq{stop\\n} } $next; 1";
    ok(!$ok && scalar($@ =~ /^stop\nBEGIN failed--compilation aborted at \(eval \d+\) line 1\.$/),
       "BEGIN dies before [$next]: $@");
}

for my $code ('my @x = map 37;', 'my @x = grep 1;', 'my @x = map { 1 };') {
    ok(!eval "$code 1" && scalar($@ =~ /^(Not enough arguments for (map|grep)|syntax error)/), "$code: $@");
}
# Errors that end a compilation while tokens the lexer made are still held:
# a constant pattern that does not compile (its match op and pattern text),
# a label, a variable name whose glob loads a module, and the tenth error
# (too many errors) found in an attribute list.
my $nine_errors = join '', map { "\$x \$y;\n" } 1 .. 9;
my @held = (
    [q!m'('!,                 qr/^Unmatched \( in regex/],
    [q!"",s@)@@!,             qr/^Unmatched \) in regex/],
    [q!@e{t:!,                qr/^syntax error at \(eval \d+\) line 1, near "\{t:"/],
    [q!e"$"%-!,               qr/BEGIN not safe after errors--compilation aborted/],
    [$nine_errors . 'my ($z) :Foo.', qr/Invalid separator character '\.' in attribute list.*too many errors/s],
    # A check that refuses its op's argument.
    ['delete o',     qr/^delete argument is not a HASH or ARRAY element or slice at /],
    ['exists o',     qr/^exists argument is not a HASH or ARRAY element or a subroutine at /],
    ['exists &f(1)', qr/^exists argument is not a subroutine name at /],
    # A part of a construct refused while its other parts are held: the
    # container of a subscript, a call checked against a broken prototype,
    # an operator short of arguments twice around a syntax error.
    ['use strict;h->{v}', qr/^Can't use bareword \("h"\) as a HASH ref while "strict refs" in use at /],
    ['use strict;h->[0]', qr/^Can't use bareword \("h"\) as an ARRAY ref while "strict refs" in use at /],
    ["sub proto(\xff);proto n", qr/^Malformed prototype for main::proto: \xff at /],
    ['seek);seek',   qr/^Not enough arguments for seek at .*\nsyntax error at /],
    # A number in operator position after the tenth error: the remark ends
    # the compilation while the number's constant is made.
    ['use strict; ' . join('', map { "\$v$_; " } 1 .. 12) . 'my $z = "x" 5',
     qr/has too many errors\.\n\z/],
);
for my $case (@held) {
    my ($code, $want) = @$case;
    local $SIG{__WARN__} = sub {};
    ok(!eval "$code; 1" && scalar($@ =~ $want), "[$code]: $@");
}

# A die while an action builds its ops: a constant list whose range cannot
# be made, and "too many errors" from the check of an operator short of
# arguments; a die in BEGIN.  The compilation fails with the die's message
# alone, and the unit leaves no glob of its name behind.
my @dies = (
    ['my @a = (1e20..7)', qr/^Range iterator outside integer range at \(eval \d+\) line \d+\.\n\z/],
    ['print 1, (1e20..7), 2', qr/^Range iterator outside integer range at /],
    ['my @a = ((1e20..7), (1e20..8))', qr/^Range iterator outside integer range at /],
    ['}}};join};1};join', qr/has too many errors\.\n\z/],
    ['BEGIN { die "stop\n" }', qr/^stop\nBEGIN failed--compilation aborted at /],
);
for my $case (@dies) {
    my ($code, $want) = @$case;
    local $SIG{__WARN__} = sub {};
    ok(!eval "$code; 1" && scalar($@ =~ $want), "[$code]: $@");
}
my @hook;
{
    local $SIG{__DIE__} = sub { push @hook, $_[0] };
    eval 'my @a = (1e20..7); 1';
}
ok(@hook == 1 && $hook[0] =~ /^Range iterator outside integer range/, "the die hook sees the range error once: @hook");
$@ = 'kept';
my @fine = eval 'my @b = (1..3); @b';
ok("@fine" eq '1 2 3' && $@ eq '', "a constant list that can be made: (@fine) [$@]");
ok(!grep(/^_<\(eval/, keys %main::), 'no eval unit names left: ' . join(' ', grep /^_<\(eval/, keys %main::));

# A string whose variable is a '$' and a NUL, then an interpolation: the
# tokens queued for the first string go when its syntax error abandons it.
ok(!eval qq{"\$\0;";"\@x"; 1} && scalar($@ =~ /^syntax error at \(eval \d+\) line 1, near "\$"/) && $@ !~ /panic/,
   "a NUL after '\$' in a string: $@");

# $[ given something other than a constant dies while the ops of the
# assignment, the operator or the check that marks it are held: they go
# with the compilation.
my @array_base = ('$[ = "z" x 100', '$[ += 1', '$[ ||= 1', '($[) = ("z" x 100)',
                  '$[++', '--$[', 'chop $[', 'chomp($[, $x)', 'undef $[',
                  '$[ =~ s/a/b/', '$[ =~ tr/a/b/');
for my $code (@array_base) {
    ok(!eval "$code; 1" && scalar($@ =~ /^That use of \$\[ is unsupported at \(eval \d+\) line \d+\.$/),
       "[$code]: $@");
}
# Only an assignment hands its value to the $[ check: a reference to $[ or
# a local $[ after another eval has run and been freed is not mistaken for
# one.
eval '1';
ok(eval 'my $r = \$[; 1', "a reference to \$[ after an eval: $@");
eval '1';
{
    local $SIG{__WARN__} = sub {};  # the assignment is deprecated
    ok(eval 'local $[ = 0; 1', "local \$[ = 0 after an eval: $@");
}
done_testing();
