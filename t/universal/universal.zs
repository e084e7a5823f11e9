# UNIVERSAL::isa, can, DOES and VERSION, through inheritance.
use Checks;

package Animal; our $VERSION = '1.5'; sub new { bless {}, shift } sub speak { 'generic' }
package Dog; our @ISA = ('Animal'); our $VERSION = '2.010'; sub speak { 'woof' }
package Puppy; our @ISA = ('Dog');
package Robot; sub DOES { my ($s, $r) = @_; $r eq 'Pet' || $s->SUPER::DOES($r) }
package NoVersion; sub x { }
package main;

my $p = Puppy->new;
ok($p->isa('Animal') && $p->isa('Dog') && $p->isa('Puppy'), 'isa through @ISA');
ok(!$p->isa('Robot'), 'not isa');
ok(Puppy->isa('Animal'), 'class method isa');
ok(UNIVERSAL::isa($p, 'HASH'), 'isa reftype');
ok(UNIVERSAL::isa([], 'ARRAY') && !UNIVERSAL::isa([], 'HASH'), 'isa on plain refs');
ok(!UNIVERSAL::isa(undef, 'Animal'), 'isa on undef');
ok($p->isa('UNIVERSAL'), 'everything isa UNIVERSAL');
my $m = $p->can('speak');
ok(ref $m eq 'CODE' && $m->($p) eq 'small woof' && Dog->can('speak')->() eq 'woof', 'can finds the nearest method');
ok(!defined Puppy->can('fly'), 'can fails');
ok(defined UNIVERSAL::can($p, 'can'), 'can can');
ok(!defined UNIVERSAL::can('No::Such::Class', 'new'), 'can on an unknown class');
ok(!defined UNIVERSAL::can(undef, 'x'), 'can on undef');
ok($p->DOES('Animal') && !$p->DOES('Pet'), 'DOES defaults to isa');
ok(Robot->DOES('Pet') && !Robot->DOES('Other'), 'DOES overridden');
# @ISA changes are seen at once
push @NoVersion::ISA, 'Animal';
ok(NoVersion->can('speak') && NoVersion->isa('Animal'), 'ISA change seen');

# VERSION
ok(Dog->VERSION eq '2.010', 'VERSION returns $VERSION: ' . Dog->VERSION);
ok(!defined Puppy->VERSION, 'VERSION is not inherited');
ok(eval { Dog->VERSION(2); 1 }, 'VERSION with a lower requirement');
eval { Dog->VERSION(3) };
ok(index($@, 'Dog version 3 required--this is only version 2.010 at ') == 0, "too low: $@");
eval { Puppy->VERSION(1) };
ok(index($@, 'Puppy does not define $Puppy::VERSION--version check failed at ') == 0, "no version: $@");
eval { No::Where->VERSION(1) };
ok(index($@, 'No::Where defines neither package nor VERSION--version check failed at ') == 0, "no package: $@");
ok(eval { Animal->VERSION('1.5'); 1 }, 'exact version');
eval { Animal->VERSION('1.600.1') };
ok(index($@, 'Animal version v1.600.1 required--this is only version v1.500.0 at ') == 0, "dotted requirement: $@");

# method resolution after redefining a method
{ no warnings; *Dog::speak = sub { 'yap' }; }
ok(Dog->new->speak eq 'yap', 'redefined method seen');
# SUPER
package Puppy; sub speak { 'small ' . $_[0]->SUPER::speak() } package main;
ok($p->speak eq 'small yap', 'SUPER');
# $VERSION holding a version object; can does not see AUTOLOAD
package VObj; our $VERSION = version->new('1.2.3'); sub AUTOLOAD { 'auto' } package main;
ok(VObj->VERSION eq '1.2.3' && bless([], 'VObj')->VERSION eq '1.2.3', 'version object as $VERSION');
eval { VObj->VERSION('1.3') };
ok(index($@, 'VObj version 1.3 required--this is only version 1.2.3 at ') == 0, "plain requirement: $@");
ok(!defined VObj->can('anything') && VObj->anything eq 'auto', 'can ignores AUTOLOAD');
ok(!defined UNIVERSAL::can([], 'can'), 'can on an unblessed reference');
eval { UNIVERSAL::VERSION([], 1) };
ok(index($@, 'Cannot find version of an unblessed reference at ') == 0, "unblessed VERSION: $@");
package Junk; our $VERSION = 'garbage'; package main;
eval { Junk->VERSION(1) };
ok(index($@, 'Invalid version format (non-numeric data) at ') == 0, "bad \$VERSION: $@");
# usage messages
my @usage = (
    [sub { UNIVERSAL::DOES(1) }, 'Usage: invocant->DOES(kind)'],
    [sub { UNIVERSAL::isa() }, 'Usage: UNIVERSAL::isa(reference, kind)'],
    [sub { UNIVERSAL::can() }, 'Usage: UNIVERSAL::can(object-ref, method)'],
);
for my $u (@usage) { eval { $u->[0]->() }; ok(index($@, "$u->[1] at ") == 0, "usage: $@") }
done_testing();
