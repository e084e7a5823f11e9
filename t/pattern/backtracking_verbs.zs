# Backtracking verbs and (*ACCEPT).  A verb that the match backs into cuts:
# (*THEN) to the next alternative of the newest pending alternation,
# (*PRUNE) the attempt at this start, (*SKIP) the same with the search going
# on from its position, (*COMMIT) the whole match.  No shortcut of the
# matcher (the first-character test before a repetition's continuation, a
# trie of literal alternatives, a fixed-length loop) may step over a verb.
# (*ACCEPT) ends the match where it stands, closing the groups open there,
# or ends the look-around or called group it is in.  Expected values follow
# these rules; those of the patterns without verbs are python3's re.
use Checks;
sub show { join ',', map { defined $_ ? "[$_]" : '[undef]' } @_ }

my $long = 'AbcdCBefgBhiBqz';
my @cases = (
    # subject, pattern, $& or undef (no match), $1, $2
    # (*THEN) after an optional or counted atom: the greedy .* is not
    # given back, AD fails, no other start has an A
    [$long, '(A(.*)C?(*THEN)|AD)z',      undef],
    [$long, '(A(.*)C{0,6}(*THEN)|AD)z',  undef],
    [$long, '(A(.*)(CE){0,6}(*THEN)|AD)z', undef],
    [$long, '(A(.*)(*THEN)|AD)z',        undef],
    [$long, '(A(.*?)C?(*THEN)|AD)z',     undef],
    [$long, 'x?(A(.*)C?(*THEN)|AD)z',    undef],
    [$long, '(A(.*)C?(*PRUNE)|AD)z',     undef],
    [$long, '(?:A(.*)C?(*COMMIT)|AD)z',  undef],
    # the same without the verb (python3's re)
    [$long, '(A(.*)C?|AD)z', $long, 'AbcdCBefgBhiBq', 'bcdCBefgBhiBq'],
    # (*THEN) in the last alternative fails that group; the pattern's
    # next alternative is tried
    ['abd', '(?:x|a(*THEN)b)c|abd', 'abd'],
    ['abc', '(a|ab)(*THEN)c', 'abc', 'ab'],
    # the other verbs pass the alternatives of a trie by
    ['ac',  '(?:a(*PRUNE)b|ac)',        undef],
    ['abc', '(?:a(*COMMIT)x|ab)c',      undef],
    ['aac', '(?:a(*SKIP)b|ac)|c',       'c'],
    ['ac',  '(?:a(*PRUNE)b|ac)|(*THEN)x', undef],
    # and the loop they are in
    ['ab',  '^(?:(?:a(*PRUNE)b)+c|ab)', undef],
    ['ab',  '^(?:(?:a(*PRUNE)b|a(*PRUNE)b)+c|ab)', undef],
    # (*ACCEPT) in a loop: the match ends there, the groups around close
    ['bbb', '(?:(*ACCEPT))*a',  ''],
    ['bbb', '(?:(*ACCEPT))+a',  ''],
    ['',    '(?:(*ACCEPT))+a',  ''],
    ['bbb', '(?:b(*ACCEPT))+a', 'b'],
    ['ab',  '((?:a(*ACCEPT)b)+)', 'a', 'a'],
    ['ac',  '(?:a(*ACCEPT)b)+c', 'a'],
    ['xab', '(?:x|y)(?:a(*ACCEPT)b)*c', 'xa'],
    ['xaab', '(x(a(*ACCEPT)b)*?)c', 'xa', 'xa', 'a'],
    # what follows an (*ACCEPT) says nothing of the match's first character
    ['c',   '(*ACCEPT)a', ''],
    ['cb',  '(?:a|(*ACCEPT))b', ''],
    # in a look-around or a called group (*ACCEPT) ends only that
    ['ab',  'a(?=(*ACCEPT)x)b', 'ab'],
    ['ab',  'a(?!(*ACCEPT)x)b', undef],
    ['aab', '(a(?=(*ACCEPT))(?1)?b)', 'ab', 'ab'],
    ['abc', '(a(?1)?(*ACCEPT)c)', 'a', 'a'],
    ['aab', '^(a(?=b(*ACCEPT)|a)(?1)?)b', 'aab', 'aa'],
    # a loop pass that the position cache refuses is not counted (python3's re)
    ['baaacb', '(|)a(a+|.){2,}(x|.c)', undef],
    ['baaacb', '(|)(a(?:a+|.){2,})((x)|.c)', undef],
    ['baaacbac', '(|)a(a+|.){2,}(x|.c)', 'aaacbac', '', 'b'],
    # a loop that a verb cut at a place is not refused there later: each
    # start backs into the (*THEN) after the longest loop and fails
    ['bcaca', '(c{0,2}.)+(*THEN)a', undef],
    ['bcaca', '(?:x|(c{0,2}.)+(*THEN)a)', undef],
);
for my $case (@cases) {
    my ($subject, $pattern, @want) = @$case;
    my @got = $subject =~ /$pattern/ ? ($&, $1, $2) : (undef, undef, undef);
    push @want, undef while @want < 3;
    ok(show(@got) eq show(@want), "'$subject' =~ /$pattern/: " . show(@got));
}

# A start position passed by is no attempt: the match where it ends.
{
    ok('bbb' =~ /(?:(*ACCEPT))*a/ && $-[0] == 0, 'empty match at the start');
}

# (*ACCEPT) in a look-ahead in a loop, in a recursion: the look-ahead ends,
# and the recursion at the same place is refused.
{
    my $ok = eval { '' =~ /(?:(?=(*ACCEPT)))+(?R)/; 1 };
    ok(!$ok && $@ =~ /^Infinite recursion in regex/, 'recursion refused: ' . ($ok ? 'no error' : $@));
}

# The last attempt runs the (*MARK) in the loop again, however often the
# loop failed at that place before: its name is the failure's.
{
    our $REGERROR = 'unset';
    ok(!('aabac' =~ /(?:((*:y).)*cb|(*FAIL))/) && $REGERROR eq 'y', "failure name after a loop with a mark: $REGERROR");
}

# A global substitution whose matches are all as short as the way to the
# (*ACCEPT): an empty match at every place, and an "a" where the empty
# match is not allowed again (python3's re.sub('|a', 'X', ...) agrees).
{
    my $t = 'ba' x 2000;
    $t =~ s/(?:(*ACCEPT))*a/X/g;
    ok($t eq ('XbXX' x 2000) . 'X', 'substitution result, length ' . length($t));
    # each b is a match that the (*ACCEPT) ends, each a one of the a
    my $u = 'ba' x 3;
    $u =~ s/(?:b(*ACCEPT))*a/X/g;
    ok($u eq 'XXXXXX', "one-character matches replaced in place: $u");
}
done_testing();
