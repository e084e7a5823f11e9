# The optimiser's first-atom and study-data lines (${^RE_DEBUG_FLAGS}
# 0x100002, with 0x1 for "first at"): ^ab+c anchors at BOL and classifies
# the literal a next; the study collects "ab" as the fixed string at 0 (the
# + makes what follows float) and "bc" as the floating one from 1 on.
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x100003 }
my $r = qr/^ab+c/;
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
print "abbc" =~ $r ? "ok\n" : "not ok\n";
