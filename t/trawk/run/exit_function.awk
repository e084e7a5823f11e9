# Expected output and status: mawk 1.3.4.  An exit in a function stops the
# input where it stands; END runs, and the status is the exit's value.
function stop(code) { print "stopping at", NR; exit code }
NR == 3 { stop(3) }
{ print NR ": " $1 }
END { print "end after", NR }
