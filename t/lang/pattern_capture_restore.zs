# Captures that a failed path set are undone when the match backtracks into
# an earlier choice (a repetition count, an alternative, a trie word), also
# inside a group call.  The captures here are set inside a look-ahead, which
# keeps no state of its own once it has matched.  Expected results from
# python3's `re` and, for the group calls, its `regex` module; $^N by the
# language's rule (the group closed last on the path that matched).
use strict;
use Checks;
sub show { join ',', map { defined $_ ? "[$_]" : '[undef]' } @_ }

my @cases = (
    # subject, pattern, whole match or undef, $1, $2
    # group calls: the call's captures are restored as in the inline form
    ['123', '(?(DEFINE)(?<m>1?(?=(?<c>2)?)12(?(<c>)|3)))^(?&m)$',  '123', undef, undef],
    ['123', '(?(DEFINE)(?<m>1?(?=(?<c>2+)?)12(?(<c>)|3)))^(?&m)$', '123', undef, undef],
    ['123', '^(?&m)$(?(DEFINE)(?<m>1?(?=(?<c>2)?)12(?(<c>)|3)))',  '123', undef, undef],
    ['abb', '^(?&m)(?(DEFINE)(?<m>(?:ab)?(?=(b+)?)ab(?(2)|b)$))',  'abb', undef, undef],
    # the same shapes inline
    ['123', '^1?(?=(?<c>2)?)12(?(<c>)|3)$',  '123', undef, undef],
    ['123', '^1?(?=(?<c>2+)?)12(?(<c>)|3)$', '123', undef, undef],
    # greedy and minimal single-character repetitions
    ['aab', '^a*(?=(b+)?)ab',  'aab', undef, undef],
    ['ab',  '^a??(?=(a+)?)b',  'ab',  undef, undef],
    ['aab', '^a*?(?=(a+)?)b',  'aab', undef, undef],
    # fixed-length bodies
    ['abb', '^(?:ab)?(?=(b+)?)ab(?(1)|b)$', 'abb', undef, undef],
    ['abb', '^(?:ab)?(?=(b+)?)ab',          'ab',  undef, undef],
    ['abc', '^(?:ab)*(?=(ab+)?)c',          'abc', undef, undef],
    ['abc', '^(?:ab)*?(?=(ab+)?)c',         'abc', undef, undef],
    # alternatives of literals
    ['abc', '^(?:a|ab)(?=(b+)?)c(?(1)x|$)', 'abc', undef, undef],
    ['abc', '^(?:a|ab)(?=(b+)?)c',          'abc', undef, undef],
    # a capture the matching path sets itself stays
    ['xaab', 'x(?:a|b)*?(?=(a+)?)aab', 'xaab', 'aa', undef],
    ['ab',   '(a)(?:(b)x|b)',          'ab',   'a',  undef],
);
for my $case (@cases) {
    my ($subject, $pattern, @want) = @$case;
    my @got = $subject =~ /$pattern/ ? ($&, $1, $2) : (undef, undef, undef);
    ok(show(@got) eq show(@want), "'$subject' =~ /$pattern/: " . show(@got));
}

# $^N names a group of the path that matched, not one a failed path closed.
my @last_closed = (
    ['ab',    '(a)(?:(b)x|b)',                'a'],
    ['abc',   '(a)b?(?=(c)?)(?:b(?{ })c)',    'a'],
    ['ab',    '(ab)?',                        'ab'],
    ['abab',  '(ab)*',                        'ab'],
    ['xab',   '(x)(ab)?',                     'ab'],
    ['abb',   '^(a)(?:b)?(?=(b+)?)b',         'b'],
);
{
    use re 'eval';
    for my $case (@last_closed) {
        my ($subject, $pattern, $want) = @$case;
        my $got = $subject =~ /$pattern/ ? $^N : 'no match';
        ok(show($got) eq show($want), "'$subject' =~ /$pattern/: \$^N " . show($got));
    }
}
done_testing();
