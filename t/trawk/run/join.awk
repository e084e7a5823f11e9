# The usual two-file join: an element named alone is created.  Expected
# output: mawk 1.3.4.
BEGIN { print "c"; print "a" > "keys"; print "c" > "keys"; close("keys") }
NR == FNR { a[$1]; next }
$1 in a
END { a["a"]; a["z"] = 0; a["z"]; for (k in a) n++; print n, a["z"] }
