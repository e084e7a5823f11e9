# Names that come from the data are file names, whatever handles the
# translation uses: a record "STDOUT" writes a file of that name (all later
# output still reaches standard output), and reading from "ARGV" fails
# without ending the main input.  Each file is read back at the end.
{
    getline line < $1
    print NR ": " $1
    print "written for record " NR > $1
    names[NR] = $1
}
END {
    for (i = 1; i <= NR; i++) {
        close(names[i])
        while ((getline line < names[i]) > 0)
            print names[i] " holds: " line
    }
}
