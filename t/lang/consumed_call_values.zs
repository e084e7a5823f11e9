# Sub calls whose scalar value is used at once (an operand of arithmetic,
# a comparison or a concatenation, the source of a scalar assignment, a
# condition): the value each call returned is the one used, whatever the
# sub's scope does when it ends, and values that own something (references,
# objects, tied values) are released when they always were.
use strict;
use warnings;
use Checks;

sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) }
is(fib(20), 6765, 'recursive calls add the values each call returned');

sub ident { my $v = shift; $v }            # value left by the last statement
sub ret   { my $v = shift; return $v }
is(ident(3) + ident(4), 7, 'two calls of one sub as the two operands');
is(ret(3) - ret(10), -7, 'left operand kept while the right call runs');
is(ret(2.5) * ret(4), 10, 'floats');
is(ret(7) / ret(2), 3.5, 'division');
is(ret(9) % ret(4), 1, 'modulus');
is(ret("ab") . ret("cd"), "abcd", 'strings concatenated');
is(ret(-1) <=> ret(1), -1, 'numeric comparison');
is(ret("b") cmp ret("a"), 1, 'string comparison');
ok(!ret(0), 'negated false value');
is((ret(0) ? "t" : "f") . (ret(5) ? "t" : "f"), "ft", 'conditions');

sub lexical_str { my $s = "word" . shift; return $s }
is(lexical_str(1) . lexical_str(2), "word1word2", 'strings from lexicals cleared at scope exit');
sub wide { my $s = "\x{263a}" x shift; return $s }
is(length(wide(2) . wide(3)), 5, 'UTF-8 strings keep their characters');
is(wide(1) eq "\x{263a}" ? 1 : 0, 1, 'UTF-8 string compared');
sub long_str { my $s = "y" x shift; return $s }
is(length(long_str(100_000) . long_str(3)), 100_003, 'long string beside a short one');
sub num_then_str { my $n = shift; return $n ? "s$n" : 7 }
my @kinds = map { num_then_str($_) . "" } 0, 1, 0, 2;
is("@kinds", "7 s1 7 s2", 'one site given numbers and strings in turn');
my %h = (k => "value");
sub elem { return $_[0]{k} }
my $got = elem(\%h);
$h{k} = "changed";
is($got . "|" . elem(\%h), "value|changed", 'hash element value copied out');

my $sum = 0;
$sum += ret($_) for 1 .. 100;
is($sum, 5050, 'one call site run again in a loop');

my $x = ret(41);
my $y = ret(1);
is($x + $y, 42, 'assigned values are copies of the call site value');

our $global = 1;
sub localized { local $global = 5; return $global }
is(localized() + 0, 5, 'value read before local is undone');
is($global, 1, 'local undone after the call');

sub through_loop { for my $i (1 .. 3) { return $i * 10 if $i == 2 } 0 }
is(through_loop() + 1, 21, 'return from inside a loop');

sub target { goto &ret }
is(target(8) + 1, 9, 'goto &sub from a consumed call');

sub ctx { wantarray ? "list" : defined(wantarray) ? "scalar" : "void" }
is(ctx() . "", "scalar", 'callee sees scalar context');

my @sorted = sort { ret($a) <=> ret($b) } (5, 3, 9, 1);
is("@sorted", "1 3 5 9", 'calls inside a sort block');

is(fib(10) + fib(10) + fib(10), 165, 'calls nested in a chain of additions');

# References and objects returned to a consumed site are released at the end
# of the statement, as a mortal copy is.
my @events;
{ package Tracked; sub new { bless {}, shift } sub DESTROY { push @events, "destroyed" } }
sub make_obj { return Tracked->new }
if (make_obj()) { push @events, "in block" }
push @events, "after";
is("@events", "in block destroyed after", 'object returned to a condition freed as before');
@events = ();
my $truth = make_obj() ? 1 : 0;
push @events, "next statement";
is("@events", "destroyed next statement", 'object returned to ?: freed at statement end');

# A tied value returned is read once per use, as before.
{ package Counter; sub TIESCALAR { my $n = 0; bless \$n } sub FETCH { ${$_[0]}++; 10 } sub STORE {} }
tie my $tied, 'Counter';
sub give_tied { return $tied }
my $v = give_tied() + 1;
is($v, 11, 'tied value returned');
is(${tied($tied)}, 1, 'tied value fetched once');

# A sub called through a reference and a method call.
my $code = \&ret;
is($code->(20) + $code->(22), 42, 'calls through a code reference');
{ package Num; sub new { bless { v => $_[1] } } sub v { $_[0]{v} } }
my ($p, $q) = (Num->new(2), Num->new(3));
is($p->v * $q->v, 6, 'method calls');

# Native subs keep returning their own values.
require List::Util;
is(List::Util::sum(1, 2) + ret(3) + List::Util::max(4, 5), 11, 'native subs beside a script one');

done_testing();
