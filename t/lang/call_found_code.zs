# Named calls `f(...)` and method calls `$obj->m(...)`, whose code value
# the call finds itself: every kind of code a name or method can lead to
# (script subs defined later or redefined meanwhile, stubs, AUTOLOAD, native
# subs, constant subs, missing subs) is called as a call through a code
# reference would call it.
use strict;
use warnings;
use Checks;

sub later_defined;
sub uses_later { return later_defined(4) }
sub later_defined { my $n = shift; return $n * 2 }
is(uses_later(), 8, 'a call compiled before the sub was defined');

sub swap_me { return "old" }
my @seen;
for my $round (1 .. 3) {
    push @seen, swap_me();
    no warnings 'redefine';
    *swap_me = sub { return "new$round" } if $round == 1;
    *swap_me = \&third if $round == 2;
}
sub third { return "third" }
is("@seen", "old new1 third", 'one call site meets a redefined sub each time');

our $AUTOLOAD;
sub AUTOLOAD { my $name = $AUTOLOAD; $name =~ s/.*:://; return "auto $name @_" }
sub declared_only;
is(declared_only(1, 2), "auto declared_only 1 2", 'a stub goes to AUTOLOAD');
is(not_declared_at_all(3), "auto not_declared_at_all 3", 'a name with no sub goes to AUTOLOAD');

is(join(",", sort { $a <=> $b } (utf8::is_utf8("x") ? 1 : 0, 2)), "0,2", 'a native sub through its name');
use constant SEVEN => 7;
is(SEVEN() + 1, 8, 'a constant sub');

package NoAuto;
sub call_missing { return eval { nowhere_sub(1); 1 } ? "called" : $@ }
package main;
like(NoAuto::call_missing(), qr/^Undefined subroutine &NoAuto::nowhere_sub called at /, 'a missing sub dies as before');

# Method calls.
package Base;
sub new { my $class = shift; return bless { v => shift }, $class }
sub value { my $self = shift; return $self->{v} }
sub twice { my $self = shift; return 2 * $self->value }
sub AUTOLOAD { our $AUTOLOAD; my $self = shift; return if $AUTOLOAD =~ /DESTROY$/; return "base-auto $AUTOLOAD" }
package Derived;
our @ISA = ('Base');
sub value { my $self = shift; return 10 + $self->SUPER::value() }
package main;

my $obj = Derived->new(5);
is($obj->twice, 30, 'an inherited method calling an overridden one');
is($obj->value + $obj->value, 30, 'two method results consumed at once');
is($obj->gone, "base-auto Derived::gone", 'a missing method goes to AUTOLOAD');
is(ref($obj->can('value')), "CODE", 'a native method (can) through a method call');
ok($obj->isa('Base'), 'another native method');
my $class = "Derived";
is($class->new(1)->value, 11, 'a class-name invocant in a variable');
like(eval { my $u; $u->value; 1 } ? "lived" : $@, qr/^Can't call method "value" on an undefined value/,
     'a method on undef dies as before');

{
    no warnings 'redefine';
    my @values;
    for my $round (1 .. 2) {
        push @values, $obj->value;
        *Derived::value = sub { return "replaced" };
    }
    is("@values", "15 replaced", 'a redefined method is seen at the next call');
}

# The caller's view: arguments, context and the call's line.
sub where { my @c = caller(0); return "$c[3]:$c[2]:" . (defined $c[5] ? $c[5] : "u") }
my $line = __LINE__ + 1;
my $got = where();
is($got, "main::where:$line:", 'caller sees the named call as a call (scalar context)');
my @list = where();
like($list[0], qr/^main::where:\d+:1$/, 'list context');
sub arg_list { package DB; my @c = caller(1); return join ",", @DB::args }
sub shifter { my $first = shift; return arg_list() }
is(shifter(1, 2, 3), "1,2,3", 'the arguments of the call, the shifted one included');

done_testing();
