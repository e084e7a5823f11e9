# The pragmas that declare package variables, extend @INC and set up
# inheritance.
use strict; use warnings;
use lib 'pragma_lib';
use vars qw($count @list %map);
$count = 3; @list = (1, 2); %map = (a => 1);
print "vars: $count @list $map{a}\n";
print "lib: $INC[0] ", scalar(grep { $_ eq 'pragma_lib' } @INC), "\n";

package Kid; use parent 'Pragma::Parent';
package Local; sub greet { "greet from " . (ref($_[0]) || $_[0]) }
package Kid2; use parent -norequire, 'Local';
package Kid3; use base 'Local', 'Pragma::Parent';
package main;
print Kid->new->describe, " [@Kid::ISA]\n";
print Kid2->greet, " [@Kid2::ISA]\n";
print Kid3->greet, " ", Kid3->new->describe, " [@Kid3::ISA]\n";
print exists $INC{'Pragma/Parent.zm'} ? "loaded once\n" : "not loaded\n";
eval "package Kid4; use base 'No::Such::Class'; 1" or print $@;
eval "package Kid5; use parent 'No::Such::Class'; 1" or print $@ =~ /^Can't locate No\/Such\/Class.zm in \@INC/ ? "parent: missing file\n" : $@;
eval "use vars qw(bad); 1" or print $@;
