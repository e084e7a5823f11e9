# Expected output: mawk 1.3.4.  Assigning NF cuts the record (print rebuilds
# it from the fields); ++ and -- on NF move the count.
{ n = NF; NF = 2; print; print NF, n }
NR == 2 { NF++; print NF; x = NF--; print x, NF; print; NF += 1; y = NF -= 2; print y, NF }
NR == 3 { print (NF = 1) + 10; print }
