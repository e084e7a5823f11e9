{ $0 = "a b"; n = ($0 = toupper($0)); sub(/A/, "c"); getline $0; print $2 }
END { x %= 3; print substr($0, 0, 2), split($0, chars, ""), tolower(x) }
