# Expected output and status: mawk 1.3.4.  An exit in a function called
# from BEGIN code skips the input; END runs and the status is the value.
function stop(v) { exit v }
BEGIN { while (1) { if (++i == 4) stop(i * 2) } }
{ print "not reached" }
END { print "end runs after", i }
