# Page length, top-of-page formats, numeric field overflow and rounding,
# undefined values in @ and ^ numeric fields.
our ($a1, $n1, $m);
format STDOUT_TOP =
Page @<
$%
.
format STDOUT =
@<<< @##.# @*
$a1, $n1, $m
.
$= = 5;
for (1..4) { $a1 = "r$_"; $n1 = $_ * 1000.25; $m = "l$_"; write; }
print "lines left: $-\n";
$a1 = undef; $n1 = undef; $m = "multi\nline";
write;
format OVER =
@## @.## @0## ^###
$n1, $n1, $n1, $n1
.
$~ = 'OVER';
$n1 = 12345; write;
$n1 = -1.5; write;
$n1 = undef; write;
