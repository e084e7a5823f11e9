# The translation's own names (its state, helpers and handles) are out of
# the program's reach: the program uses each of them as a variable, an
# array or a function of its own.  Expected output: mawk 1.3.4.
function Getline0(x) { return "G0" x }
function Getline1(x) { return "G1" x }
function Getline2(x) { return "G2" x }
function Getline3(x) { return "G3" x }
function Open(x) { return "O" x }
function OpenName(x) { return "N" x }
function Writing(x) { return "W" x }
function Shut(x) { return "S" x }
function Failed(x) { return "F" x }
function Subst(x) { return "U" x }
function Split(x) { return "P" x }
function SplitFS(x) { return "Q" x }
function Pick(x) { return "K" x }
function Close(x) { return "C" x }
BEGIN {
    Record = "r"; Fld1 = "f1"; Fld2 = "f2"; FNRbase = 100; ExitValue = 7
    getline_ok = "ok"; fh = "h"; s_ = "s_"; mode = "m"; key = "k"; ARGV0 = "a0"
    _Record = "_r"; _x = "_x"; x = "x"
    EXISTING_FH = "ef"; OUT_FH = "of"; SORT__O_SORTED = "sf"
    opened["x"] = 1; writes["y"] = 2; renamed["z"] = 3; Fld[7] = "F"; FS = ","; FS = " "
}
{
    print $1 > "out"
    print $2 | "sort -o sorted"
    if ((getline line < "existing") > 0) got = got line
    if ((getline line < "missing") < 0) missing++
    getline; getline more; "echo cmd" | getline; "echo c2" | getline c2
    r = "<&>"; sub(/a/, r); sub("l" "i", "LI")
    $0 = $0 " tail"
    print NR, FNR, NF, $1, $2, $NF, line, more, c2
}
END {
    print Record, Fld1, Fld2, FNRbase, ExitValue, getline_ok, fh, s_, mode, key, ARGV0
    print _Record, _x, x
    print EXISTING_FH, OUT_FH, SORT__O_SORTED, got, missing
    for (k in opened) n++; for (k in writes) n++; for (k in renamed) n++; for (k in Fld) n++
    print n, opened["x"], writes["y"], renamed["z"], Fld[7]
    print Getline0(1) Getline1(1) Getline2(1) Getline3(1) Open(1) OpenName(1) Writing(1)
    print Shut(1) Failed(1) Subst(1) Split(1) SplitFS(1) Pick(1) Close(1)
    exit 3
}
