# END blocks see the exit status in $? and may change it; they run after
# an uncaught die as well.
END { print "second end sees $?\n"; $? = 7 }
END { print "first end sees $?\n"; $? = $? + 1 }
print "main\n";
die "fatal\n";
