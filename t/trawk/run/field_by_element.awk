# A field numbered by an array element ($col["units"]), read, assigned and
# incremented, with the numbers taken from a header line.
NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
{
    print $col["units"], $col["price"] * 2
    $col["units"] = $col["units"] + 1
    print
    $col["price"]++
    print $col["price"], $col["na" "me"]
}
