# Trie walks of the traced engine while matching (${^RE_DEBUG_FLAGS} 0x400
# with the match trace): the Aho-Corasick start-class scan, the matcher's
# walk of a trie and its choice of the next word.  Expected by hand:
#   abcd|bcx on "abcx": the scan reads a, b, c (states 2, 3, 4), fails on x
#     from state 4 to the state of "bc" (7) and goes on to 8, word 2 at 1.
#   x(?:a|ab|abc)d on "xabcd": the walk collects words 1, 2 and 3; the
#     lowest word is tried first, each failure brings the next.
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x400 }
my $scan = qr/abcd|bcx/;
my $choice = qr/x(?:a|ab|abc)d/;
print "abcx" =~ $scan ? "ok $&\n" : "not ok\n";
print "xabcd" =~ $choice ? "ok $&\n" : "not ok\n";
