BEGIN { OFS = "-" }
{ $2 = $2 * 2; print }
NR == 2 { print NF }
