# A die inside BEGIN aborts compilation with the queue's message.
BEGIN { print "first\n" }
BEGIN { die "no good\n" }
print "never\n";
