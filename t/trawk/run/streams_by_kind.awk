# A file and a command of one name, and a file read and written, are
# streams of their own; close ends every stream of the name.  Expected
# output: mawk 1.3.4.
BEGIN {
    print "x" > "cat"; print "y" | "cat"; close("cat"); close("cat")
    while ((getline l < "cat") > 0) print "file cat:", l
    print "a" > "f"; close("f"); getline l < "f"; print "a2" > "f"; close("f")
    while ((getline l < "f") > 0) print "file f:", l
    print "b" > "g"; print "b2" >> "g"; close("g")
    while ((getline l < "g") > 0) print "file g:", l
}
