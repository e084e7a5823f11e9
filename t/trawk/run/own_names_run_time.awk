# As own_names.awk, with files and commands that are closed (and so opened
# by name at run time).  Expected output: mawk 1.3.4.
function Close(x) { return x + 1 }
function Pick(x) { return x "p" }
{ opened[$2] = 1; print $1 > "out" }
END {
    for (k in opened) n++
    print n
    opened["o"] = 1; print "x" > "o"; close("o")
    getline t < "o"; getline_ok = 5; getline u < "o"
    print t, opened["o"], "|", getline_ok
    fh = "fh"; mode = "m"; key = "k"; name = "nm"; pipe = "p"; fail = "f"
    closed = "c"; status = "s"; what = "w"; writes["w"] = 1
    f = "o"; print "y" > f; close(f); print "z" | "cat"; close("cat")
    while ((getline l < f) > 0) print "read", l
    print Close(1), Pick(1), fh, mode, key, name, pipe, fail, closed, status, what, writes["w"]
}
