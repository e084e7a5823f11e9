# Expected output: mawk 1.3.4 (gawk agrees).  getline at the end of its
# input leaves the variable or the record as it was; getline from a file
# does not count in NR; and once getline has used up the input, the main
# loop ends without reading on.
NR == 1 { while ((getline line < "existing") > 0) n++; print n, line, NR }
NR == 2 { while ((getline) > 0) m++; print m, $1, NR, NF }
END { print NR, $0 }
