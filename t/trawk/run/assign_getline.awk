# A plain getline that goes on to the next file does the assignments
# between.  Expected output: mawk 1.3.4.
NR == 1 { print "[" x "]", $0; getline; print x, $0 }
END { print x, NR, FNR }
