# A pattern whose required substrings came out in different forms (a UTF-8
# floating substring beside a byte-form anchored one, here an empty one at
# the end of a line) matched against a UTF-8 subject: each substring is
# searched in the subject's form.  Values from python3's re.
use Checks;

my @cases = (
    # pattern, subject, matches
    ['[x]$(?:\x{100})?y', "a12aay2 \x{100}\x{e9}", 0],
    ['[x]$(?:\x{100})?y', "x\n\x{100}y", 0],
    ['[x]$\n?(?:\x{100})?y', "x\n\x{100}y", 0],
    ['b$(?:\x{100})?c', "ab\ncz\x{100}", 0],
    ['(?m)b$\n(?:\x{100})?c', "ab\n\x{100}c", 1],
);
for my $c (@cases) {
    my ($pat, $subject, $want) = @$c;
    my $got = $subject =~ /$pat/ ? 1 : 0;
    is($got, $want, "/$pat/ against a UTF-8 subject");
}
done_testing();
