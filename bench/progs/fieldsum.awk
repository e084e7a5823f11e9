# Sum of the third field of every line.
{ s += $3 }
END { print s }
