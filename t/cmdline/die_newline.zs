print "before\n";
die "bad\n";
print "after\n";
