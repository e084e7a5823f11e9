print "never\n";
BEGIN { print "begin\n" }
END { print "end\n" }
