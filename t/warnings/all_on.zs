# Run with -W: every warning is on, even under "no warnings".
no warnings;
my $u;
my $s = "a" . $u;
{ no warnings 'numeric'; my $n = "abc" + 1; }
$^W = 0;
my $t = "b" . $u;
print "W: $^W\n";
