# A call into a group that is also repeated: the call must start at the
# group's opening and return at its close, whatever the loop around the
# group was optimised into.  Expected results from python3's `regex` module
# (which supports group calls); grep -P agrees.
use strict;
use Checks;

my @cases = (
    # subject,  pattern,                 whole match or undef, $1
    ['azac',     '^(a)+z(?1)c$',          'azac',    'a'],
    ['azac',     '^(a)*z(?1)c$',          'azac',    'a'],
    ['azac',     '^(a){1,3}z(?1)c$',      'azac',    'a'],
    ['abzabc',   '^(ab)+z(?1)c$',         'abzabc',  'ab'],
    ['abzababc', '^(ab)+z(?1)c$',         undef,     undef],
    ['abzaac',   '^(a)+z(?1)c$',          undef,     undef],
    ['azac',     '^(?:(a))+z(?1)c$',      'azac',    'a'],
    ['aazaac',   '^(a)+z(?1)+c$',         'aazaac',  'a'],
    ['xyxyzxy',  '(xy)+z(?1)',            'xyxyzxy', 'xy'],
    ['bbab',     '^(b)+a(?1)$',           'bbab',    'b'],
    ['abab',     '^(?:(a)|b)+(?1)b$',     'abab',    'a'],
);
for my $case (@cases) {
    my ($subject, $pattern, $whole, $one) = @$case;
    my @got = $subject =~ /$pattern/ ? ($&, $1) : (undef, undef);
    my $same = (defined $got[0] ? "[$got[0]][$got[1]]" : 'no match') eq
               (defined $whole ? "[$whole][$one]" : 'no match');
    ok($same, "'$subject' =~ /$pattern/: " . (defined $got[0] ? "[$got[0]][$got[1]]" : 'no match'));
}
done_testing();
