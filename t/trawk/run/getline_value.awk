# getline used as a value is its status alone (1, 0 or -1), also in the list
# of print or printf and as an argument.  Expected output: mawk 1.3.4.
function show(v) { return "<" v ">" }
BEGIN { n = "n" }
NR == 1 {
    print n, (getline x < "existing"), x
    print n, (getline x < "existing"), x
    print n, (getline y < "missing"), y "."
    printf "%s %s %s\n", n, (getline z), z
    print show((getline w)), w
    print n, ("echo cmd" | getline c), c, (getline < "existing") + 10, $0
}
