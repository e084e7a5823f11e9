# The substring pre-check's trace (${^RE_DEBUG_FLAGS} 0xFF00; with 0x2 and
# 0x100000 also the search shifts and regions).  Offsets are counted from
# where the pre-check was asked to start, the start-class window's from the
# subject's beginning.  Worked out by hand from the pre-check's steps:
#   \Aabc$    fixed place: abc and a newline fit, abcde is too long.
#   ^foo /g   the second try starts at 3: not at the start of the subject.
#   ^ab /m    ab at 1 is no line start; the newline at 3 restarts the search
#             at 4, where ab stands after a newline.
#   ab.{0,3}q ab at 0 and 6, q never 2 to 5 after it.
#   ^a\w+b /m b at 3 has no a before it in reach, b at 6 finds a at 2, which
#             is no line start, and no newline is left to start at.
#   \d+z      every z has no digit before it.
#   [a-z]\dz  the class matches where the check allows.
#   [xy]a*z   the class moves the start from 0 to the x at 1.
#   abc       (with the shifts) found at 1, where nothing before it is needed.
#   x*b       the 101st call to find b at the first place gives the check up.
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
my @seen;
${^RE_DEBUG_FLAGS} = 0xFF00;
push @seen, "abc\n" =~ /\Aabc$/ ? 1 : 0;
push @seen, "abcde" =~ /\Aabc$/ ? 1 : 0;
my $s = "foofoo";
$s =~ /^foo/g;
push @seen, $s =~ /^foo/g ? 1 : 0;
push @seen, "xab\nab" =~ /^ab/m ? 1 : 0;
push @seen, "qqab\nxb" =~ /^a\w+b/m ? 1 : 0;
push @seen, "zzzz" =~ /\d+z/ ? 1 : 0;
push @seen, "a1z" =~ /[a-z]\dz/ ? 1 : 0;
push @seen, "qxaz" =~ /[xy]a*z/ ? 1 : 0;
${^RE_DEBUG_FLAGS} = 0x10FF02;
push @seen, "xabcx" =~ /abc/ ? 1 : 0;
push @seen, "ab..xyab....q" =~ /ab.{0,3}q/ ? 1 : 0;
my $found = 0;
for my $n (1 .. 102) {
    ${^RE_DEBUG_FLAGS} = $n > 100 ? 0xFF00 : 0;
    $found++ if "b" =~ /x*b/;
}
push @seen, $found;
${^RE_DEBUG_FLAGS} = 0;
print "@seen\n";
