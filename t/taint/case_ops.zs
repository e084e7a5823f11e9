# Under taint checks the case and character operators give a tainted result
# when their operand is tainted, like every other string operation, and a
# clean one otherwise; so a command built with them is refused.
use Checks;
sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

$ENV{PATH} = '/bin:/usr/bin';
delete @ENV{qw(IFS CDPATH ENV BASH_ENV)};

# Outside data: the program's name as given on the command line is tainted.
my $outside = substr($0, 0, 0);
die "the outside data is not tainted\n" unless tainted($outside);
my $word = "mIxEd.Case" . $outside;
my $wide = "caf\x{e9}\x{263a}x" . $outside;   # a UTF-8 string
my $code_point = 65 . $outside;
my $wide_code_point = 9786 . $outside;

# Name, code of an operation on one operand ($v), the hints it is compiled
# under (0x800: the Latin-1 rules for byte strings).  Each runs on tainted
# and on clean data, its operand read in a statement of its own and its
# result handed straight to the check (a copy could pick the mark up again).
# The first UTF-8 case mapping loads the case tables, whose code must not
# clean the expression.
my $latin1 = 'BEGIN { $^H |= 0x800 }';
my @ops = (
    [uc          => 'uc $v'],
    [lc          => 'lc $v'],
    [ucfirst     => 'ucfirst $v'],
    [lcfirst     => 'lcfirst $v'],
    [quotemeta   => 'quotemeta $v'],
    ['\U'        => '"\U$v"'],
    ['\L'        => '"\L$v"'],
    ['\u'        => '"\u$v"'],
    ['\l'        => '"\l$v"'],
    ['\Q'        => '"\Q$v"'],
    ['\U\Q'      => '"\U\Q$v\E\E"'],
    ['uc of lc'  => 'uc lc $v'],
    ['ucfirst of lc' => 'ucfirst lc $v'],
    ['latin-1 uc' => 'uc $v', $latin1],
    ['latin-1 ucfirst' => 'ucfirst $v', $latin1],
    ['latin-1 lc' => 'lc $v', $latin1],
    ['sprintf %s' => q{sprintf '<%s>', $v}],
    ['sprintf %-12s' => q{sprintf '%-12s', $v}],
);
# chr and sprintf's numeric conversions of a number.
my @numeric = (
    [chr         => 'chr $v'],
    ['sprintf %c' => q{sprintf '%c', $v}],
    ['sprintf %d' => q{sprintf 'n=%d', $v}],
    ['sprintf %x' => q{sprintf '%x', $v}],
    ['sprintf %.1f' => q{sprintf '%.1f', $v}],
);
# A sub that tells whether the operation's result is tainted, and one that
# runs a command with it in a statement of its own.
sub checker {
    my ($code, $hints) = @_;
    my $f = eval "sub { $hints my (\$v) = \@_; tainted($code) }" or die "$code: $@";
    $f;
}
sub runner {
    my ($code, $hints) = @_;
    my $f = eval "sub { $hints my (\$v) = \@_; my \$arg = $code; system('true', \$arg) }" or die "$code: $@";
    $f;
}

for my $op (@ops) {
    my ($name, $code, $hints) = @$op;
    my $tainted_result = checker($code, $hints // '');
    for my $operand ([ascii => $word], [utf8 => $wide], [empty => $outside]) {
        my ($kind, $tainted) = @$operand;
        my ($clean) = $tainted =~ /\A(.*)\z/s;
        ok($tainted_result->($tainted), "$name of a tainted $kind string is tainted");
        ok(!$tainted_result->($clean), "$name of a clean $kind string is clean");
    }
}
for my $op (@numeric) {
    my ($name, $code, $hints) = @$op;
    my $tainted_result = checker($code, $hints // '');
    for my $c ([byte => $code_point], [wide => $wide_code_point]) {
        my ($kind, $tainted) = @$c;
        my ($clean) = $tainted =~ /(\d+)/;
        ok($tainted_result->($tainted), "$name of a tainted number ($kind) is tainted");
        ok(!$tainted_result->($clean), "$name of a clean number ($kind) is clean");
    }
}

# One op's target is reused: a clean result after a tainted one is clean.
my @marks;
for my $s ($word, 'clean', $word, 'clean') {
    push @marks, join '', map { tainted($_) ? 1 : 0 } uc $s, chr(length $s), sprintf('%d', length $s);
}
ok("@marks" eq '111 000 111 000', "a reused target follows its operand (@marks)");

# What the taint mark is for: such a result cannot reach a command.
for my $op (@ops, @numeric) {
    my ($name, $code, $hints) = @$op;
    my $run = runner($code, $hints // '');
    ok(!eval { $run->($name =~ /chr|%[cdx.]/ ? $code_point : $word); 1 } &&
       $@ =~ /\AInsecure dependency in system while running with -T switch at /,
       "system refuses an argument made by $name");
}
ok(eval { system('true', uc 'x'); 1 }, 'system takes the same argument made from clean data');

done_testing();
