print "a\n";
exit 7;
print "b\n";
