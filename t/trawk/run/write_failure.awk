# A write that fails (here past the limit on file size) stops the script
# with a message and a status that is not 0.  Expected output: mawk 1.3.4,
# which says "write failure (File too large)" and exits with 2.
{ for (i = 0; i < 2000; i++) print $0 > "big.out"; print "not reached" }
