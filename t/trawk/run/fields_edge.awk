# Expected output: mawk 1.3.4.  Blank-separated records with trailing and
# leading blanks, the record written $(0) and $00, a field written $01, and
# a doubled unary minus.
{ print NF ":" $(0) ":" $00 ":" $01 }
{ x = $NF + 0; print - -x, - - x, -(-x), 1 - -x }
{ n = split($0, parts, " "); print n, parts[n] }
