# Expected output: mawk 1.3.4.  An exit in BEGIN skips the input, not END.
BEGIN { print "begin"; if (1) exit; print "not reached" }
{ print "main", $0 }
END { print "end", NR + 0 }
