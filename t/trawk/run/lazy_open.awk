# Expected output: mawk 1.3.4.  Files named in print and getline are opened
# when first used: the file "existing" is neither truncated nor needed, and
# "written" is created by its first print.
BEGIN { if (0) print "lost" > "existing"; if (0) getline x < "missing" }
BEGIN { while ((getline l < "existing") > 0) print "still:", l }
NR == 2 { print $1 > "written"; print $2 > "written" }
END { system("cat written") }
