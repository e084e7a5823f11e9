# Integer and float arithmetic in a tight loop: the run loop's hot path.
my ($i, $sum, $f) = (0, 0, 0.5);
while ($i < 3_000_000) {
    $sum += $i * 2 - 1;
    $f = $f * 1.000001 + 0.25;
    $i++;
}
print "$sum $f\n";
