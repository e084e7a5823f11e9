# A file named at run time that cannot be opened for writing stops the
# script, as one named by a literal does.  Expected output and status:
# mawk 1.3.4; its message reads 'cannot open "nodir/x" for output'.
{ print "data" > $1; print "wrote", $1 }
END { print "not reached" }
