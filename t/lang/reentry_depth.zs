# Script code that native code runs in a nested run loop (overloading,
# DESTROY, tie methods, sort comparators) and that re-enters itself without
# end dies with a clear message while the machine stack still has room;
# the die is caught like any other and the program goes on normally.
no warnings 'recursion';
print "1..8\n";
my $too_deep = qr/^Recursion too deep: out of C stack at /;

package SelfString;
use overload '""' => sub { my $self = shift; "$self" }, fallback => 1;

package PlainString;
use overload '""' => sub { "plain" }, fallback => 1;

package EndlessTie;
sub TIESCALAR { bless {}, shift }
sub FETCH { tie my $next, 'EndlessTie'; $next }

package EndlessArray;
sub TIEARRAY { bless {}, shift }
sub FETCH { my ($self, $i) = @_; $main::endless[$i + 1] }
sub FETCHSIZE { 1 }

package ChainDestroy;
our $depth = 0;
sub DESTROY { return if ++$depth > 1_000_000; my $next = bless {}, 'ChainDestroy'; }

package main;
our @endless;

sub sorts_again { my @x = sort { sorts_again(); $a <=> $b } 2, 1; 0 }

my @cases = (
    ['overloaded ""',      sub { my $s = bless {}, 'SelfString'; my $t = "$s"; 1 }],
    ['tied FETCH',         sub { tie my $v, 'EndlessTie'; my $t = $v; 1 }],
    ['tied element FETCH', sub { tie @main::endless, 'EndlessArray'; my $t = $main::endless[0]; 1 }],
    ['sort comparator',    sub { sorts_again(); 1 }],
);
my $n = 0;
for my $case (@cases) {
    my ($name, $code) = @$case;
    my $ok = eval { $code->() };
    $n++;
    print !$ok && $@ =~ $too_deep ? "ok $n\n" : "not ok $n # $name: [$@]\n";
}

# A die hook still runs (or is refused for want of stack) without harm.
{
    my $hooked = 0;
    local $SIG{__DIE__} = sub { $hooked++ };
    my $ok = eval { my $s = bless {}, 'SelfString'; my $t = "$s"; 1 };
    $n++;
    print !$ok && $@ =~ $too_deep ? "ok $n\n" : "not ok $n # with a die hook: [$@]\n";
}

# A DESTROY that makes an object freed inside the call: the frees past a
# small depth wait for the outermost one, so the chain never deepens the
# machine stack and runs to its own end.
$@ = '';
{ my $first = bless {}, 'ChainDestroy'; }
$n++;
print $@ eq '' && $ChainDestroy::depth == 1_000_001 ? "ok $n\n" : "not ok $n # DESTROY: $ChainDestroy::depth [$@]\n";

# Everything still works afterwards.
my $plain = bless {}, 'PlainString';
my @sorted = sort { $b <=> $a } 3, 1, 2;
$n++;
print "$plain" eq 'plain' && "@sorted" eq '3 2 1' ? "ok $n\n" : "not ok $n\n";
sub down { my $k = shift; $k ? down($k - 1) + 1 : 0 }
$n++;
print down(5000) == 5000 ? "ok $n\n" : "not ok $n\n";
