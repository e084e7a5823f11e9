# Every line's fields in @F, whatever the line before left there; a
# reference kept to a field of an earlier line keeps that field.
print scalar(@F), ":", join("|", @F);
$sum += $F[2];
push @kept, \$F[0] if $. % 3 == 0;
END { print "sum $sum; kept ", join(",", map { $$_ } @kept) }
