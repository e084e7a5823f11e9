/o/ { print NR ": " substr($1, 2, 3) "|" index($1, "o") }
{ n = split($0, parts, " "); words += n; last = parts[n] }
END { print words, length("trawk"), last }
