# Names that come from the data are file names, read and written as given:
# never a command ("touch made_by_name|"), a mode (">existing", "<existing")
# or trimmed of white space.  Commands are only what the program pipes to or
# from, and "/dev/stdout" is the standard output, in order with print.
# gawk 5.2.1 agrees.
{ n = 0; while ((getline line < $0) > 0) n++; close($0); print "[" $0 "] " n " lines" }
END {
    name = ">made 1"; print "one" > name; close(name)
    name = "made 2 "; print "two" > name; print "three" >> name; close(name)
    name = "made 3; touch made_by_command|"; printf "%s\n", "four" > name; close(name)
    out = "/dev/stdout"; print "to stdout" > out; print "after it"
    print "literal to stdout" > "/dev/stdout"; print "and after it"
    while (("ls" | getline f) > 0) {
        n = 0; while ((getline line < f) > 0) n++; close(f)
        print "file [" f "] " n " lines"
    }
}
