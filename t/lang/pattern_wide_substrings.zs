# Patterns whose required substrings hold characters above 0xFF, matched
# against byte strings: such a substring can never be found there, whether
# it is the one checked first or the other one.
use strict;
use Checks;

my @cases = (
    # subject (bytes where it can be), pattern, matches
    ["abcdxyz",           qr/abcd.*\x{100}/,      0],
    ["abcd\x{100}",       qr/abcd.*\x{100}/,      1],
    ["xxabcdxyzq",        qr/abcd.+\x{100}q/,     0],
    ["x\x{100}yabcdefg",  qr/\x{100}y.*abcdefg/,  1],
    ["xqyabcdefg",        qr/\x{100}y.*abcdefg/,  0],
    ["xqyabcdefg",        qr/.y.*abcdefg/,        1],
    ["CCCCxyz",           qr/CCCC.*?\x{301}/,     0],
    ["CCCC\x{301}",       qr/CCCC.*?\x{301}/,     1],
);
for my $case (@cases) {
    my ($subject, $re, $want) = @$case;
    utf8::downgrade($subject, 1);
    my $got = $subject =~ $re ? 1 : 0;
    (my $copy = $subject) =~ s/$re/!/g;
    ok($got == $want && ($copy ne $subject) == $want, "'$subject' =~ $re: $got");
}
done_testing();
