# Match trace lines of verbs and independent bodies (${^RE_DEBUG_FLAGS}
# 0xFF00): the end of a look-ahead body reports "subpattern success", and a
# (*SKIP:m) that fails back to its (*MARK:m) sets the cut point to the mark.
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0xFF00 }
my $ahead = qr/a(?=b)/;
my $skip = qr/a(*MARK:m)b(*SKIP:m)[cd]x/;
print "ab" =~ $ahead ? "ok\n" : "not ok\n";
print "abdabcx" =~ $skip ? "ok $-[0]\n" : "not ok\n";
