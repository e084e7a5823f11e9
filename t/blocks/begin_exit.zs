# exit inside BEGIN stops compilation at once; END blocks already queued
# run, later ones were never compiled. CHECK blocks run too.
END { print "end before\n" }
CHECK { print "check runs\n" }
BEGIN { print "begin\n"; exit 4 }
END { print "end after\n" }
print "never\n";
