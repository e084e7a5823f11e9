# Expected output: mawk 1.3.4 (gawk agrees).  Assigning the record, reading
# it with getline $0 and editing it with sub or gsub splits it again; END
# code sees the last record.
BEGIN { $0 = "a b c"; print $2, NF; $0 = "aaa"; NF = 3; $3 = "c"; print }
NR == 1 { $0 = "p q"; print $2, NF; print ($0 = "r s t") ":" NF ":" $3 }
NR == 1 { print sub(/r/, "R S"), $1, $2, NF; print gsub(/ /, ""), $1, NF }
NR == 2 { getline $0; print $1, NF, NR }
NR == 3 { print "rules after getline see", $1 }
END { print $0; print NF, $2; print }
