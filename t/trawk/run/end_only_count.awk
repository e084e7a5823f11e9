# Expected output: mawk 1.3.4.
BEGIN { print "start" }
END { print NR }
