# A loop over a one-character group, (b){4}, inside an alternation whose
# literal starts become a trie: the pattern is studied twice, and the
# second study must still count one character per repetition, or the
# substrings and lengths it leaves make the pre-check refuse subjects that
# match.  Expected values from python3's re.
use strict;
use warnings;
use Checks;

my @cases = (
    # subject, pattern, "start end $1" or undef (no match)
    ['zabbbbc',  q{(?:a(b){4}c|d)$},      "1 7 b"],
    ['abbbbcq',  q{(?:a(b){4}c|d)q},      "0 7 b"],
    ['xxbbbq',   q{(?:x(b){1,3}|d)q},     "1 6 b"],
    ['abbc',     q{a(b){2}c|d},           "0 4 b"],
    ['yabbbbcz', q{(?:a(b){4}c|dd)z},     "1 8 b"],
    ['ddz',      q{(?:a(b){4}c|dd)z},     "0 3 u"],
    ['abcq',     q{(?:a(b){4}c|d)q},      undef],
    ['aq',       q{(?:a([bc]){0,3}|d)q},  "0 2 u"],
    ['acbq',     q{(?:a([bc]){0,3}|d)q},  "0 4 b"],
);

my @warnings;
local $SIG{__WARN__} = sub { push @warnings, @_ };
for my $case (@cases) {
    my ($subject, $pattern, $want) = @$case;
    my $got = $subject =~ /$pattern/ ? join(' ', $-[0], $+[0], defined $1 ? $1 : 'u') : undef;
    is($got, $want, "'$subject' =~ /$pattern/");
}
is(join('', @warnings), '', 'no warning of a zero-length quantifier');

done_testing();
