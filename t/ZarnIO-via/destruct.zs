# A via layer still open when the program ends is popped during
# destruction, after the END blocks: its POPPED method runs once.
package Tracer;
sub PUSHED { bless { name => $_[1] }, $_[0] }
sub WRITE { my ($self, $buf, $below) = @_; print $below "<$buf>"; length $buf }
sub POPPED { print STDOUT "POPPED $_[0]{name}\n" }
package main;
open(our $kept, '>:via(Tracer)', \my $buf) or die;
print $kept "x";
open(my $closed, '>>:via(Tracer)', \my $other) or die;
print $closed "y";
close $closed;
print "closed: $other\n";
END { print "END block: $buf\n" }
