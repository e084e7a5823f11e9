# (*ACCEPT) inside a repeated group.  The match ends where the (*ACCEPT)
# stands, and every group open around it on the path that reached it ends
# there too, starting where that path opened it: a later pass of the loop
# that opened the group again and then failed leaves nothing behind.  A
# group the failed path closed is unset again.  Expected values follow
# these rules (PCRE2 gives the same); the patterns without (*ACCEPT) are
# python3's re.
use strict;
use warnings;
use Checks;

sub spans {
    join ' ', map { defined $-[$_] ? "$-[$_]-$+[$_]" : 'u' } 0 .. $#+;
}

my @cases = (
    # subject, pattern, "$& span, then the span of each group" or undef
    # a counted loop: the second pass opens group 1 at 3 and fails, the
    # first pass backs into its (*ACCEPT) at 1
    ['cabac', '^(ca.|c(*ACCEPT)){2}',         '0-1 0-1'],
    ['cabac', '^(ca.|c(*ACCEPT)){2,3}',       '0-1 0-1'],
    ['cabac', '^(ca.|c(*ACCEPT)){2}?',        '0-1 0-1'],
    ['cabac', '^(?:x|(ca.|c(*ACCEPT)){2})',   '0-1 0-1'],
    ['cabac', '^((ca.|c(*ACCEPT))){2}',       '0-1 0-1 0-1'],
    ['cabac', '^(c(a.|(*ACCEPT))){2}',        '0-1 0-1 1-1'],
    ['cabac', '^(?<n>ca.|c(*ACCEPT)){2}',     '0-1 0-1'],
    ['xcabac', 'x(ca.|c(*ACCEPT)){2}',        '0-2 1-2'],
    # the group closed by the abandoned first alternative is unset
    ['cabac', '^(?:(ca.)|c(*ACCEPT)){2}',     '0-1 u'],
    # loops that may stop after one pass take the longer match
    ['cabac', '^(ca.|c(*ACCEPT)){1,3}',       '0-3 0-3'],
    ['cabac', '^(ca.|c(*ACCEPT))*',           '0-3 0-3'],
    ['cabac', '^(ca.|c(*ACCEPT))+',           '0-3 0-3'],
    ['cabac', '^(ca.|c(*ACCEPT))+?',          '0-3 0-3'],
    # the (*ACCEPT) in a pass that is still running
    ['cabxc', '^(c(?:a.|(*ACCEPT)){2})',      '0-3 0-3'],
    ['xaay',  'x(a(*ACCEPT)|b)+y',            '0-2 1-2'],
    ['cabcx', '^(c(?:ab|(*ACCEPT))){2}',      '0-4 3-4'],
    # nested groups outside any loop
    ['abcd',  '(a)(b(*ACCEPT)c)d',            '0-2 0-1 1-2'],
    ['abcd',  '(a(b(*ACCEPT)c))d',            '0-2 0-2 1-2'],
    ['xyz',   '(x(*ACCEPT)(y))',              '0-1 0-1 u'],
    # the same loops without (*ACCEPT) (python3's re)
    ['cabcab', '^(ca.|c){2}',                 '0-6 3-6'],
    ['ccab',   '^(ca.|c){2}',                 '0-4 1-4'],
    ['cabac',  '^(?:(ca.)|c){2}',             undef],
    ['ccab',   '^(c(a.|)){2}',                '0-4 1-4 2-4'],
);

my $ran = 0;
for my $case (@cases) {
    my ($subject, $pattern, $want) = @$case;
    my $got = $subject =~ /$pattern/ ? spans() : undef;
    is($got, $want, "'$subject' =~ /$pattern/");
    ++$ran;
}
ok($ran > 0, "$ran cases ran");

# The case as met: $-[1] never lies after $+[1], and the name and $^N see
# the same group.
{
    ok('cabac' =~ /^(?<g>ca.|c(*ACCEPT)){2}/, 'matches');
    is("$-[1] $+[1] [$1] [$+{g}] [$^N]", '0 1 [c] [c] [c]', 'group 1 is the c before the (*ACCEPT)');
}
done_testing();
