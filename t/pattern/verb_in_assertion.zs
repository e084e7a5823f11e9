# A backtracking verb inside a look-around assertion cuts the assertion's
# body only.  When the body backs into (*COMMIT), (*PRUNE), (*SKIP) or
# (*THEN) (one with no alternation of its own to go on with) the body has
# failed: a positive assertion is false, a negative one true, and the match
# goes on from there with its own choices and start positions intact.  A
# verb that the body passed without backing into it does nothing once the
# assertion is over.  An independent group (?>...) is no assertion: a cut
# in it acts on the whole attempt.  Expected values follow these rules
# (PCRE2 gives the same).  The (*FAIL) alternatives keep the optimiser
# from choosing the start positions.
use strict;
use warnings;
use Checks;

my @cases = (
    # subject, pattern, "start end" of the match or undef
    # a negative assertion whose body is cut is true; later starts are tried
    ['aab',  '(?:(?!a(*COMMIT)x)ab|(*FAIL))',   '1 3'],
    ['aab',  '(?:(?!a(*PRUNE)x)ab|(*FAIL))',    '1 3'],
    ['aaab', '(?:(?!a(*SKIP)x)a.b|(*FAIL))',    '1 4'],
    ['aab',  '(?:(?!a(*THEN)x)ab|(*FAIL))',     '1 3'],
    ['xaab', '(?:(?!.(*COMMIT)x).ab|(*FAIL))',  '1 4'],
    ['abc',  '^(a|ab)(?<!(*COMMIT)x)c',         '0 3'],
    # and the choices made before the assertion are still open
    ['abc',  '^(a|ab)(?!(*COMMIT)x)c',          '0 3'],
    ['abc',  '^(a|ab)(?!(*PRUNE)x)c',           '0 3'],
    ['abc',  '^(a|ab)(?!(*SKIP)x)c',            '0 3'],
    ['abc',  '^(a|ab)(?!(*THEN)x)c',            '0 3'],
    # a positive assertion whose body is cut is false, its other
    # alternatives untried; the match goes on before the assertion
    ['abc',  '^(a|ab)(?=(*PRUNE)c|b)c',         '0 3'],
    ['ab',   '^(?=(*COMMIT)x)|ab',              '0 2'],
    ['ab',   '^(?=a(*COMMIT)b(*FAIL)|a)a',      undef],
    ['aab',  '(?:(?=a(*COMMIT)x|a)ab|(*FAIL))', undef],
    # a verb passed in an assertion that held
    ['aab',  '(?:(?=a(*COMMIT)a)ab|(*FAIL))',   undef],
    ['abab', '(?:(?=a(*COMMIT))ab(*FAIL)|b)',   '1 2'],
    ['abc',  '^(a|ab)(?=(*COMMIT).)c',          '0 3'],
    # (*THEN) with an alternation inside the assertion goes on there
    ['ab',   '^(?=a(*THEN)x|ab)a',              '0 1'],
    ['ab',   '^(?!a(*THEN)x|b)a',               '0 1'],
    # an assertion as a condition
    ['ab',   '^(?(?=a(*COMMIT)x)z|ab)',         '0 2'],
    ['aab',  '(?:(?(?!a(*COMMIT)x)ab|z)|(*FAIL))', '1 3'],
    # an independent group passes the cut on
    ['ab',   '^(?:(?>a(*COMMIT)x)|ab)',         undef],
    ['aab',  '(?:(?>a(*PRUNE)x)|a)b',           undef],
    ['aab',  '(?:(?>a(*SKIP)x)|a)b',            undef],
);

my $ran = 0;
for my $case (@cases) {
    my ($subject, $pattern, $want) = @$case;
    my $got = $subject =~ /$pattern/ ? "$-[0] $+[0]" : undef;
    is($got, $want, "'$subject' =~ /$pattern/");
    ++$ran;
}
ok($ran > 0, "$ran cases ran");

# A global match goes on after an assertion that a verb cut.
{
    my @found;
    push @found, $-[0] while 'aabxab' =~ /(?:(?!a(*COMMIT)x)ab|(*FAIL))/g;
    is("@found", '1 4', 'each ab is found');
}
done_testing();
