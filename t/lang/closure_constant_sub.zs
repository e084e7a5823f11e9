# A closure that only returns a captured variable is marked constant when it
# is made, but its value is the variable's; nothing may take the sub's start
# op for a constant value.
use Checks;
plan(3);
my @subs;
for my $v (1, 2) { my $x = $v; push @subs, sub () { $x } }
ok($subs[0]->() == 1, 'first closure gives its own variable');
ok($subs[1]->() == 2, 'second closure gives its own variable');
use constant PI => 3;
ok(PI == 3, 'a true constant sub');
