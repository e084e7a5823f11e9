# mro: C3 linearisation against python3's own C3 (gen_c3.py), the package
# mro's subs, and next::method / next::can / maybe::next::method.
use Checks;
use mro;

sub c3 { join ',', @{mro::get_linear_isa($_[0], 'c3')} }
sub isa_of { no strict 'refs'; my $class = shift; @{"${class}::ISA"} = @_ }

# Random hierarchies: class:bases=order, "!" where python3 refuses the order.
my @hierarchies = (
    'C0:=C0;C1:C0=C1,C0;C2:C0=C2,C0;C3:C1,C2=C3,C1,C2,C0;C4:C0,C2,C3=!;C5:C3,C1,C0=C5,C3,C1,C2,C0',
    'C0:=C0;C1:=C1;C2:C0,C1=C2,C0,C1;C3:C2,C1,C0=!;C4:C2,C0,C1=C4,C2,C0,C1;C5:C4,C2,C1=C5,C4,C2,C0,C1;C6:C0,C1,C2=!;C7:=C7;C8:C2,C4,C1,C7=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C0,C1,C2=!;C4:=C4;C5:C1,C2,C4=!;C6:C1,C2=!;C7:C4,C2,C1=C7,C4,C2,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C0,C2=!;C4:C2,C0,C1=!;C5:C0,C1,C2=!;C6:C0,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C0,C2,C1=!;C4:C0,C2=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C0,C2,C1=!;C4:C1=C4,C1,C0;C5:C1,C0=C5,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C2,C1=C3,C2,C1,C0;C4:C1,C3=!',
    'C0:=C0;C1:C0=C1,C0;C2:=C2;C3:C0,C1=!;C4:C0,C2,C1=!;C5:=C5',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:=C3;C4:C2,C1=C4,C2,C1,C0;C5:C1=C5,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:=C2;C3:C0,C1,C2=!;C4:C0,C1,C2=!;C5:C0,C2,C1=!;C6:C0,C2,C1=!;C7:C2,C1,C0=C7,C2,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C0,C2,C1=!;C4:C1,C0,C2=!',
    'C0:=C0;C1:=C1;C2:C0,C1=C2,C0,C1;C3:=C3;C4:C3,C2=C4,C3,C2,C0,C1;C5:C4,C1,C3=!',
    'C0:=C0;C1:=C1;C2:C0,C1=C2,C0,C1;C3:C0,C2,C1=!;C4:C2,C0,C1=C4,C2,C0,C1;C5:C0,C2,C4,C1=!;C6:C4=C6,C4,C2,C0,C1',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C0,C2=!;C4:C2,C0=C4,C2,C1,C0;C5:C0,C4=!',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C0=C3,C0;C4:C0,C3=!;C5:C1,C0,C3=!;C6:C3,C1=C6,C3,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C1,C0=C3,C1,C0;C4:C2,C3,C0,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:=C2;C3:C2,C1,C0=C3,C2,C1,C0;C4:C1,C0,C2=C4,C1,C0,C2;C5:=C5',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C1=C3,C1,C0;C4:C3,C2,C0=C4,C3,C2,C1,C0;C5:C4,C1,C2=!',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C0,C1=!;C4:C1,C0=C4,C1,C0;C5:C1,C0,C4=!;C6:C4,C0,C1=!;C7:C0,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C1,C0=C3,C1,C0;C4:C0,C3,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:=C3;C4:C3,C1,C0=C4,C3,C1,C0;C5:C4,C1=C5,C4,C3,C1,C0;C6:C0,C5=!;C7:C4,C3,C5=!',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C1,C0=C3,C1,C0;C4:C1=C4,C1,C0;C5:C4=C5,C4,C1,C0;C6:=C6;C7:C6,C3=C7,C6,C3,C1,C0;C8:C7=C8,C7,C6,C3,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C2,C1=C3,C2,C1,C0;C4:C2,C0=C4,C2,C1,C0;C5:C0,C2,C3=!',
    'C0:=C0;C1:=C1;C2:=C2;C3:C2,C0,C1=C3,C2,C0,C1;C4:C0,C1,C2,C3=!;C5:C1,C0,C2=C5,C1,C0,C2;C6:C3,C2,C1=C6,C3,C2,C0,C1',
    'C0:=C0;C1:C0=C1,C0;C2:C0=C2,C0;C3:C1,C0,C2=!;C4:C2,C0,C1=!',
    'C0:=C0;C1:=C1;C2:C1,C0=C2,C1,C0;C3:C0=C3,C0;C4:C0,C2,C3=!;C5:=C5;C6:C2,C3,C1=C6,C2,C3,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C2,C1,C0=C3,C2,C1,C0;C4:C3,C1=C4,C3,C2,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C1,C0=C3,C1,C0;C4:C3,C1,C0=C4,C3,C1,C0;C5:C4,C0,C1,C3=!',
    'C0:=C0;C1:=C1;C2:=C2;C3:C1,C2,C0=C3,C1,C2,C0;C4:C0,C3,C2=!;C5:C1,C2,C0,C3=!;C6:C1,C3,C0=!;C7:C3,C2,C1=!',
    'C0:=C0;C1:=C1;C2:=C2;C3:C1,C2,C0=C3,C1,C2,C0;C4:C0=C4,C0;C5:C3,C4=C5,C3,C1,C2,C4,C0;C6:C3,C0,C2,C1=!;C7:C5,C0=C7,C5,C3,C1,C2,C4,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C0,C1,C2=!;C4:C2,C1=C4,C2,C1,C0;C5:C0,C2,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:=C3;C4:C3,C0,C1=!;C5:C3=C5,C3',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C2,C1=C3,C2,C1,C0;C4:C3,C2,C1=C4,C3,C2,C1,C0;C5:C0,C1,C4,C2=!;C6:=C6;C7:C3,C1,C0=C7,C3,C2,C1,C0;C8:C0,C3,C6=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C2,C0,C1=!;C4:C1,C0,C2=!;C5:C0,C2,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C0,C2,C1=!;C4:=C4;C5:C2,C1,C0=C5,C2,C1,C0;C6:C4=C6,C4;C7:C6,C2,C5,C1=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1=C2,C1,C0;C3:C2,C1=C3,C2,C1,C0;C4:C0,C2,C1,C3=!;C5:C3,C0,C2=!;C6:C2=C6,C2,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C1,C0=C3,C1,C0;C4:C3,C1=C4,C3,C1,C0;C5:C4=C5,C4,C3,C1,C0;C6:C5=C6,C5,C4,C3,C1,C0;C7:C1,C3=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C1,C0=C3,C1,C0;C4:C2=C4,C2,C1,C0;C5:C0,C2,C1,C3=!;C6:C4=C6,C4,C2,C1,C0;C7:C2,C4=!;C8:C3,C4=C8,C3,C4,C2,C1,C0',
    'C0:=C0;C1:C0=C1,C0;C2:C0,C1=!;C3:C1=C3,C1,C0;C4:C0,C3=!;C5:C1,C0=C5,C1,C0;C6:C5,C1,C3=!;C7:C0,C1,C3=!',
    'C0:=C0;C1:C0=C1,C0;C2:C1,C0=C2,C1,C0;C3:C1,C2,C0=!;C4:C2,C0=C4,C2,C1,C0;C5:C0,C4,C1,C2=!;C6:C2,C1=C6,C2,C1,C0;C7:C6=C7,C6,C2,C1,C0',
);
my $h = 0;
for my $hierarchy (@hierarchies) {
    ++$h;
    my @classes = map { [/^(\w+):([\w,]*)=(.*)$/] } split /;/, $hierarchy;
    isa_of("H${h}::$_->[0]", map { "H${h}::$_" } split /,/, $_->[1]) for @classes;
    for my $class (@classes) {
        my ($name, undef, $order) = @$class;
        my $got = eval { c3("H${h}::$name") };
        if ($order eq '!') {
            ok(!defined $got && $@ =~ /^Inconsistent hierarchy during C3 merge of class 'H${h}::$name':\n\tcurrent merge results \[\n\t\tH${h}::$name,\n/,
               "hierarchy ${h}: $name has no C3 order") or print "# got '", defined $got ? $got : $@, "'\n";
        } else {
            is($got, join(',', map { "H${h}::$_" } split /,/, $order), "hierarchy ${h}: C3 order of $name");
        }
    }
}

# The small cases.
isa_of('Lone');
isa_of('Empty');
isa_of('Orphan', 'Ghost::Parent');
isa_of('Left', 'Base'); isa_of('Right', 'Base'); isa_of('Top', 'Left', 'Right'); isa_of('Base');
isa_of('Single', 'Top');
my @orders = (
    ['no @ISA', 'Lone', 'Lone'],
    ['an empty @ISA', 'Empty', 'Empty'],
    ['a parent without a package', 'Orphan', 'Orphan,Ghost::Parent'],
    ['the diamond', 'Top', 'Top,Left,Right,Base'],
    ['one parent', 'Single', 'Single,Top,Left,Right,Base'],
);
is(c3($_->[1]), $_->[2], "C3 of $_->[0]") for @orders;
is(join(',', @{mro::get_linear_isa('Top')}), 'Top,Left,Base,Right', 'the class own order is depth-first');

isa_of('One', 'Alpha', 'Beta'); isa_of('Two', 'Beta', 'Alpha'); isa_of('Both', 'One', 'Two');
ok(!eval { c3('Both'); 1 }, 'an inconsistent hierarchy croaks');
my $want = "Inconsistent hierarchy during C3 merge of class 'Both':\n\tcurrent merge results [\n"
           . "\t\tBoth,\n\t\tOne,\n\t\tTwo,\n\t]\n\tmerging failed on 'Beta' at ";
is(substr($@, 0, length $want), $want, 'with the merge results and the failing head');

# Depth: a chain of 101 classes linearises, one of 102 croaks.
for my $length (101, 102) {
    my @chain = map { "Chain${length}::K$_" } 0 .. $length - 1;
    isa_of($chain[$_], $chain[$_ + 1]) for 0 .. $#chain - 1;
    isa_of($chain[-1]);
    my $got = eval { c3($chain[0]) };
    if ($length == 101) {
        is($got, join(',', @chain), 'a chain of 101 classes linearises');
    } else {
        ok(!defined $got && $@ =~ /^Recursive inheritance detected in package '\Q$chain[-1]\E' at /, 'a chain of 102 classes croaks')
            or print "# $@";
    }
}
eval { isa_of('CycA', 'CycB'); isa_of('CycB', 'CycA') };
ok(!eval { c3('CycA'); 1 } && $@ =~ /^Recursive inheritance detected in package 'Cyc[AB]' at /, 'a cyclic @ISA croaks')
    or print "# $@";
isa_of('CycB');

# The subs of package mro.
my $nope = mro::get_linear_isa('No::Such::Class');
ok(ref $nope eq 'ARRAY' && "@$nope" eq 'No::Such::Class', 'get_linear_isa of a class that does not exist');
is(mro::get_mro('No::Such::Class'), 'dfs', 'get_mro of a class that does not exist');
is(mro::get_pkg_gen('No::Such::Class'), 0, 'get_pkg_gen of a class that does not exist');
ok(!eval { push @{mro::get_linear_isa('Top')}, 'x'; 1 } && $@ =~ /^Modification of a read-only value attempted/,
   'the linearisation is read-only');
ok(mro::get_linear_isa('Top', 'c3') == mro::get_linear_isa('Top', 'c3'), 'the C3 linearisation is cached');
is(join(',', sort @{mro::get_isarev('Base')}), 'Left,Right,Single,Top', 'get_isarev');
is(scalar @{mro::get_isarev('No::Such::Class')}, 0, 'get_isarev of a class without subclasses');
ok(mro::is_universal('UNIVERSAL') && !mro::is_universal('Top'), 'is_universal');
isa_of('Uni::Base');
@UNIVERSAL::ISA = ('Uni::Base');
ok(mro::is_universal('Uni::Base'), 'is_universal of a class UNIVERSAL inherits from');
@UNIVERSAL::ISA = ();
is(join(',', @{mro::get_linear_isa('Top', 'dfs')}), 'Top,Left,Base,Right', 'get_linear_isa by name of dfs');
my $gen = mro::get_pkg_gen('Base');
eval 'sub Base::fresh { 1 } 1' or die $@;
ok(mro::get_pkg_gen('Base') > $gen, 'defining a method raises the package generation');
mro::invalidate_all_method_caches();
ok(Top->can('fresh'), 'methods are found after invalidating all caches');

is(mro::get_mro('Top'), 'dfs', 'classes start depth-first');
mro::set_mro('Top', 'c3');
is(mro::get_mro('Top'), 'c3', 'set_mro switches to c3');
is(join(',', @{mro::get_linear_isa('Top')}), 'Top,Left,Right,Base', 'and the class own order follows');
mro::set_mro('Top', 'dfs');
is(join(',', @{mro::get_linear_isa('Top')}), 'Top,Left,Base,Right', 'and back');
{
    package UsesC3;
    use mro 'c3';
    our @ISA = ('Top');
}
is(mro::get_mro('UsesC3'), 'c3', "use mro 'c3' switches the package");
mro::set_mro('Fresh::Class', 'c3');
is(mro::get_mro('Fresh::Class'), 'c3', 'set_mro creates the class');

my @errors = (
    ['set_mro bogus', sub { mro::set_mro('Top', 'bogus') }, "Invalid mro name: 'bogus'"],
    ['get_linear_isa bogus', sub { mro::get_linear_isa('Top', 'bogus') }, "Invalid mro name: 'bogus'"],
    ['get_linear_isa usage', sub { &mro::get_linear_isa() }, 'Usage: mro::get_linear_isa(classname [, type ])'],
    ['set_mro usage', sub { &mro::set_mro('Top') }, 'Usage: mro::set_mro(classname, type)'],
    ['get_mro usage', sub { &mro::get_mro() }, 'Usage: mro::get_mro(classname)'],
    ['get_isarev usage', sub { &mro::get_isarev(1, 2) }, 'Usage: mro::get_isarev(classname)'],
    ['is_universal usage', sub { &mro::is_universal() }, 'Usage: mro::is_universal(classname)'],
    ['get_pkg_gen usage', sub { &mro::get_pkg_gen() }, 'Usage: mro::get_pkg_gen(classname)'],
    ['invalidate usage', sub { &mro::invalidate_all_method_caches(1) }, 'Usage: mro::invalidate_all_method_caches()'],
);
for my $case (@errors) {
    my ($what, $code, $want) = @$case;
    ok(!eval { $code->(); 1 } && $@ =~ /^\Q$want\E at /, $what) or print "# $@";
}

# Wrappers like next::can, called from methods.
sub nextcan_quiet { mro::_nextcan($_[0], 0) }
sub nextcan_one_argument { mro::_nextcan($_[0]) }

# next::method and friends.  Top keeps the depth-first order for its own
# calls; the next method is still the one after the running one in C3 order.
{
    package Base;
    sub hi { 'Base' }
    sub last_one { $_[0]->next::method }
    sub maybe { 'Base+' . join(',', $_[0]->maybe::next::method) }
    package Left;
    sub hi { 'Left>' . $_[0]->next::method }
    sub through_anon { my $self = shift; my $code = sub { $self->next::method }; $code->() }
    sub can_next { $_[0]->next::can }
    sub count_none { scalar(() = main::nextcan_quiet($_[0])) }
    sub one_argument { scalar(() = main::nextcan_one_argument($_[0])) }
    package Right;
    sub hi { 'Right>' . $_[0]->next::method }
    sub through_anon { 'Right' }
    package Top;
    sub hi { 'Top>' . $_[0]->next::method }
}
is(Top->hi, 'Top>Left>Right>Base', 'next::method follows the C3 order under depth-first');
is(bless({}, 'Top')->hi, 'Top>Left>Right>Base', 'next::method on an object');
is(Top->through_anon, 'Right', 'an anonymous sub passes to the named method around it');
ok(!defined Top->can_next, 'next::can without a next method is undef');
is(Top->maybe, 'Base+', 'maybe::next::method without a next method returns nothing');
is(Top->count_none, 0, '_nextcan without a next method returns an empty list');
is(Top->count_none, 0, 'and the same again from the cache');
is(Top->one_argument, 0, '_nextcan without a throw flag does not croak');
ok(!eval { Top->last_one; 1 } && $@ =~ /^No next::method 'last_one' found for Top at /, 'next::method without one croaks')
    or print "# $@";
ok(!eval { mro::_nextcan('Top', 1); 1 } && $@ =~ /^next::method\/next::can\/maybe::next::method must be used in method context at /,
   '_nextcan outside a method croaks') or print "# $@";
{
    package Lefty;
    our @ISA = ('Left');
    sub can_next { $_[0]->next::can }
}
ok(Lefty->can_next == \&Left::can_next, 'next::can returns the next method');

# A missing package in the order is warned about once: the cached answer
# is used the second time.
{
    package Wanderer;
    our @ISA = ('Ghost::Class');
    sub roam { $_[0]->maybe::next::method }
}
my @warnings;
{
    local $SIG{__WARN__} = sub { push @warnings, $_[0] };
    local $^W = 1;
    Wanderer->roam;
    Wanderer->roam;
}
ok(@warnings == 1 && $warnings[0] =~ /^Can't locate package Ghost::Class for \@Wanderer::ISA at /, 'a missing package warns once')
    or print "# @warnings";

done_testing();
