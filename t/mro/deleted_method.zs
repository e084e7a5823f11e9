# A method taken out of its class by deleting its stash entry is gone for
# every way of calling it, even while something still holds its glob (a
# reference, or the call site that last resolved it), and whether the sub
# was defined by name or assigned to the glob as an anonymous sub.
use strict;
no strict 'refs';
use Checks;

package Base; sub new { bless {}, shift }
package Kid; our @ISA = ('Base');
package main;

my $kid = Kid->new;
sub at_site { my $r = eval { $kid->m }; defined $r ? $r : "none" }
sub by_name { my $n = "m"; my $r = eval { $kid->$n }; defined $r ? $r : "none" }
sub by_can { my $c = Kid->can("m"); $c ? $c->() : "none" }
sub seen { join " ", at_site(), by_name(), by_can() }

for my $case (
    [ "an anonymous sub in the parent's glob", sub { *{"Base::m"} = sub { "anon" } }, "anon" ],
    [ "a named sub of the parent", sub { eval q{sub Base::m { "named" } 1} or die $@ }, "named" ],
) {
    my ($name, $define, $result) = @$case;
    for my $holder ("the call site", "a reference to the glob") {
        $define->();
        is(seen(), "$result $result $result", "$name, before the delete");
        my $keep = $holder =~ /reference/ ? \*{"Base::m"} : undef;
        delete $Base::{m};
        is(seen(), "none none none", "$name, deleted while $holder holds the glob");
    }
}

# The class's own method, deleted, uncovers the parent's again.
*{"Base::m"} = sub { "parent" };
*{"Kid::m"} = sub { "own" };
is(seen(), "own own own", "an own method before its delete");
my $keep = \*{"Kid::m"};
delete $Kid::{m};
is(seen(), "parent parent parent", "the parent's method after the own one is deleted");

done_testing();
