# Fields named with -n are apart from the program's variables of those
# names.  Expected output: mawk 1.3.4 (which takes no -n).
{ a = "A"; b = "B"; print $1, $2, a, b }
END { print a $1 }
