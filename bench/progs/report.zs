# A sprintf-heavy report: 1M formatted lines.
use strict;
my $out = '';
my $total = 0;
for my $i (1 .. 1_000_000) {
  my $line = sprintf "%-8s %6d %10.2f %5.1f%% %x\n", "item$i", $i % 1000, $i * 1.25, ($i % 100) / 3, $i;
  $total += length $line;
}
print "$total\n";
