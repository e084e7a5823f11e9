# A method call site remembers the sub it resolved; every change that can
# alter what a call resolves to must show at the same site on its next run.
# Each case runs one call site in a loop and changes the classes between
# iterations; the expected results follow from the language's lookup rules.
use strict;
no warnings 'redefine';
use Checks;
plan(17);
# A check with what was got, shown when it fails.
sub ok_got { die "ok_got() takes a result, a name and what was got, line " . (caller)[2] . "\n" unless @_ == 3; my ($good, $name, $got) = @_; ok($good, $name) or diag("got $got") }

package Base; sub new { bless {}, shift } sub who { "Base" } sub greet { "hi from Base" }
package Mid; our @ISA = ('Base');
package Leaf; our @ISA = ('Mid'); sub greet { my $s = shift; "leaf+" . $s->SUPER::greet() }
package Other; sub who { "Other" } sub greet { "hi from Other" }
package main;

# One site, run once per step, with a change before each step.
sub calls_who { my ($obj, @steps) = @_; my @got; for my $step (@steps) { $step->(); push @got, $obj->who } return "@got" }

my $leaf = Leaf->new;
my $got = calls_who($leaf, sub {}, sub { eval 'sub Mid::who { "Mid" } 1' or die $@ }, sub {},
                    sub { eval 'sub Mid::who { "Mid2" } 1' or die $@ });
main::ok_got($got eq "Base Mid Mid Mid2", "a method added to and redefined in a parent", $got);

$got = calls_who(Leaf->new, sub {}, sub { @Mid::ISA = ('Other') }, sub { @Mid::ISA = ('Base') });
main::ok_got($got eq "Mid2 Mid2 Mid2", "an own method of the parent wins over \@ISA", $got);
undef &Mid::who;
delete $Mid::{who};
$got = calls_who(Leaf->new, sub {}, sub { @Mid::ISA = ('Other') }, sub { push @Mid::ISA, 'Base' }, sub { @Mid::ISA = ('Base') });
main::ok_got($got eq "Base Other Other Base", "\@ISA replaced and extended between calls", $got);

$got = calls_who(Leaf->new, sub {}, sub { *Leaf::who = sub { "glob" } }, sub { delete $Leaf::{who} });
main::ok_got($got eq "Base glob Base", "glob assignment and deletion of the class's own method", $got);

{
    my @got;
    for my $i (1 .. 3) {
        no strict 'refs';
        local *Base::who = sub { "local$i" } if $i == 2;
        push @got, Leaf->new->who;
    }
    main::ok_got("@got" eq "Base local2 Base", "local *name = sub is seen and undone", "@got");
}

# Re-blessing: the same site sees the new class; SUPER:: follows the
# package the call was compiled in, not the object's class.
{
    my $obj = Leaf->new;
    my @got;
    for my $class (qw(Leaf Other Leaf)) { bless $obj, $class; push @got, $obj->greet }
    main::ok_got("@got" eq "leaf+hi from Base hi from Other leaf+hi from Base", "re-blessing between calls", "@got");
    @got = ();
    for my $step (1 .. 4) {
        eval 'sub Mid::greet { "hi from Mid" } 1' or die $@ if $step == 2;
        @Leaf::ISA = ('Other') if $step == 3;
        @Leaf::ISA = ('Mid') if $step == 4;
        bless $obj, 'Leaf';
        push @got, $obj->greet;
    }
    main::ok_got("@got" eq "leaf+hi from Base leaf+hi from Mid leaf+hi from Other leaf+hi from Mid",
       "SUPER:: after a new parent method and \@ISA changes", "@got");
}

# A string-eval'd sub that is redefined on each round, called by one site.
{
    my @got;
    for my $i (1 .. 3) {
        eval "sub Evald::who { 'eval$i' } 1" or die $@;
        push @got, Evald->who;
    }
    main::ok_got("@got" eq "eval1 eval2 eval3", "string-eval'd redefinitions", "@got");
}

# UNIVERSAL methods: found after the ancestors, hidden by a new own one.
{
    my @got;
    for my $i (1 .. 3) {
        eval 'sub UNIVERSAL::only_u { "universal" } 1' or die $@ if $i == 1;
        eval 'sub Base::only_u { "base" } 1' or die $@ if $i == 3;
        push @got, Leaf->new->only_u;
    }
    main::ok_got("@got" eq "universal universal base", "UNIVERSAL then an own method", "@got");
}

# A sub emptied with undef: the site falls back to AUTOLOAD, which sees
# every call's name.
{
    package Auto;
    our $AUTOLOAD;
    sub new { bless {}, shift }
    sub AUTOLOAD { my $n = $AUTOLOAD; $n =~ s/.*:://; return if $n eq 'DESTROY'; "auto:$n" }
    sub real { "real" }
    package main;
    my $obj = Auto->new;
    my @got;
    for my $i (1 .. 3) { undef &Auto::real if $i == 3; push @got, $obj->real }
    main::ok_got("@got" eq "real real auto:real", "undef &sub between calls", "@got");
    @got = ();
    for my $name (qw(one two one)) { push @got, $obj->$name }
    main::ok_got("@got" eq "auto:one auto:two auto:one", "AUTOLOAD is never remembered", "@got");
}

# Classes given by name, and a class whose symbol table is rebuilt.
{
    my @got;
    for my $class (qw(Base Other Base Leaf)) { push @got, $class->who }
    main::ok_got("@got" eq "Base Other Base Base", "invocants named by a string", "@got");
    package Gone; sub id { "first" }
    package main;
    @got = ();
    for my $i (1 .. 3) {
        if ($i == 2) { undef %Gone::; eval 'sub Gone::id { "second" } 1' or die $@ }
        push @got, Gone->id;
    }
    main::ok_got("@got" eq "first second second", "a symbol table emptied and refilled", "@got");
}

# Methods resolved in a string eval whose ops are freed after each round.
{
    my @got;
    for my $i (1 .. 3) { push @got, eval '$leaf->who . Other->who' }
    main::ok_got("@got" eq "BaseOther BaseOther BaseOther", "sites in freed string evals", "@got");
}

# caller and die through a cached method call.
{
    package Deep; sub new { bless {}, shift } sub where { my @c = caller(0); "$c[3]" }
    sub boom { die "boom\n" }
    package main;
    my $d = Deep->new;
    my @got = map { $d->where } 1 .. 2;
    main::ok_got("@got" eq "Deep::where Deep::where", "caller inside a cached method", "@got");
    my @err = map { eval { $d->boom }; $@ } 1 .. 2;
    main::ok_got("@err" eq "boom\n boom\n", "die through a cached method", "@err");
}

# A method missing after it was cached dies with the lookup's message.
{
    package Brief; sub new { bless {}, shift } sub m1 { 1 }
    package main;
    my $b = Brief->new;
    my @got;
    for my $i (1 .. 2) { delete $Brief::{m1} if $i == 2; push @got, eval { $b->m1 } // $@ }
    main::ok_got($got[0] == 1 && $got[1] =~ /^Can't locate object method "m1" via package "Brief"/,
       "a deleted method is not called", "@got");
}
