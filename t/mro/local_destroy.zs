# A destructor given to a class with `local` serves the objects that die
# while it is in force, also after the class's own DESTROY has run before
# (its lookup is cached by then), and the class's own serves again after.
use strict;
no warnings 'redefine';
use Checks;

my @log;
package P; sub new { bless {}, shift } sub DESTROY { push @log, "own" }
package main;

{ my $x = P->new; }
is("@log", "own", "the class's own destructor, once run");

# Each case is a bare block whose last statement makes the object.
@log = ();
{ local *P::DESTROY = sub { push @log, "local" }; my $x = P->new }
{ my $after = P->new; }
is("@log", "local own", "local *P::DESTROY = sub");

@log = ();
{ local *P::DESTROY; *P::DESTROY = sub { push @log, "local" }; my $x = P->new }
{ my $after = P->new; }
is("@log", "local own", "local *P::DESTROY, then assigned");

@log = ();
{ local *P::DESTROY = sub { push @log, "local" }; mro::method_changed_in("P"); P->new }
{ my $after = P->new; }
is("@log", "local own", "local, with the change announced, a temporary last");

@log = ();
{ local *P::DESTROY = sub { push @log, "local" }; my $x = P->new; undef $x; 1 }
{ my $after = P->new; }
is("@log", "local own", "local, the object undefined inside");

done_testing();
