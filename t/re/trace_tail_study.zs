# The linking lines of closed alternations and look-arounds in the parse
# trace (${^RE_DEBUG_FLAGS} 0x1): each alternative's chain with the literal
# type it has in common so far, then the node it is attached to and the
# distance.  The common type starts as PSEUDO, an empty node keeps it, a
# second literal type or any other node makes it 0 (shown as END).
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x1 }
my $alternatives = qr/a(?:)a|b\d|/;
my $folded = qr/a(?i)b|c/;
my $lookahead = qr/(?=x)/;
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
print "aa" =~ $alternatives && "b1" =~ $alternatives ? "ok" : "not ok", "\n";
print "aB" =~ $folded && "AB" !~ $folded ? "ok" : "not ok", "\n";
print "x" =~ $lookahead && "y" !~ $lookahead ? "ok" : "not ok", "\n";
