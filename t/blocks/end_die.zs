# A die inside an END block reports, the remaining END blocks still run,
# and the last one can still set the exit status.
END { print "last end\n"; $? = 9 }
END { die "end failed\n" }
print "main\n";
