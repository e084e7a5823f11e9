# getline from a file or command that cannot be opened gives -1 and the
# script goes on.  Expected output: mawk 1.3.4.
{
    n = 0
    while ((getline line < "missing") > 0) n++
    f = "missing/too"
    r = (getline line < f)
    print n, r, line, $0
}
