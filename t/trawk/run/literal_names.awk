# Literal file names whose handles in a translation need care: "__END__" (a
# word that would end the script), "_" (the handle of the last stat), and
# "a.b" and "a-b", which map alike.  The files are shown by the shell.
BEGIN {
    print "one" > "__END__"
    print "two" > "_"
    print "three" > "a.b"
    print "four" > "a-b"
    print "after the prints"
    system("for f in __END__ _ a.b a-b; do echo \"$f: $(cat $f)\"; done")
}
