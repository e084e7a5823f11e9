# String building, length and substr.
my $s = "";
for my $n (1 .. 200_000) {
    $s .= "item$n,";
}
my $count = 0;
for my $pos (0 .. 99_999) {
    $count++ if substr($s, $pos, 4) eq "item";
}
print length($s), " $count\n";
