# Expected output: mawk 1.3.4.  An exit in a function called from END ends
# the program there.
function quit() { print "quit"; exit }
{ n++ }
END { print "in end", n; quit(); print "not reached" }
