# An awk name spelled as a word of the target language is renamed apart
# from every other awk name (x and X stay two variables), also as a field
# number ($x) and for a NAME=value operand.  Expected output: mawk 1.3.4.
BEGIN { x = "lower"; X = "upper"; keys = "k"; Keys = "K"; print x, X, keys, Keys }
NR == 1 { x = 2; X = 3; print $x, $X, keys, Keys, X }
