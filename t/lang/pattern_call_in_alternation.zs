# A pattern call inside an alternation of literals: the optimiser walks
# into the called group (the whole pattern for (?R)) while it is part way
# through the alternation, and must leave the alternation whole for the
# walk outside the call.  Expected results from python3's `regex` module.
use strict;
use Checks;

my @cases = (
    # pattern, subject, whole match or undef
    ['\((?:!]|e(?R)$R)$y',                      '(e(!]$R$y', undef],
    ['\((?:!]|e(?R)R)y',                        '(!]y',      '(!]y'],
    ['\((?:!]|e(?R)R)y',                        '(e(!]yRy',  '(e(!]yRy'],
    ['\((?:!]|e(?R)R)y',                        '(eRy',      undef],
    ['(?:x!|y(?R)z)w',                          'yyx!wzwzw', 'yyx!wzwzw'],
    ['(?:x!|y(?R)z)w',                          'yzw',       undef],
    ['^(?:ab|c(?R)d)$',                         'ab',        'ab'],
    ['^(?:ab|c(?R)d)$',                         'cabd',      undef],
    ['^(a|b(?1)c)$',                            'bbacc',     'bbacc'],
    ['^(a|b(?1)c)$',                            'bc',        undef],
    ['(?(DEFINE)(?<t>ab|c(?&t)d))^(?&t)+$',     'cabdab',    'cabdab'],
    ['(?(DEFINE)(?<t>ab|c(?&t)d))^(?&t)+$',     'cd',        undef],
);
for my $case (@cases) {
    my ($pattern, $subject, $want) = @$case;
    my $got = $subject =~ /$pattern/ ? $& : undef;
    my $show = defined $got ? "[$got]" : 'no match';
    ok($show eq (defined $want ? "[$want]" : 'no match'), "'$subject' =~ /$pattern/: $show");
}
done_testing();
