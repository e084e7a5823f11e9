# A call takes the first statements of the called sub in its own step
# (`my $x = shift` or `my (...) = @_`, then the statement after it) and
# hands a number back straight into the consuming site.  The statement
# after the binding is current for its warnings, dies and caller; the
# values, their release and the scopes come out as statement by statement.
use strict;
use warnings;
use Checks;

my @warned;
local $SIG{__WARN__} = sub { push @warned, $_[0] };

# The statement after the binding is the current one.
my $die_line = __LINE__ + 2;
sub dies_second { my $x = shift;
    die "second $x\n" if $x; die "plain" }
eval { dies_second(0) };
like($@, qr/^plain at .* line $die_line\.$/, 'die in the statement after `my $x = shift`');
my $list_line = __LINE__ + 2;
sub warns_second { my ($p, $q) = @_;
    return $p + $q }
@warned = ();
is(warns_second(undef, 2), 2, 'sum after `my (...) = @_`');
like($warned[0] // '', qr/line $list_line\./, 'warning of the statement after `my (...) = @_`');
sub where { return (caller(0))[2] }
my $caller_line = __LINE__ + 2;
sub asks_caller { my $x = shift;
    return where() }
is(asks_caller(1), $caller_line, 'caller sees the line of the statement after the binding');
sub only_binding { my $x = shift }
is(only_binding(42), 42, 'a sub of the binding alone returns the copied value');
is(join(',', map { defined $_ ? $_ : 'u' } only_binding()), 'u', 'no argument: the shift takes the ops one by one');

# Numbers handed back to consuming sites: the sub's own lexical (cleared when
# the scope is left), at depth one and deeper, integers and floats.
sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) }
is(fib(15), 610, 'recursive integer results');
sub half { my $n = shift; return $n <= 0 ? 0.5 : half($n - 1) + $n * 0.25 }
is(half(6), 5.75, 'recursive float results');
sub mixed { my $k = shift; return $k == 0 ? 'abc' : $k == 1 ? 3 : $k == 2 ? 2.5 : $k == 3 ? undef : [7] }
my @seen;
for my $k (0 .. 4, 1, 0, 2) {
    no warnings 'uninitialized';
    my $r = mixed($k);
    push @seen, ref $r ? 'ref' : defined $r ? $r : 'u';
}
is(join(',', @seen), 'abc,3,2.5,u,ref,3,abc,2.5', 'one site taking strings, numbers, undef and a reference in turn');
my $sum = 0;
$sum += mixed(1) for 1 .. 3;
is($sum, 9, 'an integer result added at a site run again');
is(mixed(1) . 'x', '3x', 'an integer result read as a string');

# New arrays and hashes as operands of calls and returns.
sub tree { my $d = shift; return $d == 0 ? [undef, undef] : [tree($d - 1), tree($d - 1)] }
sub leaves { my $t = shift; return defined $t->[0] ? leaves($t->[0]) + leaves($t->[1]) : 1 }
is(leaves(tree(3)), 8, 'trees built by returns of new arrays');
sub kinds { return join ',', map { ref } @_ }
is(kinds([1, 2], {a => 1}, [], {}), 'ARRAY,HASH,ARRAY,HASH', 'new arrays and hashes as call operands');
sub one_hash { return {a => 1, b => 2} }
my @got_hash = one_hash();
is(scalar(@got_hash) . ref($got_hash[0]), '1HASH', 'a returned new hash is one value in list context');
sub either { my $k = shift; return $k ? {k => $k} : [$k] }
is(join(',', map { ref either($_) } 0, 1), 'ARRAY,HASH', 'either kind from ?:');

# Values a call made are released when it returns, innermost first.
my @log;
{ package Probe; sub new { bless { n => $_[1] }, $_[0] } sub DESTROY { push @log, $_[0]{n} } }
sub nest { my $n = shift; my $o = Probe->new($n); return $n ? nest($n - 1) + 1 : 0 }
is(nest(3), 3, 'recursion holding an object per call');
is(join(',', @log), '0,1,2,3', 'each call released its object as it returned');
@log = ();
sub gives { my $n = shift; return Probe->new("g$n") }
{ my $kept = gives(1); is(join(',', @log), '', 'a returned object stays while it is held'); }
is(join(',', @log), 'g1', 'and goes with its holder');

# Deep recursion: the save and context stacks grow under the calls.
our $level = 0;
@warned = ();
{ no warnings 'recursion'; sub deep { my $n = shift; local $level = $level + 1; return $n ? 1 + deep($n - 1) : $level - 1 } }
is(deep(3000), 6000, 'deep recursion with a local per call');
is(scalar(@warned), 0, 'no recursion warning where it is turned off');
is($level, 0, 'the local restored');
sub sum_to { my $n = shift; return $n ? $n + sum_to($n - 1) : 0 }
@warned = ();
is(sum_to(3000), 4501500, 'deep recursion summing');
is(scalar(grep { /Deep recursion on subroutine "main::sum_to"/ } @warned), 1, 'one recursion warning');

# A sub redefined between calls of one site takes the new body.
sub changing { my $x = shift; return $x + 1 }
my @got;
for my $round (1 .. 3) {
    push @got, changing(10);
    no warnings 'redefine';
    *changing = $round == 1 ? sub { my $x = shift; return $x * 2 } : \&utf8::is_utf8;
}
is(join(',', map { $_ ? $_ : 0 } @got), '11,20,0', 'redefined, then a native sub');

done_testing();
