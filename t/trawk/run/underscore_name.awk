# A name that is only an underscore is a variable, an array or a parameter
# of the program's, apart from the record, also as a field number.
# Expected output: mawk 1.3.4.
function sum(_, n) { return _ + n }
function fill(_) { _["k"] = "v" }
BEGIN { _ = 3; fill(a); print _, sum(1, 2), a["k"] }
NR == 1 { _ = 2; print $_, _, $0 }
END { print "end", _ }
