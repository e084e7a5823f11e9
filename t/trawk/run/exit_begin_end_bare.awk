# Expected output and status: mawk 1.3.4 (gawk agrees).  A bare exit in END
# keeps the status that an exit in BEGIN set.
BEGIN { print "begin"; exit 42 }
END { print "end"; exit }
