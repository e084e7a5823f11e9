
die "x";
