# Expected output and status: mawk 1.3.4 (gawk agrees).  A bare exit in END
# keeps the status of the exit that ended the main input.
{ print NR; if (NR == 2) exit 3 }
END { print "end"; exit }
