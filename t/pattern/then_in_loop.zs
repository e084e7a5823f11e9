# (*THEN) in the body of a counted loop.  When the match backs into it, the
# newest pending alternation takes its next alternative, which may lie in an
# earlier pass of the loop: the passes after it are undone, their count and
# captures with them, so the loop still needs its full number of passes.
# Expected values from the rules of verb_model.py beside this file.
use strict;
use warnings;
use Checks;

my @cases = (
    # pattern, subject, "start-end" of the match and of each group, or undef
    ['(?:a(*THEN)(?:.|.)+){2,3}a',        'abcca',   undef],
    ['(?:a(*THEN)(?:.|.)+){2,3}a',        'abca',    undef],
    ['(?:a(*THEN)(?:.|.)+){2,3}a',        'aabaa',   undef],
    ['(?:a(*THEN)(?:.|.)+){2,3}a',        'abaacaa', undef],
    ['(?:a(*THEN)(?:b|c)+){2,3}a',        'abcaba',  undef],
    ['^(a(*THEN)(.|.)+){2,}a',            'abcca',   undef],
    ['^(a(*THEN)(?:.|.)+){2}a',           'abcca',   undef],
    ['(a(*THEN)(b|bc){1,2}){2,3}c',       'abcabc',  '0-6 3-5 4-5'],
    ['(a(*THEN)(b|bc){1,2}){2,3}c',       'ababc',   '0-5 2-4 3-4'],
    ['(a(*THEN)(b|bc){1,2}){2,3}c',       'abcbc',   undef],
    ['(a(*THEN)(b|bc){1,2}){2,3}c',       'abbcabc', '0-7 4-6 5-6'],
    ['(?:a(?:b(*THEN)x|b){0,2}|c){2,3}?b', 'abab',   '0-4'],
    ['(?:a(?:b(*THEN)x|b){0,2}|c){2,3}?b', 'abcb',   '0-4'],
);

my $ran = 0;
for my $case (@cases) {
    my ($pattern, $subject, $want) = @$case;
    # the (*FAIL) alternative makes every start position count
    my $got = $subject =~ /(?:$pattern|(*FAIL))/
        ? join(' ', map { defined $-[$_] ? "$-[$_]-$+[$_]" : 'u' } 0 .. $#+)
        : undef;
    is($got, $want, "'$subject' =~ /$pattern/");
    ++$ran;
}
ok($ran > 0, "$ran cases ran");
done_testing();
