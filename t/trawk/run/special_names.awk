# As special_literals.awk, with the names computed at run time: "-" and
# "/dev/stdout" written to are the standard output, in order with plain
# prints; "-" read from is the standard input (beside the main input) and
# "/dev/stderr" the standard error.  The expected output is written by hand:
# mawk agrees except that it writes a file named "-".
BEGIN { dash = "-"; out = "/dev/stdout"; err = "/dev/stderr"
    print "begin" > dash; print "plain"
}
{
    print "dash " $0 > dash
    print "dev " $0 > out
    if ((getline line < dash) > 0)
        print "stdin " line
    print "err " $0 > err
}
END { print "end" > out; print "last" }
