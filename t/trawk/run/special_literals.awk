# "-" and "/dev/stdout" written to are the standard output, in order with
# plain prints; "-" read from is the standard input (beside the main input)
# and "/dev/stderr" the standard error.  The expected output is written by
# hand: mawk agrees except that it writes a file named "-".
BEGIN { print "begin" > "-"; print "plain" }
{
    print "dash " $0 > "-"
    print "dev " $0 > "/dev/stdout"
    if ((getline line < "-") > 0)
        print "stdin " line
    print "err " $0 > "/dev/stderr"
}
END { print "end" > "/dev/stdout"; print "last" }
