# Script code that native code runs in a nested run loop (overloading,
# DESTROY, tie methods, sort comparators) and that re-enters itself without
# end dies with a clear message while the machine stack still has room;
# the die is caught like any other and the program goes on normally.
no warnings 'recursion';
use Checks;
plan(8);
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
for my $case (@cases) {
    my ($name, $code) = @$case;
    my $ok = eval { $code->() };
    ok(!$ok && $@ =~ $too_deep, "$name re-entered without end dies") or diag("[$@]");
}

# A die hook still runs (or is refused for want of stack) without harm.
{
    my $hooked = 0;
    local $SIG{__DIE__} = sub { $hooked++ };
    my $ok = eval { my $s = bless {}, 'SelfString'; my $t = "$s"; 1 };
    ok(!$ok && $@ =~ $too_deep, 'with a die hook') or diag("[$@]");
}

# A DESTROY that makes an object freed inside the call: the frees past a
# small depth wait for the outermost one, so the chain never deepens the
# machine stack and runs to its own end.
$@ = '';
{ my $first = bless {}, 'ChainDestroy'; }
ok($@ eq '' && $ChainDestroy::depth == 1_000_001, 'a chain of DESTROY runs to its end')
    or diag("DESTROY: $ChainDestroy::depth [$@]");

# Everything still works afterwards.
my $plain = bless {}, 'PlainString';
my @sorted = sort { $b <=> $a } 3, 1, 2;
ok("$plain" eq 'plain' && "@sorted" eq '3 2 1', 'overloading and sort work afterwards');
sub down { my $k = shift; $k ? down($k - 1) + 1 : 0 }
ok(down(5000) == 5000, 'deep script recursion works afterwards');
