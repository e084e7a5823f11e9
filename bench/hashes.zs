# Hash stores, lookups, iteration and deletion.
my %h;
$h{"key$_"} = $_ for 1 .. 200_000;
my $total = 0;
$total += $h{"key$_"} for 1 .. 200_000;
my $n = 0;
while (my ($k, $v) = each %h) { $n++ }
delete $h{"key$_"} for 1 .. 100_000;
print "$total $n ", scalar(keys %h), "\n";
