# A closure that only returns a captured variable is marked constant when it
# is made, but its value is the variable's; nothing may take the sub's start
# op for a constant value.
print "1..3\n";
my @subs;
for my $v (1, 2) { my $x = $v; push @subs, sub () { $x } }
print $subs[0]->() == 1 ? "ok 1\n" : "not ok 1\n";
print $subs[1]->() == 2 ? "ok 2\n" : "not ok 2\n";
use constant PI => 3;
print PI == 3 ? "ok 3\n" : "not ok 3\n";
