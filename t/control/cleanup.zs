use warnings;
# A die inside DESTROY does not escape: it is appended to $@ after the
# "(in cleanup)" prefix and reported as a warning when the DESTROY code
# runs under warnings.
package Noisy;
sub new { bless {}, shift }
sub DESTROY { die "in destroy\n" }
package main;
{ my $o = Noisy->new; }
print "after block: [$@]\n";
eval { my $o = Noisy->new; die "outer\n" };
print "after eval: [$@]\n";
$@ = '';
{ no warnings; my $o = Noisy->new; }
print "no warnings where the object dies: [$@]\n";
