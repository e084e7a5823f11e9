# Operands that are all assignments are done before the standard input is
# read; ORS and OFS given so override the BEGIN code's, and a value's
# escape sequences are awk's.  Expected output: mawk 1.3.4.
BEGIN { OFS = "-"; ORS = "\n"; print "begin", x }
{ print x, $1, $2 }
END { print "end", NR, y }
