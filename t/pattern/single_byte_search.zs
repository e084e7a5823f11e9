# Patterns with \C (one byte, whatever it is) around a literal: the search
# for the literal must stay inside the subject.  Expected matches from
# python3's re over bytes, with '.' and re.DOTALL standing for \C:
#   re.search(pat.replace(r'\C', '.').encode(), subj.encode(), re.S)
use Checks;
my @cases = (
    # pattern, subject, $& or undef for no match
    ['\\Cx', 'abcdefg', undef],
    ['\\Cx', 'abcdefgx', 'gx'],
    ['a\\Cc', 'abc', 'abc'],
    ['\\C\\Ca', 'xa', undef],
    ['\\C\\Ca', 'xya', 'xya'],
    ['\\C\\C\\Cz', 'abz', undef],
    ['\\C\\C\\Cz', 'wabz', 'wabz'],
    ['b\\C\\C', 'abc', undef],
    ['b\\C\\C', 'abcd', 'bcd'],
    ['\\Cg$', 'abcdefg', 'fg'],
    ['^\\C\\C$', 'ab', 'ab'],
    ['x\\C*y', 'xzzy', 'xzzy'],
    ['\\Cxyz', 'xyz', undef],
    ['\\Cxyz', 'axyz', 'axyz'],
    ['\\C\\C\\C\\C\\C\\C\\C\\Cq', 'abcdefgq', undef],
    ['\\C\\C\\C\\C\\C\\C\\C\\Cq', 'abcdefghq', 'abcdefghq'],
);
for my $c (@cases) {
    my ($pat, $subject, $want) = @$c;
    my $got = $subject =~ /$pat/ ? $& : undef;
    my $same = defined $want ? defined $got && $got eq $want : !defined $got;
    ok($same, "/$pat/ on '$subject'");
}
done_testing();
