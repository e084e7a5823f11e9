# A sub whose body calls (or takes a reference to) the sub itself, defined
# again: the glob must survive the old body being freed, and the new body is
# the one that runs.
use Checks;
no warnings 'redefine';
print "1..6\n";

# Both definitions take effect as they are compiled: the second one wins.
sub depth { $_[0] ? depth($_[0] - 1) + 1 : 0 }
sub depth { 'second' }
ok(depth(3) eq 'second', 'second body replaces the first');
eval 'sub depth { $_[0] ? depth($_[0] - 1) + 1 : 0 } 1' or die $@;
ok(depth(3) == 3, 'a recursive body defined again runs');

sub refers { \&refers }
sub refers { 42 }
ok(refers() == 42 && defined &main::refers, 'body taking its own reference');

# Defined again at run time, from strings.
for my $body ('n ? again() : 0', '&again', 'again()') {
    eval "sub again { $body } 1" or die $@;
}
eval 'sub again { "last" } 1' or die $@;
ok(again() eq 'last', 'redefined from strings');

# The shape the crash was first seen in: no space, a bareword condition.
ok(eval 'sub loop{n?loop():0}sub loop{7} loop()' == 7, 'compact form: ' . $@);
ok(exists $main::{loop} && defined &loop, 'the glob stays in its package');
