# Run with -X: every warning is off, whatever the code asks for; warn
# itself still prints.
use warnings;
my $u;
my $s = "a" . $u;
my $n = "abc" + 1;
$^W = 1;
my $t = "b" . $u;
print "W: $^W\n";
warn "explicit\n";
