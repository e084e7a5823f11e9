# A NAME=value operand is done when the input reaches it: after the BEGIN
# code, between files (also after an empty one) and, after the last file,
# before the END code; an OFS operand takes effect over the program's own
# setting.  Expected output: mawk 1.3.4.
BEGIN { x = 1; OFS = "+"; print "begin", x, ARGC; printf "" > "empty"; close("empty") }
{ print x, NR, FNR, $0 }
END { print "end", x, NR, FNR }
